#pragma once

// Extraction of an update archive (gzip-compressed tar) into a folder,
// without its top-level folder.

#include <filesystem>
#include <string_view>

#include "mv/result.hpp"

namespace morvane {

// The programs the shell runs for its next update. They lie beside the
// program in its folder, so a new version without them could never be
// updated again.
inline constexpr std::string_view begleitprogramme[] = {"morvane-updater", "morvane-swap-helper"};

// The deepest entry path extracted, in components below the top-level
// folder. Every later walk over the folder (the link check, the removal of
// temporary folders, the swap helper's change of owner) relies on this
// bound.
inline constexpr int archiv_hoechsttiefe = 64;

// Extracts the archive file into the existing folder `ziel`, dropping the
// first component of every entry's path (the archive's one top-level
// folder). Refuses, and fails on, an entry whose path is absolute or holds
// "..", an entry deeper than `archiv_hoechsttiefe`, an entry beside the
// top-level folder (a second folder, or a file), a top level that is no
// folder, a hard link that points outside the folder, a symbolic link that,
// resolved through the links of the extracted folder, leads outside it or
// through more links than the system follows, a device, a FIFO or a
// socket, and any archive that is not gzip-compressed tar or ends early.
// Any warning while writing an entry fails the extraction, and every
// regular file must hold exactly as many bytes as its entry declares: a
// full disk fails instead of leaving files padded with zeros.
//
// What is extracted does not depend on who extracts it or their umask: a
// file with any execute bit becomes 0755, any other file 0644, and `ziel`
// and every folder in it 0755. Set-user-id and set-group-id bits are never
// kept, and ownership is not restored. Once everything is checked, the
// file system that holds `ziel` is flushed, so that the folder can be
// swapped in without losing its contents to a power cut; a failed flush
// fails the extraction.
//
// After a failure the folder may hold part of the archive; the caller
// removes it. Depends on nothing but the system and libarchive, so the
// administrator's helper runs the same extraction.
mv::Result<void> archiv_entpacken(const std::filesystem::path& archiv, const std::filesystem::path& ziel);

// Whether `ordner` holds the program at the relative path `programm`, and
// each of `begleitprogramme` beside it, as regular files (not links) that
// every user may run: a version without them would install a folder that
// cannot start, or cannot update itself again.
mv::Result<void> programm_pruefen(const std::filesystem::path& ordner, const std::filesystem::path& programm);

// The entry path without its first component, or an error for a path that
// may not be extracted (absolute, or with a ".." component). An empty
// answer is the top-level folder itself. Exposed for tests.
mv::Result<std::string> eintrag_pfad(std::string_view pfad);

// Whether a symbolic link at `eintrag` (relative to the extraction folder)
// with the target `ziel` stays inside the folder, judged by the target text
// alone: a first, early refusal. Chains through other links are judged
// once the folder is complete.
bool verweis_bleibt_innen(std::string_view eintrag, std::string_view ziel);

}  // namespace morvane

#pragma once

// Extraction of an update archive (gzip-compressed tar) into a folder,
// without its top-level folder.

#include <filesystem>
#include <string_view>

#include "mv/result.hpp"

namespace morvane {

// Extracts the archive file into the existing folder `ziel`, dropping the
// first component of every entry's path (the archive's one top-level
// folder). Refuses, and fails on, an entry whose path is absolute or holds
// "..", an entry beside the top-level folder (a second folder, or a file),
// a top level that is no folder, a hard link that points outside the
// folder, a symbolic link that, resolved through the links of the
// extracted folder, leads outside it, a device, a FIFO or a socket, and
// any archive that is not gzip-compressed tar or ends early. Set-user-id
// and set-group-id bits are never kept, and ownership is not restored.
// After a failure the folder may hold part of the archive; the caller
// removes it.
mv::Result<void> archiv_entpacken(const std::filesystem::path& archiv, const std::filesystem::path& ziel);

// Whether `ordner` holds the program at the relative path `programm` as an
// executable regular file (not a link): an archive without it would
// install a folder that cannot start.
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

#pragma once

// Replacing the installed application folder: the swap in one step, the
// fallback by two moves, and the steps the swap helper runs with
// administrator rights. Shared by the updater and the helper program.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "aktualisierung/archiv.hpp"

namespace morvane {

// Exchanges two paths in one step (both must exist). Answers 0 or errno.
int ordner_tauschen(const std::filesystem::path& a, const std::filesystem::path& b);

// Moves `von` to `nach` (which must not exist). Answers 0 or errno.
int ordner_verschieben(const std::filesystem::path& von, const std::filesystem::path& nach);

// Whether a failed swap or move failed for missing rights, so that only an
// administrator could make it.
bool braucht_administrator(int fehler);

// Empties and removes the entry `name` of the open folder `ordner`, never
// following a link. A folder without read, search or write rights for its
// owner (a release may carry one, a previous version may hold one) is given
// them first, so that nothing stays behind for want of them; a tree deeper
// than four times the deepest release is left, never looped on. Answers
// whether the entry is gone. Both the update helper and the swap helper
// remove their temporary folders with it.
bool eintrag_entfernen(int ordner, const char* name);

// The swap helper's command line after its own path, in this order: the
// signed archive as the user downloaded it, its signature text, the
// installed folder, and the program the new version must hold (relative
// to the folder). Each is one argument, never read by a shell.
inline std::vector<std::string> tausch_argumente(const std::filesystem::path& archiv, const std::string& signatur,
                                                 const std::filesystem::path& installiert,
                                                 const std::string& programm) {
    return {archiv.string(), signatur, installiert.string(), programm};
}

// What the swap helper is told, and what it knows of itself. It runs as
// root on paths a user named, so it believes none of them: it installs
// only what it verified itself.
struct Tauschauftrag {
    // The signed archive, a file of the asking user.
    std::filesystem::path archiv;
    // The archive's signature text (Base64 of the minisign file).
    std::string signatur;
    // The installed folder to replace.
    std::filesystem::path installiert;
    // The program the new version must hold, relative to its folder.
    std::filesystem::path programm;
    // The folder that holds the running helper: the only folder it replaces.
    std::filesystem::path helferordner;
    // The user who asked: the archive must be theirs, so that the helper
    // never reads a file that user could not hand it.
    uid_t aufrufer = 0;
    // The public key the archive must be signed with: the one compiled into
    // the helper, never one a user names.
    std::string_view schluessel;
};

// The largest archive the helper copies: as large as a download may be.
inline constexpr std::uint64_t tausch_hoechstgroesse = std::uint64_t{2} << 30;
// Bounds on the trees the helper walks (the new version, and what it
// removes), so that no tree can make it recurse without end. The new
// version was extracted, so it is no deeper than any extraction.
inline constexpr int tausch_hoechsttiefe = archiv_hoechsttiefe;
inline constexpr std::uint64_t tausch_hoechsteintraege = 200000;

// The prefix of the helper's working folders beside the installed folder;
// a working folder is the prefix and twelve lower-case hex digits.
inline constexpr std::string_view tausch_arbeitsordner_praefix = ".morvane-update-";

// The swap helper's work with administrator rights. It checks that the
// installed path is the folder that holds the helper, removes what killed
// runs of the helper left beside it, and creates a working folder of its
// own there that only it may enter. It copies the archive into that
// folder (a regular file of the asking user, opened without following a
// link or waiting on it, at most `tausch_hoechstgroesse` bytes), verifies
// the copy against the compiled-in key, extracts it with the same checks
// as every install, gives it the installed folder's owner and flushes it
// to disk. Then it swaps the new version in and prints "swapped"; where
// the swap is not possible it prints "failed" and replaces by two moves,
// putting the previous version back if the second move fails. The
// previous version is removed once the new one is in place. Answers the
// exit status: 0 when the new version is in place, 1 otherwise; the
// reason of a refusal goes to standard error.
int tausch_helfer(const Tauschauftrag& auftrag);

}  // namespace morvane

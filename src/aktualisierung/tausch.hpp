#pragma once

// Replacing the installed application folder: the swap in one step, the
// fallback by two moves, and the steps the swap helper runs with
// administrator rights. Shared by the shell and the helper program, so it
// depends on nothing but the system.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace morvane {

// Exchanges two paths in one step (both must exist). Answers 0 or errno.
int ordner_tauschen(const std::filesystem::path& a, const std::filesystem::path& b);

// Moves `von` to `nach` (which must not exist). Answers 0 or errno.
int ordner_verschieben(const std::filesystem::path& von, const std::filesystem::path& nach);

// Whether a failed swap or move failed for missing rights, so that only an
// administrator could make it.
bool braucht_administrator(int fehler);

// What the swap helper is told, and what it knows of itself. It runs as
// root on paths a user named, so it believes none of them.
struct Tauschauftrag {
    // The new version as the user extracted it.
    std::filesystem::path quelle;
    // The installed folder to replace.
    std::filesystem::path installiert;
    // The folder that holds the running helper: the only folder it replaces.
    std::filesystem::path helferordner;
    // The user who asked: every entry of the new version must be theirs, so
    // that the helper never copies what that user could not read.
    uid_t aufrufer = 0;
};

// Bounds on what the helper copies, so that a hostile tree cannot make it
// recurse without end or fill the installed folder's file system.
inline constexpr int tausch_hoechsttiefe = 64;
inline constexpr std::uint64_t tausch_hoechsteintraege = 200000;
inline constexpr std::uint64_t tausch_hoechstgroesse = std::uint64_t{8} << 30;

// The swap helper's work with administrator rights. It checks that the
// installed path is the folder that holds the helper and that the new
// version is a tree of folders, files and links of the asking user with no
// link leading out of it. It copies that tree into a working folder of its
// own beside the installed folder, owned by the owner of the installed
// folder and writable by nobody else, so the user's copy is never what ends
// up installed. Then it swaps the copy in and prints "swapped"; where the
// swap is not possible it prints "failed" and replaces by two moves,
// putting the previous version back if the second move fails. The previous
// version is removed once the new one is in place. Answers the exit status:
// 0 when the new version is in place, 1 otherwise; the reason of a refusal
// goes to standard error.
int tausch_helfer(const Tauschauftrag& auftrag);

}  // namespace morvane

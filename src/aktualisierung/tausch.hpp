#pragma once

// Replacing the installed application folder: the swap in one step, the
// fallback by two moves, and the steps the swap helper runs with
// administrator rights. Shared by the shell and the helper program, so it
// depends on nothing but the system.

#include <filesystem>

namespace morvane {

// Exchanges two paths in one step (both must exist). Answers 0 or errno.
int ordner_tauschen(const std::filesystem::path& a, const std::filesystem::path& b);

// Moves `von` to `nach` (which must not exist). Answers 0 or errno.
int ordner_verschieben(const std::filesystem::path& von, const std::filesystem::path& nach);

// Whether a failed swap or move failed for missing rights, so that only an
// administrator could make it.
bool braucht_administrator(int fehler);

// The swap helper's work, run with administrator rights: swap the
// extraction folder and the installed folder; print "swapped" and remove
// the extraction path, which then holds the old version. Else print
// "failed", move the installed folder to the backup path and the
// extraction folder to the installed path, moving the backup back if the
// second move fails, and remove the backup on success. Answers the exit
// status: 0 when the new version is in place, 1 otherwise.
int tausch_helfer(const std::filesystem::path& extraktion, const std::filesystem::path& installiert,
                  const std::filesystem::path& sicherung);

}  // namespace morvane

#include "aktualisierung/tausch.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace morvane {

int ordner_tauschen(const std::filesystem::path& a, const std::filesystem::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int ordner_verschieben(const std::filesystem::path& von, const std::filesystem::path& nach) {
    // A plain rename would replace an empty folder at the target; the target
    // must be free, so nothing is ever lost under it.
    return ::renameat2(AT_FDCWD, von.c_str(), AT_FDCWD, nach.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

bool braucht_administrator(int fehler) { return fehler == EACCES || fehler == EPERM; }

int tausch_helfer(const std::filesystem::path& extraktion, const std::filesystem::path& installiert,
                  const std::filesystem::path& sicherung) {
    std::error_code ec;
    if (ordner_tauschen(extraktion, installiert) == 0) {
        std::puts("swapped");
        std::fflush(stdout);
        std::filesystem::remove_all(extraktion, ec);
        return 0;
    }
    std::puts("failed");
    std::fflush(stdout);
    if (ordner_verschieben(installiert, sicherung) != 0) return 1;
    if (ordner_verschieben(extraktion, installiert) != 0) {
        (void)ordner_verschieben(sicherung, installiert);
        return 1;
    }
    std::filesystem::remove_all(sicherung, ec);
    return 0;
}

}  // namespace morvane

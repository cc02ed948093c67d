#pragma once

// Download and install of an offer: the archive streamed to a temporary
// file and verified while it arrives, extracted into a fresh folder beside
// the installed one, swapped in, and every temporary folder removed
// whatever the outcome.

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "aktualisierung/manifest.hpp"
#include "mv/result.hpp"

namespace morvane {

namespace fs = std::filesystem;

// What an install needs of its surroundings. Tests replace the file
// operations to show the failures a real file system gives only to other
// users, and the elevated swap, which would ask for a password.
struct Installationsumgebung {
    fs::path temp;  // the user's temporary folder
    fs::path home;  // the user's home folder, the recovery's last resort
    // Runs the swap helper with administrator rights; success when the new
    // version is in place. The helper is given the signed archive, not
    // what the user extracted: it copies, verifies and extracts the archive
    // itself beside the installed folder, so what root installs is only
    // what root verified.
    std::function<mv::Result<void>(const fs::path& archiv, const std::string& signatur, const fs::path& installiert)>
        als_administrator;
    std::function<int(const fs::path&, const fs::path&)> tauschen;
    // Asked once, just before the swap, the step that cannot be taken
    // back: false when nobody waits for the install any longer, which then
    // fails with nothing replaced. Without it the install is always wanted.
    std::function<bool()> noch_gewollt;
    // Creates a fresh folder from a mkdtemp pattern, which it fills in.
    // Answers 0 or errno.
    std::function<int(std::string& muster)> ordner_anlegen = [](std::string& muster) {
        return ::mkdtemp(muster.data()) ? 0 : errno;
    };
    std::function<int(const fs::path&, const fs::path&)> verschieben;
    std::chrono::seconds stillstand{60};
    std::uint64_t hoechstgroesse = std::uint64_t{2} << 30;
};

// The surroundings of the running user with the real file operations.
Installationsumgebung standard_umgebung();

// Removes what an updater of this user that was killed left in the
// temporary folder and beside the installed folder (which may be empty):
// this program's temporary folders and files whose install no longer runs.
// Another user's, a running install's, and a backup that still holds a
// previous version stay. Nothing it could not remove is reported: it is
// tried again at the next check or install.
void reste_entfernen(const Installationsumgebung& umgebung, const fs::path& installiert);

// Downloads, verifies, extracts and swaps in the offer's archive. What a
// killed updater left goes first. On
// failure the installed folder is unchanged or, where a replacement failed
// half way, recovered; a failure that left the previous version elsewhere
// names that path.
mv::Result<void> installieren(const Angebot& angebot, const Installationsumgebung& umgebung);

// Where a previous version left without a home goes: beside the installed
// folder as "<name> (previous version)<extension>", else under that name
// in `home`; with both taken, under the first free "<name> (previous
// version) N<extension>" (N from 2), beside the installed folder first,
// then in `home`. Answers the path it was moved to; `sicherung` itself
// when no name could be had (the caller then keeps it).
mv::Result<fs::path> wiederherstellen(const fs::path& installiert, const fs::path& sicherung, const fs::path& home,
                                      const std::function<int(const fs::path&, const fs::path&)>& verschieben);

}  // namespace morvane

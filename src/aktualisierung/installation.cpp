#include "aktualisierung/installation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "aktualisierung/archiv.hpp"
#include "aktualisierung/herunterladen.hpp"
#include "aktualisierung/minisign.hpp"
#include "aktualisierung/tausch.hpp"

namespace morvane {

namespace {

std::string fehlertext(int err) { return std::strerror(err); }

// Removes what it names when the install ends, on every path.
struct Aufraeumen {
    std::vector<fs::path> pfade;
    ~Aufraeumen() {
        for (const auto& p : pfade) {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    }
};

mv::Result<fs::path> frischer_ordner(const Installationsumgebung& u, const fs::path& basis, const char* art,
                                     int* fehler = nullptr) {
    std::string muster = (basis / (std::string(".morvane-update-") + art + "-XXXXXX")).string();
    if (int err = u.ordner_anlegen(muster); err != 0) {
        if (fehler) *fehler = err;
        return mv::error("cannot create a temporary folder: " + fehlertext(err));
    }
    return fs::path(muster);
}

std::optional<dev_t> geraet(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

// The name that keeps the previous version: "<name> (previous version)",
// and from the second on a number after it, before any extension.
fs::path vorversion_name(const fs::path& installiert, int nummer) {
    fs::path name = installiert.filename();
    std::string mitte = " (previous version)";
    if (nummer > 1) mitte += " " + std::to_string(nummer);
    return name.stem().string() + mitte + name.extension().string();
}

// How many numbered names recovery tries in each folder before it leaves
// the previous version where the install kept it.
constexpr int hoechste_nummer = 100;

}  // namespace

Installationsumgebung standard_umgebung() {
    Installationsumgebung u;
    std::error_code ec;
    u.temp = fs::temp_directory_path(ec);
    if (const char* home = std::getenv("HOME"); home && *home) u.home = home;
    u.tauschen = ordner_tauschen;
    u.verschieben = ordner_verschieben;
    return u;
}

mv::Result<fs::path> wiederherstellen(const fs::path& installiert, const fs::path& sicherung, const fs::path& home,
                                      const std::function<int(const fs::path&, const fs::path&)>& verschieben) {
    std::error_code ec;
    if (fs::symlink_status(installiert, ec).type() != fs::file_type::not_found) return installiert;
    if (fs::symlink_status(sicherung, ec).type() == fs::file_type::not_found)
        return mv::error("the previous version is lost");
    // Only a free name will do: the answer names where the previous version
    // is, so it must be there after the install's temporary folders went.
    auto dorthin = [&](const fs::path& ordner, int nummer) -> std::optional<fs::path> {
        if (ordner.empty()) return std::nullopt;
        fs::path ziel = ordner / vorversion_name(installiert, nummer);
        if (fs::symlink_status(ziel, ec).type() != fs::file_type::not_found) return std::nullopt;
        if (verschieben(sicherung, ziel) != 0) return std::nullopt;
        return ziel;
    };
    const fs::path ordner[] = {installiert.parent_path(), home};
    // The plain name beside the installed folder, else at home; with both
    // taken, the first free number, beside the installed folder first.
    for (const auto& o : ordner)
        if (auto ziel = dorthin(o, 1)) return *ziel;
    for (const auto& o : ordner)
        for (int nummer = 2; nummer <= hoechste_nummer; ++nummer)
            if (auto ziel = dorthin(o, nummer)) return *ziel;
    // No name could be had: the previous version stays in the backup,
    // which the install then keeps.
    return sicherung;
}

mv::Result<void> installieren(const Angebot& angebot, const Installationsumgebung& u) {
    const fs::path installiert = angebot.installierter_ordner;
    Aufraeumen aufraeumen;

    // A program run from anywhere but an installed folder has nothing to
    // replace; it learns that before it downloads anything.
    auto installiert_geraet = installiert.empty() ? std::nullopt : geraet(installiert);
    if (!installiert_geraet) return mv::error("the installed folder is missing");
    if (angebot.programm.empty()) return mv::error("the program's place in the installed folder is unknown");

    auto pruefer = MinisignPruefer::erstellen(angebot.oeffentlicher_schluessel, angebot.signatur);
    if (!pruefer) return mv::error("signature: " + pruefer.error());

    // The archive streams to a file while it is hashed, so memory stays
    // small whatever its size; nothing is extracted before it verified.
    std::string muster = (u.temp / ".morvane-update-XXXXXX.tar.gz").string();
    int fd = ::mkstemps(muster.data(), 7);
    if (fd < 0) return mv::error("cannot create the download file: " + fehlertext(errno));
    const fs::path archiv = muster;
    aufraeumen.pfade.push_back(archiv);
    bool schreibfehler = false;
    auto geladen = http_laden(
        Anfrage{angebot.url, "application/octet-stream", std::chrono::seconds{0}, u.stillstand, u.hoechstgroesse},
        [&](const char* data, size_t n) {
            pruefer->hinzufuegen(data, n);
            while (n > 0) {
                ssize_t w = ::write(fd, data, n);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    schreibfehler = true;
                    return false;
                }
                data += w;
                n -= static_cast<size_t>(w);
            }
            return true;
        });
    const bool geschlossen = ::close(fd) == 0;
    if (schreibfehler || !geschlossen) return mv::error("cannot write the download file");
    if (!geladen) return mv::error("download: " + geladen.error());
    if (auto ok = pruefer->abschliessen(); !ok) return mv::error("signature: " + ok.error());

    // Both folders must lie on the installed folder's file system, so that
    // the swap is a rename.
    fs::path basis;
    if (geraet(u.temp) == installiert_geraet) basis = u.temp;
    else if (geraet(installiert.parent_path()) == installiert_geraet) basis = installiert.parent_path();
    else return mv::error("no temporary folder on the installed folder's file system");

    // A system-wide install: the user may not write beside the installed
    // folder, and the temporary folder lies on another file system. Only
    // the administrator can replace it then; the new version is extracted
    // where the user can, so that a bad archive fails before anyone is
    // asked, and the elevated helper verifies and extracts the archive
    // again itself.
    bool nur_administrator = false;
    int anlegefehler = 0;
    auto sicherungsordner = frischer_ordner(u, basis, "backup", &anlegefehler);
    if (!sicherungsordner && basis != u.temp && braucht_administrator(anlegefehler)) {
        nur_administrator = true;
        basis = u.temp;
        sicherungsordner = frischer_ordner(u, basis, "backup");
    }
    if (!sicherungsordner) return mv::error(sicherungsordner.error());
    aufraeumen.pfade.push_back(*sicherungsordner);
    auto extraktion = frischer_ordner(u, basis, "new");
    if (!extraktion) return mv::error(extraktion.error());
    aufraeumen.pfade.push_back(*extraktion);

    if (auto ok = archiv_entpacken(archiv, *extraktion); !ok) return mv::error("archive: " + ok.error());
    // Nothing is swapped in that could not start again.
    if (auto ok = programm_pruefen(*extraktion, angebot.programm); !ok) return mv::error("archive: " + ok.error());
    if (::chmod(extraktion->c_str(), 0755) != 0) return mv::error("cannot set the folder's permissions");

    const fs::path sicherung = *sicherungsordner / installiert.filename();
    auto gescheitert = [&](const std::string& grund) -> mv::Result<void> {
        auto ort = wiederherstellen(installiert, sicherung, u.home, u.verschieben);
        // A previous version left in the backup is named there, so the
        // backup folder is not cleaned up.
        if (ort && *ort == sicherung) std::erase(aufraeumen.pfade, *sicherungsordner);
        if (ort && *ort != installiert) return mv::error(grund + "; the previous version is at " + ort->string());
        if (!ort) return mv::error(grund + "; " + ort.error());
        return mv::error(grund);
    };

    bool administrator = nur_administrator;
    int err = nur_administrator ? 0 : u.tauschen(*extraktion, installiert);
    if (err != 0) {
        if (braucht_administrator(err)) {
            administrator = true;
        } else if (int e1 = u.verschieben(installiert, sicherung); e1 != 0) {
            if (!braucht_administrator(e1)) return gescheitert("cannot move the installed folder: " + fehlertext(e1));
            administrator = true;
        } else if (int e2 = u.verschieben(*extraktion, installiert); e2 != 0) {
            (void)u.verschieben(sicherung, installiert);
            if (!braucht_administrator(e2)) return gescheitert("cannot move the new version: " + fehlertext(e2));
            administrator = true;
        }
    }
    if (administrator) {
        if (!u.als_administrator) return gescheitert("replacing needs administrator rights");
        if (auto ok = u.als_administrator(archiv, angebot.signatur, installiert); !ok) {
            // The helper works in a folder of its own and never touches this
            // install's backup. Where it could not put the previous version
            // back, it kept it there and its answer names the place; there
            // is nothing here to recover then.
            std::error_code ec;
            if (fs::symlink_status(installiert, ec).type() == fs::file_type::not_found &&
                fs::symlink_status(sicherung, ec).type() == fs::file_type::not_found)
                return mv::error("replacing as administrator: " + ok.error());
            return gescheitert("replacing as administrator: " + ok.error());
        }
    }

    // A new modification time tells the desktop that the program changed.
    (void)::utimensat(AT_FDCWD, installiert.c_str(), nullptr, 0);
    return {};
}

}  // namespace morvane

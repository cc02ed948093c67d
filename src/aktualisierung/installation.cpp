#include "aktualisierung/installation.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "aktualisierung/archiv.hpp"
#include "aktualisierung/herunterladen.hpp"
#include "aktualisierung/minisign.hpp"
#include "aktualisierung/tausch.hpp"

namespace morvane {

namespace {

std::string fehlertext(int err) { return std::strerror(err); }

// Every temporary folder and file of an install is named with this prefix,
// the process id of the install and a dash. The id, and the lock the
// install holds on each of them while it runs, tell a later install what
// was left by an updater that was killed from what a running one uses.
constexpr std::string_view rest_praefix = ".morvane-update-";

std::string rest_name(const char* art) {
    return std::string(rest_praefix) + std::to_string(::getpid()) + "-" + art;
}

// The process id in a name of this program's temporary folders, or none.
std::optional<pid_t> rest_prozess(std::string_view name) {
    if (name.substr(0, rest_praefix.size()) != rest_praefix) return std::nullopt;
    name.remove_prefix(rest_praefix.size());
    const size_t strich = name.find('-');
    if (strich == 0 || strich == std::string_view::npos || strich > 9) return std::nullopt;
    pid_t pid = 0;
    for (char c : name.substr(0, strich)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    if (pid <= 0) return std::nullopt;
    return pid;
}

// Holds an exclusive lock on an open file or folder while the install
// runs; a later install that cannot take it leaves the path alone.
int sperren(int fd) {
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool pfad_entfernen(const fs::path& pfad) {
    const int dir = ::open(pfad.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool ok = eintrag_entfernen(dir, pfad.filename().c_str());
    ::close(dir);
    return ok;
}

// The temporary folders and files of this install, each with its lock.
// They go when the install ends, on every path; what could not be removed
// keeps its name and goes at the next check or install.
class Aufraeumen {
public:
    Aufraeumen() = default;
    Aufraeumen(const Aufraeumen&) = delete;
    Aufraeumen& operator=(const Aufraeumen&) = delete;
    ~Aufraeumen() { (void)alle_entfernen(); }

    void hinzufuegen(const fs::path& pfad, int sperre) { reste_.push_back({pfad, sperre}); }

    // Keeps the path: it holds what the install's answer names.
    void behalten(const fs::path& pfad) {
        for (auto it = reste_.begin(); it != reste_.end(); ++it)
            if (it->pfad == pfad) {
                if (it->sperre >= 0) ::close(it->sperre);
                reste_.erase(it);
                return;
            }
    }

    // Removes everything; answers the paths that stayed.
    std::vector<fs::path> alle_entfernen() {
        std::vector<fs::path> geblieben;
        for (const auto& rest : reste_) {
            if (!pfad_entfernen(rest.pfad)) geblieben.push_back(rest.pfad);
            // The lock goes last, so that no later install takes a path
            // this one is still removing.
            if (rest.sperre >= 0) ::close(rest.sperre);
        }
        reste_.clear();
        return geblieben;
    }

private:
    struct Rest {
        fs::path pfad;
        int sperre;
    };
    std::vector<Rest> reste_;
};

mv::Result<fs::path> frischer_ordner(const Installationsumgebung& u, const fs::path& basis, const char* art,
                                     Aufraeumen& aufraeumen, int* fehler = nullptr) {
    std::string muster = (basis / (rest_name(art) + "-XXXXXX")).string();
    if (int err = u.ordner_anlegen(muster); err != 0) {
        if (fehler) *fehler = err;
        return mv::error("cannot create a temporary folder: " + fehlertext(err));
    }
    aufraeumen.hinzufuegen(muster, sperren(::open(muster.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    return fs::path(muster);
}

// Removes what an updater of this user that was killed left in `ordner`:
// folders and files of this program's naming whose process no longer runs
// and whose lock nobody holds. A backup folder that still holds something
// stays: when a killed install had moved the installed folder there, it is
// the only copy of the previous version.
void reste_entfernen_in(const fs::path& ordner) {
    if (ordner.empty()) return;
    const int dir = ::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    std::vector<std::string> namen;
    if (DIR* d = ::fdopendir(::dup(dir))) {
        while (const dirent* e = ::readdir(d))
            if (rest_prozess(e->d_name)) namen.emplace_back(e->d_name);
        ::closedir(d);
    }
    for (const auto& name : namen) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid() ||
            !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            continue;
        // A process that runs, or one of another user (EPERM), may be
        // using it.
        const pid_t pid = *rest_prozess(name);
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        // A lock shows an install that runs where its id means something
        // else, in another process namespace.
        const int sperre =
            sperren(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                                    (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0)));
        if (sperre < 0) continue;
        if (name.find("-backup-") != std::string::npos) {
            (void)::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        } else {
            (void)eintrag_entfernen(dir, name.c_str());
        }
        ::close(sperre);
    }
    ::close(dir);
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

void reste_entfernen(const Installationsumgebung& u, const fs::path& installiert) {
    reste_entfernen_in(u.temp);
    if (!installiert.empty()) reste_entfernen_in(installiert.parent_path());
}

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

namespace {

mv::Result<void> installieren_mit(const Angebot& angebot, const Installationsumgebung& u, Aufraeumen& aufraeumen) {
    const fs::path installiert = angebot.installierter_ordner;

    // A program run from anywhere but an installed folder has nothing to
    // replace; it learns that before it downloads anything.
    auto installiert_geraet = installiert.empty() ? std::nullopt : geraet(installiert);
    if (!installiert_geraet) return mv::error("the installed folder is missing");
    if (angebot.programm.empty()) return mv::error("the program's place in the installed folder is unknown");

    auto pruefer = MinisignPruefer::erstellen(angebot.oeffentlicher_schluessel, angebot.signatur);
    if (!pruefer) return mv::error("signature: " + pruefer.error());

    // The archive streams to a file while it is hashed, so memory stays
    // small whatever its size; nothing is extracted before it verified.
    std::string muster = (u.temp / (rest_name("download") + "-XXXXXX.tar.gz")).string();
    int fd = ::mkstemps(muster.data(), 7);
    if (fd < 0) return mv::error("cannot create the download file: " + fehlertext(errno));
    const fs::path archiv = muster;
    aufraeumen.hinzufuegen(archiv, sperren(::dup(fd)));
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
    auto sicherungsordner = frischer_ordner(u, basis, "backup", aufraeumen, &anlegefehler);
    if (!sicherungsordner && basis != u.temp && braucht_administrator(anlegefehler)) {
        nur_administrator = true;
        basis = u.temp;
        sicherungsordner = frischer_ordner(u, basis, "backup", aufraeumen);
    }
    if (!sicherungsordner) return mv::error(sicherungsordner.error());
    auto extraktion = frischer_ordner(u, basis, "new", aufraeumen);
    if (!extraktion) return mv::error(extraktion.error());

    // The extraction sets the modes and writes the folder to disk before
    // anything is swapped, so a power cut after the swap cannot leave an
    // empty program.
    if (auto ok = archiv_entpacken(archiv, *extraktion); !ok) return mv::error("archive: " + ok.error());
    // Nothing is swapped in that could not start again, or update again.
    if (auto ok = programm_pruefen(*extraktion, angebot.programm); !ok) return mv::error("archive: " + ok.error());

    const fs::path sicherung = *sicherungsordner / installiert.filename();
    auto gescheitert = [&](const std::string& grund) -> mv::Result<void> {
        auto ort = wiederherstellen(installiert, sicherung, u.home, u.verschieben);
        // A previous version left in the backup is named there, so the
        // backup folder is not cleaned up.
        if (ort && *ort == sicherung) aufraeumen.behalten(*sicherungsordner);
        if (ort && *ort != installiert) return mv::error(grund + "; the previous version is at " + ort->string());
        if (!ort) return mv::error(grund + "; " + ort.error());
        return mv::error(grund);
    };

    if (u.noch_gewollt && !u.noch_gewollt()) return mv::error("the install is no longer wanted");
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

}  // namespace

mv::Result<void> installieren(const Angebot& angebot, const Installationsumgebung& u) {
    // What a killed updater left goes first: it may hold the room on the
    // disk that this install needs.
    reste_entfernen(u, angebot.installierter_ordner);
    Aufraeumen aufraeumen;
    auto ergebnis = installieren_mit(angebot, u, aufraeumen);
    const auto geblieben = aufraeumen.alle_entfernen();
    // A folder that stayed goes at the next check or install; after a
    // success the new version is in place all the same.
    if (ergebnis || geblieben.empty()) return ergebnis;
    return mv::error(ergebnis.error() + "; a temporary folder could not be removed: " + geblieben.front().string());
}

}  // namespace morvane

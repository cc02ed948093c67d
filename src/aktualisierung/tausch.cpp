#include "aktualisierung/tausch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "aktualisierung/archiv.hpp"
#include "aktualisierung/minisign.hpp"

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

namespace {

// The helper works on open folders, never on paths it looked at before:
// a user who renames something under it between a check and an act only
// moves the name, not what the helper holds.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now, for the writes whose failure only the close reports.
    bool schliessen() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

Fd ordner_oeffnen(int dir, const char* name) {
    return Fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void melden(const std::string& text) { std::fprintf(stderr, "morvane-swap-helper: %s\n", text.c_str()); }

// The names in a folder, read before anything in it changes.
bool namen_lesen(int dir, std::vector<std::string>& namen) {
    int kopie = ::dup(dir);
    if (kopie < 0) return false;
    DIR* d = ::fdopendir(kopie);
    if (!d) {
        ::close(kopie);
        return false;
    }
    ::rewinddir(d);
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) namen.emplace_back(e->d_name);
        errno = 0;
    }
    const bool ok = errno == 0;
    ::closedir(d);
    return ok;
}

// The tree below one entry, removed to the given depth.
bool entfernen(int dir, const char* name, int tiefe) {
    Fd ordner = ordner_oeffnen(dir, name);
    if (!ordner && errno == EACCES && ::fchmodat(dir, name, 0700, AT_SYMLINK_NOFOLLOW) == 0)
        ordner = ordner_oeffnen(dir, name);
    if (!ordner) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
    if (tiefe > 4 * tausch_hoechsttiefe) return false;
    (void)::fchmod(ordner.get(), 0700);
    std::vector<std::string> namen;
    if (!namen_lesen(ordner.get(), namen)) return false;
    bool ok = true;
    for (const auto& n : namen) ok = entfernen(ordner.get(), n.c_str(), tiefe + 1) && ok;
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 && ok;
}

bool ist_arbeitsordner(std::string_view name) {
    if (name.size() != tausch_arbeitsordner_praefix.size() + 12 || !name.starts_with(tausch_arbeitsordner_praefix))
        return false;
    for (char c : name.substr(tausch_arbeitsordner_praefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removes the working folders that runs of this helper left beside the
// installed folder when they were killed. Only folders of its own name,
// owned by the user it runs as, are removed, and never through a link. A
// running helper holds a lock on its folder for as long as it lives, so a
// folder whose lock can be had belongs to nobody any more.
void reste_entfernen(int eltern) {
    std::vector<std::string> namen;
    if (!namen_lesen(eltern, namen)) return;
    for (const auto& n : namen) {
        if (!ist_arbeitsordner(n)) continue;
        Fd ordner = ordner_oeffnen(eltern, n.c_str());
        struct stat st {};
        if (!ordner || ::fstat(ordner.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        if (::flock(ordner.get(), LOCK_EX | LOCK_NB) != 0) continue;
        (void)eintrag_entfernen(eltern, n.c_str());
    }
}

// A fresh working folder beside the installed one, for this helper alone,
// locked for as long as the helper runs. Answers its name, or nothing.
std::optional<std::string> arbeitsordner_anlegen(int eltern, Fd& ordner) {
    for (int versuch = 0; versuch < 100; ++versuch) {
        unsigned char zufall[6];
        if (::getrandom(zufall, sizeof zufall, 0) != static_cast<ssize_t>(sizeof zufall)) return std::nullopt;
        std::string name(tausch_arbeitsordner_praefix);
        for (unsigned char c : zufall) {
            static constexpr char hex[] = "0123456789abcdef";
            name += hex[c >> 4];
            name += hex[c & 15];
        }
        if (::mkdirat(eltern, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        ordner = ordner_oeffnen(eltern, name.c_str());
        // Another helper sweeping in the moment between creating and
        // locking may have removed the folder: it must still be this one.
        struct stat offen {}, benannt {};
        if (!ordner || ::flock(ordner.get(), LOCK_EX) != 0 || ::fstat(ordner.get(), &offen) != 0 ||
            ::fstatat(eltern, name.c_str(), &benannt, AT_SYMLINK_NOFOLLOW) != 0 || offen.st_dev != benannt.st_dev ||
            offen.st_ino != benannt.st_ino)
            return std::nullopt;
        return name;
    }
    return std::nullopt;
}

// The path of an open folder as the system resolved it, without any link
// a user could change, for the steps that work on paths.
std::optional<std::filesystem::path> wirklicher_pfad(int fd) {
    std::error_code ec;
    auto pfad = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    struct stat offen {}, benannt {};
    if (ec || !pfad.is_absolute() || ::fstat(fd, &offen) != 0 || ::lstat(pfad.c_str(), &benannt) != 0 ||
        offen.st_dev != benannt.st_dev || offen.st_ino != benannt.st_ino)
        return std::nullopt;
    return pfad;
}

constexpr const char* archiv_kopie = "update.tar.gz";

// Copies the user's archive into the working folder and verifies the
// bytes it wrote. Only the copy, which nobody else can change, is
// extracted afterwards.
bool archiv_uebernehmen(const Tauschauftrag& a, int arbeit, std::string& fehler) {
    auto pruefer = MinisignPruefer::erstellen(a.schluessel, a.signatur);
    if (!pruefer) return fehler = "signature: " + pruefer.error(), false;
    // Without blocking: a FIFO would otherwise wait here for a writer.
    Fd von(::open(a.archiv.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!von || ::fstat(von.get(), &st) != 0) return fehler = "cannot open the archive", false;
    if (!S_ISREG(st.st_mode)) return fehler = "the archive is no regular file", false;
    if (st.st_uid != a.aufrufer) return fehler = "the archive is not the asking user's", false;
    if (static_cast<std::uint64_t>(st.st_size) > tausch_hoechstgroesse)
        return fehler = "the archive is too large", false;
    Fd nach(::openat(arbeit, archiv_kopie, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!nach) return fehler = "cannot create the archive's copy", false;
    std::vector<char> puffer(64 * 1024);
    std::uint64_t gesamt = 0;
    for (;;) {
        ssize_t n = ::read(von.get(), puffer.data(), puffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fehler = "cannot read the archive", false;
        if (n == 0) break;
        // The file may grow while it is read.
        gesamt += static_cast<std::uint64_t>(n);
        if (gesamt > tausch_hoechstgroesse) return fehler = "the archive is too large", false;
        pruefer->hinzufuegen(puffer.data(), static_cast<size_t>(n));
        for (ssize_t geschrieben = 0; geschrieben < n;) {
            ssize_t w = ::write(nach.get(), puffer.data() + geschrieben, static_cast<size_t>(n - geschrieben));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return fehler = std::string("cannot copy the archive: ") + std::strerror(errno), false;
            geschrieben += w;
        }
    }
    if (!nach.schliessen()) return fehler = "cannot copy the archive", false;
    if (auto ok = pruefer->abschliessen(); !ok) return fehler = "signature: " + ok.error(), false;
    return true;
}

struct Besitz {
    uid_t besitzer = 0;
    gid_t gruppe = 0;
    std::uint64_t eintraege = 0;
};

// Gives every entry below `ordner` the owner of the installed folder,
// links included and never followed.
bool besitz_setzen(Besitz& b, int ordner, int tiefe) {
    std::vector<std::string> namen;
    if (!namen_lesen(ordner, namen)) return false;
    for (const auto& n : namen) {
        if (++b.eintraege > tausch_hoechsteintraege) return false;
        struct stat st {};
        if (::fstatat(ordner, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fchownat(ordner, n.c_str(), b.besitzer, b.gruppe, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (!S_ISDIR(st.st_mode)) continue;
        if (tiefe >= tausch_hoechsttiefe) return false;
        Fd unter = ordner_oeffnen(ordner, n.c_str());
        if (!unter || !besitz_setzen(b, unter.get(), tiefe + 1)) return false;
    }
    return true;
}

bool schlicht_absolut(const std::filesystem::path& p) {
    if (!p.is_absolute() || !p.has_filename()) return false;
    for (const auto& teil : p)
        if (teil == "." || teil == "..") return false;
    return true;
}

void ausgeben(const char* zeile) {
    std::puts(zeile);
    std::fflush(stdout);
}

}  // namespace

bool eintrag_entfernen(int ordner, const char* name) { return entfernen(ordner, name, 0); }

int tausch_helfer(const Tauschauftrag& a) {
    if (!schlicht_absolut(a.archiv) || !schlicht_absolut(a.installiert)) {
        melden("paths must be absolute, without \".\" or \"..\"");
        return 1;
    }

    // The target: exactly the folder that holds this helper, as a folder,
    // not a link to one.
    const std::string name = a.installiert.filename().string();
    Fd eltern(::open(a.installiert.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat ist {}, hst {};
    if (!eltern || ::fstatat(eltern.get(), name.c_str(), &ist, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(ist.st_mode) ||
        ::stat(a.helferordner.c_str(), &hst) != 0 || ist.st_dev != hst.st_dev || ist.st_ino != hst.st_ino) {
        melden("the target is not the installed folder that holds this helper");
        return 1;
    }

    reste_entfernen(eltern.get());
    Fd arbeitsordner;
    const auto arbeit = arbeitsordner_anlegen(eltern.get(), arbeitsordner);
    if (!arbeit) {
        melden(std::string("cannot create a working folder: ") + std::strerror(errno));
        return 1;
    }
    // Whatever is left in the working folder goes with it, unless the
    // previous version had to stay there.
    bool behalten = false;
    struct Weg {
        int eltern;
        const std::string& name;
        bool& behalten;
        ~Weg() {
            if (!behalten) (void)eintrag_entfernen(eltern, name.c_str());
        }
    } weg{eltern.get(), *arbeit, behalten};

    std::string fehler;
    if (!archiv_uebernehmen(a, arbeitsordner.get(), fehler)) {
        melden(fehler);
        return 1;
    }
    // Extraction works on paths; those of the working folder as the system
    // resolved it name only folders of root's.
    const auto arbeitspfad = wirklicher_pfad(arbeitsordner.get());
    if (!arbeitspfad || ::mkdirat(arbeitsordner.get(), "new", 0700) != 0) {
        melden("cannot create the new version's folder");
        return 1;
    }
    if (auto ok = archiv_entpacken(*arbeitspfad / archiv_kopie, *arbeitspfad / "new"); !ok) {
        melden("archive: " + ok.error());
        return 1;
    }
    if (auto ok = programm_pruefen(*arbeitspfad / "new", a.programm); !ok) {
        melden("archive: " + ok.error());
        return 1;
    }
    Fd neu = ordner_oeffnen(arbeitsordner.get(), "new");
    Besitz besitz{ist.st_uid, ist.st_gid};
    if (!neu || !besitz_setzen(besitz, neu.get(), 0) || ::fchown(neu.get(), ist.st_uid, ist.st_gid) != 0 ||
        ::fchmod(neu.get(), 0755) != 0) {
        melden("cannot give the new version the installed folder's owner");
        return 1;
    }
    // On disk before it is swapped in: a power loss after the swap must not
    // leave a program that was never written.
    if (::syncfs(neu.get()) != 0) {
        melden(std::string("cannot write the new version to disk: ") + std::strerror(errno));
        return 1;
    }

    const int e = eltern.get(), w = arbeitsordner.get();
    if (::renameat2(w, "new", e, name.c_str(), RENAME_EXCHANGE) == 0) {
        ausgeben("swapped");
        return 0;
    }
    ausgeben("failed");
    if (::renameat2(e, name.c_str(), w, "old", RENAME_NOREPLACE) != 0) return 1;
    if (::renameat2(w, "new", e, name.c_str(), RENAME_NOREPLACE) != 0) {
        if (::renameat2(w, "old", e, name.c_str(), RENAME_NOREPLACE) != 0) {
            // The working folder now holds the only previous version: it
            // stays, under a name that no later run sweeps away.
            behalten = true;
            std::string ort = *arbeit;
            if (const std::string bleibt = ort + "-previous-version";
                ::renameat2(e, ort.c_str(), e, bleibt.c_str(), RENAME_NOREPLACE) == 0)
                ort = bleibt;
            melden("the previous version is at " + (a.installiert.parent_path() / ort / "old").string());
        }
        return 1;
    }
    return 0;
}

}  // namespace morvane

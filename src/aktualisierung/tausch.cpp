#include "aktualisierung/tausch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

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

// Empties and removes the entry `name` of `dir` without following a link.
// A folder deeper than the bound is left, never looped on.
bool entfernen(int dir, const char* name, int tiefe = 0) {
    Fd ordner = ordner_oeffnen(dir, name);
    if (!ordner) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
    if (tiefe > 4 * tausch_hoechsttiefe) return false;
    std::vector<std::string> namen;
    if (!namen_lesen(ordner.get(), namen)) return false;
    bool ok = true;
    for (const auto& n : namen) ok = entfernen(ordner.get(), n.c_str(), tiefe + 1) && ok;
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 && ok;
}

struct Kopie {
    uid_t aufrufer = 0;
    uid_t besitzer = 0;
    gid_t gruppe = 0;
    std::uint64_t eintraege = 0;
    std::uint64_t bytes = 0;
    // Every link of the copy, by its path below the copy's top.
    std::vector<std::string> verweise;
    std::string fehler;

    bool scheitern(std::string text) {
        fehler = std::move(text);
        return false;
    }
};

// Copies one regular file. It is opened without following a link and
// checked on the open descriptor, so a name swapped for a link or a file of
// someone else after the folder was read is refused, not copied.
bool datei_kopieren(Kopie& k, int quelle, int ziel, const char* name, const std::string& pfad) {
    Fd von(::openat(quelle, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!von || ::fstat(von.get(), &st) != 0) return k.scheitern("cannot open " + pfad);
    if (!S_ISREG(st.st_mode)) return k.scheitern("no regular file: " + pfad);
    if (st.st_uid != k.aufrufer) return k.scheitern("not the asking user's: " + pfad);
    Fd nach(::openat(ziel, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!nach) return k.scheitern("cannot create " + pfad);
    std::vector<char> puffer(64 * 1024);
    for (;;) {
        ssize_t n = ::read(von.get(), puffer.data(), puffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return k.scheitern("cannot read " + pfad);
        if (n == 0) break;
        k.bytes += static_cast<std::uint64_t>(n);
        if (k.bytes > tausch_hoechstgroesse) return k.scheitern("the new version is too large");
        for (ssize_t geschrieben = 0; geschrieben < n;) {
            ssize_t w = ::write(nach.get(), puffer.data() + geschrieben, static_cast<size_t>(n - geschrieben));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return k.scheitern("cannot write " + pfad);
            geschrieben += w;
        }
    }
    // Owner first: a change of owner would clear bits set before it.
    if (::fchown(nach.get(), k.besitzer, k.gruppe) != 0 || ::fchmod(nach.get(), st.st_mode & 0755) != 0)
        return k.scheitern("cannot finish " + pfad);
    return true;
}

bool ordner_kopieren(Kopie& k, int quelle, int ziel, const std::string& pfad, int tiefe) {
    std::vector<std::string> namen;
    if (!namen_lesen(quelle, namen)) return k.scheitern("cannot read the folder " + pfad);
    for (const auto& n : namen) {
        if (++k.eintraege > tausch_hoechsteintraege) return k.scheitern("the new version has too many entries");
        const std::string unter = pfad + n;
        struct stat st {};
        if (::fstatat(quelle, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return k.scheitern("cannot read " + unter);
        if (S_ISREG(st.st_mode)) {
            if (!datei_kopieren(k, quelle, ziel, n.c_str(), unter)) return false;
        } else if (S_ISDIR(st.st_mode)) {
            if (tiefe >= tausch_hoechsttiefe) return k.scheitern("the new version is nested too deeply");
            Fd von = ordner_oeffnen(quelle, n.c_str());
            struct stat ost {};
            if (!von || ::fstat(von.get(), &ost) != 0) return k.scheitern("cannot open " + unter);
            if (ost.st_uid != k.aufrufer) return k.scheitern("not the asking user's: " + unter);
            if (::mkdirat(ziel, n.c_str(), 0700) != 0) return k.scheitern("cannot create " + unter);
            Fd nach = ordner_oeffnen(ziel, n.c_str());
            if (!nach) return k.scheitern("cannot open the copy of " + unter);
            if (!ordner_kopieren(k, von.get(), nach.get(), unter + "/", tiefe + 1)) return false;
            if (::fchown(nach.get(), k.besitzer, k.gruppe) != 0 || ::fchmod(nach.get(), 0755) != 0)
                return k.scheitern("cannot finish " + unter);
        } else if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != k.aufrufer) return k.scheitern("not the asking user's: " + unter);
            std::string ziel_text(PATH_MAX, '\0');
            ssize_t len = ::readlinkat(quelle, n.c_str(), ziel_text.data(), ziel_text.size());
            if (len <= 0 || static_cast<size_t>(len) >= ziel_text.size()) return k.scheitern("cannot read " + unter);
            ziel_text.resize(static_cast<size_t>(len));
            if (::symlinkat(ziel_text.c_str(), ziel, n.c_str()) != 0 ||
                ::fchownat(ziel, n.c_str(), k.besitzer, k.gruppe, AT_SYMLINK_NOFOLLOW) != 0)
                return k.scheitern("cannot create " + unter);
            k.verweise.push_back(unter);
        } else {
            return k.scheitern("no file, folder or link: " + unter);
        }
    }
    return true;
}

// Whether every link of the copy resolves inside it. The kernel resolves
// each one beneath the copy's top, with every link before it on the way,
// so a chain of links that each look harmless is judged by where it ends.
// A link that leads nowhere stays harmless: nobody but the owner can add
// what it names.
bool verweise_bleiben_innen(Kopie& k, int oben) {
    for (const auto& pfad : k.verweise) {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, oben, pfad.c_str(), &how, sizeof how);
        if (fd >= 0) {
            ::close(static_cast<int>(fd));
            continue;
        }
        if (errno == ENOENT || errno == ENOTDIR) continue;
        return k.scheitern("link leads out of the new version: " + pfad);
    }
    return true;
}

// A fresh working folder beside the installed one, for root alone.
std::string arbeitsordner_anlegen(int eltern) {
    for (int versuch = 0; versuch < 100; ++versuch) {
        unsigned char zufall[6];
        if (::getrandom(zufall, sizeof zufall, 0) != static_cast<ssize_t>(sizeof zufall)) return {};
        std::string name = ".morvane-update-";
        for (unsigned char c : zufall) {
            static constexpr char hex[] = "0123456789abcdef";
            name += hex[c >> 4];
            name += hex[c & 15];
        }
        if (::mkdirat(eltern, name.c_str(), 0700) == 0) return name;
        if (errno != EEXIST) return {};
    }
    return {};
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

int tausch_helfer(const Tauschauftrag& a) {
    if (!schlicht_absolut(a.quelle) || !schlicht_absolut(a.installiert)) {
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

    // The source: a folder of the asking user, opened once.
    Fd quelle(::open(a.quelle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat qst {};
    if (!quelle || ::fstat(quelle.get(), &qst) != 0 || qst.st_uid != a.aufrufer) {
        melden("the new version is not a folder of the asking user");
        return 1;
    }
    if (qst.st_dev == ist.st_dev && qst.st_ino == ist.st_ino) {
        melden("the new version is the installed folder");
        return 1;
    }

    const std::string arbeit = arbeitsordner_anlegen(eltern.get());
    if (arbeit.empty()) {
        melden(std::string("cannot create a working folder: ") + std::strerror(errno));
        return 1;
    }
    Fd arbeitsordner = ordner_oeffnen(eltern.get(), arbeit.c_str());
    // Whatever is left in the working folder goes with it, unless the
    // previous version had to stay there.
    bool behalten = false;
    struct Weg {
        int eltern;
        const std::string& name;
        bool& behalten;
        ~Weg() {
            if (!behalten) (void)entfernen(eltern, name.c_str());
        }
    } weg{eltern.get(), arbeit, behalten};
    if (!arbeitsordner || ::mkdirat(arbeitsordner.get(), "new", 0700) != 0) {
        melden("cannot create the copy's folder");
        return 1;
    }
    Fd neu = ordner_oeffnen(arbeitsordner.get(), "new");
    Kopie k;
    k.aufrufer = a.aufrufer;
    k.besitzer = ist.st_uid;
    k.gruppe = ist.st_gid;
    if (!neu || !ordner_kopieren(k, quelle.get(), neu.get(), "", 0) || !verweise_bleiben_innen(k, neu.get()) ||
        ::fchown(neu.get(), k.besitzer, k.gruppe) != 0 || ::fchmod(neu.get(), 0755) != 0) {
        melden(k.fehler.empty() ? "cannot copy the new version" : k.fehler);
        return 1;
    }
    ::syncfs(neu.get());

    const int e = eltern.get(), w = arbeitsordner.get();
    if (::renameat2(w, "new", e, name.c_str(), RENAME_EXCHANGE) == 0) {
        ausgeben("swapped");
        return 0;
    }
    ausgeben("failed");
    if (::renameat2(e, name.c_str(), w, "old", RENAME_NOREPLACE) != 0) return 1;
    if (::renameat2(w, "new", e, name.c_str(), RENAME_NOREPLACE) != 0) {
        if (::renameat2(w, "old", e, name.c_str(), RENAME_NOREPLACE) != 0) {
            behalten = true;
            melden("the previous version is at " + (a.installiert.parent_path() / arbeit / "old").string());
        }
        return 1;
    }
    return 0;
}

}  // namespace morvane

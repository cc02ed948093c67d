#include "aktualisierung/archiv.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

namespace {

std::vector<std::string_view> komponenten(std::string_view pfad) {
    std::vector<std::string_view> out;
    while (!pfad.empty()) {
        size_t slash = pfad.find('/');
        std::string_view teil = pfad.substr(0, slash);
        if (!teil.empty()) out.push_back(teil);
        if (slash == std::string_view::npos) break;
        pfad.remove_prefix(slash + 1);
    }
    return out;
}

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string fehler(archive* a, std::string_view was) {
    const char* text = archive_error_string(a);
    return std::string(was) + (text ? std::string(": ") + text : std::string());
}

std::string verbunden(const std::vector<std::string>& teile) {
    std::string out;
    for (const auto& teil : teile) {
        if (!out.empty()) out += '/';
        out += teil;
    }
    return out;
}

// The system follows at most this many links in one lookup, counting every
// link on the way, those inside another link's target too; a longer chain
// is no release's and is refused like a loop.
constexpr int hoechste_verweiszahl = 40;

// Where the symbolic links of an extracted folder lead, each resolved as
// the system resolves it: component by component, through every link on
// the way, ".." from the place a link led to. Judging each link's target
// text alone is not enough: a link can climb out through another link
// (`d/b -> ..`, then `c -> d/b/..`), through a name that only a later
// entry makes a link, or be copied by a hard link to a shallower place.
// Run over the finished folder, so that what it judges is what will be
// installed. Each link is resolved once; later chains reuse the answer
// together with the number of links it took, so the count of a chain does
// not depend on the order in which its links are judged.
class Verweise {
public:
    explicit Verweise(std::filesystem::path basis) : basis_(std::move(basis)) {}

    struct Ziel {
        // The components, relative to the folder, of the place reached.
        std::vector<std::string> ort;
        // How many links resolving it followed, the first included.
        int verweise = 0;
    };

    // Where the link at `ort` leads; nothing when it leads outside the
    // folder, to an absolute path, in a loop, or through more links than
    // the system follows. `tiefe` counts the links being resolved around
    // this one.
    std::optional<Ziel> ziel(const std::vector<std::string>& ort, int tiefe = 0) {
        const std::string schluessel = verbunden(ort);
        std::optional<Ziel> antwort;
        if (auto it = fertig_.find(schluessel); it != fertig_.end()) {
            antwort = it->second;
        } else {
            // Deeper than the limit, the chain is too long anyway; the
            // bound keeps the recursion short whatever the folder holds.
            if (tiefe > hoechste_verweiszahl || !offen_.insert(schluessel).second) return std::nullopt;
            antwort = aufloesen(ort, tiefe);
            offen_.erase(schluessel);
            if (antwort) fertig_.emplace(schluessel, *antwort);
        }
        if (!antwort || antwort->verweise > hoechste_verweiszahl) return std::nullopt;
        return antwort;
    }

private:
    std::optional<Ziel> aufloesen(const std::vector<std::string>& ort, int tiefe) {
        std::error_code ec;
        const std::string text = std::filesystem::read_symlink(basis_ / verbunden(ort), ec).string();
        if (ec || text.empty() || text.front() == '/') return std::nullopt;
        // The link resolves from the folder that holds it.
        Ziel stand{std::vector<std::string>(ort.begin(), ort.end() - 1), 1};
        for (auto teil : komponenten(text)) {
            if (teil == ".") continue;
            if (teil == "..") {
                if (stand.ort.empty()) return std::nullopt;
                stand.ort.pop_back();
                continue;
            }
            stand.ort.emplace_back(teil);
            struct stat st {};
            if (::lstat((basis_ / verbunden(stand.ort)).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                auto weiter = ziel(stand.ort, tiefe + 1);
                if (!weiter) return std::nullopt;
                stand.ort = std::move(weiter->ort);
                stand.verweise += weiter->verweise;
            }
        }
        return stand;
    }

    std::filesystem::path basis_;
    std::map<std::string, Ziel> fertig_;
    std::set<std::string> offen_;
};

// Gives a folder the mode every installed folder has, through a descriptor
// opened without following a link.
bool ordner_freigeben(const std::filesystem::path& pfad) {
    const int fd = ::open(pfad.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fchmod(fd, 0755) == 0;
    ::close(fd);
    return ok;
}

// The last pass over the extracted folder: every folder gets mode 0755,
// also those the archive did not list, which the extraction creates under
// the umask; and every symbolic link must resolve inside the folder.
mv::Result<void> ordner_fertigstellen(const std::filesystem::path& basis) {
    if (!ordner_freigeben(basis)) return mv::error("cannot set the permissions of the extracted folder");
    Verweise verweise(basis);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(basis, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto art = it->symlink_status(ec).type();
        if (ec) break;
        const auto relativ = it->path().lexically_relative(basis);
        if (art == std::filesystem::file_type::directory) {
            if (!ordner_freigeben(it->path())) return mv::error("cannot set the permissions of " + relativ.string());
            continue;
        }
        if (art != std::filesystem::file_type::symlink) continue;
        std::vector<std::string> ort;
        for (const auto& teil : relativ) ort.push_back(teil.string());
        if (!verweise.ziel(ort)) return mv::error("symbolic link leads outside the folder: " + relativ.string());
    }
    if (ec) return mv::error("the extracted folder cannot be read: " + ec.message());
    return {};
}

// Writes the file system that holds the folder to disk and reports a
// failed write-back, which the kernel may only learn of then.
mv::Result<void> ordner_sichern(const std::filesystem::path& basis) {
    const int fd = ::open(basis.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return mv::error("the extracted folder cannot be opened");
    const bool ok = ::syncfs(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok) return mv::error(std::string("the extracted folder cannot be written to disk: ") + std::strerror(err));
    return {};
}

// The mode an entry gets, whoever extracts it: runnable by all where the
// archive gave any execute bit, else readable by all; writable only by the
// owner, and never set-id.
mode_t freigabe(mode_t typ, mode_t rechte) {
    if (typ == AE_IFDIR) return 0755;
    return (rechte & 0111) ? 0755 : 0644;
}

}  // namespace

mv::Result<std::string> eintrag_pfad(std::string_view pfad) {
    if (pfad.empty()) return mv::error("entry without a path");
    if (pfad.front() == '/') return mv::error("absolute entry path");
    auto teile = komponenten(pfad);
    for (auto teil : teile)
        if (teil == "..") return mv::error("entry path leaves the folder");
    std::string out;
    for (size_t i = 1; i < teile.size(); ++i) {
        if (teile[i] == ".") continue;
        if (!out.empty()) out += '/';
        out += teile[i];
    }
    return out;
}

bool verweis_bleibt_innen(std::string_view eintrag, std::string_view ziel) {
    if (ziel.empty() || ziel.front() == '/') return false;
    // The link resolves from the folder that holds it.
    auto ort = komponenten(eintrag);
    if (!ort.empty()) ort.pop_back();
    long tiefe = static_cast<long>(ort.size());
    for (auto teil : komponenten(ziel)) {
        if (teil == ".") continue;
        if (teil == "..") {
            if (--tiefe < 0) return false;
        } else {
            ++tiefe;
        }
    }
    return true;
}

mv::Result<void> archiv_entpacken(const std::filesystem::path& archiv, const std::filesystem::path& ziel) {
    // The extraction folder is named by its real path, so that the check
    // against writing through symbolic links sees no link in its prefix.
    std::error_code ec;
    std::filesystem::path basis = std::filesystem::canonical(ziel, ec);
    if (ec) return mv::error("extraction folder: " + ec.message());

    std::unique_ptr<archive, ReadCloser> leser(archive_read_new());
    std::unique_ptr<archive, WriteCloser> schreiber(archive_write_disk_new());
    if (!leser || !schreiber) return mv::error("out of memory");
    archive_read_support_filter_gzip(leser.get());
    archive_read_support_format_tar(leser.get());
    // Every entry's mode is set as given below, not under the umask of
    // whoever extracts; no owner is restored, so the files belong to whoever
    // installs. Absolute paths are refused above, before the folder's own
    // absolute prefix is added.
    archive_write_disk_set_options(schreiber.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                        ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                        ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(leser.get(), archiv.c_str(), 64 * 1024) != ARCHIVE_OK)
        return mv::error(fehler(leser.get(), "archive cannot be opened"));
    // The compression is known once the archive is open, before any entry:
    // an archive without entries is judged like any other.
    if (archive_filter_code(leser.get(), 0) != ARCHIVE_FILTER_GZIP) return mv::error("archive is not gzip-compressed");

    // The first component every entry must share: the one top-level folder.
    std::optional<std::string> oben;
    auto im_ordner = [&oben](std::string_view roh) {
        auto teile = komponenten(roh);
        if (teile.empty()) return false;
        if (!oben) oben = std::string(teile.front());
        return teile.front() == *oben;
    };

    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(leser.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return mv::error(fehler(leser.get(), "archive cannot be read"));

        const char* roh = archive_entry_pathname(entry);
        auto pfad = eintrag_pfad(roh ? roh : "");
        if (!pfad) return mv::error(pfad.error() + ": " + (roh ? roh : ""));
        // A second top-level folder, or anything beside the first, would be
        // merged into the installed folder; a release holds only the one.
        if (!im_ordner(roh)) return mv::error(std::string("entry beside the top-level folder: ") + roh);
        if (komponenten(*pfad).size() > static_cast<size_t>(archiv_hoechsttiefe))
            return mv::error(std::string("entry nested too deeply: ") + roh);
        const mode_t typ = archive_entry_filetype(entry);
        if (pfad->empty()) {
            // The top-level folder itself: its contents become the installed
            // folder, so it has no place of its own. A file there would be
            // the whole release, which is no folder.
            if (typ != AE_IFDIR || archive_entry_hardlink(entry))
                return mv::error(std::string("the top level is no folder: ") + roh);
            archive_read_data_skip(leser.get());
            continue;
        }

        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink) {
            auto link = eintrag_pfad(hardlink);
            if (!link || link->empty() || !im_ordner(hardlink))
                return mv::error("hard link leaves the folder: " + *pfad);
            archive_entry_set_hardlink(entry, (basis / *link).c_str());
        } else if (typ == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !verweis_bleibt_innen(*pfad, target))
                return mv::error("symbolic link leaves the folder: " + *pfad);
        } else if (typ != AE_IFREG && typ != AE_IFDIR) {
            return mv::error("entry is no file, folder or link: " + *pfad);
        }
        archive_entry_set_pathname(entry, (basis / *pfad).c_str());
        // A link's own mode means nothing; the system leaves it as it is.
        if (typ != AE_IFLNK) archive_entry_set_perm(entry, freigabe(typ, archive_entry_perm(entry)));
        // A regular file of its own must declare its size, so that what was
        // written can be held against it.
        const bool datei = typ == AE_IFREG && !hardlink;
        if (datei && archive_entry_size_is_set(entry) == 0) return mv::error("file without a size: " + *pfad);

        // The disk writer reports a failed write (a full disk, a quota) as a
        // mere warning and pads the file to its size with zeros; every
        // warning here is a failure.
        if (archive_write_header(schreiber.get(), entry) != ARCHIVE_OK)
            return mv::error(fehler(schreiber.get(), "entry cannot be written: " + *pfad));
        la_int64_t geschrieben = 0;
        if (archive_entry_size_is_set(entry) == 0 || archive_entry_size(entry) > 0) {
            for (;;) {
                const void* block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                r = archive_read_data_block(leser.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) return mv::error(fehler(leser.get(), "archive data cannot be read"));
                const int status = archive_write_data_block(schreiber.get(), block, size, offset);
                // Only bytes the disk writer reports as written count.
                if (status == ARCHIVE_OK) geschrieben += static_cast<la_int64_t>(size);
                if (status != ARCHIVE_OK)
                    return mv::error(fehler(schreiber.get(), "entry data cannot be written: " + *pfad));
            }
        }
        if (archive_write_finish_entry(schreiber.get()) != ARCHIVE_OK)
            return mv::error(fehler(schreiber.get(), "entry cannot be finished: " + *pfad));
        // Holes are no part of a release: a file holds exactly the bytes its
        // entry declares, none made up.
        if (datei && geschrieben != archive_entry_size(entry))
            return mv::error("entry data is incomplete: " + *pfad);
    }
    if (archive_write_close(schreiber.get()) != ARCHIVE_OK)
        return mv::error(fehler(schreiber.get(), "extraction cannot be finished"));
    if (auto ok = ordner_fertigstellen(basis); !ok) return ok;
    return ordner_sichern(basis);
}

mv::Result<void> programm_pruefen(const std::filesystem::path& ordner, const std::filesystem::path& programm) {
    if (programm.empty() || programm.is_absolute()) return mv::error("the program's place in its folder is unknown");
    for (const auto& teil : programm)
        if (teil == "..") return mv::error("the program's place in its folder is unknown");
    // Every user who started the previous version must be able to start
    // this one, and its next update must find its helpers.
    auto ausfuehrbar = [&ordner](const std::filesystem::path& pfad) -> mv::Result<void> {
        struct stat st {};
        if (::lstat((ordner / pfad).c_str(), &st) != 0) return mv::error("the new version holds no " + pfad.string());
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0111)
            return mv::error("the new version's " + pfad.string() + " is no executable file");
        return {};
    };
    if (auto ok = ausfuehrbar(programm); !ok) return ok;
    for (auto name : begleitprogramme)
        if (auto ok = ausfuehrbar(programm.parent_path() / name); !ok) return ok;
    return {};
}

}  // namespace morvane

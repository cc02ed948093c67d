#include "aktualisierung/archiv.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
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
    // No owner and no permission restoring: set-id bits are dropped and the
    // files belong to whoever installs. Absolute paths are refused above,
    // before the folder's own absolute prefix is added.
    archive_write_disk_set_options(schreiber.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                        ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(leser.get(), archiv.c_str(), 64 * 1024) != ARCHIVE_OK)
        return mv::error(fehler(leser.get(), "archive cannot be opened"));

    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(leser.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return mv::error(fehler(leser.get(), "archive cannot be read"));
        if (archive_filter_code(leser.get(), 0) != ARCHIVE_FILTER_GZIP)
            return mv::error("archive is not gzip-compressed");

        const char* roh = archive_entry_pathname(entry);
        auto pfad = eintrag_pfad(roh ? roh : "");
        if (!pfad) return mv::error(pfad.error() + ": " + (roh ? roh : ""));
        if (pfad->empty()) {
            // The top-level folder itself (or a lone top-level file): its
            // contents become the installed folder, so it has no place.
            archive_read_data_skip(leser.get());
            continue;
        }

        const char* hardlink = archive_entry_hardlink(entry);
        const mode_t typ = archive_entry_filetype(entry);
        if (hardlink) {
            auto link = eintrag_pfad(hardlink);
            if (!link || link->empty()) return mv::error("hard link leaves the folder: " + *pfad);
            archive_entry_set_hardlink(entry, (basis / *link).c_str());
        } else if (typ == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !verweis_bleibt_innen(*pfad, target))
                return mv::error("symbolic link leaves the folder: " + *pfad);
        } else if (typ != AE_IFREG && typ != AE_IFDIR) {
            return mv::error("entry is no file, folder or link: " + *pfad);
        }
        archive_entry_set_pathname(entry, (basis / *pfad).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

        if (archive_write_header(schreiber.get(), entry) < ARCHIVE_WARN)
            return mv::error(fehler(schreiber.get(), "entry cannot be written"));
        if (archive_entry_size_is_set(entry) == 0 || archive_entry_size(entry) > 0) {
            for (;;) {
                const void* block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                r = archive_read_data_block(leser.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) return mv::error(fehler(leser.get(), "archive data cannot be read"));
                if (archive_write_data_block(schreiber.get(), block, size, offset) < ARCHIVE_WARN)
                    return mv::error(fehler(schreiber.get(), "entry data cannot be written"));
            }
        }
        if (archive_write_finish_entry(schreiber.get()) < ARCHIVE_WARN)
            return mv::error(fehler(schreiber.get(), "entry cannot be finished"));
    }
    if (archive_write_close(schreiber.get()) != ARCHIVE_OK)
        return mv::error(fehler(schreiber.get(), "extraction cannot be finished"));
    return {};
}

}  // namespace morvane

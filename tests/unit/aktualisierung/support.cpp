#include "support.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morvane::test {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    path = fs::temp_directory_path() /
           ("mv-update-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path);
    fs::create_directories(path);
    path = fs::canonical(path);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string unbase64(const std::string& text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                      &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(len);
    return out;
}

namespace {
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}
std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
}  // namespace

Signer::Signer() {
    run("minisign -G -W -p " + quoted(dir_.path / "key.pub") + " -s " + quoted(dir_.path / "key.sec"));
}

Signer::Signer(const fs::path& keys) {
    fs::copy_file(keys / "key.pub", dir_.path / "key.pub");
    fs::copy_file(keys / "key.sec", dir_.path / "key.sec");
}

std::string Signer::public_key() const { return base64(read_file(dir_.path / "key.pub")); }

std::string Signer::sign(const fs::path& file, const std::string& comment, bool legacy) const {
    fs::path sig = dir_.path / "out.minisig";
    fs::remove(sig);
    write_file(dir_.path / "comment", comment);
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(dir_.path / "key.sec") + " -m " +
        quoted(file) + " -x " + quoted(sig) + " -t \"$(cat " + quoted(dir_.path / "comment") + ")\"");
    return base64(read_file(sig));
}

void write_archive(const fs::path& file, const std::vector<Entry>& entries, bool gzip) {
    archive* a = archive_write_new();
    if (gzip) archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK) throw std::runtime_error("archive open");
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
        case Entry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case Entry::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case Entry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.c_str());
            break;
        case Entry::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.target.c_str());
            break;
        case Entry::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        case Entry::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        }
        archive_write_header(a, entry);
        if (e.kind == Entry::File) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(it->path().lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
}

std::map<std::string, Seen> snapshot(const fs::path& root) {
    std::map<std::string, Seen> out;
    for (const auto& rel : listing(root)) {
        const fs::path p = root / rel;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("cannot look at " + p.string());
        Seen s{"", "", static_cast<unsigned>(st.st_mode & 07777), st.st_uid};
        if (S_ISLNK(st.st_mode)) s = {"link", fs::read_symlink(p).string(), 0, st.st_uid};
        else if (S_ISDIR(st.st_mode)) s.kind = "dir";
        else s = {"file", read_file(p), s.mode, s.owner};
        out[rel] = s;
    }
    return out;
}

}  // namespace morvane::test

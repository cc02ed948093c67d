/*
 * Implements the update tests' helpers on top of the file system, libsodium, the minisign tool and
 * libarchive. Temporary folders, file reads and writes and base64 round trips give the other
 * helpers their working space. Signing and the small file system both go through shell commands
 * that receive their paths single-quoted. small_filesystem reruns the running test binary under
 * unshare with a tmpfs mounted, and hands the mount point to that inner run through an environment
 * variable that the inner call reads before anything else. WithoutOverride clears three
 * capabilities from the thread's effective set and, on destruction, brings back only those still
 * permitted.
 */
#include "support.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morvane::test {

TempDir::TempDir() {
    // The counter keeps two folders of one process apart and the pid keeps parallel test processes
    // apart, giving names such as "mv-update-test-4711-0", then "-1".
    static std::atomic<int> counter{0};
    path = fs::temp_directory_path() /
           ("mv-update-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears anything left under the same name by an earlier process that had the same pid.
    fs::remove_all(path);
    fs::create_directories(path);
    // From here on, path holds the absolute form with any symlinks in the temporary directory's
    // own path resolved.
    path = fs::canonical(path);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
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
    // The encoded length counts a terminating NUL, which is cut off below; 3 input bytes give 4
    // characters plus the NUL, so 5, resized to 4.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string unbase64(const std::string& text) {
    // Decoding never yields more bytes than there are characters, so text.size() is enough room;
    // len then trims to the real size.
    std::string out(text.size(), '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                      &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(len);
    return out;
}

namespace {
void run(const std::string& command) {
    // Output is discarded, and any nonzero status, the shell's own failures included, throws.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}
std::string quoted(const fs::path& p) {
    std::string out = "'";
    // Each single quote becomes '\'' (close the quote, an escaped quote, reopen), so it's becomes
    // 'it'\''s' and reaches the shell as one word.
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
}  // namespace

Signer::Signer() {
    // -W leaves the secret key without a password, so later signing needs no prompt.
    run("minisign -G -W -p " + quoted(dir_.path / "key.pub") + " -s " + quoted(dir_.path / "key.sec"));
}

Signer::Signer(const fs::path& keys) {
    fs::copy_file(keys / "key.pub", dir_.path / "key.pub");
    fs::copy_file(keys / "key.sec", dir_.path / "key.sec");
}

std::string Signer::public_key() const { return base64(read_file(dir_.path / "key.pub")); }

std::string Signer::sign(const fs::path& file, const std::string& comment, bool legacy) const {
    fs::path sig = dir_.path / "out.minisig";
    // Every call writes to the same out.minisig, so the old one goes first.
    fs::remove(sig);
    write_file(dir_.path / "comment", comment);
    // The comment goes through a file and "$(cat ...)" inside double quotes, so a tab such as the
    // default's reaches minisign as part of one argument; -l asks for the legacy signature form.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(dir_.path / "key.sec") + " -m " +
        quoted(file) + " -x " + quoted(sig) + " -t \"$(cat " + quoted(dir_.path / "comment") + ")\"");
    return base64(read_file(sig));
}

void write_archive(const fs::path& file, const std::vector<Entry>& entries, bool gzip) {
    archive* a = archive_write_new();
    if (gzip) archive_write_add_filter_gzip(a);
    // The restricted pax format writes plain ustar headers unless an entry needs pax extensions.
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
            // A hard link is a regular-file header naming its target; its size stays zero and no
            // data follows, since only File entries write data.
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
    // With the error_code form, a missing root gives an empty listing instead of throwing;
    // symlinks to directories are listed but not entered.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(it->path().lexically_relative(root).string());
    // Sorting makes the order independent of the file system's own.
    std::sort(out.begin(), out.end());
    return out;
}

std::map<std::string, Seen> snapshot(const fs::path& root) {
    std::map<std::string, Seen> out;
    for (const auto& rel : listing(root)) {
        const fs::path p = root / rel;
        struct stat st {};
        // lstat describes a symlink itself rather than what it points to.
        if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("cannot look at " + p.string());
        // The 07777 mask keeps the permission bits plus setuid, setgid and sticky.
        Seen s{"", "", static_cast<unsigned>(st.st_mode & 07777), st.st_uid};
        // Links keep mode 0, so a comparison of links checks only target and owner; directories
        // keep empty content.
        if (S_ISLNK(st.st_mode)) s = {"link", fs::read_symlink(p).string(), 0, st.st_uid};
        else if (S_ISDIR(st.st_mode)) s.kind = "dir";
        else s = {"file", read_file(p), s.mode, s.owner};
        out[rel] = s;
    }
    return out;
}

namespace {

// Runs a shell command and answers its exit status (-1 when it did not
// end normally) with everything it printed.
int output_of(const std::string& command, std::string& output) {
    // Folds standard error into the captured output.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
    const int status = ::pclose(p);
    // A command killed by a signal has not exited, so it answers -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

SmallFilesystem small_filesystem(std::uint64_t bytes) {
    constexpr const char* mount_point_variable = "MV_TEST_SMALL_FILESYSTEM";
    // Set only by the outer call when it launches the inner run, so the inner run answers Hier at
    // once.
    if (const char* here = std::getenv(mount_point_variable)) return {SmallFilesystem::Hier, here, ""};

    // Root makes a mount namespace alone; anyone else needs a user
    // namespace around it, where the system allows one.
    const std::string unshare = ::geteuid() == 0 ? "unshare -m " : "unshare -rm ";
    TempDir dir;
    const fs::path mount_point = dir.path / "small";
    fs::create_directory(mount_point);
    std::string output;
    // The mount point arrives as "$0" of sh -c, so the command string itself needs no quoting of
    // the path.
    const std::string mount = "mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs \"$0\"";
    // This first mount is only a probe in a namespace that ends with it; its failure is reported
    // as Unavailable with what it printed.
    if (output_of(unshare + "sh -c " + quoted(fs::path(mount)) + " " + quoted(mount_point), output) != 0)
        return {SmallFilesystem::Unavailable, {},
                "no small file system can be mounted here (" + unshare + "with tmpfs): " + output};

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // A Suite.Name filter reruns exactly the current test.
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    const fs::path self = fs::read_symlink("/proc/self/exe");
    output.clear();
    // Inside sh, $0 is the mount point, $1 the binary and $2 the filter; exec makes the status the
    // test binary's own.
    const int status = output_of(std::string(mount_point_variable) + "=" + quoted(mount_point) + " " + unshare +
                                     "sh -c " + quoted(fs::path(mount + " && exec \"$1\" --gtest_filter=\"$2\"")) + " " +
                                     quoted(mount_point) + " " + quoted(self) + " " + quoted(fs::path(filter)),
                                 output);
    // A filter that matched nothing passes too; the run must have run it.
    const bool ran = output.find("[  PASSED  ] 1 test") != std::string::npos;
    return {status == 0 && ran ? SmallFilesystem::Passed : SmallFilesystem::Failed, {}, output};
}

namespace {

constexpr unsigned override_capabilities[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

bool capabilities(__user_cap_data_struct (&data)[2]) {
    // Version 3 reads and writes two data structs; pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool set_capabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

WithoutOverride::WithoutOverride() {
    __user_cap_data_struct data[2]{};
    if (!capabilities(data)) return;
    bool had = false;
    for (unsigned cap : override_capabilities) {
        // All three capabilities are below 32, so each lives in data[0]; had records whether any
        // was effective, and capset is called only then.
        had = had || (data[0].effective & (1u << cap));
        data[0].effective &= ~(1u << cap);
    }
    if (had && !set_capabilities(data)) throw std::runtime_error("cannot drop the override capabilities");
    dropped_ = had;
}

WithoutOverride::~WithoutOverride() {
    if (!dropped_) return;
    __user_cap_data_struct data[2]{};
    if (!capabilities(data)) return;
    // Only what this thread was permitted before comes back.
    for (unsigned cap : override_capabilities) data[0].effective |= data[0].permitted & (1u << cap);
    (void)set_capabilities(data);
}

}  // namespace morvane::test

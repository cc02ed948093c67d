#pragma once

// Helpers for the update tests: temporary folders, signing with the minisign
// tool, and writing tar.gz archives entry by entry (hostile ones included).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace morvane::test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the scope.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path path;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& bytes);
std::string base64(const std::string& bytes);
std::string unbase64(const std::string& text);

// A key pair made with the minisign tool at test time, or the one in a
// folder (key.pub and key.sec) that a test build was made to trust.
class Signer {
public:
    Signer();
    explicit Signer(const fs::path& keys);
    // Base64 of the public key file: the form compiled into the shell.
    std::string public_key() const;
    // Base64 of the signature file of `file`: the form of a manifest's
    // "signature" value.
    std::string sign(const fs::path& file, const std::string& comment = "timestamp:1\tfile:update.tar.gz",
                     bool legacy = false) const;

private:
    TempDir dir_;
};

struct Entry {
    enum Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice } kind = File;
    std::string path;
    std::string content;  // File
    std::string target;   // Symlink, Hardlink
    unsigned mode = 0644;
};

// Writes a gzip-compressed (ustar or pax) tar archive of the entries.
void write_archive(const fs::path& file, const std::vector<Entry>& entries, bool gzip = true);

// Every path below `root`, relative to it, sorted.
std::vector<std::string> listing(const fs::path& root);

// What a user could see of one entry: its kind ("file", "dir", "link"),
// content or link target, permission bits and owner.
struct Seen {
    std::string kind, content;
    unsigned mode = 0;
    unsigned owner = 0;
    bool operator==(const Seen&) const = default;
};
// Every entry below `root` as a user would see it, by relative path.
std::map<std::string, Seen> snapshot(const fs::path& root);

// A small real file system for the current test, to show what a full disk
// does. The first call reruns the current test in a new mount namespace
// (and a user namespace where this process is not root) with a tmpfs of
// `bytes` mounted on a fresh folder, and reports how that run went. In the
// run inside, it answers `Hier` with the mount point, and the test does
// its work there.
struct SmallFilesystem {
    enum Run { Hier, Passed, Failed, Unavailable } run = Unavailable;
    fs::path path;       // Hier: where the file system is mounted
    std::string output;  // otherwise: what the run printed, or why none ran
};
SmallFilesystem small_filesystem(std::uint64_t bytes);

// While it lives, the calling thread works without the rights that let
// root override file permissions (read, write and search any file, change
// any file's mode), as an ordinary user does. Does nothing for a process
// that never had them.
class WithoutOverride {
public:
    WithoutOverride();
    ~WithoutOverride();
    WithoutOverride(const WithoutOverride&) = delete;
    WithoutOverride& operator=(const WithoutOverride&) = delete;

private:
    bool dropped_ = false;
};

}  // namespace morvane::test

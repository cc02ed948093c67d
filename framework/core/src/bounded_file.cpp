#include "mv/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mv {

namespace {

Unexpected<FileReadFailure> failure_of_open(int err) {
    // A path through a file where a folder should be names nothing, just as
    // a missing one does; a dangling link ends in ENOENT as well.
    if (err == ENOENT || err == ENOTDIR) return unexpected(FileReadFailure::Missing);
    return unexpected(FileReadFailure::Unreadable);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Result<std::string, FileReadFailure> read_file_bounded(const std::filesystem::path& path, std::size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer,
    // for ever if none comes. O_NOCTTY: a terminal put at the path never
    // becomes the process's controlling terminal. The type is judged on the
    // open descriptor, so a path swapped after a check cannot slip past.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return failure_of_open(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return unexpected(FileReadFailure::Unreadable);
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > max_bytes)
        return unexpected(FileReadFailure::TooLarge);

    // The file may grow while it is read, and some files (the kernel's own)
    // report no size at all: the bound holds for what is read, not only for
    // the size the file claimed.
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unexpected(FileReadFailure::Unreadable);
        if (n == 0) return text;
        if (static_cast<std::size_t>(n) > max_bytes - text.size()) return unexpected(FileReadFailure::TooLarge);
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace mv

#include "mv/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace mv {

namespace {

Unexpected<std::string> system_error(const std::filesystem::path& path, int err) {
    return error(path.string() + ": " + std::strerror(err));
}

// Writes all of `text` to `fd`, through short writes and interruptions;
// answers 0 or the error.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

std::filesystem::path durable_temporary_path(const std::filesystem::path& path, unsigned attempt) {
    std::filesystem::path tmp = path;
    tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
    return tmp;
}

Result<void> write_file_durably(const std::filesystem::path& path, std::string_view text, mode_t new_file_mode) {
    // A regular file keeps its permissions; anything else at the target (a
    // link, nothing) gives the new file the mode asked for.
    struct stat old {};
    const bool keep_mode = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    // O_EXCL with O_CREAT never opens what exists already, a link included;
    // O_NOFOLLOW says the same once more. A taken name is passed over and
    // left alone: it is not this write's to remove.
    std::filesystem::path tmp;
    int fd = -1;
    for (unsigned attempt = 0; attempt < durable_write_attempts && fd < 0; ++attempt) {
        tmp = durable_temporary_path(path, attempt);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, keep_mode ? 0600 : new_file_mode);
        if (fd < 0 && errno != EEXIST) return system_error(tmp, errno);
    }
    if (fd < 0) return system_error(tmp, EEXIST);

    // The data must be on the disk before the rename is: otherwise a power
    // loss right after the rename can leave an empty file in place of the
    // old one.
    int err = write_all(fd, text);
    if (err == 0 && keep_mode && ::fchmod(fd, old.st_mode & 0777) != 0) err = errno;
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return system_error(tmp, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return system_error(path, err);
    }
    // The rename itself lives in the folder; flushing the folder makes it
    // survive a power loss. A folder that cannot be opened for that still
    // holds the complete new file, so this is not reported.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace mv

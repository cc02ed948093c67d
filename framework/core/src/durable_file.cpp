#include "mv/durable_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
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

// The process id in a temporary file's name of this writer for the target
// whose name, followed by ".", is `prefix`: "<prefix><pid>-<attempt>.tmp",
// both numbers in decimal without leading zeros. Anything else is nothing.
std::optional<pid_t> leftover_writer(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return std::nullopt;
    name = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto canonical = [](std::string_view digits) {
        return !digits.empty() && digits.size() <= 10 && (digits.size() == 1 || digits[0] != '0') &&
               digits.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::string_view pid_text = name.substr(0, dash);
    if (!canonical(pid_text) || !canonical(name.substr(dash + 1))) return std::nullopt;
    long long pid = 0;
    std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    // Id 0 and the negative ones name groups of processes, never a writer.
    if (pid <= 0 || pid > INT_MAX) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// When the process `pid` started, in seconds of the wall clock, or nothing
// where the system does not tell. The kernel counts a start in clock ticks
// since boot; how long ago that was is turned into a time of the wall clock.
std::optional<double> process_start(pid_t pid) {
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(stat_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    ssize_t n = 0;
    do n = ::read(fd, buffer, sizeof buffer); while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    // The program's name comes second, in parentheses, and may hold
    // anything; the fields after its last ")" are numbers and a state
    // letter, and the start time is the 20th of them.
    std::string_view fields(buffer, static_cast<std::size_t>(n));
    const std::size_t name_end = fields.rfind(')');
    if (name_end == std::string_view::npos) return std::nullopt;
    fields.remove_prefix(name_end + 1);
    for (int field = 0; field < 19; ++field) {
        const std::size_t at = fields.find_first_not_of(' ');
        if (at == std::string_view::npos) return std::nullopt;
        const std::size_t end = fields.find(' ', at);
        if (end == std::string_view::npos) return std::nullopt;
        fields.remove_prefix(end);
    }
    const std::size_t at = fields.find_first_not_of(' ');
    if (at == std::string_view::npos) return std::nullopt;
    unsigned long long ticks = 0;
    if (std::from_chars(fields.data() + at, fields.data() + fields.size(), ticks).ec != std::errc()) return std::nullopt;
    const long per_second = ::sysconf(_SC_CLK_TCK);
    timespec since_boot {}, now {};
    if (per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0 ||
        ::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return std::nullopt;
    const double age = static_cast<double>(since_boot.tv_sec) + static_cast<double>(since_boot.tv_nsec) / 1e9 -
                       static_cast<double>(ticks) / static_cast<double>(per_second);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - age;
}

// Whether the process `pid` may still be writing a temporary file last
// changed at `changed` (seconds of the wall clock). Ids are given again
// once a process has ended: a process that started after the file was last
// written cannot have written it, and the file is a leftover of an earlier
// process with that id. Two seconds of leeway keep the file of a writer that
// has just started, whatever the rounding of the two clocks; where the start
// cannot be read, the file is taken to be the running process's.
bool may_be_writing(pid_t pid, time_t changed) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    const std::optional<double> started = process_start(pid);
    return !started || static_cast<double>(changed) + 2 >= *started;
}

}  // namespace

std::filesystem::path durable_temporary_path(const std::filesystem::path& path, unsigned attempt) {
    return durable_temporary_path(path, attempt, ::getpid());
}

std::filesystem::path durable_temporary_path(const std::filesystem::path& path, unsigned attempt, pid_t pid) {
    std::filesystem::path tmp = path;
    tmp += "." + std::to_string(pid) + "-" + std::to_string(attempt) + ".tmp";
    return tmp;
}

void remove_durable_leftovers(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + ".";
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Each name is looked at and removed relative to the folder opened once,
    // so a folder swapped for a link meanwhile leads nowhere else.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
        ::close(dir);
        return;
    }
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(listing)) {
        const std::optional<pid_t> pid = leftover_writer(entry->d_name, prefix);
        if (!pid) continue;
        struct stat st {};
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != user) continue;
        if (may_be_writing(*pid, st.st_mtim.tv_sec)) continue;
        (void)::unlinkat(dir, entry->d_name, 0);
    }
    ::closedir(listing);
}

Result<void> write_file_durably(const std::filesystem::path& path, std::string_view text, mode_t new_file_mode) {
    remove_durable_leftovers(path);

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

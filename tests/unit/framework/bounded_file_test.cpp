// The one bounded reader: whatever lies at the path, it answers at once and
// holds at most its bound.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "fifo_release.hpp"
#include "mv/bounded_file.hpp"
#include "test_folder.hpp"

namespace {

namespace fs = std::filesystem;
using mv::FileReadFailure;

// Each test gets its own folder. dir is declared after folder so that it binds to a path that is
// already built.
class BoundedRead : public ::testing::Test {
protected:
    mv::test::TestFolder folder{"mv-bounded"};
    const fs::path& dir = folder.path;
};

TEST_F(BoundedRead, OnlyARegularFileWithinTheBoundIsRead) {
    constexpr std::size_t bound = 64;
    const auto fifo = dir / "fifo";
    // Nobody writes to this FIFO, so opening it for reading in blocking mode would wait for a
    // writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    std::ofstream(dir / "text") << "some text";
    std::ofstream(dir / "empty");
    std::ofstream(dir / "at-bound") << std::string(bound, 'x');
    std::ofstream(dir / "over-bound") << std::string(bound + 1, 'x');
    {
        // Sparse: as large as a disk, and not a byte of it allocated.
        const int fd = ::open((dir / "huge").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
        ::close(fd);
    }
    fs::create_symlink(dir / "text", dir / "link-to-text");
    fs::create_symlink(fifo, dir / "link-to-fifo");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // A path below this regular file cannot exist, and the reader must report it as missing, like
    // a dangling link.
    std::ofstream(dir / "file-as-folder") << "x";

    struct Case {
        const char* name;
        fs::path path;
        std::optional<std::string> text;
        // Cases that list no failure expect Unreadable.
        FileReadFailure failure = FileReadFailure::Unreadable;
    };
    const Case cases[] = {
        {"text", dir / "text", "some text"},
        {"empty", dir / "empty", ""},
        {"at the bound", dir / "at-bound", std::string(bound, 'x')},
        {"one byte over", dir / "over-bound", std::nullopt, FileReadFailure::TooLarge},
        {"huge sparse file", dir / "huge", std::nullopt, FileReadFailure::TooLarge},
        // A regular file that claims a size of 0 and holds far more.
        {"more than its size", "/proc/self/maps", std::nullopt, FileReadFailure::TooLarge},
        // Links among a user's settings are followed, and what they lead to
        // is judged like the path itself.
        {"link to a file", dir / "link-to-text", "some text"},
        {"FIFO", fifo, std::nullopt, FileReadFailure::Unreadable},
        {"link to a FIFO", dir / "link-to-fifo", std::nullopt, FileReadFailure::Unreadable},
        {"folder", dir / "folder", std::nullopt, FileReadFailure::Unreadable},
        {"device", "/dev/zero", std::nullopt, FileReadFailure::Unreadable},
        {"missing", dir / "missing", std::nullopt, FileReadFailure::Missing},
        {"dangling link", dir / "dangling", std::nullopt, FileReadFailure::Missing},
        {"below a file", dir / "file-as-folder" / "x", std::nullopt, FileReadFailure::Missing},
    };
    for (const auto& c : cases) {
        // A new guard for each case, FIFO or not, reports through finished_in_time whether the
        // read returned before its three seconds ran out.
        mv::test::FifoRelease guard(fifo, std::chrono::seconds(3));
        // The bound applies to the bytes actually read: /proc/self/maps reports a size of 0, yet
        // it must be refused as too large.
        const auto read = mv::read_file_bounded(c.path, bound);
        EXPECT_TRUE(guard.finished_in_time()) << c.name << ": the read waited for a writer";
        if (c.text) {
            ASSERT_TRUE(read) << c.name;
            EXPECT_EQ(*read, *c.text) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error(), c.failure) << c.name;
        }
    }
}

TEST_F(BoundedRead, AFileTheUserMayNotReadIsUnreadable) {
    // Root may read a file whatever its mode bits, so the refusal can only be tested under another
    // user.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const auto file = dir / "closed";
    std::ofstream(file) << "secret";
    // With every permission bit cleared, the file exists but cannot be opened, which must count as
    // unreadable, not missing.
    fs::permissions(file, fs::perms::none);
    const auto read = mv::read_file_bounded(file, 64);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), FileReadFailure::Unreadable);
}

}  // namespace

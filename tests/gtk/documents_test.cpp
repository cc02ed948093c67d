// Saving the user's chosen file through GIO against real files: the file
// stays the file the user chose (a link leads to it, its other names see the
// new text, owner and permission bits stay), a folder the user may not write
// does not stop the save, and nothing but a regular file is opened.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "documents.hpp"
#include "mv/fake/full_disk.hpp"
#include "test_folder.hpp"

namespace mv::gtk {
namespace {

namespace fs = std::filesystem;

class Documents : public ::testing::Test {
protected:
    void SetUp() override {
        // Other users must reach the folder for the test that saves as one.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    static struct stat stat_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    DocumentsBackend backend;
    mv::test::TestFolder folder{"mv-documents"};
    const fs::path& dir = folder.path;
};

TEST_F(Documents, TheChosenFileStaysTheSameFile) {
    const std::string text = "1. e4 e5\r\n\xe2\x99\x9e";

    // A plain file: exactly the new bytes, the permission bits kept.
    const fs::path plain = dir / "partie.pgn";
    write(plain, "an older and longer content that must go");
    ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);
    ASSERT_TRUE(backend.save(plain, text));
    EXPECT_EQ(read(plain), text);
    EXPECT_EQ(stat_of(plain).st_mode & 07777, 0640u);

    // A link to a file elsewhere: the file is written, the link stays.
    fs::create_directories(dir / "elsewhere");
    const fs::path target = dir / "elsewhere" / "kept.pgn";
    write(target, "old");
    const fs::path link = dir / "link.pgn";
    fs::create_symlink(target, link);
    ASSERT_TRUE(backend.save(link, text));
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), target);
    EXPECT_EQ(read(target), text);

    // A file with two names: both see the new content.
    const fs::path first = dir / "first.pgn";
    const fs::path second = dir / "second.pgn";
    write(first, "old");
    fs::create_hard_link(first, second);
    ASSERT_TRUE(backend.save(first, text));
    EXPECT_EQ(read(second), text);
    EXPECT_EQ(stat_of(first).st_ino, stat_of(second).st_ino);

    // A new file is created as other programs create one.
    const mode_t mask = ::umask(027);
    ASSERT_TRUE(backend.save(dir / "new.pgn", ""));
    ::umask(mask);
    EXPECT_EQ(read(dir / "new.pgn"), "");
    EXPECT_EQ(stat_of(dir / "new.pgn").st_mode & 07777, 0640u);

    EXPECT_EQ(names(),
              (std::vector<std::string>{"elsewhere", "first.pgn", "link.pgn", "new.pgn", "partie.pgn", "second.pgn"}))
        << "nothing is left beside the files";
}

TEST_F(Documents, AFileOfAnotherOwnerKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may write a file another user owns";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody";
    const fs::path path = dir / "theirs.pgn";
    write(path, "old");
    ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_TRUE(backend.save(path, "new"));
    EXPECT_EQ(read(path), "new");
    EXPECT_EQ(stat_of(path).st_uid, nobody->pw_uid);
    EXPECT_EQ(stat_of(path).st_gid, nobody->pw_gid);
}

// A file the user may write in a folder the user may not write. Root may
// write any folder, so as root the save runs in a child process that has
// become the user nobody; as anybody else the folder is made read-only.
TEST_F(Documents, AWritableFileInAFolderTheUserMayNotWriteIsSaved) {
    const fs::path path = dir / "partie.pgn";
    write(path, "an older and longer content that must go");
    bool saved = false;
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) GTEST_SKIP() << "there is no user nobody to save as";
        ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(77);
            // The folders above may be closed to other users.
            if (::access(path.c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK) == 0) ::_exit(78);
            ::_exit(backend.save(path, "new") ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become the user nobody";
        if (WEXITSTATUS(status) == 78) GTEST_SKIP() << "the test folder is out of reach of the user nobody";
        saved = WEXITSTATUS(status) == 0;
    } else {
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        if (::access(dir.c_str(), W_OK) == 0) GTEST_SKIP() << "the folder stays writable";
        saved = static_cast<bool>(backend.save(path, "new"));
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    }
    EXPECT_TRUE(saved);
    EXPECT_EQ(read(path), "new");
}

TEST_F(Documents, NothingButARegularFileIsOpened) {
    // Opening a FIFO for writing waits for a reader: run the save where a
    // hang shows as a failure.
    const fs::path fifo = dir / "fifo.pgn";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto saved = std::make_shared<std::promise<bool>>();
    auto answer = saved->get_future();
    std::thread([fifo, saved] {
        DocumentsBackend own;
        saved->set_value(static_cast<bool>(own.save(fifo, "new")));
    }).detach();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the save waits on the FIFO";
    EXPECT_FALSE(answer.get());
    EXPECT_TRUE(fs::is_fifo(fifo));

    fs::create_directories(dir / "folder");
    EXPECT_FALSE(backend.save(dir / "folder", "new"));
    fs::create_symlink("/dev/null", dir / "device.pgn");
    EXPECT_FALSE(backend.save(dir / "device.pgn", "new"));
}

TEST_F(Documents, AFailedSaveKeepsTheOldFileWhereItCan) {
    EXPECT_FALSE(backend.save(dir / "missing" / "partie.pgn", "new"));

    // A full disk: the new content cannot be written beside the old file,
    // which stays whole, and nothing is left beside it.
    const fs::path path = dir / "partie.pgn";
    write(path, "old");
    Result<void> full = error("not run");
    {
        mv::fake::FullDisk disk;
        ASSERT_TRUE(disk.active());
        full = backend.save(path, "longer than two bytes");
    }
    EXPECT_FALSE(full);
    EXPECT_EQ(read(path), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"partie.pgn"});
}

}  // namespace
}  // namespace mv::gtk

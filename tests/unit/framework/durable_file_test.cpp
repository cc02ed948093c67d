// The one durable writer: a file is replaced whole or not at all, and no
// link, whether planted at the target or at a temporary name, is ever
// written through.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mv/durable_file.hpp"

namespace {

namespace fs = std::filesystem;

class DurableWrite : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("mv-durable-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "state.json";
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Everything in the folder, links included, by name.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }

    fs::path dir, file;
};

TEST_F(DurableWrite, ReplacesTheFileAndLeavesNoTemporary) {
    ASSERT_TRUE(mv::write_file_durably(file, "first"));
    ASSERT_TRUE(mv::write_file_durably(file, "second"));
    EXPECT_EQ(read(file), "second");
    EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
}

TEST_F(DurableWrite, TemporaryNamesBelongToThisProcess) {
    const fs::path first = mv::durable_temporary_path(file, 0);
    EXPECT_EQ(first.parent_path(), dir);
    EXPECT_NE(first.filename().string().find(std::to_string(::getpid())), std::string::npos) << first;
    EXPECT_NE(first, mv::durable_temporary_path(file, 1));
    EXPECT_NE(first, fs::path(file.string() + ".tmp"));
}

TEST_F(DurableWrite, LinksAtTheTemporaryNamesAndAtTheTargetAreNeverWrittenThrough) {
    // Files outside the writer's reach that links in its folder point to.
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    for (const char* name : {"at-temporary", "at-fixed-temporary", "at-target"})
        std::ofstream(elsewhere / name) << "keep me";
    fs::create_symlink(elsewhere / "at-temporary", mv::durable_temporary_path(file, 0));
    fs::create_symlink(elsewhere / "at-fixed-temporary", file.string() + ".tmp");
    fs::create_symlink(elsewhere / "at-target", file);
    // A dangling link: following it would create a file where it points.
    fs::create_symlink(elsewhere / "created-through-link", mv::durable_temporary_path(file, 1));

    ASSERT_TRUE(mv::write_file_durably(file, "new"));
    EXPECT_FALSE(fs::is_symlink(file)) << "the link at the target is replaced, not followed";
    EXPECT_EQ(read(file), "new");
    for (const char* name : {"at-temporary", "at-fixed-temporary", "at-target"})
        EXPECT_EQ(read(elsewhere / name), "keep me") << name;
    EXPECT_FALSE(fs::exists(elsewhere / "created-through-link"));
    // What somebody else planted is not the writer's to remove.
    EXPECT_TRUE(fs::is_symlink(mv::durable_temporary_path(file, 0)));
    EXPECT_TRUE(fs::is_symlink(mv::durable_temporary_path(file, 1)));
}

TEST_F(DurableWrite, EveryTemporaryNameTakenFailsAndChangesNothing) {
    std::ofstream(file) << "old";
    std::ofstream(dir / "victim") << "keep me";
    for (unsigned n = 0; n < mv::durable_write_attempts; ++n)
        fs::create_symlink(dir / "victim", mv::durable_temporary_path(file, n));
    auto r = mv::write_file_durably(file, "new");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(file.filename().string()), std::string::npos) << r.error();
    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(read(dir / "victim"), "keep me");
}

TEST_F(DurableWrite, AnExistingFileKeepsItsPermissionsANewOneGetsTheModeAskedFor) {
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(mv::write_file_durably(file, "a", 0666));
    EXPECT_EQ(mode_of(file), 0644u) << "reduced by the file-creation mask";
    ASSERT_TRUE(mv::write_file_durably(dir / "private", "a"));
    EXPECT_EQ(mode_of(dir / "private"), 0600u);

    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(mv::write_file_durably(file, "b", 0666));
    EXPECT_EQ(mode_of(file), 0600u) << "a private document stays private";
    ::umask(mask);
}

TEST_F(DurableWrite, FailureKeepsTheOldFileAndLeavesNoTemporary) {
    ASSERT_TRUE(mv::write_file_durably(file, "old"));
    // The temporary file cannot be made in a folder that does not exist.
    EXPECT_FALSE(mv::write_file_durably(dir / "missing" / "state.json", "new"));
    // The rename cannot replace a folder that holds something.
    fs::create_directories(dir / "busy" / "inside");
    EXPECT_FALSE(mv::write_file_durably(dir / "busy", "new"));
    EXPECT_TRUE(fs::is_directory(dir / "busy" / "inside"));

    // A full disk: the bytes cannot be written. A file-size limit makes the
    // write fail as a full disk does, without needing one.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old_limit;
    tiny.rlim_cur = 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    auto full = mv::write_file_durably(file, "longer than two bytes");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(full);
    EXPECT_NE(full.error().find(".tmp: "), std::string::npos) << full.error();

    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"busy", "state.json"}));
}

}  // namespace

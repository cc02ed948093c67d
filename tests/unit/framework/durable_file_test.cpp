// The one durable writer: a file is replaced whole or not at all, and no
// link, whether planted at the target or at a temporary name, is ever
// written through.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mv/durable_file.hpp"
#include "mv/fake/full_disk.hpp"
#include "test_folder.hpp"

namespace {

namespace fs = std::filesystem;

class DurableWrite : public ::testing::Test {
protected:
    mv::test::TestFolder folder{"mv-durable"};
    const fs::path& dir = folder.path;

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

    const fs::path file = dir / "state.json";
};

TEST_F(DurableWrite, ReplacesTheFileAndLeavesNoTemporary) {
    ASSERT_TRUE(mv::write_file_durably(file, "first"));
    ASSERT_TRUE(mv::write_file_durably(file, "second"));
    EXPECT_EQ(read(file), "second");
    EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
}

// A process that has ended, and one that runs until the test ends.
pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}
struct RunningProcess {
    pid_t pid = ::fork();
    RunningProcess() {
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~RunningProcess() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// A writer that crashed leaves its temporary file behind; the next write to
// the same target removes what it can tell is such a leftover, and nothing
// else.
TEST_F(DurableWrite, RemovesTheLeftoversOfWritersThatNoLongerRun) {
    const RunningProcess running;
    ASSERT_GT(running.pid, 0);
    const pid_t ended = ended_process();
    ASSERT_GT(ended, 0);
    std::ofstream(dir / "elsewhere") << "keep me";
    const std::string dead = std::to_string(ended);
    const auto make_stale = [](const fs::path& p) {
        // Written an hour ago, before any process of this test started.
        const timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
    };

    struct Case {
        fs::path name;
        bool removed;
        const char* why;
        bool stale = false;
    };
    std::vector<Case> cases = {
        {mv::durable_temporary_path(file, 0, ended), true, "of a process that has ended"},
        {mv::durable_temporary_path(file, 5, ended), true, "of a later attempt"},
        {mv::durable_temporary_path(file, 0, running.pid), false, "of a process that runs"},
        {mv::durable_temporary_path(file, 1, ::getpid()), false, "of this process"},
        {mv::durable_temporary_path(file, 1, running.pid), true, "older than the process that now has its id", true},
        {mv::durable_temporary_path(file, 2, ::getpid()), true, "older than this process, which has its id", true},
        {mv::durable_temporary_path(dir / "other.json", 0, ended), false, "of another target"},
        {dir / ("state.json." + dead + "-0.tmp.bak"), false, "not the writer's naming"},
        {dir / ("state.json." + dead + ".tmp"), false, "not the writer's naming"},
        {dir / ("state.json.0" + dead + "-0.tmp"), false, "not the writer's naming"},
        {dir / "state.json.0-0.tmp", false, "no process has id 0"},
        {dir / "state.json.-1-0.tmp", false, "not the writer's naming"},
        {dir / "state.json.tmp", false, "not the writer's naming"},
    };
    for (const auto& c : cases) {
        std::ofstream(c.name) << "half";
        if (c.stale) make_stale(c.name);
    }
    // Links and folders of the naming are not the writer's: it never makes
    // them, and removing a link could be led to remove what a folder above
    // it was swapped for.
    const fs::path link = mv::durable_temporary_path(file, 6, ended);
    fs::create_symlink(dir / "elsewhere", link);
    cases.push_back({link, false, "a link"});
    const fs::path folder = mv::durable_temporary_path(file, 3, ended);
    fs::create_directories(folder);
    cases.push_back({folder, false, "a folder"});
    if (::geteuid() == 0) {
        const fs::path theirs = mv::durable_temporary_path(file, 4, ended);
        std::ofstream(theirs) << "half";
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        cases.push_back({theirs, false, "another user's file"});
    }

    ASSERT_TRUE(mv::write_file_durably(file, "new"));
    EXPECT_EQ(read(file), "new");
    for (const auto& c : cases)
        EXPECT_EQ(!fs::exists(fs::symlink_status(c.name)), c.removed) << c.name.filename() << ": " << c.why;
    EXPECT_EQ(read(dir / "elsewhere"), "keep me");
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

    // A full disk: the bytes cannot be written.
    mv::Result<void> full = mv::error("not run");
    {
        mv::fake::FullDisk disk;
        ASSERT_TRUE(disk.active());
        full = mv::write_file_durably(file, "longer than two bytes");
    }
    ASSERT_FALSE(full);
    EXPECT_NE(full.error().find(".tmp: "), std::string::npos) << full.error();

    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"busy", "state.json"}));
}

}  // namespace

// The swap helper as root runs it: it copies the user's extraction beside the
// installed folder, owned by the installed folder's owner and writable by
// nobody else, swaps it in and removes the previous version; and it refuses
// every path and tree a hostile user could hand it, leaving the installed
// folder as it was.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "aktualisierung/tausch.hpp"
#include "support.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

using test::snapshot;
using test::Seen;

class Helper : public ::testing::Test {
protected:
    void SetUp() override {
        apps = dir.path / "apps";
        installed = apps / "Morvane";
        source = dir.path / "user" / "new";
        fs::create_directories(installed / "bin");
        test::write_file(installed / "bin/morvane", "old");
        test::write_file(installed / "morvane-swap-helper", "helper");
        fs::create_directories(source / "bin");
        fs::create_directories(source / "share/doc");
        test::write_file(source / "bin/morvane", "new");
        test::write_file(source / "share/doc/notes.txt", "notes");
        fs::permissions(source / "bin/morvane", fs::perms(0777));
        fs::permissions(source / "share/doc/notes.txt", fs::perms(0666));
        fs::permissions(source / "share", fs::perms(0777));
        fs::create_directory_symlink("share/doc", source / "doc");
        if (::getuid() == 0) {
            // A system-wide install belongs to another user than the one
            // who asks for the update.
            for (const auto& p : {apps, installed, installed / "bin", installed / "bin/morvane"})
                ASSERT_EQ(::chown(p.c_str(), 0, 0), 0);
            asking = 4242;
            for (const auto& rel : test::listing(source))
                ASSERT_EQ(::lchown((source / rel).c_str(), asking, asking), 0);
            ASSERT_EQ(::chown(source.c_str(), asking, asking), 0);
        } else {
            asking = ::getuid();
        }
    }

    int run(const fs::path& from, const fs::path& to, const fs::path& helper_folder) {
        return tausch_helfer({from, to, helper_folder, asking});
    }
    int run() { return run(source, installed, installed); }

    test::TempDir dir;
    fs::path apps, installed, source;
    uid_t asking = 0;
};

TEST_F(Helper, CopiesTheNewVersionInOwnedByTheInstalledFoldersOwner) {
    struct stat before {};
    ASSERT_EQ(::stat(installed.c_str(), &before), 0);
    ASSERT_EQ(run(), 0);

    auto now = snapshot(installed);
    EXPECT_EQ(now["bin/morvane"].content, "new");
    EXPECT_EQ(now["share/doc/notes.txt"].content, "notes");
    EXPECT_EQ(now["doc"], (Seen{"link", "share/doc", 0, before.st_uid}));
    EXPECT_FALSE(now.count("morvane-swap-helper")) << "the previous version is gone";
    // Nobody but the owner may write, and the owner is the installed
    // folder's, not the user who extracted it.
    EXPECT_EQ(now["bin/morvane"].mode, 0755u);
    EXPECT_EQ(now["share/doc/notes.txt"].mode, 0644u);
    EXPECT_EQ(now["share"].mode, 0755u);
    for (const auto& [rel, s] : now) EXPECT_EQ(s.owner, before.st_uid) << rel;
    struct stat top {};
    ASSERT_EQ(::stat(installed.c_str(), &top), 0);
    EXPECT_EQ(top.st_mode & 07777, 0755u);
    EXPECT_EQ(top.st_uid, before.st_uid);

    // The user's copy is not what is installed: changing it later changes
    // nothing there.
    test::write_file(source / "bin/morvane", "changed by the user");
    EXPECT_EQ(test::read_file(installed / "bin/morvane"), "new");
    // No working folder is left beside the installed one.
    EXPECT_EQ(test::listing(apps).front(), "Morvane");
    for (const auto& p : test::listing(apps)) EXPECT_EQ(p.rfind("Morvane", 0), 0u) << p;
}

TEST_F(Helper, RefusesWhatAHostileUserHandsIt) {
    const fs::path other = dir.path / "other";
    fs::create_directories(other);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        fs::path from, to, helper_folder;
    };
    auto add = [this](const fs::path& rel, std::function<void(const fs::path&)> make) {
        return [this, rel, make] {
            make(source / rel);
            if (::getuid() == 0) {
                ASSERT_EQ(::lchown((source / rel).c_str(), asking, asking), 0);
            }
        };
    };
    auto link = [](const char* target) { return [target](const fs::path& p) { fs::create_symlink(target, p); }; };
    const fs::path etc_link = apps / "elsewhere";
    fs::create_directory_symlink(installed, etc_link);
    std::vector<Case> cases = {
        {"a target that is not the helper's folder", [] {}, source, other, installed},
        {"a target that is a link to the installed folder", [] {}, source, etc_link, installed},
        {"a relative source", [] {}, "user/new", installed, installed},
        {"a target with ..", [] {}, source, apps / "x/../Morvane", installed},
        {"the installed folder as its own source", [] {}, installed, installed, installed},
        {"a source that is a link to a folder", [this] { fs::create_directory_symlink(source, dir.path / "l"); },
         dir.path / "l", installed, installed},
        {"an absolute link", add("evil", link("/etc")), source, installed, installed},
        {"a link climbing out", add("bin/up", link("../../../..")), source, installed, installed},
        // Each link alone stays inside; together the second leaves.
        {"a chain of links", [&] {
             add("d", [](const fs::path& p) { fs::create_directory(p); })();
             add("d/b", link(".."))();
             add("c", link("d/b/.."))();
         },
         source, installed, installed},
        {"a FIFO", add("pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }), source,
         installed, installed},
    };
    if (::getuid() == 0) {
        cases.push_back({"a file of another user", [this] {
                             test::write_file(source / "shadow", "secret");
                             ASSERT_EQ(::chown((source / "shadow").c_str(), 0, 0), 0);
                         },
                         source, installed, installed});
        cases.push_back({"a folder of another user", [this] { ASSERT_EQ(::chown(source.c_str(), 0, 0), 0); }, source,
                         installed, installed});
    }
    const auto before = snapshot(apps);
    for (const auto& c : cases) {
        fs::remove_all(source);
        SetUp();
        c.prepare();
        EXPECT_EQ(run(c.from, c.to, c.helper_folder), 1) << c.name;
        EXPECT_EQ(snapshot(apps), before) << c.name << ": the installed folder changed";
        std::error_code ec;
        fs::remove(dir.path / "l", ec);
    }
}

}  // namespace
}  // namespace morvane

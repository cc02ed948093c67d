// Extraction of update archives: the layout rule, and every hostile entry
// kind refused without writing outside the extraction folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "aktualisierung/archiv.hpp"
#include "support.hpp"

namespace morvane {
namespace {

using test::Entry;
namespace fs = std::filesystem;

TEST(UpdateArchive, EntryPaths) {
    const std::pair<const char*, const char*> ok[] = {
        {"Morvane/bin/morvane", "bin/morvane"}, {"Morvane/", ""}, {"Morvane", ""},
        {"./Morvane/x", "Morvane/x"},           {"a//b/./c", "b/c"}, {"top/a..b", "a..b"},
    };
    for (auto [in, out] : ok) {
        auto r = eintrag_pfad(in);
        ASSERT_TRUE(r) << in;
        EXPECT_EQ(*r, out) << in;
    }
    for (const char* bad : {"/etc/passwd", "top/../../x", "..", "top/a/..", ""})
        EXPECT_FALSE(eintrag_pfad(bad)) << bad;
}

TEST(UpdateArchive, LinkTargets) {
    EXPECT_TRUE(verweis_bleibt_innen("lib/libx.so", "libx.so.1"));
    EXPECT_TRUE(verweis_bleibt_innen("lib/a/b", "../c"));
    EXPECT_TRUE(verweis_bleibt_innen("bin/x", "../lib/./x"));
    EXPECT_FALSE(verweis_bleibt_innen("x", "../x"));
    EXPECT_FALSE(verweis_bleibt_innen("lib/x", "../../x"));
    EXPECT_FALSE(verweis_bleibt_innen("lib/x", "/etc/passwd"));
    EXPECT_FALSE(verweis_bleibt_innen("lib/x", ""));
    EXPECT_FALSE(verweis_bleibt_innen("a/b", "../../a/b/../../.."));
}

TEST(UpdateArchive, ExtractsContentsWithoutTheTopFolder) {
    test::TempDir dir;
    fs::path archive = dir.path / "u.tar.gz", out = dir.path / "out";
    fs::create_directory(out);
    test::write_archive(archive, {
        {Entry::Dir, "Anything/", "", "", 0755},
        {Entry::Dir, "Anything/bin/", "", "", 0755},
        {Entry::File, "Anything/bin/morvane", "#!/bin/sh\n", "", 04755},
        {Entry::File, "Anything/share/data.txt", std::string(200000, 'd'), "", 02644},
        {Entry::Symlink, "Anything/bin/alias", "", "morvane", 0777},
        {Entry::Hardlink, "Anything/share/copy.txt", "", "Anything/share/data.txt", 0644},
    });
    ASSERT_TRUE(archiv_entpacken(archive, out));
    EXPECT_EQ(test::listing(out), (std::vector<std::string>{"bin", "bin/alias", "bin/morvane", "share",
                                                            "share/copy.txt", "share/data.txt"}));
    EXPECT_EQ(test::read_file(out / "share/copy.txt").size(), 200000u);
    EXPECT_EQ(fs::read_symlink(out / "bin/alias"), "morvane");
    struct stat st {};
    ASSERT_EQ(::stat((out / "bin/morvane").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "the executable bit is kept";
    EXPECT_FALSE(st.st_mode & (S_ISUID | S_ISGID)) << "set-id bits are dropped";
    ASSERT_EQ(::stat((out / "share/data.txt").c_str(), &st), 0);
    EXPECT_FALSE(st.st_mode & (S_ISUID | S_ISGID));
}

TEST(UpdateArchive, HostileEntriesAreRefused) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {"absolute path", {{Entry::File, "/tmp/mv-escape-abs", "x"}}},
        {"dot-dot", {{Entry::File, "top/../../mv-escape", "x"}}},
        {"dot-dot in the middle", {{Entry::File, "top/a/../../../mv-escape", "x"}}},
        {"symlink to outside", {{Entry::Symlink, "top/link", "", "../../mv-escape"}}},
        {"absolute symlink", {{Entry::Symlink, "top/link", "", "/tmp"}}},
        {"write through a symlink", {{Entry::Symlink, "top/link", "", "."}, {Entry::File, "top/link/../../mv-escape", "x"}}},
        {"file through an in-folder symlink",
         {{Entry::Dir, "top/d/"}, {Entry::Symlink, "top/link", "", "d"}, {Entry::File, "top/link/f", "x"}}},
        {"hard link to outside", {{Entry::Hardlink, "top/h", "", "/etc/passwd"}}},
        {"hard link through dot-dot", {{Entry::Hardlink, "top/h", "", "top/../../mv-escape"}}},
        {"hard link to the top folder", {{Entry::Hardlink, "top/h", "", "top"}}},
        {"fifo", {{Entry::Fifo, "top/fifo"}}},
        {"device", {{Entry::CharDevice, "top/null"}}},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        fs::path archive = dir.path / "u.tar.gz", out = dir.path / "box" / "out";
        fs::create_directories(out);
        test::write_archive(archive, c.entries);
        EXPECT_FALSE(archiv_entpacken(archive, out)) << c.name;
        // Nothing is written beside the extraction folder.
        EXPECT_EQ(test::listing(dir.path / "box").front(), "out") << c.name;
        EXPECT_FALSE(fs::exists(dir.path / "mv-escape")) << c.name;
        EXPECT_FALSE(fs::exists("/tmp/mv-escape-abs")) << c.name;
        for (const auto& p : test::listing(out)) {
            auto st = fs::symlink_status(out / p);
            EXPECT_FALSE(fs::is_fifo(st) || fs::is_character_file(st) || fs::is_block_file(st)) << c.name << ": " << p;
        }
    }
}

TEST(UpdateArchive, DamagedArchivesFail) {
    test::TempDir dir;
    fs::path archive = dir.path / "u.tar.gz";
    std::string big;
    for (unsigned i = 0; i < 400000; ++i) big += static_cast<char>('a' + (i * 7919u) % 26u);
    test::write_archive(archive, {{Entry::File, "top/big", big}});
    std::string whole = test::read_file(archive);

    const std::pair<const char*, std::string> cases[] = {
        {"cut in half", whole.substr(0, whole.size() / 2)},
        {"cut before the end", whole.substr(0, whole.size() - 10)},
        {"not gzip", "plain text, not an archive"},
        {"empty", ""},
    };
    for (const auto& [name, bytes] : cases) {
        fs::path cut = dir.path / "cut.tar.gz", out = dir.path / (std::string("out-") + name);
        fs::create_directory(out);
        test::write_file(cut, bytes);
        EXPECT_FALSE(archiv_entpacken(cut, out)) << name;
    }
    // A plain tar without gzip is refused too: releases are always
    // compressed, so anything else is not a release.
    fs::path plain = dir.path / "plain.tar", plain_out = dir.path / "plain";
    fs::create_directory(plain_out);
    test::write_archive(plain, {{Entry::File, "top/f", "x"}}, false);
    EXPECT_FALSE(archiv_entpacken(plain, plain_out));
    EXPECT_FALSE(archiv_entpacken(dir.path / "missing.tar.gz", plain_out));
}

}  // namespace
}  // namespace morvane

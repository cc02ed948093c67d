// Extraction of update archives: the layout rule, and every hostile entry
// kind refused without writing outside the extraction folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include "aktualisierung/archiv.hpp"
#include "support.hpp"

namespace morvane {
namespace {

using test::Entry;
namespace fs = std::filesystem;

// Whether an archive of the entries extracts into a fresh folder.
bool extracts(const std::vector<Entry>& entries) {
    test::TempDir dir;
    fs::path archive = dir.path / "u.tar.gz", out = dir.path / "out";
    fs::create_directory(out);
    test::write_archive(archive, entries);
    return static_cast<bool>(archiv_entpacken(archive, out));
}

// A file path in the top folder with `levels` components below it.
std::string nested(int levels) {
    std::string path = "top";
    for (int i = 1; i < levels; ++i) path += "/d";
    return path + "/f";
}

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
        {"nested too deeply", {{Entry::File, nested(archiv_hoechsttiefe + 1), "x"}}},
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

// Links judged one by one can still lead out together: a link that goes
// up through another link, a link whose path only later becomes a link,
// or a hard link that copies a link to a shallower place. No link of the
// extracted folder may resolve outside it.
TEST(UpdateArchive, LinkChainsThatLeaveTheFolderAreRefused) {
    // Enough levels that the chain, resolved, reaches past the root of any
    // temporary folder to /etc.
    std::string deep = "top", up, tail;
    for (int i = 0; i < 64; ++i) {
        deep += "/p";
        up += i ? "/.." : "..";
        tail += "../";
    }
    struct Case {
        const char* name;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {"up through a link", {{Entry::Dir, "top/d/"}, {Entry::Symlink, "top/d/b", "", ".."}, {Entry::Symlink, "top/c", "", "d/b/.."}}},
        {"up through a link to /etc",
         {{Entry::Dir, deep + "/"},
          {Entry::Symlink, deep + "/l1", "", up},
          {Entry::Symlink, deep + "/l2", "", "l1/" + tail + "etc"}}},
        {"a path that becomes a link later",
         {{Entry::Symlink, "top/c", "", "a/b/x/../../.."},
          {Entry::Dir, "top/a/b/"},
          {Entry::Symlink, "top/a/b/x", "", "../.."}}},
        {"a hard link that moves a link up",
         {{Entry::Dir, "top/a/b/"}, {Entry::Symlink, "top/a/b/l", "", "../.."}, {Entry::Hardlink, "top/m", "", "top/a/b/l"}}},
        {"links in a loop", {{Entry::Symlink, "top/a", "", "b"}, {Entry::Symlink, "top/b", "", "a"}}},
    };
    for (const Case& c : cases) EXPECT_FALSE(extracts(c.entries)) << c.name;

    // Nothing is written through such a chain while the archive is being
    // extracted either: neither a hard link to a file outside nor data into
    // it.
    {
        test::TempDir dir;
        fs::path archive = dir.path / "u.tar.gz", out = dir.path / "out";
        fs::create_directory(out);
        test::write_file(dir.path / "victim", "mine");
        Entry data{Entry::File, "top/c/victim", "overwritten"};
        test::write_archive(archive, {{Entry::Dir, "top/d/"},
                                      {Entry::Symlink, "top/d/b", "", ".."},
                                      {Entry::Symlink, "top/c", "", "d/b/.."},
                                      {Entry::Hardlink, "top/h", "", "top/c/victim"},
                                      data});
        EXPECT_FALSE(archiv_entpacken(archive, out));
        EXPECT_EQ(test::read_file(dir.path / "victim"), "mine");
        EXPECT_EQ(fs::hard_link_count(dir.path / "victim"), 1u);
    }

    // Chains that stay inside are kept.
    test::TempDir dir;
    fs::path archive = dir.path / "u.tar.gz", out = dir.path / "out";
    fs::create_directory(out);
    test::write_archive(archive, {
        {Entry::Dir, "top/lib/"},
        {Entry::File, "top/lib/libx.so.1.2", "x"},
        {Entry::Symlink, "top/lib/libx.so.1", "", "libx.so.1.2"},
        {Entry::Symlink, "top/lib/libx.so", "", "libx.so.1"},
        {Entry::Symlink, "top/current", "", "lib"},
        {Entry::Symlink, "top/bin", "", "current/../lib/./libx.so"},
        {Entry::Dir, "top/a/b/"},
        {Entry::Symlink, "top/a/b/up", "", "../.."},
        {Entry::Symlink, "top/a/b/again", "", "up/a/b/up/lib"},
    });
    auto ok = archiv_entpacken(archive, out);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(test::read_file(out / "bin"), "x");
    EXPECT_EQ(fs::canonical(out / "a/b/again"), fs::canonical(out / "lib"));
}

// The archive holds one top-level folder, whose contents are the new
// version; anything beside it is no part of a release.
TEST(UpdateArchive, OnlyOneTopLevelFolder) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {"two top-level folders", {{Entry::File, "Morvane/bin/morvane", "new"}, {Entry::File, "Other/bin/x", "x"}}},
        {"a file beside the folder", {{Entry::Dir, "Morvane/"}, {Entry::File, "Morvane/a", "a"}, {Entry::File, "README", "r"}}},
        {"a top-level file", {{Entry::File, "morvane", "new", "", 0755}}},
        {"a hard link into another folder", {{Entry::File, "Morvane/a", "a"}, {Entry::Hardlink, "Morvane/b", "", "Other/a"}}},
    };
    for (const Case& c : cases) EXPECT_FALSE(extracts(c.entries)) << c.name;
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
    // Also one without any entry: the compression is checked before them.
    test::write_archive(plain, {}, false);
    EXPECT_FALSE(archiv_entpacken(plain, plain_out));
    EXPECT_FALSE(archiv_entpacken(dir.path / "missing.tar.gz", plain_out));
}

// The system follows at most 40 links in one lookup; a longer chain is no
// release's, whatever order its links are judged in.
TEST(UpdateArchive, LinkChainsLongerThanTheSystemFollowsAreRefused) {
    auto chain = [](int links) {
        std::vector<Entry> entries{{Entry::File, "top/end", "x"}};
        for (int i = 0; i < links; ++i)
            entries.push_back({Entry::Symlink, "top/l" + std::to_string(i), "",
                               i + 1 < links ? "l" + std::to_string(i + 1) : std::string("end")});
        return entries;
    };
    EXPECT_TRUE(extracts(chain(40)));
    EXPECT_FALSE(extracts(chain(41)));
    // Nesting counts as much as a chain: a link whose target passes through
    // a link that itself takes 40 to resolve.
    auto nested_chain = chain(40);
    nested_chain.push_back({Entry::Dir, "top/d/"});
    nested_chain.push_back({Entry::Symlink, "top/d/up", "", ".."});
    nested_chain.push_back({Entry::Symlink, "top/m", "", "d/up/l0"});
    EXPECT_FALSE(extracts(nested_chain));
}

// What is extracted does not depend on the umask of whoever extracts it:
// files with any execute bit are runnable by all, other files readable by
// all, folders (also those the archive leaves out) open to all; only the
// owner may write.
TEST(UpdateArchive, ModesDoNotDependOnTheUmask) {
    const std::vector<Entry> entries = {
        {Entry::Dir, "top/", "", "", 0700},
        {Entry::Dir, "top/bin/", "", "", 0},
        {Entry::File, "top/bin/morvane", "p", "", 0700},
        {Entry::File, "top/bin/other-execute", "p", "", 0001},
        {Entry::File, "top/bin/setuid", "p", "", 04777},
        {Entry::File, "top/share/unlisted/notes.txt", "n", "", 0600},
        {Entry::File, "top/share/open.txt", "o", "", 0666},
        {Entry::File, "top/share/none.txt", "n", "", 0},
        {Entry::Hardlink, "top/share/again.txt", "", "top/share/none.txt", 0},
        {Entry::Symlink, "top/share/link", "", "open.txt", 0777},
    };
    const std::map<std::string, unsigned> expected = {
        {"bin", 0755},           {"bin/morvane", 0755},       {"bin/other-execute", 0755},
        {"bin/setuid", 0755},    {"share", 0755},             {"share/unlisted", 0755},
        {"share/unlisted/notes.txt", 0644}, {"share/open.txt", 0644}, {"share/none.txt", 0644},
        {"share/again.txt", 0644},
    };
    for (mode_t mask : {mode_t{077}, mode_t{027}, mode_t{0}}) {
        test::TempDir dir;
        fs::path archive = dir.path / "u.tar.gz", out = dir.path / "out";
        fs::create_directory(out, dir.path);
        ::chmod(out.c_str(), 0700);
        test::write_archive(archive, entries);
        const mode_t before = ::umask(mask);
        auto ok = archiv_entpacken(archive, out);
        ::umask(before);
        ASSERT_TRUE(ok) << ok.error();
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << "the folder itself, umask " << std::oct << mask;
        for (const auto& [path, seen] : test::snapshot(out)) {
            if (seen.kind == "link") continue;
            auto it = expected.find(path);
            ASSERT_NE(it, expected.end()) << path;
            EXPECT_EQ(seen.mode, it->second) << path << ", umask " << std::oct << mask;
        }
    }
}

// A full disk makes the disk writer warn and pad the file with zeros; the
// extraction fails instead of leaving a program of zeros. Shown on a real
// small file system: a release whose data does not fit, then one that does.
TEST(UpdateArchive, AFullDiskFailsTheExtraction) {
    auto small = test::small_filesystem(24 << 20);
    if (small.run == test::SmallFilesystem::Unavailable) GTEST_SKIP() << small.output;
    if (small.run != test::SmallFilesystem::Hier) {
        EXPECT_EQ(small.run, test::SmallFilesystem::Passed) << small.output;
        return;
    }
    test::TempDir dir;
    const fs::path archive = dir.path / "u.tar.gz";
    // Compresses to almost nothing, so only the extraction fills the disk.
    test::write_archive(archive, {{Entry::File, "top/data", std::string(30 << 20, 'd')},
                                  {Entry::File, "top/morvane", std::string(2 << 20, 'p'), "", 0755}});
    const fs::path out = small.path / "full";
    fs::create_directory(out);
    auto r = archiv_entpacken(archive, out);
    ASSERT_FALSE(r) << "extracted onto a full disk";
    EXPECT_NE(r.error().find("data"), std::string::npos) << r.error();
    fs::remove_all(out);

    // With room again, the same kind of release extracts whole.
    test::write_archive(archive, {{Entry::File, "top/data", std::string(10 << 20, 'd')},
                                  {Entry::File, "top/morvane", std::string(2 << 20, 'p'), "", 0755}});
    const fs::path fits = small.path / "fits";
    fs::create_directory(fits);
    auto ok = archiv_entpacken(archive, fits);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(test::read_file(fits / "morvane"), std::string(2 << 20, 'p'));
}

// Besides the program, a new version holds the helpers the shell runs for
// its next update, beside the program, as files every user may run.
TEST(UpdateArchive, TheProgramAndItsHelpersMustBeRunnable) {
    ASSERT_EQ(std::size(begleitprogramme), 2u);
    const std::string updater(begleitprogramme[0]), swap(begleitprogramme[1]);
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool ok;
    };
    const Entry program{Entry::File, "top/bin/morvane", "p", "", 0755};
    const Entry with_updater{Entry::File, "top/bin/" + updater, "u", "", 0755};
    const Entry with_swap{Entry::File, "top/bin/" + swap, "s", "", 0700};
    const Case cases[] = {
        {"complete", {program, with_updater, with_swap}, true},
        {"no program", {with_updater, with_swap}, false},
        {"no update helper", {program, with_swap}, false},
        {"no swap helper", {program, with_updater}, false},
        {"helpers in another folder",
         {program, {Entry::File, "top/" + updater, "u", "", 0755}, {Entry::File, "top/" + swap, "s", "", 0755}}, false},
        {"update helper not executable", {program, with_swap, {Entry::File, "top/bin/" + updater, "u", "", 0644}}, false},
        {"swap helper a link", {program, with_updater, {Entry::Symlink, "top/bin/" + swap, "", "morvane"}}, false},
        {"swap helper a folder", {program, with_updater, {Entry::Dir, "top/bin/" + swap + "/"}}, false},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        fs::path archive = dir.path / "u.tar.gz", out = dir.path / "out";
        fs::create_directory(out);
        test::write_archive(archive, c.entries);
        ASSERT_TRUE(archiv_entpacken(archive, out)) << c.name;
        auto r = programm_pruefen(out, "bin/morvane");
        EXPECT_EQ(static_cast<bool>(r), c.ok) << c.name << (r ? "" : ": " + r.error());
    }
}

}  // namespace
}  // namespace morvane

// The swap helper as root runs it: it copies the user's signed archive into
// a working folder of its own beside the installed folder, verifies the
// copy against its key, extracts it owned by the installed folder's owner,
// swaps it in and removes the previous version; it refuses every path and
// archive a hostile user could hand it, leaving the installed folder as it
// was; and it sweeps what killed runs of itself left behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "aktualisierung/tausch.hpp"
#include "support.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

using test::Entry;
using test::Seen;
using test::snapshot;

const std::vector<Entry> release = {
    {Entry::Dir, "Morvane-0.9.0/", "", "", 0755},
    {Entry::File, "Morvane-0.9.0/bin/morvane", "new", "", 0755},
    {Entry::File, "Morvane-0.9.0/bin/morvane-updater", "updater", "", 0755},
    {Entry::File, "Morvane-0.9.0/bin/morvane-swap-helper", "swap helper", "", 0755},
    {Entry::File, "Morvane-0.9.0/share/doc/notes.txt", "notes"},
    {Entry::Symlink, "Morvane-0.9.0/doc", "", "share/doc"},
};

// An installed folder and a user's signed archive below `root`.
struct Layout {
    explicit Layout(const fs::path& root, const test::Signer& signer) : root(root) {
        apps = root / "apps";
        installed = apps / "Morvane";
        archive = root / "user" / "release.tar.gz";
        sentinel = root / "sentinel";
        fs::create_directories(installed / "bin");
        test::write_file(installed / "bin/morvane", "old");
        test::write_file(installed / "morvane-swap-helper", "helper");
        fs::create_directories(archive.parent_path());
        fs::create_directories(sentinel);
        test::write_file(sentinel / "keep", "keep");
        write_release(release, signer);
        key = signer.public_key();
    }

    void write_release(const std::vector<Entry>& entries, const test::Signer& signer) {
        test::write_archive(archive, entries);
        signature = signer.sign(archive);
    }

    Tauschauftrag order(uid_t asking) const {
        return {archive, signature, installed, "bin/morvane", installed, asking, key};
    }

    fs::path root, apps, installed, archive, sentinel;
    std::string signature, key;
};

class Helper : public ::testing::Test {
protected:
    void SetUp() override {
        layout = std::make_unique<Layout>(dir.path, signer);
        // A system-wide install belongs to another user than the one who
        // asks for the update.
        asking = ::getuid() == 0 ? 4242 : ::getuid();
        give_to_asking(layout->archive);
    }

    void give_to_asking(const fs::path& p) {
        if (::getuid() == 0) {
            ASSERT_EQ(::lchown(p.c_str(), asking, asking), 0);
        }
    }

    int run(const Tauschauftrag& order) { return tausch_helfer(order); }
    int run() { return run(layout->order(asking)); }

    test::TempDir dir;
    test::Signer signer;
    std::unique_ptr<Layout> layout;
    uid_t asking = 0;
};

TEST_F(Helper, InstallsTheVerifiedArchiveOwnedByTheInstalledFoldersOwner) {
    struct stat before {};
    ASSERT_EQ(::stat(layout->installed.c_str(), &before), 0);
    ASSERT_EQ(run(), 0);

    auto now = snapshot(layout->installed);
    EXPECT_EQ(now["bin/morvane"], (Seen{"file", "new", 0755, before.st_uid}));
    EXPECT_EQ(now["share/doc/notes.txt"], (Seen{"file", "notes", 0644, before.st_uid}));
    EXPECT_EQ(now["doc"], (Seen{"link", "share/doc", 0, before.st_uid}));
    EXPECT_FALSE(now.count("morvane-swap-helper")) << "the previous version is gone";
    for (const auto& [rel, s] : now) EXPECT_EQ(s.owner, before.st_uid) << rel;
    struct stat top {};
    ASSERT_EQ(::stat(layout->installed.c_str(), &top), 0);
    EXPECT_EQ(top.st_mode & 07777, 0755u);
    EXPECT_EQ(top.st_uid, before.st_uid);
    // No working folder is left beside the installed one.
    EXPECT_EQ(test::listing(layout->apps).front(), "Morvane");
    for (const auto& p : test::listing(layout->apps)) EXPECT_EQ(p.rfind("Morvane", 0), 0u) << p;
}

TEST_F(Helper, RefusesWhatAHostileUserHandsIt) {
    test::Signer other;
    const fs::path elsewhere = dir.path / "other";
    fs::create_directories(elsewhere);
    const fs::path link_to_installed = layout->apps / "elsewhere";
    fs::create_directory_symlink(layout->installed, link_to_installed);
    const fs::path sentinel = layout->sentinel;
    // A release signed with the helper's key, in place of the usual one.
    auto signed_release = [&](Tauschauftrag& o, const std::vector<Entry>& entries) {
        layout->write_release(entries, signer);
        o.signatur = layout->signature;
    };
    auto release_with = [&](Tauschauftrag& o, Entry extra) {
        auto entries = release;
        entries.push_back(std::move(extra));
        signed_release(o, entries);
    };
    struct Case {
        const char* name;
        std::function<void(Tauschauftrag&)> prepare;
    };
    const std::vector<Case> cases = {
        {"a target that is not the helper's folder", [&](Tauschauftrag& o) { o.installiert = elsewhere; }},
        {"a target that is a link to the installed folder",
         [&](Tauschauftrag& o) { o.installiert = link_to_installed; }},
        {"a target with ..", [&](Tauschauftrag& o) { o.installiert = layout->apps / "x/../Morvane"; }},
        {"a relative archive path", [](Tauschauftrag& o) { o.archiv = "user/release.tar.gz"; }},
        {"an archive that is a link to the signed one",
         [&](Tauschauftrag& o) {
             o.archiv = dir.path / "user/link.tar.gz";
             fs::create_symlink(layout->archive, o.archiv);
             give_to_asking(o.archiv);
         }},
        {"the user's own tree in place of the archive",
         [&](Tauschauftrag& o) {
             o.archiv = dir.path / "user/tree";
             fs::create_directories(o.archiv / "bin");
             test::write_file(o.archiv / "bin/morvane", "the user's");
             give_to_asking(o.archiv);
         }},
        {"a FIFO in place of the archive",
         [&](Tauschauftrag& o) {
             o.archiv = dir.path / "user/pipe";
             ASSERT_EQ(::mkfifo(o.archiv.c_str(), 0644), 0);
             give_to_asking(o.archiv);
         }},
        {"another release in place of the signed one",
         [&](Tauschauftrag&) {
             test::write_archive(layout->archive, {{Entry::Dir, "Morvane-0.9.0/"},
                                                   {Entry::File, "Morvane-0.9.0/bin/morvane", "the user's", "", 0755}});
         }},
        {"an archive signed with another key", [&](Tauschauftrag& o) { o.signatur = other.sign(layout->archive); }},
        {"a malformed signature", [](Tauschauftrag& o) { o.signatur = "not a signature"; }},
        {"an archive larger than any download",
         [&](Tauschauftrag&) {
             ASSERT_EQ(::truncate(layout->archive.c_str(), static_cast<off_t>(tausch_hoechstgroesse + 1)), 0);
         }},
        {"a release without the program",
         [&](Tauschauftrag& o) {
             signed_release(o, {{Entry::Dir, "Morvane-0.9.0/"}, {Entry::File, "Morvane-0.9.0/VERSION", "0.9"}});
         }},
        {"a release with a link to a folder outside",
         [&](Tauschauftrag& o) { release_with(o, {Entry::Symlink, "Morvane-0.9.0/evil", "", sentinel.string()}); }},
        {"a release with a link climbing out", [&](Tauschauftrag& o) {
             release_with(o, {Entry::Symlink, "Morvane-0.9.0/bin/up", "", "../../../../sentinel"});
         }},
    };
    const auto before = snapshot(layout->apps);
    const auto sentinel_before = snapshot(sentinel);
    for (const auto& c : cases) {
        layout->write_release(release, signer);
        give_to_asking(layout->archive);
        Tauschauftrag order = layout->order(asking);
        c.prepare(order);
        EXPECT_EQ(run(order), 1) << c.name;
        EXPECT_EQ(snapshot(layout->apps), before) << c.name << ": the installed folder changed";
        EXPECT_EQ(snapshot(sentinel), sentinel_before) << c.name << ": the folder outside changed";
    }
}

TEST_F(Helper, OwnershipAsRoot) {
    if (::getuid() != 0) GTEST_SKIP() << "owners other than the running user can only be set up as root";
    // An archive the asking user does not own is never read for them.
    ASSERT_EQ(::chown(layout->archive.c_str(), 0, 0), 0);
    const auto before = snapshot(layout->apps);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(snapshot(layout->apps), before);

    // The new version belongs to the installed folder's owner, neither to
    // root, who extracted it, nor to the asking user.
    give_to_asking(layout->archive);
    ASSERT_EQ(::chown(layout->installed.c_str(), 4343, 4344), 0);
    // A leftover of another user's is none of the helper's.
    const fs::path foreign = layout->apps / ".morvane-update-dddddddddddd";
    fs::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    ASSERT_EQ(run(), 0);
    for (const auto& [rel, s] : snapshot(layout->installed)) EXPECT_EQ(s.owner, 4343u) << rel;
    struct stat top {};
    ASSERT_EQ(::stat(layout->installed.c_str(), &top), 0);
    EXPECT_EQ(top.st_uid, 4343u);
    EXPECT_EQ(top.st_gid, 4344u);
    EXPECT_TRUE(fs::exists(foreign));
}

// Runs `body` in a fresh folder without root's right to override file
// modes: root may remove any folder whatever its mode, so only an ordinary
// user shows whether the helper makes folders removable. Answers what went
// wrong.
std::string as_ordinary_user(const fs::path& base, const std::function<std::string(const fs::path&)>& body) {
    const fs::path own = base / "ordinary";
    fs::create_directories(own);
    test::WithoutOverride as_a_user;
    return body(own);
}

TEST_F(Helper, SweepsWhatKilledRunsLeftAndNothingElse) {
    const std::string archive_bytes = test::read_file(layout->archive);
    const std::string signature = layout->signature, key = layout->key;
    const std::string problems = as_ordinary_user(dir.path, [&](const fs::path& own) -> std::string {
        std::string out;
        auto expect = [&out](bool ok, const std::string& what) {
            if (!ok) out += what + "; ";
        };
        const fs::path apps = own / "apps", installed = apps / "Morvane", sentinel = own / "sentinel";
        fs::create_directories(installed / "bin");
        test::write_file(installed / "bin/morvane", "old");
        // The previous version holds a folder its owner may not write.
        fs::create_directories(installed / "locked");
        test::write_file(installed / "locked/file", "x");
        fs::permissions(installed / "locked", fs::perms(0500));
        fs::create_directories(sentinel);
        test::write_file(sentinel / "keep", "keep");
        // A killed run's folder, holding a folder nobody may enter.
        const fs::path killed = apps / ".morvane-update-0123456789ab";
        fs::create_directories(killed / "new/closed");
        test::write_file(killed / "new/closed/file", "x");
        fs::permissions(killed / "new/closed", fs::perms(0));
        // A running helper's folder, locked while it works.
        const fs::path running = apps / ".morvane-update-aaaaaaaaaaaa";
        fs::create_directories(running);
        const int lock = ::open(running.c_str(), O_RDONLY | O_DIRECTORY);
        expect(lock >= 0 && ::flock(lock, LOCK_EX) == 0, "cannot lock");
        // A link with the name of a working folder, a folder of the
        // user's own install, and a previous version the helper kept.
        const fs::path link = apps / ".morvane-update-bbbbbbbbbbbb";
        fs::create_directory_symlink(sentinel, link);
        const fs::path per_user = apps / ".morvane-update-new-abc123";
        const fs::path kept = apps / ".morvane-update-cccccccccccc-previous-version";
        fs::create_directories(per_user);
        fs::create_directories(kept / "old");
        const fs::path archive = own / "release.tar.gz";
        test::write_file(archive, archive_bytes);

        const int status = tausch_helfer({archive, signature, installed, "bin/morvane", installed, ::getuid(), key});
        expect(status == 0, "the install failed");
        expect(test::read_file(installed / "bin/morvane") == "new", "the new version is not in place");
        expect(!fs::exists(killed), "the killed run's folder is left");
        expect(fs::exists(running), "the running helper's folder was removed");
        expect(fs::is_symlink(link) && test::read_file(sentinel / "keep") == "keep", "the link was followed");
        expect(fs::exists(per_user) && fs::exists(kept / "old"), "a folder of another kind was removed");
        // Only the folders named above are left: the previous version,
        // its closed folder included, is gone.
        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(apps)) left.insert(e.path().filename().string());
        expect(left == std::set<std::string>{"Morvane", running.filename(), link.filename(), per_user.filename(),
                                             kept.filename()},
               "something else is left beside the installed folder");
        ::close(lock);
        return out;
    });
    EXPECT_EQ(problems, "");
}

}  // namespace
}  // namespace morvane

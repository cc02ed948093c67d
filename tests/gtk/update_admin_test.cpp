// The administrator's update with the real elevation program, run by
// tests/support/with-private-polkit as a user who may not write the
// installed folders: a private system bus and a polkit rule that allows
// the elevation for the folder below "allowed/" and refuses it for the one
// below "refused/". The temporary folder lies on another file system
// (tmpfs) than the installed folders, as on a usual Linux system.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "aktualisierung/installation.hpp"
#include "http_server.hpp"
#include "installer.hpp"
#include "mv/gtk_platform.hpp"
#include "support.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::Entry;
using test::Route;

class AdminUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = std::getenv("MV_ADMIN_ROOT");
        if (!root || ::getuid() == 0) GTEST_SKIP() << "run by with-private-polkit as a user other than root";
        base = root;
        test::write_archive(archive.path / "release.tar.gz",
                            {{Entry::Dir, "morvane-0.9.0/"},
                             {Entry::File, "morvane-0.9.0/morvane", "new program", "", 0775},
                             {Entry::File, "morvane-0.9.0/morvane-swap-helper", "new helper", "", 0755},
                             {Entry::File, "morvane-0.9.0/morvane-updater", "new updater", "", 0755},
                             {Entry::File, "morvane-0.9.0/share/notes.txt", "notes", "", 0666}});
        server.route("/release.tar.gz", Route{200, test::read_file(archive.path / "release.tar.gz")});
    }

    mv::Result<void> install(const fs::path& installed) {
        Angebot a;
        a.version = "0.9.0";
        a.aktuelle_version = "0.8.4";
        a.url = server.url("/release.tar.gz");
        a.signatur = signer.sign(archive.path / "release.tar.gz");
        a.oeffentlicher_schluessel = signer.public_key();
        a.installierter_ordner = installed.string();
        a.programm = "morvane";
        Installationsumgebung u = standard_umgebung();
        u.stillstand = std::chrono::seconds{10};
        mv::gtk::InstallerBackend pkexec(mv::gtk::GtkPlatformOptions{}.elevation_program);
        u.als_administrator = [&](const fs::path& extraktion, const fs::path& installiert) {
            return pkexec.swap_as_administrator(installiert / "morvane-swap-helper", extraktion, installiert);
        };
        return installieren(a, u);
    }

    fs::path base;
    test::TempDir archive;
    test::Signer signer;
    test::HttpServer server;
};

TEST_F(AdminUpdate, AllowedInstallsTheNewVersionOwnedByRoot) {
    const fs::path installed = base / "allowed/lib/morvane";
    ASSERT_NE(::access(installed.parent_path().c_str(), W_OK), 0) << "this user may write beside the folder";
    ASSERT_NE(fs::temp_directory_path(), fs::path("/tmp")) << "the temporary folder is the test's own";

    auto done = install(installed);
    ASSERT_TRUE(done) << done.error();
    auto seen = test::snapshot(installed);
    EXPECT_EQ(seen["morvane"], (test::Seen{"file", "new program", 0755, 0}));
    EXPECT_EQ(seen["morvane-swap-helper"], (test::Seen{"file", "new helper", 0755, 0}));
    EXPECT_EQ(seen["share/notes.txt"], (test::Seen{"file", "notes", 0644, 0}));
    EXPECT_EQ(seen["share"], (test::Seen{"dir", "", 0755, 0}));
    EXPECT_EQ(seen["morvane-updater"], (test::Seen{"file", "new updater", 0755, 0}));
    EXPECT_EQ(seen.size(), 5u) << "the previous version is gone";
    struct stat top {};
    ASSERT_EQ(::stat(installed.c_str(), &top), 0);
    EXPECT_EQ(top.st_uid, 0u);
    EXPECT_EQ(top.st_mode & 07777, 0755u);
    // Nothing is left beside the installed folder or in the temporary one.
    EXPECT_EQ(test::listing(installed.parent_path()).front(), "morvane");
    for (const auto& p : test::listing(installed.parent_path())) EXPECT_EQ(p.rfind("morvane", 0), 0u) << p;
    for (const auto& p : test::listing(fs::temp_directory_path()))
        EXPECT_EQ(p.rfind(".morvane-update", 0), std::string::npos) << p << " left in the temporary folder";
}

TEST_F(AdminUpdate, RefusedLeavesTheInstalledFolderAsItWas) {
    const fs::path installed = base / "refused/lib/morvane";
    const auto before = test::snapshot(installed.parent_path());
    auto done = install(installed);
    ASSERT_FALSE(done);
    EXPECT_EQ(test::snapshot(installed.parent_path()), before);
    for (const auto& p : test::listing(fs::temp_directory_path()))
        EXPECT_EQ(p.rfind(".morvane-update", 0), std::string::npos) << p << " left in the temporary folder";
}

}  // namespace
}  // namespace morvane

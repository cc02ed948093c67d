// The administrator's update with the real elevation program, run by
// tests/support/with-private-polkit as a user who may not write the
// installed folders: a private system bus and a polkit rule that allows
// the elevation for the folder below "allowed/" and refuses it for the one
// below "refused/". The temporary folder lies on another file system
// (tmpfs) than the installed folders, as on a usual Linux system. The swap
// helper in the installed folders trusts the key in MV_ADMIN_KEYS.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "aktualisierung/installation.hpp"
#include "aktualisierung/tausch.hpp"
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
        const char* keys = std::getenv("MV_ADMIN_KEYS");
        if (!root || !keys || ::getuid() == 0)
            GTEST_SKIP() << "run by with-private-polkit as a user other than root";
        base = root;
        signer = std::make_unique<test::Signer>(keys);
        // Modes as a careless release might carry them: what is installed
        // must not depend on them beyond "executable or not".
        test::write_archive(archive.path / "release.tar.gz",
                            {{Entry::Dir, "morvane-0.9.0/"},
                             {Entry::File, "morvane-0.9.0/morvane", "new program", "", 0700},
                             {Entry::File, "morvane-0.9.0/morvane-swap-helper", "new helper", "", 0775},
                             {Entry::File, "morvane-0.9.0/morvane-updater", "new updater", "", 0751},
                             {Entry::File, "morvane-0.9.0/share/notes.txt", "notes", "", 0600}});
        server.route("/release.tar.gz", Route{200, test::read_file(archive.path / "release.tar.gz")});
        old_umask = ::umask(077);
    }
    void TearDown() override { ::umask(old_umask); }

    // Installs the release into `installed` through `elevation`; `before`
    // runs after the user side has checked everything and before the
    // elevation program is started.
    mv::Result<void> install(const fs::path& installed, std::function<void(const fs::path& archiv)> before = nullptr,
                             const std::string& elevation = mv::gtk::GtkPlatformOptions{}.elevation_program) {
        Angebot a;
        a.version = "0.9.0";
        a.aktuelle_version = "0.8.4";
        a.url = server.url("/release.tar.gz");
        a.signatur = signer->sign(archive.path / "release.tar.gz");
        a.oeffentlicher_schluessel = signer->public_key();
        a.installierter_ordner = installed.string();
        a.programm = "morvane";
        Installationsumgebung u = standard_umgebung();
        u.stillstand = std::chrono::seconds{10};
        mv::gtk::InstallerBackend pkexec(elevation);
        u.als_administrator = [&](const fs::path& archiv, const std::string& signatur, const fs::path& installiert) {
            if (before) before(archiv);
            return pkexec.swap_as_administrator(installiert / "morvane-swap-helper",
                                                tausch_argumente(archiv, signatur, installiert, "morvane"));
        };
        return installieren(a, u);
    }

    void expect_nothing_left_in_temp() {
        for (const auto& p : test::listing(fs::temp_directory_path()))
            EXPECT_EQ(p.rfind(".morvane-update", 0), std::string::npos) << p << " left in the temporary folder";
    }

    fs::path base;
    mode_t old_umask = 022;
    test::TempDir archive;
    std::unique_ptr<test::Signer> signer;
    test::HttpServer server;
};

TEST_F(AdminUpdate, AllowedInstallsTheNewVersionOwnedByRootWhateverTheUmask) {
    const fs::path installed = base / "allowed/lib/morvane";
    ASSERT_NE(::access(installed.parent_path().c_str(), W_OK), 0) << "this user may write beside the folder";
    ASSERT_NE(fs::temp_directory_path(), fs::path("/tmp")) << "the temporary folder is the test's own";

    auto done = install(installed);
    ASSERT_TRUE(done) << done.error();
    auto seen = test::snapshot(installed);
    EXPECT_EQ(seen["morvane"], (test::Seen{"file", "new program", 0755, 0}));
    EXPECT_EQ(seen["morvane-swap-helper"], (test::Seen{"file", "new helper", 0755, 0}));
    EXPECT_EQ(seen["morvane-updater"], (test::Seen{"file", "new updater", 0755, 0}));
    EXPECT_EQ(seen["share/notes.txt"], (test::Seen{"file", "notes", 0644, 0}));
    EXPECT_EQ(seen["share"], (test::Seen{"dir", "", 0755, 0}));
    EXPECT_EQ(seen.size(), 5u) << "the previous version is gone";
    struct stat top {};
    ASSERT_EQ(::stat(installed.c_str(), &top), 0);
    EXPECT_EQ(top.st_uid, 0u);
    EXPECT_EQ(top.st_mode & 07777, 0755u);
    // Nothing is left beside the installed folder or in the temporary one.
    for (const auto& p : test::listing(installed.parent_path())) EXPECT_EQ(p.rfind("morvane", 0), 0u) << p;
    expect_nothing_left_in_temp();
}

TEST_F(AdminUpdate, RefusedLeavesTheInstalledFolderAsItWas) {
    const fs::path installed = base / "refused/lib/morvane";
    const auto before = test::snapshot(installed.parent_path());
    auto done = install(installed);
    ASSERT_FALSE(done);
    EXPECT_EQ(test::snapshot(installed.parent_path()), before);
    expect_nothing_left_in_temp();
}

TEST_F(AdminUpdate, WhatTheUserChangesAfterTheCheckIsNeverInstalled) {
    // The user side has verified and extracted the release; then a process
    // of the same user replaces the archive and changes the extracted
    // files before root acts. The polkit rule allows this folder, so only
    // the elevated step can stop it.
    const fs::path installed = base / "allowed/tampered/morvane";
    const auto before = test::snapshot(installed.parent_path());
    auto done = install(installed, [](const fs::path& archiv) {
        for (const auto& rel : test::listing(archiv.parent_path())) {
            const fs::path p = archiv.parent_path() / rel;
            if (rel.rfind(".morvane-update", 0) == 0 && fs::is_regular_file(fs::symlink_status(p)))
                test::write_file(p, "changed by the user");
        }
        test::write_archive(archiv, {{Entry::Dir, "morvane-0.9.0/"},
                                     {Entry::File, "morvane-0.9.0/morvane", "changed by the user", "", 0755}});
    });
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("signature"), std::string::npos) << done.error();
    EXPECT_EQ(test::snapshot(installed.parent_path()), before);
    expect_nothing_left_in_temp();
}

TEST_F(AdminUpdate, AHelperTheUserOwnsIsNeverRunElevated) {
    // The user's own install in folders made read-only: the swap fails for
    // missing rights, but the helper there is the user's to replace, so the
    // elevation program is never started.
    const fs::path parent = fs::path(std::getenv("HOME")) / "allowed";
    const fs::path installed = parent / "morvane";
    fs::create_directories(installed);
    test::write_file(installed / "morvane", "old program");
    fs::copy_file(base / "morvane-swap-helper", installed / "morvane-swap-helper");
    fs::permissions(installed / "morvane", fs::perms(0755));
    fs::permissions(installed / "morvane-swap-helper", fs::perms(0755));
    const fs::path ran = archive.path / "elevation-ran";
    const fs::path elevation = archive.path / "elevate";
    test::write_file(elevation, "#!/bin/sh\ntouch '" + ran.string() + "'\nexec /usr/bin/pkexec \"$@\"\n");
    fs::permissions(elevation, fs::perms(0755));
    ASSERT_EQ(::chmod(installed.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(parent.c_str(), 0555), 0);
    const auto before = test::snapshot(parent);

    auto done = install(installed, nullptr, elevation.string());
    EXPECT_FALSE(done);
    EXPECT_FALSE(fs::exists(ran)) << "the elevation program ran";
    EXPECT_EQ(test::snapshot(parent), before);
    expect_nothing_left_in_temp();
    ::chmod(parent.c_str(), 0755);
    ::chmod(installed.c_str(), 0755);
}

}  // namespace
}  // namespace morvane

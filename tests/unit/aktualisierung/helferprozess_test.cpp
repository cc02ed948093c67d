// The updater as the shell runs it: the check and the install in the update
// helper program, and every way that program can fail or misbehave read as
// a failure, never as success or as "no update".

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "aktualisierung/helferprozess.hpp"
#include "aktualisierung/installation.hpp"
#include "http_server.hpp"
#include "support.hpp"

namespace morvane {
namespace {

using test::Entry;
using test::Route;
namespace fs = std::filesystem;

UpdaterEinstellungen settings(const std::string& key, const fs::path& installed) {
    UpdaterEinstellungen e{key, installed.string(), "0.8.4", plattform_schluessel_fuer("x86_64"),
                           std::chrono::seconds{5}};
    e.programm = "morvane";
    return e;
}

// A stand-in for the helper program: a shell script with the given body.
fs::path stand_in(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    test::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(UpdateHelper, ChecksAndInstallsInItsOwnProcess) {
    test::TempDir dir;
    test::Signer signer;
    test::HttpServer server;
    const fs::path installed = dir.path / "apps/morvane";
    fs::create_directories(installed);
    test::write_file(installed / "morvane", "old");
    fs::create_directories(dir.path / "tmp");
    test::write_archive(dir.path / "release.tar.gz", {{Entry::Dir, "morvane-0.9.0/"},
                                                       {Entry::File, "morvane-0.9.0/morvane", "new", "", 0755}});
    server.route("/release.tar.gz", Route{200, test::read_file(dir.path / "release.tar.gz")});
    server.route("/desktop/latest.json",
                 Route{200, R"({"version":"v0.9.0","notes":"en: Faster","platforms":{"linux-x86_64-app":{"url":")" +
                                server.url("/release.tar.gz") + R"(","signature":")" +
                                signer.sign(dir.path / "release.tar.gz") + R"("}}})"});
    server.route("/none", Route{204, ""});
    // The helper takes its temporary folder from the environment it is
    // started with, as the shell's.
    const char* old_tmp = std::getenv("TMPDIR");
    const std::string saved = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", (dir.path / "tmp").c_str(), 1);
    int admin_calls = 0;
    HelferAktualisierer updater(fs::path(MV_UPDATER), settings(signer.public_key(), installed),
                                [&](const AdministratorAnfrage&) -> mv::Result<void> {
                                    ++admin_calls;
                                    return mv::error("not wanted");
                                });

    auto none = updater.suchen(server.url("/none"));
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());

    auto found = updater.suchen(server.url("/desktop/latest.json"));
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.9.0");
    EXPECT_EQ((*found)->notizen, "en: Faster");
    EXPECT_EQ((*found)->plattform, "linux-x86_64-app");

    auto done = updater.installieren(**found);
    if (old_tmp) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(test::read_file(installed / "morvane"), "new");
    EXPECT_EQ(admin_calls, 0);
    EXPECT_TRUE(test::listing(dir.path / "tmp").empty());

    // A failure inside the helper is the install's failure, with its text.
    Angebot fremd = **found;
    fremd.signatur = test::base64("untrusted comment: x\nbad\n");
    auto refused = updater.installieren(fremd);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("signature"), std::string::npos) << refused.error();
    EXPECT_EQ(test::read_file(installed / "morvane"), "new");
}

TEST(UpdateHelper, EveryMisbehaviourOfTheHelperIsAFailedCheck) {
    test::TempDir dir;
    const std::string offer =
        R"({"ok":true,"result":{"version":"0.9.0","notes":null,"pub_date":null,"current":"0.8.4","platform":"p",)"
        R"("url":"https://x.test/a","signature":"s","key":"other key","folder":"/etc","program":"sh"}})";
    struct Case {
        const char* name;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"fails", "exit 1"},
        {"says nothing", "exit 0"},
        {"crashes after a success", "printf '{\"ok\":true,\"result\":null}\\n'; kill -SEGV $$"},
        {"ends with another status", "printf '{\"ok\":true,\"result\":null}\\n'; exit 3"},
        {"lingers after its answer", "printf '{\"ok\":true,\"result\":null}\\n'; exec sleep 30"},
        {"answers no JSON", "echo none"},
        {"answers no result", "echo '{\"fine\":true}'"},
        {"answers a broken offer", "echo '{\"ok\":true,\"result\":{\"version\":1}}'"},
        {"never answers", "exec sleep 30"},
        {"talks without end", "exec tr -d '\\n' < /dev/zero"},
        {"asks for the administrator during a check",
         "echo '{\"administrator\":{\"archive\":\"/tmp/a\",\"signature\":\"sig\",\"installed\":\"/x\"}}'; exec sleep 30"},
    };
    for (const auto& c : cases) {
        UpdaterEinstellungen e = settings("key", dir.path / "installed");
        e.zeitlimit = std::chrono::seconds{2};
        HelferAktualisierer updater(stand_in(dir.path, "helper", c.body), e, nullptr);
        updater.pruefung_zusatz = std::chrono::milliseconds{0};
        updater.nachlauf = std::chrono::milliseconds{300};
        const auto started = std::chrono::steady_clock::now();
        auto found = updater.suchen("https://x.test/desktop/latest.json");
        EXPECT_FALSE(found) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{10}) << c.name;
    }

    // No program, or one that cannot run: failures too.
    HelferAktualisierer missing(std::nullopt, settings("key", dir.path), nullptr);
    EXPECT_FALSE(missing.suchen("https://x.test/"));
    HelferAktualisierer gone(dir.path / "no-such-helper", settings("key", dir.path), nullptr);
    EXPECT_FALSE(gone.suchen("https://x.test/"));

    // An offer's key, folder and program are the shell's own, whatever the
    // helper that read the manifest says.
    HelferAktualisierer lying(stand_in(dir.path, "liar", "read -r line; printf '%s\\n' '" + offer + "'"),
                              settings("the shell's key", dir.path / "installed"), nullptr);
    auto found = lying.suchen("https://x.test/");
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->oeffentlicher_schluessel, "the shell's key");
    EXPECT_EQ((*found)->installierter_ordner, (dir.path / "installed").string());
    EXPECT_EQ((*found)->programm, "morvane");
}

TEST(UpdateHelper, TheAdministratorsSwapRunsOnceAndOnlyForTheInstalledFolder) {
    test::TempDir dir;
    const fs::path installed = dir.path / "installed";
    auto ask_for = [](const fs::path& folder) -> std::string {
        return "read -r line; echo '{\"administrator\":{\"archive\":\"/tmp/a\",\"signature\":\"sig\",\"installed\":\"" + folder.string() +
               "\"}}'; read -r answer; ";
    };
    std::vector<std::string> swapped;
    bool allow = true;
    AdministratorTausch administrator = [&](const AdministratorAnfrage& a) -> mv::Result<void> {
        swapped.push_back(a.archiv + " " + a.signatur + " " + a.installiert);
        return allow ? mv::Result<void>{} : mv::error("the administrator prompt was cancelled");
    };
    Angebot offer;
    offer.version = "0.9.0";
    auto install = [&](const std::string& body) {
        HelferAktualisierer updater(stand_in(dir.path, "helper", body), settings("key", installed), administrator);
        updater.nachlauf = std::chrono::milliseconds{300};
        return updater.installieren(offer);
    };

    // The helper passes the shell's answer on as its own result.
    const std::string relay =
        "case \"$answer\" in *'\"ok\":true'*) echo '{\"ok\":true,\"result\":null}';; "
        "*) echo '{\"ok\":false,\"error\":\"replacing as administrator: refused\"}';; esac";
    EXPECT_TRUE(install(ask_for(installed) + relay));
    ASSERT_EQ(swapped.size(), 1u);
    EXPECT_EQ(swapped[0], "/tmp/a sig " + installed.string());
    allow = false;
    auto refused = install(ask_for(installed) + relay);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "replacing as administrator: refused");
    EXPECT_EQ(swapped.size(), 2u);

    // Another folder, or a second request, is never swapped.
    allow = true;
    swapped.clear();
    EXPECT_FALSE(install(ask_for("/etc") + relay));
    EXPECT_TRUE(swapped.empty());
    EXPECT_FALSE(install(ask_for(installed) + "echo '{\"administrator\":{\"archive\":\"/tmp/c\",\"signature\":\"sig\",\"installed\":\"" +
                         installed.string() + "\"}}'; read -r again; " + relay));
    EXPECT_EQ(swapped.size(), 1u);
}

TEST(UpdateHelper, IsFoundBesideTheRunningProgramOnly) {
    EXPECT_EQ(updater_programm(std::string("/opt/x/lib/morvane/morvane")), fs::path("/opt/x/lib/morvane/morvane-updater"));
    EXPECT_EQ(updater_programm(std::string("morvane")), std::nullopt) << "never looked up through PATH";
    EXPECT_EQ(updater_programm(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace morvane

// The check and the install against a loopback HTTP server over a temporary
// application folder: the full path, and the same install failing at each
// step, always leaving the installed folder intact or recovered and no
// temporary folder behind.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>

#include "aktualisierung/archiv.hpp"
#include "aktualisierung/helferprozess.hpp"
#include "aktualisierung/herunterladen.hpp"
#include "aktualisierung/installation.hpp"
#include "aktualisierung/suche.hpp"
#include "aktualisierung/tausch.hpp"
#include "http_server.hpp"
#include "support.hpp"

namespace morvane {
namespace {

using test::Entry;
using test::Route;
namespace fs = std::filesystem;

// A release as the build lays it out: the program and, beside it, the
// helpers the shell runs for updates, followed by `more`.
std::vector<Entry> release(const std::string& top, std::vector<Entry> more = {}) {
    std::vector<Entry> entries{{Entry::Dir, top + "/"}, {Entry::File, top + "/bin/morvane", "new", "", 0755}};
    for (auto name : begleitprogramme)
        entries.push_back({Entry::File, top + "/bin/" + std::string(name), "helper", "", 0755});
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

// The installed folder's listing after an install of `release`.
const std::vector<std::string> new_listing = {"bin", "bin/morvane", "bin/morvane-swap-helper", "bin/morvane-updater",
                                              "share", "share/notes.txt"};

// Counts the file-system flushes of this process, and passes each on.
std::atomic<int> flushes{0};

}  // namespace
}  // namespace morvane

extern "C" int syncfs(int fd) {
    ++morvane::flushes;
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "syncfs"));
    return real(fd);
}

namespace morvane {
namespace {

// A process id that no process has: one of a child that has ended.
pid_t dead_pid() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        apps = dir.path / "apps";
        installed = apps / "Morvane";
        fs::create_directories(installed / "bin");
        fs::create_directories(dir.path / "tmp");
        fs::create_directories(dir.path / "home");
        test::write_file(installed / "bin/morvane", "old");
        write_release(archive(), release("Morvane-0.9.0", {{Entry::File, "Morvane-0.9.0/share/notes.txt",
                                                            std::string(100000, 'n')}}));
        umgebung.temp = dir.path / "tmp";
        umgebung.home = dir.path / "home";
        umgebung.tauschen = ordner_tauschen;
        umgebung.verschieben = ordner_verschieben;
        umgebung.stillstand = std::chrono::seconds{2};
        // The helper's own work, in this process: it lies in the installed
        // folder, and the asking user is this one.
        umgebung.als_administrator = [this](const fs::path& a, const std::string& s,
                                            const fs::path& i) -> mv::Result<void> {
            ++admin_calls;
            if (!admin_allows) return mv::error("the administrator prompt was cancelled");
            const std::string key = signer.public_key();
            return tausch_helfer({a, s, i, "bin/morvane", i, ::getuid(), key}) == 0 ? mv::Result<void>{}
                                                                                   : mv::error("exit status 1");
        };
    }

    fs::path archive() const { return dir.path / "release.tar.gz"; }

    // Serves a signed archive of the entries at /release.tar.gz.
    void write_release(const fs::path& file, const std::vector<Entry>& entries) {
        test::write_archive(file, entries);
        signature = signer.sign(file);
        server.route("/release.tar.gz", Route{200, test::read_file(file)});
    }

    Angebot offer() const {
        Angebot a;
        a.version = "0.9.0";
        a.aktuelle_version = "0.8.4";
        a.url = server.url("/release.tar.gz");
        a.signatur = signature;
        a.oeffentlicher_schluessel = signer.public_key();
        a.installierter_ordner = installed.string();
        a.programm = "bin/morvane";
        return a;
    }

    void put_back_the_old_version() {
        fs::remove_all(installed);
        fs::create_directories(installed / "bin");
        test::write_file(installed / "bin/morvane", "old");
    }

    void expect_old_version_in_place(const char* why) {
        EXPECT_EQ(test::listing(installed), (std::vector<std::string>{"bin", "bin/morvane"})) << why;
        EXPECT_EQ(test::read_file(installed / "bin/morvane"), "old") << why;
        expect_nothing_left(why);
    }
    void expect_nothing_left(const char* why) {
        EXPECT_TRUE(test::listing(umgebung.temp).empty()) << why;
        for (const auto& p : test::listing(apps))
            EXPECT_TRUE(p.rfind("Morvane", 0) == 0) << why << ": " << p << " left beside the installed folder";
    }

    test::TempDir dir;
    test::Signer signer;
    test::HttpServer server;
    fs::path apps, installed;
    std::string signature;
    Installationsumgebung umgebung;
    int admin_calls = 0;
    bool admin_allows = true;
};

TEST_F(Install, CheckThenInstallFromTheService) {
    std::string manifest = R"({"version":"v0.9.0","notes":"en: Faster","platforms":{"linux-x86_64-app":{"url":")" +
                           server.url("/release.tar.gz") + R"(","signature":")" + signature + R"("}}})";
    server.route("/desktop/latest.json", Route{200, manifest});
    UpdaterEinstellungen e{signer.public_key(), installed.string(), "0.8.4", plattform_schluessel_fuer("x86_64")};
    e.programm = "bin/morvane";
    auto found = update_pruefen(e, server.url("/desktop/latest.json"));
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.9.0");
    EXPECT_EQ((*found)->plattform, "linux-x86_64-app");

    auto done = installieren(**found, umgebung);
    ASSERT_TRUE(done) << done.error();
    // The folder keeps its name and path; only its contents change.
    EXPECT_EQ(test::listing(installed), new_listing);
    EXPECT_EQ(test::read_file(installed / "bin/morvane"), "new");
    EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(admin_calls, 0);
    expect_nothing_left("after a success");
    EXPECT_FALSE(fs::exists(apps / "Morvane (previous version)"));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers["accept"], "application/json");
    EXPECT_EQ(requests[1].headers["accept"], "application/octet-stream");
    for (auto& r : requests) EXPECT_EQ(r.headers["user-agent"], "morvane-updater/0.8.4");
}

TEST_F(Install, CheckOutcomes) {
    UpdaterEinstellungen e{signer.public_key(), installed.string(), "0.8.4", plattform_schluessel_fuer("x86_64"),
                           std::chrono::seconds{2}};
    const std::string flat = R"({"version":"0.9.0","url":"https://x.test/a","signature":"s"})";
    server.route("/204", Route{204, flat});
    server.route("/500", Route{500, flat});
    server.route("/404", Route{404, flat});
    server.route("/html", Route{200, "<html></html>"});
    server.route("/old", Route{200, R"({"version":"0.8.4","url":"https://x.test/a","signature":"s"})"});
    server.route("/mac", Route{200, R"({"version":"0.9.0","platforms":{"darwin-x86_64-app":{"url":"https://x.test/m","signature":"s"}}})"});
    server.route("/stall", Route{200, flat, std::string::npos, 5});
    server.route("/huge", Route{200, std::string(manifest_hoechstgroesse + 10, ' ') + flat});

    auto none = update_pruefen(e, server.url("/204"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto old = update_pruefen(e, server.url("/old"));
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->has_value());
    for (const char* path : {"/500", "/404", "/html", "/mac", "/huge"})
        EXPECT_FALSE(update_pruefen(e, server.url(path))) << path;

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(update_pruefen(e, server.url("/stall")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{10}) << "the whole request is limited";
    // Another scheme than HTTP is never followed.
    EXPECT_FALSE(update_pruefen(e, "file:///etc/passwd"));
    // Nothing is listening: a transport failure.
    EXPECT_FALSE(update_pruefen(e, "http://127.0.0.1:1/desktop/latest.json"));
}

// A request that starts over HTTPS is never redirected to plain HTTP, in
// whatever case the address spells its scheme.
TEST(UpdateDownload, HttpsRedirectsStayHttps) {
    for (const char* url : {"https://app.test/a", "HTTPS://app.test/a", "Https://app.test/a", "hTTpS://app.test/a",
                            "not a url", "ftp://app.test/a"})
        EXPECT_EQ(weiterleitungs_protokolle(url), "https") << url;
    for (const char* url : {"http://127.0.0.1:8080/a", "HTTP://app.test/a"})
        EXPECT_EQ(weiterleitungs_protokolle(url), "http,https") << url;
}

// A program that does not run from an installed folder has nothing to
// replace: the install fails before anything is downloaded.
TEST_F(Install, NoInstalledFolderFailsBeforeTheDownload) {
    for (const fs::path& folder : {fs::path(), apps / "elsewhere"}) {
        Angebot a = offer();
        a.installierter_ordner = folder.string();
        auto r = installieren(a, umgebung);
        ASSERT_FALSE(r) << folder;
        EXPECT_NE(r.error().find("installed folder is missing"), std::string::npos) << r.error();
    }
    // Nor is anything downloaded when the program's place in it is unknown.
    Angebot a = offer();
    a.programm.clear();
    EXPECT_FALSE(installieren(a, umgebung));
    EXPECT_EQ(server.count("/release.tar.gz"), 0);
    expect_old_version_in_place("no installed folder");
}

TEST_F(Install, DownloadFailuresLeaveTheInstalledFolder) {
    std::string whole = test::read_file(archive());
    server.route("/cut", Route{200, whole, whole.size() / 2});
    server.route("/stall", Route{200, whole, std::string::npos, whole.size() / 2});
    server.route("/missing", Route{404, "gone"});
    server.route("/altered", Route{200, whole.substr(0, whole.size() - 1) + "x"});
    for (const char* path : {"/cut", "/stall", "/missing", "/altered"}) {
        Angebot a = offer();
        a.url = server.url(path);
        auto start = std::chrono::steady_clock::now();
        auto r = installieren(a, umgebung);
        EXPECT_FALSE(r) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{15}) << path;
        expect_old_version_in_place(path);
    }
}

TEST_F(Install, SignatureFailuresLeaveTheInstalledFolder) {
    test::Signer other;
    struct Case {
        const char* name;
        std::string key, signature;
    };
    const Case cases[] = {
        {"another key", other.public_key(), signature},
        {"signed by another key", signer.public_key(), other.sign(archive())},
        {"legacy signature", signer.public_key(), signer.sign(archive(), "c", true)},
        {"malformed signature", signer.public_key(), "bm90IGEgc2lnbmF0dXJl"},
    };
    for (const Case& c : cases) {
        Angebot a = offer();
        a.oeffentlicher_schluessel = c.key;
        a.signatur = c.signature;
        EXPECT_FALSE(installieren(a, umgebung)) << c.name;
        expect_old_version_in_place(c.name);
    }
    // A key id that does not match, a legacy form or a malformed text is
    // found before anything is downloaded.
    EXPECT_EQ(server.count("/release.tar.gz"), 0);
}

TEST_F(Install, ExtractionFailureLeavesTheInstalledFolder) {
    write_release(archive(), release("top", {{Entry::Symlink, "top/evil", "", "/etc"}}));
    EXPECT_FALSE(installieren(offer(), umgebung));
    expect_old_version_in_place("hostile archive");
}

// A signed archive that would install a folder that cannot start, or that
// is not laid out as one release, fails before anything is swapped.
TEST_F(Install, ArchivesThatAreNoReleaseLeaveTheInstalledFolder) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {"no entries", {}},
        {"only the top folder", {{Entry::Dir, "Morvane-0.9.0/"}}},
        {"a lone file", {{Entry::File, "morvane", "new", "", 0755}}},
        {"no program", {{Entry::File, "Morvane-0.9.0/bin/other", "new", "", 0755}}},
        {"the program not executable", {{Entry::File, "Morvane-0.9.0/bin/morvane", "new", "", 0644}}},
        {"the program a folder", {{Entry::Dir, "Morvane-0.9.0/bin/morvane/"}}},
        {"the program a link",
         {{Entry::File, "Morvane-0.9.0/bin/real", "new", "", 0755}, {Entry::Symlink, "Morvane-0.9.0/bin/morvane", "", "real"}}},
        {"no update helper",
         {{Entry::File, "Morvane-0.9.0/bin/morvane", "new", "", 0755},
          {Entry::File, "Morvane-0.9.0/bin/morvane-swap-helper", "helper", "", 0755}}},
    };
    for (const Case& c : cases) {
        write_release(archive(), c.entries);
        auto r = installieren(offer(), umgebung);
        EXPECT_FALSE(r) << c.name;
        expect_old_version_in_place(c.name);
    }
    EXPECT_EQ(admin_calls, 0);
}

TEST_F(Install, SwapFallsBackToMoves) {
    umgebung.tauschen = [](const fs::path&, const fs::path&) { return EINVAL; };
    ASSERT_TRUE(installieren(offer(), umgebung));
    EXPECT_EQ(test::read_file(installed / "bin/morvane"), "new");
    expect_nothing_left("after the fallback");
}

TEST_F(Install, RefusedMovesPutThePreviousVersionBack) {
    umgebung.tauschen = [](const fs::path&, const fs::path&) { return EINVAL; };
    int moves = 0;
    // The second move (the new version into place) fails.
    umgebung.verschieben = [&moves](const fs::path& a, const fs::path& b) {
        return ++moves == 2 ? EIO : ordner_verschieben(a, b);
    };
    EXPECT_FALSE(installieren(offer(), umgebung));
    expect_old_version_in_place("second move refused");

    moves = 0;
    umgebung.verschieben = [&moves](const fs::path& a, const fs::path& b) {
        return ++moves == 1 ? EIO : ordner_verschieben(a, b);
    };
    EXPECT_FALSE(installieren(offer(), umgebung));
    expect_old_version_in_place("first move refused");
    EXPECT_EQ(admin_calls, 0);
}

TEST_F(Install, MissingRightsGoThroughTheAdministrator) {
    umgebung.tauschen = [](const fs::path&, const fs::path&) { return EACCES; };
    ASSERT_TRUE(installieren(offer(), umgebung));
    EXPECT_EQ(admin_calls, 1);
    EXPECT_EQ(test::read_file(installed / "bin/morvane"), "new");
    expect_nothing_left("after the administrator's swap");

    // The prompt cancelled: the previous version stays.
    put_back_the_old_version();
    admin_allows = false;
    EXPECT_FALSE(installieren(offer(), umgebung));
    EXPECT_EQ(admin_calls, 2);
    expect_old_version_in_place("prompt cancelled");

    // A move refused for missing rights after a failed swap asks too.
    admin_allows = true;
    umgebung.tauschen = [](const fs::path&, const fs::path&) { return EXDEV; };
    umgebung.verschieben = [](const fs::path&, const fs::path&) { return EPERM; };
    ASSERT_TRUE(installieren(offer(), umgebung));
    EXPECT_EQ(admin_calls, 3);
    EXPECT_EQ(test::read_file(installed / "bin/morvane"), "new");
}

TEST_F(Install, SystemWideInstallExtractsWhereTheUserCanAndAsksTheAdministrator) {
    // The usual Linux set-up: the temporary folder on another file system
    // (tmpfs) and no right to create anything beside the installed folder.
    fs::path shm = "/dev/shm";
    struct stat a {}, b {};
    if (::stat(shm.c_str(), &a) != 0 || ::stat(apps.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system for the temporary folder";
    test::TempDir unused;
    const fs::path temp = shm / unused.path.filename();
    fs::create_directories(temp);
    struct Weg {
        fs::path p;
        ~Weg() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } weg{temp};
    umgebung.temp = temp;
    const std::string beside = apps.string() + "/";
    umgebung.ordner_anlegen = [beside](std::string& muster) {
        if (muster.rfind(beside, 0) == 0) return EACCES;
        return ::mkdtemp(muster.data()) ? 0 : errno;
    };
    auto refused_beside = [beside](const fs::path& x, const fs::path& y) {
        return x.string().rfind(beside, 0) == 0 || y.string().rfind(beside, 0) == 0 ? EACCES : EXDEV;
    };
    umgebung.tauschen = refused_beside;
    umgebung.verschieben = refused_beside;

    auto done = installieren(offer(), umgebung);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(admin_calls, 1);
    EXPECT_EQ(test::read_file(installed / "bin/morvane"), "new");
    EXPECT_EQ(test::listing(installed), new_listing) << "the previous version is gone";
    EXPECT_TRUE(test::listing(temp).empty());
    expect_nothing_left("after the administrator's copy");

    // The prompt refused: the installed folder stays as it was.
    put_back_the_old_version();
    admin_allows = false;
    EXPECT_FALSE(installieren(offer(), umgebung));
    EXPECT_EQ(admin_calls, 2);
    EXPECT_TRUE(test::listing(temp).empty());
    expect_old_version_in_place("prompt refused");
}

TEST_F(Install, AnElevatedHelperThatKeptThePreviousVersionIsBelieved) {
    // The helper moved the installed folder into its own working folder and
    // could put neither version in place; it names where it kept the
    // previous one, and the install says that, not that it is lost.
    umgebung.tauschen = [](const fs::path&, const fs::path&) { return EACCES; };
    const fs::path kept = apps / ".morvane-update-kept" / "old";
    umgebung.als_administrator = [&kept](const fs::path&, const std::string&, const fs::path& i) -> mv::Result<void> {
        fs::create_directories(kept.parent_path());
        EXPECT_EQ(ordner_verschieben(i, kept), 0);
        return mv::error("morvane-swap-helper: the previous version is at " + kept.string());
    };
    auto r = installieren(offer(), umgebung);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("the previous version is at " + kept.string()), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find("lost"), std::string::npos) << r.error();
    EXPECT_EQ(test::read_file(kept / "bin/morvane"), "old");
}

TEST_F(Install, RecoveryKeepsThePreviousVersionBesideOrAtHome) {
    // The installed folder moved to the backup, then neither the new
    // version nor the backup could be moved back: the installed path is
    // empty.
    umgebung.tauschen = [](const fs::path&, const fs::path&) { return EINVAL; };
    int moves = 0;
    umgebung.verschieben = [&moves](const fs::path& a, const fs::path& b) {
        ++moves;
        return moves == 2 || moves == 3 ? EIO : ordner_verschieben(a, b);
    };
    auto r = installieren(offer(), umgebung);
    ASSERT_FALSE(r);
    fs::path beside = apps / "Morvane (previous version)";
    EXPECT_NE(r.error().find(beside.string()), std::string::npos) << r.error();
    EXPECT_EQ(test::read_file(beside / "bin/morvane"), "old");
    EXPECT_TRUE(test::listing(dir.path / "tmp").empty());

    // The name beside it is taken: the home folder.
    fs::create_directories(installed / "bin");
    test::write_file(installed / "bin/morvane", "old2");
    moves = 0;
    r = installieren(offer(), umgebung);
    ASSERT_FALSE(r);
    EXPECT_EQ(test::read_file(dir.path / "home/Morvane (previous version)/bin/morvane"), "old2");
    EXPECT_EQ(test::read_file(beside / "bin/morvane"), "old") << "the earlier copy is not replaced";

    // Both names taken: a number after the name, beside the installed
    // folder, and the path named still holds the previous version once the
    // temporary folders are gone.
    fs::create_directories(installed / "bin");
    test::write_file(installed / "bin/morvane", "old3");
    moves = 0;
    r = installieren(offer(), umgebung);
    ASSERT_FALSE(r);
    fs::path numbered = apps / "Morvane (previous version) 2";
    EXPECT_NE(r.error().find(numbered.string()), std::string::npos) << r.error();
    EXPECT_EQ(test::read_file(numbered / "bin/morvane"), "old3");
    EXPECT_EQ(test::read_file(beside / "bin/morvane"), "old");
    EXPECT_EQ(test::read_file(dir.path / "home/Morvane (previous version)/bin/morvane"), "old2");
    EXPECT_TRUE(test::listing(dir.path / "tmp").empty());

    // No name can be had at all: the previous version stays where the
    // install kept it, and that is the path named.
    fs::create_directories(installed / "bin");
    test::write_file(installed / "bin/morvane", "old4");
    moves = 0;
    umgebung.verschieben = [&moves](const fs::path& a, const fs::path& b) {
        return ++moves == 1 ? ordner_verschieben(a, b) : EIO;
    };
    r = installieren(offer(), umgebung);
    ASSERT_FALSE(r);
    const std::string named = r.error().substr(r.error().rfind(" at ") + 4);
    EXPECT_EQ(test::read_file(fs::path(named) / "bin/morvane"), "old4") << r.error();

    // An extension stays at the end of the name.
    fs::path with_ext = dir.path / "x" / "Morvane.app";
    fs::create_directories(with_ext.parent_path());
    fs::create_directories(dir.path / "backup.app");
    auto where = wiederherstellen(with_ext, dir.path / "backup.app", dir.path / "home", ordner_verschieben);
    ASSERT_TRUE(where);
    EXPECT_EQ(*where, dir.path / "x" / "Morvane (previous version).app");
    fs::create_directories(dir.path / "backup.app");
    fs::create_directories(dir.path / "home" / "Morvane (previous version).app");
    where = wiederherstellen(with_ext, dir.path / "backup.app", dir.path / "home", ordner_verschieben);
    ASSERT_TRUE(where);
    EXPECT_EQ(*where, dir.path / "x" / "Morvane (previous version) 2.app");
}

// A full disk during the extraction fails the install, and the installed
// folder and its file system are as before: no program of zeros in place
// of the previous version. Shown on a real small file system that holds
// both the installed folder and the temporary folder.
TEST_F(Install, AFullDiskLeavesTheInstalledFolder) {
    auto small = test::small_filesystem(24 << 20);
    if (small.run == test::SmallFilesystem::Unavailable) GTEST_SKIP() << small.output;
    if (small.run != test::SmallFilesystem::Hier) {
        EXPECT_EQ(small.run, test::SmallFilesystem::Passed) << small.output;
        return;
    }
    apps = small.path / "apps";
    installed = apps / "Morvane";
    fs::create_directories(installed / "bin");
    test::write_file(installed / "bin/morvane", "old");
    umgebung.temp = small.path / "tmp";
    fs::create_directories(umgebung.temp);
    // Compresses to almost nothing: only the extraction fills the disk.
    write_release(archive(), release("Morvane-0.9.0", {{Entry::File, "Morvane-0.9.0/a-data",
                                                        std::string(30 << 20, 'd')}}));
    auto r = installieren(offer(), umgebung);
    ASSERT_FALSE(r) << "installed onto a full disk";
    EXPECT_NE(r.error().find("a-data"), std::string::npos) << r.error();
    expect_old_version_in_place("full disk");
}

// What is installed does not depend on the umask of the user who updates.
TEST_F(Install, ModesDoNotDependOnTheUmask) {
    write_release(archive(), release("Morvane-0.9.0", {{Entry::Dir, "Morvane-0.9.0/share/", "", "", 0700},
                                                       {Entry::File, "Morvane-0.9.0/share/notes.txt", "n", "", 0600},
                                                       {Entry::File, "Morvane-0.9.0/lib/tool", "t", "", 0700}}));
    const mode_t before = ::umask(077);
    auto done = installieren(offer(), umgebung);
    ::umask(before);
    ASSERT_TRUE(done) << done.error();
    const std::map<std::string, unsigned> expected = {
        {"bin", 0755}, {"bin/morvane", 0755}, {"bin/morvane-swap-helper", 0755}, {"bin/morvane-updater", 0755},
        {"lib", 0755}, {"lib/tool", 0755},    {"share", 0755},                   {"share/notes.txt", 0644},
    };
    std::map<std::string, unsigned> seen;
    for (const auto& [path, entry] : test::snapshot(installed)) seen[path] = entry.mode;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(fs::status(installed).permissions() & fs::perms::all, fs::perms(0755));
}

// Temporary folders go whatever modes the previous version or the archive
// left in them: the folders are made removable on the way down. Run
// without root's right to override modes, as a user runs it.
TEST_F(Install, TemporaryFoldersGoWhateverTheirModes) {
    fs::create_directories(installed / "share/sealed/inner");
    test::write_file(installed / "share/sealed/inner/f", "x");
    fs::create_directories(installed / "share/closed");
    test::write_file(installed / "share/closed/f", "x");
    ::chmod((installed / "share/sealed/inner").c_str(), 0);
    ::chmod((installed / "share/sealed").c_str(), 0500);
    ::chmod((installed / "share/closed").c_str(), 0);
    {
        test::WithoutOverride as_a_user;
        auto done = installieren(offer(), umgebung);
        ASSERT_TRUE(done) << done.error();
        expect_nothing_left("a previous version with closed folders");

        // An archive with a closed folder that fails the check after its
        // extraction.
        write_release(archive(), {{Entry::Dir, "top/"},
                                  {Entry::Dir, "top/closed/", "", "", 0},
                                  {Entry::File, "top/closed/f", "x"},
                                  {Entry::Dir, "top/sealed/", "", "", 0500},
                                  {Entry::File, "top/sealed/f", "x"}});
        EXPECT_FALSE(installieren(offer(), umgebung));
        expect_nothing_left("an archive with closed folders");
    }
    EXPECT_EQ(test::listing(installed), new_listing);
}

// What an updater that was killed left in the temporary folder or beside
// the installed folder goes at the next install; what a live install or
// another program holds stays.
TEST_F(Install, LeftoversOfAKilledUpdaterGoAtTheNextInstall) {
    const std::string dead = std::to_string(dead_pid()), alive = std::to_string(::getpid());
    auto leftover = [](const fs::path& folder) {
        fs::create_directories(folder / "Morvane/closed");
        test::write_file(folder / "Morvane/closed/f", "x");
        ::chmod((folder / "Morvane/closed").c_str(), 0);
        ::chmod(folder.c_str(), 0500);
    };
    const fs::path tmp = umgebung.temp;
    leftover(tmp / (".morvane-update-" + dead + "-new-a1b2c3"));
    leftover(apps / (".morvane-update-" + dead + "-new-d4e5f6"));
    fs::create_directory(tmp / (".morvane-update-" + dead + "-backup-a1b2c3"));
    test::write_file(tmp / (".morvane-update-" + dead + "-x1y2z3.tar.gz"), "half an archive");
    // A live install: its process runs, or it holds its lock.
    leftover(tmp / (".morvane-update-" + alive + "-new-live01"));
    const fs::path locked = tmp / (".morvane-update-" + dead + "-new-live02");
    fs::create_directory(locked);
    const int lock = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // A backup that still holds a previous version may be the only copy.
    fs::create_directories(tmp / (".morvane-update-" + dead + "-backup-kept01/Morvane"));
    // Not this program's: the swap helper's working folder, a link, other
    // names.
    fs::create_directory(apps / ".morvane-update-0123456789ab");
    fs::create_directory(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", tmp / (".morvane-update-" + dead + "-new-link01"));
    fs::create_directory(tmp / ".morvane-update-new-old01");
    fs::create_directory(tmp / "unrelated");

    {
        test::WithoutOverride as_a_user;
        auto done = installieren(offer(), umgebung);
        ASSERT_TRUE(done) << done.error();
    }
    ::close(lock);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".morvane-update-" + alive + "-new-live01",
                                              ".morvane-update-" + dead + "-backup-kept01",
                                              ".morvane-update-" + dead + "-new-link01",
                                              ".morvane-update-" + dead + "-new-live02",
                                              ".morvane-update-new-old01", "elsewhere", "unrelated"}));
    EXPECT_FALSE(fs::exists(apps / (".morvane-update-" + dead + "-new-d4e5f6")));
    EXPECT_TRUE(fs::exists(apps / ".morvane-update-0123456789ab"));
    ::chmod((tmp / (".morvane-update-" + alive + "-new-live01")).c_str(), 0700);
    ::chmod((tmp / (".morvane-update-" + alive + "-new-live01/Morvane/closed")).c_str(), 0700);
}

// The new version is on the disk before it is swapped in: a power cut
// right after the swap must not leave an empty program.
TEST_F(Install, TheNewVersionIsWrittenToDiskBeforeTheSwap) {
    int flushes_at_swap = 0;
    umgebung.tauschen = [&flushes_at_swap](const fs::path& a, const fs::path& b) {
        flushes_at_swap = flushes.load();
        return ordner_tauschen(a, b);
    };
    const int before = flushes.load();
    ASSERT_TRUE(installieren(offer(), umgebung));
    EXPECT_GT(flushes_at_swap, before);
}

// A check is as good a time as an install to sweep: the update helper
// removes what a killed one left before it answers.
TEST_F(Install, ACheckRemovesWhatAKilledUpdaterLeft) {
    const std::string dead = std::to_string(dead_pid());
    const fs::path in_temp = umgebung.temp / (".morvane-update-" + dead + "-new-a1b2c3");
    const fs::path beside = apps / (".morvane-update-" + dead + "-new-d4e5f6");
    for (const fs::path& p : {in_temp, beside}) {
        fs::create_directories(p / "Morvane/bin");
        test::write_file(p / "Morvane/bin/morvane", "old");
    }
    server.route("/none", Route{204, ""});
    UpdaterEinstellungen e{signer.public_key(), installed.string(), "0.8.4", plattform_schluessel_fuer("x86_64")};
    e.programm = "bin/morvane";
    HelferAktualisierer updater(fs::path(MV_UPDATER), e,
                                [](const AdministratorAnfrage&) { return mv::Result<void>{}; });
    // The helper takes its temporary folder from its environment.
    const char* old_tmp = std::getenv("TMPDIR");
    const std::string saved = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", umgebung.temp.c_str(), 1);
    auto none = updater.suchen(server.url("/none"));
    if (old_tmp) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(fs::exists(in_temp));
    EXPECT_FALSE(fs::exists(beside));
}

// Another user's folders of the same naming are never touched, whatever
// their process. Needs root to make a folder of another user.
TEST_F(Install, LeftoversOfOtherUsersStay) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user";
    const fs::path theirs = umgebung.temp / (".morvane-update-" + std::to_string(dead_pid()) + "-new-a1b2c3");
    fs::create_directory(theirs);
    test::write_file(theirs / "f", "x");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((theirs / "f").c_str(), 65534, 65534), 0);
    reste_entfernen(umgebung, installed);
    EXPECT_EQ(test::read_file(theirs / "f"), "x");
}

}  // namespace
}  // namespace morvane

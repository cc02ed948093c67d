// The updater as the shell runs it: the check and the install in the update
// helper program, and every way that program can fail or misbehave read as
// a failure, never as success or as "no update".

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "aktualisierung/helferprozess.hpp"
#include "aktualisierung/installation.hpp"
#include "http_server.hpp"
#include "support.hpp"

extern char** environ;

namespace morvane {
namespace {

using test::Entry;
using test::Route;
namespace fs = std::filesystem;
using Uhr = std::chrono::steady_clock;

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

// Sets an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// An installed folder holding the old program, and a signed release of the
// new one on a loopback server. The archive route may stall half way until
// the server resumes.
struct Release {
    explicit Release(bool stall = false) {
        fs::create_directories(installed);
        test::write_file(installed / "morvane", "old");
        fs::create_directories(tmp);
        // Data that does not compress, so that a stall falls inside the
        // archive.
        std::string data(256 * 1024, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
        const fs::path archive = dir.path / "release.tar.gz";
        test::write_archive(archive, {{Entry::Dir, "morvane-0.9.0/"},
                                      {Entry::File, "morvane-0.9.0/data", data},
                                      {Entry::File, "morvane-0.9.0/morvane", "new", "", 0755},
                                      {Entry::File, "morvane-0.9.0/morvane-updater", "helper", "", 0755},
                                      {Entry::File, "morvane-0.9.0/morvane-swap-helper", "helper", "", 0755}});
        const std::string bytes = test::read_file(archive);
        server.route("/release.tar.gz", Route{200, bytes, std::string::npos, stall ? bytes.size() / 2 : std::string::npos});
        signature = signer.sign(archive);
    }

    // A manifest offering the release with these notes, written with
    // escapes for every non-ASCII character or with UTF-8 as it is.
    std::string manifest(const std::string& notes, bool ascii = false) const {
        const nlohmann::json m = {
            {"version", "v0.9.0"},
            {"notes", notes},
            {"platforms", {{"linux-x86_64-app", {{"url", server.url("/release.tar.gz")}, {"signature", signature}}}}}};
        return m.dump(-1, ' ', ascii);
    }

    // The offer of `manifest`, found through the real helper.
    Angebot offer(HelferAktualisierer& updater, const std::string& manifest) {
        server.route("/desktop/latest.json", Route{200, manifest});
        auto found = updater.suchen(server.url("/desktop/latest.json"));
        if (!found || !found->has_value()) {
            ADD_FAILURE() << (found ? "no update found" : found.error());
            return {};
        }
        return **found;
    }

    UpdaterEinstellungen einstellungen() const { return settings(signer.public_key(), installed); }

    test::TempDir dir;
    test::Signer signer;
    test::HttpServer server;
    const fs::path installed = dir.path / "apps/morvane";
    // The helper takes its temporary folder from the environment it is
    // started with, as the shell's.
    const fs::path tmp = dir.path / "tmp";
    ScopedEnv tmpdir{"TMPDIR", tmp.string()};
    std::string signature;
};

AdministratorTausch no_administrator() {
    return [](const AdministratorAnfrage&) -> mv::Result<void> { return mv::error("not wanted"); };
}

TEST(UpdateHelper, ChecksAndInstallsInItsOwnProcess) {
    Release release;
    release.server.route("/none", Route{204, ""});
    int admin_calls = 0;
    HelferAktualisierer updater(fs::path(MV_UPDATER), release.einstellungen(),
                                [&](const AdministratorAnfrage&) -> mv::Result<void> {
                                    ++admin_calls;
                                    return mv::error("not wanted");
                                });

    auto none = updater.suchen(release.server.url("/none"));
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());

    const Angebot found = release.offer(updater, release.manifest("en: Faster"));
    EXPECT_EQ(found.version, "0.9.0");
    EXPECT_EQ(found.notizen, "en: Faster");
    EXPECT_EQ(found.plattform, "linux-x86_64-app");

    auto done = updater.installieren(found);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(test::read_file(release.installed / "morvane"), "new");
    EXPECT_EQ(admin_calls, 0);
    EXPECT_TRUE(test::listing(release.tmp).empty());

    // A failure inside the helper is the install's failure, with its text.
    Angebot fremd = found;
    fremd.signatur = test::base64("untrusted comment: x\nbad\n");
    auto refused = updater.installieren(fremd);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("signature"), std::string::npos) << refused.error();
    EXPECT_EQ(test::read_file(release.installed / "morvane"), "new");
}

TEST(UpdateHelper, NotesInAnyScriptPassUpToTheManifestsOwnBound) {
    Release release;
    HelferAktualisierer updater(fs::path(MV_UPDATER), release.einstellungen(), no_administrator());
    struct Case {
        const char* name;
        std::string unit;  // repeated until the manifest is as large as it may be
        bool ascii;        // the manifest escapes every non-ASCII character
    };
    const std::vector<Case> cases = {
        {"Cyrillic with emoji", "Партия по переписке: ход конём, мат в три хода. 🏆♞\n", false},
        {"Chinese", "通信国际象棋新版本，更快更稳定。", false},
        {"Cyrillic escaped in the manifest", "Партия по переписке 🏆\n", true},
        {"control characters", "\x01\x1f\"\\", false},
    };
    for (const auto& c : cases) {
        const size_t base = release.manifest("", c.ascii).size();
        const size_t per = nlohmann::json(c.unit).dump(-1, ' ', c.ascii).size() - 2;
        std::string notes;
        for (size_t n = (manifest_hoechstgroesse - base) / per; n > 0; --n) notes += c.unit;
        const std::string manifest = release.manifest(notes, c.ascii);
        ASSERT_LE(manifest.size(), manifest_hoechstgroesse) << c.name;
        ASSERT_GT(manifest.size() + per, manifest_hoechstgroesse) << c.name;

        const Angebot found = release.offer(updater, manifest);
        const bool same = found.notizen == notes;
        EXPECT_TRUE(same) << c.name << ": the notes came back changed, or no offer came";
        if (!same) continue;
        // The install request carries the offer, notes and all, back to
        // the helper.
        test::write_file(release.installed / "morvane", "old");
        auto done = updater.installieren(found);
        EXPECT_TRUE(done) << c.name << ": " << (done ? "" : done.error());
        EXPECT_EQ(test::read_file(release.installed / "morvane"), "new") << c.name;
    }
}

TEST(UpdateHelper, ALineWritesUtf8AsItIsAndReplacesWhatIsNotUtf8) {
    // A folder name from a file system in another encoding must neither
    // throw nor end the process.
    const std::string line = nachricht_zeile({{"folder", "/home/j\xf6rg"}, {"notes", "Ход 🏆\n"}});
    EXPECT_EQ(line, "{\"folder\":\"/home/j\xEF\xBF\xBDrg\",\"notes\":\"Ход 🏆\\n\"}\n");
    auto back = zeile_lesen(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ((*back)["notes"], "Ход 🏆\n");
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

TEST(UpdateHelper, AnOverlongLineIsRefusedAtOnceWithoutWaitingForADeadline) {
    test::TempDir dir;
    const fs::path pid_file = dir.path / "pid";
    // Three MiB without a line feed, after which the helper stays: only the
    // bound on a line can end the run, neither the end of its output nor a
    // deadline (an install has none; the check's is an hour away).
    const std::string body =
        "echo $$ > '" + pid_file.string() + "'; head -c 3145728 /dev/zero | tr '\\0' x; exec sleep 60";
    UpdaterEinstellungen e = settings("key", dir.path / "installed");
    e.zeitlimit = std::chrono::seconds{3600};
    HelferAktualisierer updater(stand_in(dir.path, "helper", body), e, no_administrator());
    Angebot offer;
    offer.version = "0.9.0";
    const std::vector<std::pair<const char*, std::function<std::string()>>> runs = {
        {"check", [&] { auto r = updater.suchen("https://x.test/"); return r ? std::string("passed") : r.error(); }},
        {"install", [&] { auto r = updater.installieren(offer); return r ? std::string("passed") : r.error(); }},
    };
    for (const auto& [name, run] : runs) {
        fs::remove(pid_file);
        auto result = std::async(std::launch::async, run);
        if (result.wait_for(std::chrono::seconds{20}) != std::future_status::ready) {
            ADD_FAILURE() << name << ": the over-long line was not refused";
            // Ends the stand-in, so that the test reports instead of hanging.
            ::kill(std::stoi(test::read_file(pid_file)), SIGKILL);
        }
        EXPECT_EQ(result.get(), "the update helper sent a line longer than the protocol allows") << name;
    }
}

// Waits up to `limit` for the child `pid` to end; its wait status, or
// nothing while it still runs.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = Uhr::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (Uhr::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
}

// Waits for a helper that should have ended; one that has not is killed,
// so that the test goes on, and reported.
void expect_ended(pid_t helper, std::chrono::milliseconds limit, const char* what) {
    if (reap(helper, limit)) return;
    ADD_FAILURE() << what;
    ::kill(helper, SIGKILL);
    (void)reap(helper, std::chrono::seconds{10});
}

// The children a process has, read from /proc.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = test::read_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: the state, then the parent's id.
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent)
            out.push_back(std::stoi(name));
    }
    return out;
}

// Makes this test process the reaper of its orphans, so that it can wait for
// a helper whose parent it ended.
struct Subreaper {
    Subreaper() { ok = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~Subreaper() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    bool ok;
};

TEST(UpdateHelper, EndsWithTheProcessThatStartedIt) {
    Release release(/*stall=*/true);
    Subreaper subreaper;
    ASSERT_TRUE(subreaper.ok) << std::strerror(errno);
    HelferAktualisierer updater(fs::path(MV_UPDATER), release.einstellungen(), no_administrator());
    const Angebot found = release.offer(updater, release.manifest("en: Faster"));
    const auto before = test::snapshot(release.installed.parent_path());

    // A stand-in for the shell installs the offer; it is ended while the
    // archive's download stalls half way.
    const pid_t shell = ::fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) _exit(updater.installieren(found) ? 0 : 1);
    std::vector<pid_t> helper;
    for (auto until = Uhr::now() + std::chrono::seconds{20};
         (helper.empty() || release.server.count("/release.tar.gz") == 0) && Uhr::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
        helper = children_of(shell);
    }
    if (helper.size() != 1 || release.server.count("/release.tar.gz") != 1) {
        ::kill(shell, SIGKILL);
        (void)reap(shell, std::chrono::seconds{10});
        FAIL() << "the download did not begin in a helper of the shell";
    }
    ::kill(shell, SIGTERM);
    ASSERT_TRUE(reap(shell, std::chrono::seconds{10}));

    // The helper ends with the shell, before the download could go on.
    const auto ended = reap(helper[0], std::chrono::seconds{10});
    release.server.resume();
    if (!ended) expect_ended(helper[0], std::chrono::seconds{30}, "the helper outlived the shell by 10 s");
    EXPECT_TRUE(ended && WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGTERM);
    EXPECT_TRUE(test::snapshot(release.installed.parent_path()) == before)
        << "the program is now: " << test::read_file(release.installed / "morvane");
}

// Starts the helper program for an install with one end of a fresh socket
// as its standard input and output, as the shell does but without tying
// its life to this process; answers its pid and the other end.
std::pair<pid_t, int> start_helper() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    char program[] = MV_UPDATER;
    char install[] = "install";
    char* argv[] = {program, install, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    return {pid, pair[0]};
}

bool send_line(int fd, const std::string& line) {
    return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

TEST(UpdateHelper, NeverSwapsForAShellThatNoLongerWaits) {
    enum class Shell { ClosesTheConnection, IsGone };
    for (Shell how : {Shell::ClosesTheConnection, Shell::IsGone}) {
        SCOPED_TRACE(how == Shell::IsGone ? "the shell is gone" : "the shell closed the connection");
        Release release(/*stall=*/true);
        Subreaper subreaper;
        ASSERT_TRUE(subreaper.ok) << std::strerror(errno);
        HelferAktualisierer updater(fs::path(MV_UPDATER), release.einstellungen(), no_administrator());
        const std::string request = nachricht_zeile({{"offer", angebot_json(release.offer(updater, release.manifest("")))}});
        const auto before = test::snapshot(release.installed.parent_path());

        // The shell sends the request and stops waiting: it closes its end,
        // or it ends, leaving the helper to this process.
        pid_t helper = -1;
        if (how == Shell::ClosesTheConnection) {
            auto [pid, fd] = start_helper();
            ASSERT_GE(pid, 0);
            helper = pid;
            EXPECT_TRUE(send_line(fd, request));
            ::close(fd);
        } else {
            int report[2];
            ASSERT_EQ(::pipe(report), 0);
            const pid_t shell = ::fork();
            ASSERT_GE(shell, 0);
            if (shell == 0) {
                auto [pid, fd] = start_helper();
                _exit(pid >= 0 && send_line(fd, request) && ::write(report[1], &pid, sizeof pid) == sizeof pid ? 0 : 1);
            }
            ::close(report[1]);
            ASSERT_EQ(::read(report[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
            ::close(report[0]);
            ASSERT_TRUE(reap(shell, std::chrono::seconds{10}));
        }
        // Only now can the download finish.
        release.server.resume();
        expect_ended(helper, std::chrono::seconds{30}, "the helper did not end");
        EXPECT_TRUE(test::snapshot(release.installed.parent_path()) == before)
        << "the program is now: " << test::read_file(release.installed / "morvane");
        EXPECT_TRUE(test::listing(release.tmp).empty());
    }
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

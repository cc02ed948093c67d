// The launcher and the shell as a second start, against a running program
// that is a plain GApplication under the shell's id on a private session
// bus: what reaches it, what each start prints and how it ends. No display
// is needed; a second start never opens one.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "application.hpp"
#include "mv/build_settings.hpp"
#include "mv/link_argument.hpp"

extern char** environ;

namespace {

TEST(LinkArgument, BytesThatAreNotUtf8ArePercentEncodedInLinksOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"morvane://oauth/callback?u=\xff", "morvane://oauth/callback?u=%FF"},
        {"morvane://oauth/callback?u=\xc3\xa4\xc3", "morvane://oauth/callback?u=\xc3\xa4%C3"},
        {"morvane://x/\xed\xa0\x80y", "morvane://x/%ED%A0%80y"},
        {"morvane://oauth/callback?u=%FF", "morvane://oauth/callback?u=%FF"},
        {"morvane://oauth/callback?u=\xc3\xa4", "morvane://oauth/callback?u=\xc3\xa4"},
        // No scheme: a file name, which GIO escapes itself.
        {"/tmp/\xff.txt", "/tmp/\xff.txt"},
        {"--help", "--help"},
    };
    for (const auto& [argument, expected] : cases) EXPECT_EQ(mv::link_argument(argument), expected) << argument;
}

struct Ended {
    int status = -1;
    std::string out, err;
};

struct RunOptions {
    // Whether this thread's main context runs meanwhile, so that a running
    // program on it answers; without, it stands still, as a main loop busy
    // with something else would.
    bool turn_loop = true;
    // Variables set for the program ("NAME=value"), and names taken away.
    std::vector<std::string> set;
    std::vector<std::string> unset;
};

// Runs a program to its end (at most 20 seconds).
Ended run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {}) {
    const bool turn_loop = options.turn_loop;
    const std::string dir = ::testing::TempDir();
    const std::string out_file = dir + "/launcher-out", err_file = dir + "/launcher-err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The second start must not reach for a display.
    std::vector<std::string> removed = options.unset;
    removed.push_back("DISPLAY");
    for (const auto& entry : options.set) removed.push_back(entry.substr(0, entry.find('=')));
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        if (std::find(removed.begin(), removed.end(), name) == removed.end()) env.push_back(*e);
    }
    for (const auto& entry : options.set) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    pid_t pid = 0;
    Ended result;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << program << " did not end";
            return result;
        }
        if (turn_loop) g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    // What the running program was sent is dispatched by now or soon.
    for (int i = 0; i < 50 && turn_loop; ++i) g_main_context_iteration(nullptr, FALSE);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto read = [](const std::string& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    result.out = read(out_file);
    result.err = read(err_file);
    return result;
}

// The running program: a GApplication under the shell's id that records the
// links it is opened with. The test thread runs its main context.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
        app_ = g_application_new(std::string(mv::build_settings::identifier).c_str(), G_APPLICATION_HANDLES_OPEN);
        g_signal_connect(app_, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint n, gchar*, gpointer self) {
                             for (gint i = 0; i < n; ++i) {
                                 gchar* uri = g_file_get_uri(files[i]);
                                 static_cast<LauncherTest*>(self)->opened.emplace_back(uri);
                                 g_free(uri);
                             }
                         }),
                         this);
        g_signal_connect(app_, "activate",
                         G_CALLBACK(+[](GApplication*, gpointer self) { ++static_cast<LauncherTest*>(self)->activated; }),
                         this);
        GError* error = nullptr;
        ASSERT_TRUE(g_application_register(app_, nullptr, &error)) << (error ? error->message : "");
        ASSERT_FALSE(g_application_get_is_remote(app_)) << "another program holds the id on this bus";
    }
    void TearDown() override {
        if (app_) g_object_unref(app_);
    }

    Ended run(const std::string& program, const std::vector<std::string>& args) { return run_program(program, args); }

    GApplication* app_ = nullptr;
    std::vector<std::string> opened;
    int activated = 0;
};

TEST_F(LauncherTest, ALinkThatIsNotUtf8ArrivesWholeThroughTheLauncherAndTheShell) {
    for (const char* program : {MV_LAUNCHER, MV_SHELL}) {
        opened.clear();
        auto r = run(program, {"morvane://oauth/callback?u=\xff"});
        EXPECT_EQ(r.status, 0) << program << ": " << r.err;
        EXPECT_EQ(r.err, "") << program;
        EXPECT_EQ(opened, std::vector<std::string>{"morvane://oauth/callback?u=%FF"}) << program;
    }
}

TEST_F(LauncherTest, OptionsAreAnsweredByTheLauncherAndNeverHandedOver) {
    for (const char* help : {"--help", "-h"}) {
        auto r = run(MV_LAUNCHER, {help});
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_NE(r.out.find("morvane-launch"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    auto r = run(MV_LAUNCHER, {"morvane://oauth/callback?a", "--bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    EXPECT_TRUE(opened.empty()) << "nothing of a refused start is handed over";
    EXPECT_EQ(activated, 0);

    // After "--" everything is a link.
    r = run(MV_LAUNCHER, {"--", "morvane://oauth/callback?b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(opened, std::vector<std::string>{"morvane://oauth/callback?b"});
}

// The running program is the shell's own application backend under the
// shell's id, its main loop on the test thread; the test decides when that
// loop runs. Its first start needs a display. GTK keeps the application
// registered for the rest of the process, so the tests share one.
class RunningShellTest : public ::testing::Test, private mv::ApplicationEvents {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("DISPLAY")) return;
        mv::gtk::GtkPlatformOptions options;
        options.identifier = std::string(mv::build_settings::identifier);
        backend_ = new mv::gtk::ApplicationBackend(options);
        GApplication* app = G_APPLICATION(backend_->gtk_application());
        GError* error = nullptr;
        if (!g_application_register(app, nullptr, &error) || g_application_get_is_remote(app)) {
            registration_error_ = error ? error->message : "another program holds the id on this bus";
            g_clear_error(&error);
            return;
        }
        // The first start's own activation: from now on it is the running
        // program, and what is handed to it reaches the events.
        g_application_activate(app);
    }

    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the running program";
        ASSERT_TRUE(registration_error_.empty()) << registration_error_;
        backend_->set_events(this);
        turn_until([] { return false; }, std::chrono::milliseconds(50));
    }
    void TearDown() override {
        if (backend_) backend_->set_events(nullptr);
    }

    // Turns the main loop until `done` or the time is up; answers `done`.
    template <class F>
    bool turn_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
        return done();
    }

    std::vector<std::string> opened;

    // The refusal the running program answers offers with; none: it takes them.
    std::optional<mv::LinkRefusal> refusal;

private:
    void on_reopen() override {}
    mv::LinkAdmission on_links_offered(const std::vector<std::string>&) override { return {refusal, nullptr}; }
    void on_open_urls(std::vector<std::string> urls, mv::LinkHold) override {
        opened.insert(opened.end(), urls.begin(), urls.end());
    }
    void on_end_requested() override {}

    static inline mv::gtk::ApplicationBackend* backend_ = nullptr;
    static inline std::string registration_error_;
};

TEST_F(RunningShellTest, AHandOverIsAnsweredWhileTheMainLoopIsBusyAndDeliveredOnce) {
    RunOptions busy;
    busy.turn_loop = false;
    const std::string link = "morvane://oauth/callback?code=busy";
    for (const auto& args : {std::vector<std::string>{link}, std::vector<std::string>{}}) {
        auto r = run_program(MV_LAUNCHER, args, busy);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(opened.empty()) << "nothing reached the program while its loop stood still";
    // Once the loop runs again the link arrives, and only once.
    EXPECT_TRUE(turn_until([&] { return !opened.empty(); }));
    turn_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(opened, std::vector<std::string>{link});
}

TEST_F(RunningShellTest, ARefusedHandOverIsNotDeliveredAndTheLauncherSaysWhy) {
    RunOptions busy;
    busy.turn_loop = false;
    busy.set = {"LANGUAGE=en"};
    const std::vector<std::pair<mv::LinkRefusal, std::string>> cases = {
        {mv::LinkRefusal::LinkTooLong, "Morvane took nothing: a link is too long\n"},
        {mv::LinkRefusal::TooManyWaiting,
         "Morvane took nothing: too many links are still waiting; please try again later\n"},
    };
    for (const auto& [why, said] : cases) {
        refusal = why;
        auto r = run_program(MV_LAUNCHER, {"morvane://oauth/callback?code=refused"}, busy);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, said);
    }
    turn_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(opened.empty());
}

// The launcher's own words follow the language the shell would choose: its
// stored setting, else the locale variables in their order of precedence,
// else English.
TEST(LauncherLanguage, HelpAndRefusalsAreInTheLanguageTheShellWouldChoose) {
    const std::string config = ::testing::TempDir() + "/launcher-config";
    std::filesystem::remove_all(config);
    const std::string settings_folder = config + "/" + std::string(mv::build_settings::identifier);
    std::filesystem::create_directories(settings_folder);
    struct Case {
        std::vector<std::string> set;
        const char* stored;  // the settings file's language, or none
        const char* usage;   // how the help begins
        const char* unknown;
    };
    const std::vector<Case> cases = {
        {{"LANG=de_DE.UTF-8"}, nullptr, "Aufruf: morvane-launch [LINK …]\nStartet", "unbekannte Option"},
        {{"LANG=fr_FR.UTF-8"}, nullptr, "Utilisation : morvane-launch", "option inconnue"},
        {{"LC_ALL=ru_RU.UTF-8", "LANG=de_DE.UTF-8"}, nullptr, "Использование: morvane-launch", "неизвестный параметр"},
        {{"LANGUAGE=pt_BR:it:de", "LANG=de_DE.UTF-8"}, nullptr, "Uso: morvane-launch [LINK …]\nAvvia",
         "opzione sconosciuta"},
        {{"LANG=es_ES.UTF-8"}, nullptr, "Uso: morvane-launch [ENLACE …]\nInicia", "opción desconocida"},
        {{"LANG=pt_BR.UTF-8"}, nullptr, "Usage: morvane-launch", "unknown option"},
        {{"LANG=C.UTF-8"}, nullptr, "Usage: morvane-launch", "unknown option"},
        {{}, nullptr, "Usage: morvane-launch", "unknown option"},
        {{"LANG=de_DE.UTF-8"}, "es", "Uso: morvane-launch [ENLACE …]\nInicia", "opción desconocida"},
        {{"LANG=de_DE.UTF-8"}, "xx", "Aufruf: morvane-launch", "unbekannte Option"},
    };
    for (const auto& c : cases) {
        const std::string settings = settings_folder + "/einstellungen.json";
        std::filesystem::remove(settings);
        if (c.stored) std::ofstream(settings) << "{\"language\": \"" << c.stored << "\"}";
        RunOptions options;
        options.set = c.set;
        options.set.push_back("XDG_CONFIG_HOME=" + config);
        options.unset = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
        const std::string what = ::testing::PrintToString(c.set) + (c.stored ? c.stored : "");
        auto help = run_program(MV_LAUNCHER, {"--help"}, options);
        EXPECT_EQ(help.status, 0) << what;
        EXPECT_TRUE(help.out.starts_with(c.usage)) << what << ": " << help.out;
        auto wrong = run_program(MV_LAUNCHER, {"--bogus"}, options);
        EXPECT_EQ(wrong.status, 2) << what;
        EXPECT_TRUE(wrong.err.starts_with(std::string("morvane-launch: ") + c.unknown + " --bogus"))
            << what << ": " << wrong.err;
    }
}

}  // namespace

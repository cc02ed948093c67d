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
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

    // Runs a program to its end (at most 20 seconds) while the running
    // program answers on this thread.
    Ended run(const std::string& program, const std::vector<std::string>& args) {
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
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 8) != "DISPLAY=") env.push_back(*e);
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
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
        // What the running program was sent is dispatched by now or soon.
        for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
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

}  // namespace

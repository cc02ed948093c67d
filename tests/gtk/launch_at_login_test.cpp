// Launch at login against a real autostart folder: the entry the backend
// writes, how the desktop's own switches read back, switching off, and
// entries for programs that are gone or whose paths need quoting.

#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include "desktop_entry.hpp"
#include "fifo_release.hpp"
#include "launch_at_login.hpp"
#include "mv/app.hpp"
#include "mv/fake_platform.hpp"

namespace mv::gtk {
namespace {

std::string read_all(const std::filesystem::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

class LaunchAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GLib reads the configuration folder once per process; each test
        // runs in a process of its own, so setting it first is enough.
        home_ = std::filesystem::temp_directory_path() /
                ("mv-autostart-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    LaunchAtLoginBackend backend_{GtkPlatformOptions{}};
    std::filesystem::path home_;
};

TEST_F(LaunchAtLoginTest, SwitchedOnWritesTheEntryAndOffDeletesIt) {
    EXPECT_EQ(backend_.status(), LoginItemStatus::NotRegistered);
    const auto entry = home_ / "autostart" / "com.morvane.desktop.desktop";
    EXPECT_EQ(backend_.entry_path(), entry);

    ASSERT_TRUE(backend_.register_item());
    EXPECT_EQ(backend_.status(), LoginItemStatus::Enabled);
    const std::string text = read_all(entry);
    EXPECT_NE(text.find("[Desktop Entry]"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=Application"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=Morvane"), std::string::npos) << text;
    // The test program's path holds no character that needs quotes.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("\nExec=" + program + "\n"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(entry.string() + ".tmp"));

    ASSERT_TRUE(backend_.unregister_item());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(backend_.status(), LoginItemStatus::NotRegistered);
    EXPECT_TRUE(backend_.unregister_item()) << "switching off twice is no error";
}

TEST_F(LaunchAtLoginTest, TheDesktopsOwnSwitchesReadBackAsAutostartDoes) {
    struct Case {
        const char* extra;
        LoginItemStatus status;
    };
    const Case cases[] = {
        {"Hidden=true\n", LoginItemStatus::NotRegistered},
        {"Hidden=false\n", LoginItemStatus::Enabled},
        // systemd's generator starts such an entry all the same.
        {"X-GNOME-Autostart-enabled=false\n", LoginItemStatus::Enabled},
    };
    const auto entry = home_ / "autostart" / "com.morvane.desktop.desktop";
    std::filesystem::create_directories(entry.parent_path());
    for (const auto& c : cases) {
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Morvane\nExec=/bin/sh\n" << c.extra;
        EXPECT_EQ(backend_.status(), c.status) << c.extra;
    }
    std::ofstream(entry) << "not a desktop entry";
    EXPECT_EQ(backend_.status(), LoginItemStatus::NotRegistered);
}

TEST_F(LaunchAtLoginTest, ARegistrationThatCannotBeWrittenLeavesItOff) {
    // A file where the autostart folder should be: nothing can be written.
    std::ofstream(home_ / "autostart") << "in the way";
    auto done = backend_.register_item();
    EXPECT_FALSE(done);
    EXPECT_EQ(backend_.status(), LoginItemStatus::NotRegistered);
}

TEST_F(LaunchAtLoginTest, AnEntryThatIsNoFileReadsAsBrokenAtOnce) {
    const auto entry = backend_.entry_path();
    std::filesystem::create_directories(entry.parent_path());
    // Something is there, so it is not "off"; nothing can start from it, so
    // it is not "on" either.
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    {
        test::FifoRelease guard(entry, std::chrono::seconds(3));
        EXPECT_EQ(backend_.status(), LoginItemStatus::NotFound);
        EXPECT_TRUE(guard.finished_in_time()) << "the read waited for a writer";
    }
    // Switching on puts a real entry in its place.
    ASSERT_TRUE(backend_.register_item());
    EXPECT_EQ(backend_.status(), LoginItemStatus::Enabled);

    std::filesystem::remove(entry);
    std::filesystem::create_directory(entry);
    EXPECT_EQ(backend_.status(), LoginItemStatus::NotFound);
}

TEST_F(LaunchAtLoginTest, ReadsOfAFifoEntryHoldNoBackgroundWorker) {
    const auto entry = backend_.entry_path();
    std::filesystem::create_directories(entry.parent_path());
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    fake::FakePlatform fake;
    Platform ports = fake.ports();
    ports.launch_at_login = &backend_;
    App app(ports, FrameworkConfig{});

    // More reads than the background runtime has workers, as a page asking
    // for the setting again and again makes them, then one more task.
    constexpr int reads = 70;
    test::FifoRelease guard(entry, std::chrono::seconds(5));
    std::atomic<int> done{0};
    for (int i = 0; i < reads; ++i)
        app.spawn([&] {
            (void)app.login_item_status();
            ++done;
        });
    std::promise<void> later;
    auto answered = later.get_future();
    app.spawn([&] { later.set_value(); });
    const bool in_time = answered.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    // Past its limit the guard lets every stuck read go, so this ends.
    while (done < reads) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answered.wait();
    EXPECT_TRUE(in_time) << "a later background task waited behind the reads";
    EXPECT_TRUE(guard.finished_in_time()) << "reads waited for a writer";
}

// The Exec value for each path of the table the installed desktop entry is
// checked against as well, as it stands in the written file.
TEST(DesktopExecArgument, QuotesOnlyWhatTheRulesReserve) {
    std::ifstream in(MV_DESKTOP_EXEC_CASES);
    ASSERT_TRUE(in) << MV_DESKTOP_EXEC_CASES;
    const auto cases = nlohmann::json::parse(in);
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const std::string program = c.at("program");
        GKeyFile* file = g_key_file_new();
        g_key_file_set_string(file, "E", "Exec", desktop_exec_argument(program).c_str());
        gchar* data = g_key_file_to_data(file, nullptr, nullptr);
        const std::string text(data);
        g_free(data);
        g_key_file_free(file);
        EXPECT_EQ(text, "[E]\nExec=" + c.at("exec").get<std::string>() + "\n") << c.at("what");
    }
}

// A small program that notes it ran, at a path the test chooses.
std::filesystem::path make_program(const std::filesystem::path& folder, const std::filesystem::path& mark) {
    std::filesystem::create_directories(folder);
    const auto program = folder / "morvane";
    std::ofstream(program) << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

TEST_F(LaunchAtLoginTest, TheEntryStartsAProgramWhosePathHasBlanksAndQuotes) {
    const auto mark = home_ / "started";
    const auto program = make_program(home_ / "my apps" / "it's \"here\" $HOME", mark);
    LaunchAtLoginBackend backend(GtkPlatformOptions{}, program);
    ASSERT_TRUE(backend.register_item());
    EXPECT_EQ(backend.status(), LoginItemStatus::Enabled);

    // Started as the desktop's own loader starts an autostart entry.
    auto* info = g_desktop_app_info_new_from_filename(backend.entry_path().c_str());
    ASSERT_NE(info, nullptr) << read_all(backend.entry_path());
    GError* failure = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &failure));
    if (failure) g_error_free(failure);
    g_object_unref(info);
    for (int i = 0; i < 500 && !std::filesystem::exists(mark); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(mark)) << read_all(backend.entry_path());
}

TEST_F(LaunchAtLoginTest, AnEntryThatCouldNotStartTheProgramIsNotWritten) {
    // The desktop's loader looks the program up before it undoes the
    // doubled '%', so no entry can start a program below such a folder.
    const auto program = make_program(home_ / "100% chess", home_ / "started");
    LaunchAtLoginBackend percent(GtkPlatformOptions{}, program);
    EXPECT_FALSE(percent.register_item());
    EXPECT_FALSE(std::filesystem::exists(percent.entry_path()));
    EXPECT_EQ(percent.status(), LoginItemStatus::NotRegistered);

    // The program was removed after it started.
    const auto removed = make_program(home_ / "removed", home_ / "started");
    LaunchAtLoginBackend gone(GtkPlatformOptions{}, removed);
    std::filesystem::remove(removed);
    EXPECT_FALSE(gone.register_item());
    EXPECT_FALSE(std::filesystem::exists(gone.entry_path()));
    EXPECT_FALSE(LaunchAtLoginBackend(GtkPlatformOptions{}, std::nullopt).register_item());
}

TEST_F(LaunchAtLoginTest, AnEntryWhoseProgramIsGoneReadsAsNeitherOnNorOff) {
    const auto program = make_program(home_ / "installed", home_ / "started");
    LaunchAtLoginBackend backend(GtkPlatformOptions{}, program);
    ASSERT_TRUE(backend.register_item());
    ASSERT_EQ(backend.status(), LoginItemStatus::Enabled);
    std::filesystem::remove(program);
    EXPECT_EQ(backend.status(), LoginItemStatus::NotFound);
    ASSERT_TRUE(backend.unregister_item());
    EXPECT_EQ(backend.status(), LoginItemStatus::NotRegistered);
}

TEST_F(LaunchAtLoginTest, AProgramReplacedSinceItStartedIsNamedByItsInstalledPath) {
    const auto program = make_program(home_ / "installed", home_ / "started");
    // What the kernel reports for a running program whose file was replaced.
    const std::filesystem::path running(program.string() + " (deleted)");
    EXPECT_EQ(autostart_program(running).value_or(""), program);
    EXPECT_EQ(autostart_program(program).value_or(""), program);
    std::filesystem::remove(program);
    EXPECT_FALSE(autostart_program(running));
    EXPECT_FALSE(autostart_program(std::filesystem::path("morvane")));
    EXPECT_FALSE(autostart_program(std::filesystem::path("/")));

    make_program(home_ / "installed", home_ / "started");
    LaunchAtLoginBackend backend(GtkPlatformOptions{}, running);
    ASSERT_TRUE(backend.register_item());
    EXPECT_NE(read_all(backend.entry_path()).find("\nExec=" + program.string() + "\n"), std::string::npos)
        << read_all(backend.entry_path());
}

TEST_F(LaunchAtLoginTest, ALinkAtTheEntryIsReplacedNotWrittenThrough) {
    // The entry goes through the durable writer, which follows no link; its
    // own tests cover links at every name it uses.
    const auto entry = home_ / "autostart" / "com.morvane.desktop.desktop";
    const auto elsewhere = home_ / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(entry.parent_path());
    std::ofstream(elsewhere / "target") << "keep me";
    std::filesystem::create_symlink(elsewhere / "target", entry);

    ASSERT_TRUE(backend_.register_item());
    EXPECT_FALSE(std::filesystem::is_symlink(entry));
    EXPECT_NE(read_all(entry).find("[Desktop Entry]"), std::string::npos);
    EXPECT_EQ(read_all(elsewhere / "target"), "keep me");
}

}  // namespace
}  // namespace mv::gtk

// Launch at login against a real autostart folder: the entry the backend
// writes, how the desktop's own switches read back, and switching off.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "launch_at_login.hpp"
#include "mv/durable_file.hpp"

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
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("Exec=\"" + program + "\""), std::string::npos) << text;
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
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Morvane\nExec=morvane\n" << c.extra;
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

TEST_F(LaunchAtLoginTest, ALinkInTheAutostartFolderIsNeverWrittenThrough) {
    // Links planted at the temporary name an older writer used, at this
    // process's first temporary name and at the entry itself.
    const auto entry = home_ / "autostart" / "com.morvane.desktop.desktop";
    const auto elsewhere = home_ / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(entry.parent_path());
    for (const char* name : {"a", "b", "c"}) std::ofstream(elsewhere / name) << "keep me";
    std::filesystem::create_symlink(elsewhere / "a", entry.string() + ".tmp");
    std::filesystem::create_symlink(elsewhere / "b", durable_temporary_path(entry, 0));
    std::filesystem::create_symlink(elsewhere / "c", entry);

    ASSERT_TRUE(backend_.register_item());
    EXPECT_FALSE(std::filesystem::is_symlink(entry));
    EXPECT_NE(read_all(entry).find("[Desktop Entry]"), std::string::npos);
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(read_all(elsewhere / name), "keep me") << name;
}

}  // namespace
}  // namespace mv::gtk

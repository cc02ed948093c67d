// The remembered window states across runs: every flag, and a secondary
// window that closed long before the application exited.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "fenster/fenster.hpp"
#include "fifo_release.hpp"
#include "mv/window_state.hpp"
#include "shell_fixture.hpp"
#include "umgebung/umgebung.hpp"

namespace morvane::test {
namespace {

// Simulates successive runs of the application against the same fake desktop and data folder, so
// state saved by one run is read by the next.
class WindowStateTest : public ShellTest {
protected:
    // Ends this run as the user would, then starts the next one on the same
    // data folder up to the point where its main window exists.
    void next_run() {
        end_run();
        start_run();
    }
    void end_run() {
        // Exit code 0 goes through the application's own exit path, which writes the window state.
        app->exit(0);
        fake.application.drain();
        ASSERT_EQ(fake.application.quit_code, 0);
        // Reset so a later check of quit_code sees only what the next run sets.
        fake.application.quit_code.reset();
        // Windows left in the fake are closed, so the next run builds its main window afresh.
        for (const auto& label : fake.windows.window_labels()) fake.windows.user_close(label);
    }
    void start_run() {
        // Built once per process and reused by every run.
        static const auto context = build_context_on_thread();
        // The old application lets go of the fakes before the new one takes them.
        app.reset();
        app = std::make_unique<mv::App>(fake.ports(), framework_config(**context));
        konfigurieren(*app, {});
        // The posted terminate runs after start-up has been processed, so run returns with the
        // main window built.
        app->post([this] { app->terminate(); });
        app->run();
        // Clears the code the terminate call left behind.
        fake.application.quit_code.reset();
    }

    mv::Json saved() {
        // The state file is kept in the data directory, where the next run reads it.
        std::ifstream in(fake.desktop.data_directory / ".window-state.json");
        EXPECT_TRUE(in);
        // A missing file is reported by the EXPECT above and yields a null JSON value.
        return in ? mv::Json::parse(in) : mv::Json();
    }
};

TEST_F(WindowStateTest, EveryFlagOfMainComesBack) {
    ASSERT_TRUE(einrichten(*app));
    // Width, height, x and y come first, then four flags in the order maximized, visible,
    // decorated, fullscreen, as the checks below confirm.
    window("main").geometry = mv::WindowGeometry{1000, 700, 40, 50, true, true, false, true};
    next_run();
    ASSERT_NE(fake.windows.find("main"), nullptr);
    ASSERT_TRUE(window("main").spec.restore);
    const auto& restored = *window("main").spec.restore;
    EXPECT_EQ(restored.width, 1000);
    EXPECT_EQ(restored.height, 700);
    EXPECT_EQ(restored.x, 40);
    EXPECT_EQ(restored.y, 50);
    EXPECT_TRUE(restored.maximized);
    EXPECT_FALSE(restored.decorated);
    EXPECT_TRUE(restored.fullscreen);
}

TEST_F(WindowStateTest, SecondaryWindowKeepsTheStateItClosedWith) {
    ASSERT_TRUE(einrichten(*app));
    ASSERT_TRUE(open_window(*app, "/partie/7", "partie-7", std::nullopt));
    ASSERT_NE(fake.windows.find("w-partie-7"), nullptr);
    // The desktop moved it, then it was maximised without a further report;
    // it closes long before the application exits.
    window("w-partie-7").geometry = mv::WindowGeometry{700, 640, 300, 120, true, true, false, false};
    // The state is taken as the window closes, not at application exit.
    fake.windows.user_close("w-partie-7");
    fake.application.drain();
    ASSERT_EQ(fake.windows.find("w-partie-7"), nullptr);
    // An unset quit_code shows that closing a secondary window does not end the application.
    EXPECT_FALSE(fake.application.quit_code) << "main still shows";

    next_run();
    auto state = saved();
    ASSERT_TRUE(state.contains("w-partie-7"));
    // The entry is keyed by the window label and holds the geometry the window closed with.
    EXPECT_EQ(state["w-partie-7"]["width"], 700);
    EXPECT_EQ(state["w-partie-7"]["maximized"], true);
    EXPECT_EQ(state["w-partie-7"]["decorated"], false);

    // Reopening the same key builds it with that saved geometry.
    ASSERT_TRUE(open_window(*app, "/partie/7", "partie-7", std::nullopt));
    ASSERT_NE(fake.windows.find("w-partie-7"), nullptr);
    ASSERT_TRUE(window("w-partie-7").spec.restore);
    const auto& restored = *window("w-partie-7").spec.restore;
    EXPECT_EQ(restored.x, 300);
    EXPECT_EQ(restored.y, 120);
    EXPECT_TRUE(restored.maximized);
    EXPECT_FALSE(restored.decorated);
    EXPECT_FALSE(restored.fullscreen);
}

TEST_F(WindowStateTest, EndOfSessionOrASignalIsAnExitThatWritesTheState) {
    ASSERT_TRUE(einrichten(*app));
    window("main").geometry = mv::WindowGeometry{1000, 700, 40, 50, false, true, true, false};
    // Ending the session must take the same exit path as an ordinary exit, code 0 included, so
    // that the state is written.
    fake.application.request_end();
    fake.application.drain();
    EXPECT_EQ(fake.application.quit_code, 0);
    auto state = saved();
    ASSERT_TRUE(state.contains("main"));
    EXPECT_EQ(state["main"]["width"], 1000);
}

TEST_F(WindowStateTest, AFileThatCannotBeReadGivesTheDefaultsAtOnce) {
    const auto file = fake.desktop.data_directory / ".window-state.json";
    const std::string remembered =
        R"({"main":{"width":1000,"height":700,"x":40,"y":50,"maximized":false,"visible":true,)"
        R"("decorated":true,"fullscreen":false}})";
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool restored;
    };
    // Only a regular file within the size limit restores. A FIFO, a directory or an oversized file
    // must give the defaults without waiting.
    const Case cases[] = {
        {"the file as written", [&] { std::ofstream(file) << remembered; }, true},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
        {"folder", [&] { std::filesystem::create_directory(file); }, false},
        // Still a valid file, but larger than any the framework writes.
        {"too large", [&] { std::ofstream(file) << remembered << std::string(mv::max_window_state_file, ' '); },
         false},
    };
    // The parent folder must exist before a case plants its file.
    std::filesystem::create_directories(file.parent_path());
    for (const auto& c : cases) {
        // Closes the windows left by the previous case, so the find below sees only this run's
        // main window.
        for (const auto& label : fake.windows.window_labels()) fake.windows.user_close(label);
        // remove_all also clears the directory planted by an earlier case.
        std::filesystem::remove_all(file);
        c.plant();
        // Armed before the start with a three-second limit; finished_in_time reports whether the
        // start got past the file without a writer on the FIFO.
        mv::test::FifoRelease guard(file, std::chrono::seconds(3));
        start_run();
        EXPECT_TRUE(guard.finished_in_time()) << c.what << ": the start waited for a writer";
        ASSERT_NE(fake.windows.find("main"), nullptr) << c.what;
        // Any unreadable or oversized file leaves spec.restore empty.
        EXPECT_EQ(window("main").spec.restore.has_value(), c.restored) << c.what;
    }
}

}  // namespace
}  // namespace morvane::test

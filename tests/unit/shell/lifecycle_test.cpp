/*
 * Tests the application's life from start to end: `einrichten` building the main window and naming
 * the notification identity, the preloaded main page, the generated context and content policy,
 * and which window closes end the app. `Faeden` records thread starts and waits instead of running
 * them. This lets the tests drive, step by step, the delayed exit while a sign-in runs and the
 * update thread's timing. Later tests cover deep links passed on after main exists, bringing main
 * back on reopen, and window state saved on exit and restored by a new `App` built on the same
 * fakes.
 */
#include <atomic>
#include <fstream>
#include <thread>

#include "fenster/fenster.hpp"
#include "main/kontext.hpp"
#include "main/start.hpp"
#include "mv/build_settings.hpp"
#include "shell_fixture.hpp"
#include "umgebung/umgebung.hpp"

namespace morvane::test {
namespace {

TEST_F(ShellTest, SetupOpensTheMainWindowOnTheStartPage) {
    ASSERT_TRUE(einrichten(*app));
    auto& main = window("main");
    EXPECT_EQ(main.title, "Morvane");
    EXPECT_EQ(main.url, "morvane-asset://localhost/index.html");
    EXPECT_EQ(main.spec.width, 1100);
    EXPECT_EQ(main.spec.height, 820);
    EXPECT_EQ(main.spec.min_width, 380);
    EXPECT_EQ(main.spec.min_height, 560);
    EXPECT_TRUE(main.spec.web_client);
    EXPECT_TRUE(main.spec.menu_bar);
    // Run from outside the installed application folder (/usr/bin here), the
    // program posts under its name but claims no desktop entry.
    const auto identity = fake.notifications.identity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->app_name, "Morvane");
    EXPECT_EQ(identity->desktop_entry, std::nullopt);
    // Nor an icon of the icon theme: its notifications carry the compiled-in
    // icon's pixels.
    EXPECT_EQ(identity->icon_name, std::nullopt);
    EXPECT_EQ(identity->icon_size, icon_size);
    EXPECT_EQ(identity->icon_rgba.size(), static_cast<std::size_t>(icon_size * icon_size * 4));
}

TEST_F(ShellTest, TheInstalledProgramNamesItsEntryAndItsIconInTheTheme) {
    // A path inside the installed program folder under a lib folder gets both the desktop entry
    // and the themed icon name, so no pixels are sent.
    fake.desktop.exe_path = "/home/anna/.local/lib/morvane/morvane";
    ASSERT_TRUE(einrichten(*app));
    const auto identity = fake.notifications.identity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->desktop_entry, "com.morvane.desktop");
    EXPECT_EQ(identity->icon_name, "com.morvane.desktop");
    EXPECT_TRUE(identity->icon_rgba.empty());
}

TEST_F(ShellTest, TheMainPageStartsLoadingBeforeSetupForTheWindowSetupBuilds) {
    // Preparing records a window spec without creating the window; after setup, the four fields
    // the backend compares must match, or the page loads twice.
    hauptfenster_vorbereiten(*app);
    ASSERT_EQ(fake.windows.prepared.size(), 1u);
    EXPECT_FALSE(fake.windows.has_window("main"));
    ASSERT_TRUE(einrichten(*app));
    // The backend hands the loading page to the window only when address,
    // scripts and data keeping are the same; anything else loads twice.
    const mv::WindowSpec& prepared = fake.windows.prepared.front();
    const mv::WindowSpec& built = window("main").spec;
    EXPECT_EQ(prepared.label, built.label);
    EXPECT_EQ(prepared.url, built.url);
    EXPECT_EQ(prepared.init_scripts, built.init_scripts);
    EXPECT_EQ(prepared.ephemeral, built.ephemeral);
}

TEST_F(ShellTest, SetupFailsWithTheWindowError) {
    // The fake fails the next window build, and `einrichten` passes its error text on unchanged.
    fake.windows.fail_next_window = true;
    auto result = einrichten(*app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the window could not be created");
}

TEST(Lifecycle, ContextFailsOnlyForAVersionThatIsNoSemanticVersion) {
    // "0.8.4" parses into major 0, minor 8, patch 4; "0.8" lacks the patch part, so building the
    // context fails.
    auto good = app_context(mv::assets::embedded_store(), "0.8.4");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->package.version.major, 0u);
    EXPECT_EQ(good->package.version.minor, 8u);
    EXPECT_EQ(good->package.version.patch, 4u);
    EXPECT_EQ(good->config.content_policy.directives.size(), 10u);
    EXPECT_EQ(good->config.content_policy.never_extended, std::vector<std::string>{"style-src"});
    EXPECT_EQ(good->config.components.dump(),
              R"({"deep-link":{"desktop":{"schemes":["morvane"]}},"updater":{"pubkey":")" +
                  std::string(mv::build_settings::updater_pubkey) + "\"}}");
    EXPECT_EQ(good->global_api_scripts.size(), 6u);
    // Index 3 is the alpha byte of the first four-byte pixel; the second check reads the alpha of
    // a pixel further in, which must be opaque.
    EXPECT_EQ(good->default_icon[3], 0) << "transparent corner";
    EXPECT_EQ(good->default_icon[(16 * 32 + 16) * 4 + 3], 0xff);

    auto bad = app_context(mv::assets::embedded_store(), "0.8");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("the generated context failed during creation"), std::string::npos);
}

TEST(Lifecycle, ContentPolicyHasTheTenDirectives) {
    const auto policy = content_policy();
    // Comparing the whole map means an extra or missing directive fails the test just as a changed
    // value does.
    const std::map<std::string, std::string, std::less<>> expected = {
        {"base-uri", "'self'"},
        {"connect-src", "'self' ipc: ipc://localhost https://app.morvanechess.de"},
        {"default-src", "'self'"},
        {"font-src", "'self' data:"},
        {"form-action", "'none'"},
        {"frame-src", "https://app.morvanechess.de https://challenges.cloudflare.com"},
        {"img-src", "'self' data: blob: https://app.morvanechess.de https://www.morvanechess.de"},
        {"object-src", "'none'"},
        {"script-src", "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
    };
    EXPECT_EQ(policy.directives, expected);
}

TEST(Lifecycle, NotificationsNameTheDesktopEntryOnlyFromTheInstalledFolder) {
    const std::optional<std::string> entry = std::string("com.morvane.desktop");
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> identity;
    };
    // Only the two absolute paths ending in the lib folder's program subfolder count. A deeper or
    // renamed folder, one outside lib, a relative path, a bundle path, or no path at all gets no
    // entry.
    const Case cases[] = {
        {"/home/anna/.local/lib/morvane/morvane", entry},
        {"/usr/local/lib/morvane/morvane", entry},
        {"/usr/bin/morvane", std::nullopt},
        {"/home/anna/src/morvane/build/morvane", std::nullopt},
        {"/usr/lib/morvane/bin/morvane", std::nullopt},
        {"/usr/lib/morvane-alt/morvane", std::nullopt},
        {"/usr/share/morvane/morvane", std::nullopt},
        {"/morvane/morvane", std::nullopt},
        {"lib/morvane/morvane", std::nullopt},
        {"/Applications/Morvane.app/Contents/MacOS/Morvane", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(meldungs_identitaet(c.path), c.identity) << c.path.value_or("(none)");
}

TEST_F(ShellTest, ClosingMainWhileASecondaryWindowIsOpenHidesItAndTheLastSecondaryEndsTheApp) {
    ASSERT_TRUE(einrichten(*app));
    ASSERT_TRUE(*open_window(*app, "/partie/1", "partie-1", std::nullopt));

    // Main stays in the fake's list, only hidden, because a secondary window is still open.
    fake.windows.user_close("main");
    ASSERT_NE(fake.windows.find("main"), nullptr);
    EXPECT_FALSE(window("main").visible);

    fake.windows.user_close("w-partie-1");
    // The quit is posted as work, so it takes effect only when the posted work runs.
    fake.application.drain();
    EXPECT_EQ(fake.application.quit_code, 0);
}

TEST_F(ShellTest, ClosingASecondaryWindowWhileMainIsVisibleChangesNothing) {
    ASSERT_TRUE(einrichten(*app));
    ASSERT_TRUE(*open_window(*app, "/partie/1", "partie-1", std::nullopt));
    fake.windows.user_close("w-partie-1");
    fake.application.drain();
    // `quit_code` stays empty: nothing asked the app to end.
    EXPECT_FALSE(fake.application.quit_code);
    EXPECT_TRUE(window("main").visible);
}

TEST_F(ShellTest, ClosingMainWithoutSecondaryWindowsLetsItCloseAndEndsTheApp) {
    ASSERT_TRUE(einrichten(*app));
    // With no other window, main is destroyed and the quit code is set before any posted work
    // runs.
    fake.windows.user_close("main");
    EXPECT_EQ(fake.windows.find("main"), nullptr);
    EXPECT_EQ(fake.application.quit_code, 0);
}

TEST_F(ShellTest, ClosingOneOfTwoSecondaryWindowsWhileMainIsHiddenKeepsTheAppRunning) {
    ASSERT_TRUE(einrichten(*app));
    ASSERT_TRUE(*open_window(*app, "/a", "a", std::nullopt));
    ASSERT_TRUE(*open_window(*app, "/b", "b", std::nullopt));
    // With main hidden, the app ends only when the second of the two secondary windows closes.
    fake.windows.user_close("main");
    fake.windows.user_close("w-a");
    fake.application.drain();
    EXPECT_FALSE(fake.application.quit_code);
    fake.windows.user_close("w-b");
    fake.application.drain();
    EXPECT_EQ(fake.application.quit_code, 0);
}

// Start-up's detached threads and waits, recorded instead of started and
// slept: a test runs a recorded thread's body itself and sees each wait it
// asks for. A wait past `genug` throws, to end the update thread's loop.
struct Faeden {
    // Thrown from the fake wait to leave the update thread's endless loop.
    struct Genug {};
    std::vector<mv::Task> gestartet;
    std::vector<std::string> ablauf;
    // When set, every thread start is refused, so the code must handle a start that fails.
    bool verweigern = false;
    // The limit counts every entry in `ablauf`, including entries a test's own bindings push.
    size_t genug = 100;

    Anbindungen binden(Anbindungen a) {
        a.faden_starten = [this](mv::Task task) {
            if (verweigern) return false;
            gestartet.push_back(std::move(task));
            return true;
        };
        a.schlafen = [this](std::chrono::milliseconds d) {
            ablauf.push_back("warten " + std::to_string(d.count()));
            if (ablauf.size() >= genug) throw Genug{};
        };
        return a;
    }
};

// The callback's result tells start-up whether a sign-in was running and was cancelled.
Anbindungen mit_anmeldung(std::function<bool()> abbrechen) {
    Anbindungen a;
    a.sitzung_abbrechen = std::move(abbrechen);
    return a;
}

TEST_F(ShellTest, ExitWithoutARunningSignInGoesAheadAtOnce) {
    Faeden f;
    int asked = 0;
    start(f.binden(mit_anmeldung([&] { ++asked; return false; })));
    app->exit(3);
    fake.application.drain();
    // The sign-in is asked once; since none ran, the exit goes ahead with code 3 and no delay
    // thread is started.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(fake.application.quit_code, 3);
    EXPECT_TRUE(f.gestartet.empty()) << "no delayed exit";
}

TEST_F(ShellTest, ExitWhileASignInRunsIsHeldBackThenRepeatedAfterTheDelay) {
    // Runs once for an explicit exit code and once for the code-less request that closing the last
    // window makes.
    for (std::optional<int> code : {std::optional<int>(7), std::optional<int>()}) {
        Faeden f;
        bool running = true;
        // `std::exchange` answers true on the first call and false afterwards, so the repeated
        // request finds no sign-in and goes ahead.
        start(f.binden(mit_anmeldung([&] { return std::exchange(running, false); })));
        if (code) {
            app->exit(*code);
        } else {
            ASSERT_TRUE(einrichten(*app));
            fake.windows.user_close("main");  // the last window: a request without a code
        }
        fake.application.drain();
        EXPECT_FALSE(fake.application.quit_code) << "the first request is held back";
        ASSERT_EQ(f.gestartet.size(), 1u);
        // Runs the recorded delay thread's body on this thread: it waits 600 ms, then repeats the
        // exit request.
        f.gestartet[0]();
        EXPECT_EQ(f.ablauf, std::vector<std::string>{"warten 600"});
        fake.application.drain();
        // A request without a code ends with 0.
        EXPECT_EQ(fake.application.quit_code, code.value_or(0));
        // Cleared so the next round sees its own quit.
        fake.application.quit_code.reset();
    }
}

TEST_F(ShellTest, RestartIsNeverHeldBackButTheDelayedExitStillRuns) {
    Faeden f;
    int cancelled = 0;
    // The callback answers true on its first call, so a sign-in was running, yet the restart code
    // ends the app at once.
    start(f.binden(mit_anmeldung([&] { return ++cancelled == 1; })));
    app->exit(mv::restart_exit_code);
    fake.application.drain();
    EXPECT_EQ(fake.application.quit_code, mv::restart_exit_code);
    EXPECT_EQ(cancelled, 1);
    ASSERT_EQ(f.gestartet.size(), 1u);
    f.gestartet[0]();
    EXPECT_EQ(f.ablauf, std::vector<std::string>{"warten 600"});
    // The delayed repeat still runs and leaves the restart code in place.
    fake.application.drain();
    EXPECT_EQ(fake.application.quit_code, mv::restart_exit_code);
}

TEST_F(ShellTest, AnExitWhoseDelayThreadCannotStartGoesAheadAtOnce) {
    Faeden f;
    // A refused delay thread means the exit cannot be held back, so it goes ahead at once with
    // code 5 after cancelling the sign-in.
    f.verweigern = true;
    bool running = true;
    start(f.binden(mit_anmeldung([&] { return std::exchange(running, false); })));
    app->exit(5);
    fake.application.drain();
    EXPECT_FALSE(running) << "the sign-in was cancelled";
    EXPECT_EQ(fake.application.quit_code, 5);
}

TEST_F(ShellTest, TheUpdateThreadWaitsTenSecondsThenChecksEverySixHoursAfterEachCheck) {
    Faeden f;
    // With a limit of 5, the third wait makes the fifth entry and throws: 10 000 ms (10 s) at
    // first, then 21 600 000 ms (6 × 3600 × 1000, six hours) after each check.
    f.genug = 5;
    Anbindungen a;
    a.update_adresse = [] { return mv::Result<std::string>("https://app.morvanechess.de/desktop/latest.json"); };
    a.pruefen = [&f](mv::App&) { f.ablauf.push_back("pruefen"); };
    start(f.binden(a));
    ASSERT_TRUE(einrichten(*app));
    ASSERT_EQ(f.gestartet.size(), 1u);
    EXPECT_TRUE(f.ablauf.empty()) << "nothing runs before the thread does";
    EXPECT_THROW(f.gestartet[0](), Faeden::Genug);
    EXPECT_EQ(f.ablauf, (std::vector<std::string>{"warten 10000", "pruefen", "warten 21600000", "pruefen",
                                                  "warten 21600000"}));
}

TEST_F(ShellTest, NoUpdateThreadWithoutAnAddressAndNoHarmWhenItCannotStart) {
    Faeden f;
    Anbindungen a;
    // An address that fails to resolve means no update thread is started and no check is run.
    a.update_adresse = [] { return mv::Result<std::string>(mv::error("no address")); };
    a.pruefen = [](mv::App&) { ADD_FAILURE() << "no check without an address"; };
    start(f.binden(a));
    ASSERT_TRUE(einrichten(*app));
    EXPECT_TRUE(f.gestartet.empty());

    // Closed so the next setup builds a fresh main window.
    fake.windows.user_close("main");
    Faeden refused;
    refused.verweigern = true;
    a.update_adresse = [] { return mv::Result<std::string>("https://app.morvanechess.de/desktop/latest.json"); };
    start(refused.binden(a));
    ASSERT_TRUE(einrichten(*app)) << "start-up goes on without the thread";
    EXPECT_NE(fake.windows.find("main"), nullptr);
}

TEST_F(ShellTest, LaunchLinksAndLaterLinksAreHandedOnInOrderAfterMainExists) {
    std::vector<std::string> received;
    Anbindungen a;
    a.deep_link_empfangen = [&](mv::App& app_, const std::string& link) {
        EXPECT_TRUE(app_.window("main")) << "main exists before the first link";
        received.push_back(link);
    };
    start(a);
    // The path to a file is dropped. The uppercase scheme is still accepted, so three links
    // remain, passed on in their order after main exists.
    fake.application.launch_links = {"morvane://oauth/callback?code=1", "/home/user/partie.pgn", "morvane://oauth/logout",
                         "MORVANE://oauth/callback?code=2"};
    ASSERT_TRUE(einrichten(*app));
    EXPECT_EQ(received, (std::vector<std::string>{"morvane://oauth/callback?code=1", "morvane://oauth/logout",
                                                  "morvane://oauth/callback?code=2"}));
    received.clear();
    // Later links pass the same filter: the https address is dropped and the order b, a is kept.
    fake.application.open_urls({"morvane://b", "https://example.com/", "morvane://a"});
    EXPECT_EQ(received, (std::vector<std::string>{"morvane://b", "morvane://a"}));
}

// With a listener for hand-overs, the launch links are one hand-over too,
// so that however many a launch brings, they go on as a hand-over does:
// in slices, and the page nudged once.
TEST_F(ShellTest, LaunchLinksAreOneHandOverWhenTheShellTakesHandOvers) {
    std::vector<mv::Json> payloads;
    std::vector<std::string> one_by_one;
    Anbindungen a;
    a.deep_link_empfangen = [&](mv::App&, const std::string& link) { one_by_one.push_back(link); };
    a.deep_link_ereignis = [&](mv::App& app_, const mv::SharedJson& links) {
        EXPECT_TRUE(app_.window("main")) << "main exists before the first link";
        payloads.push_back(*links);
    };
    start(a);
    // A link that is no URL is left out alone, as it is when each goes on
    // by itself.
    fake.application.launch_links = {"morvane://oauth/callback?code=1", "morvane://a b/", "morvane://oauth/logout",
                                     "MORVANE://oauth/callback?code=2"};
    ASSERT_TRUE(einrichten(*app));
    // With a hand-over listener set, no link goes the one-by-one way.
    EXPECT_TRUE(one_by_one.empty());
    // The link with a space is dropped; the other three arrive as one JSON array in launch order.
    EXPECT_EQ(payloads, std::vector<mv::Json>{mv::Json::array(
                            {"morvane://oauth/callback?code=1", "morvane://oauth/logout", "morvane://oauth/callback?code=2"})});
}

TEST_F(ShellTest, WebClientWindowsTurnDragAndDropHandlingAndBackgroundThrottlingOff) {
    ASSERT_TRUE(einrichten(*app));
    ASSERT_TRUE(*open_window(*app, "/partie/1", "partie-1", std::nullopt));
    // Secondary windows get the "w-" prefix on the label given to `open_window`.
    for (const char* label : {"main", "w-partie-1"}) {
        EXPECT_FALSE(window(label).spec.native_drag_drop) << label;
        EXPECT_FALSE(window(label).spec.background_throttling) << label;
    }
}

TEST_F(ShellTest, ReopenBringsMainBackOrRecreatesIt) {
    ASSERT_TRUE(einrichten(*app));
    ASSERT_TRUE(*open_window(*app, "/a", "a", std::nullopt));
    // Main is only hidden, because a secondary window is open, so reopening shows it again and
    // focuses it.
    fake.windows.user_close("main");
    ASSERT_FALSE(window("main").visible);
    fake.application.reopen();
    EXPECT_TRUE(window("main").visible);
    EXPECT_TRUE(window("main").focused);
}

TEST_F(ShellTest, ReopenAfterMainWasDestroyedBuildsItAgain) {
    ASSERT_TRUE(einrichten(*app));
    // The sign-in window stands in for any other window that keeps the app alive.
    mv::WindowBuilder other;
    other.label = "anmeldung";
    other.external_url = "https://app.morvanechess.de/oauth/authorize";
    ASSERT_TRUE(app->build_window(std::move(other)));
    fake.windows.user_close("main");
    // The sign-in window keeps the app running, but main itself is destroyed.
    ASSERT_EQ(fake.windows.find("main"), nullptr);
    fake.application.reopen();
    ASSERT_NE(fake.windows.find("main"), nullptr);
    // Reopening builds main again on the start page.
    EXPECT_EQ(window("main").url, "morvane-asset://localhost/index.html");
}

TEST_F(ShellTest, WindowStateIsWrittenOnExitAndRestoredForTheSameLabel) {
    ASSERT_TRUE(einrichten(*app));
    // Only main's geometry is set; the state file is keyed by window label.
    window("main").geometry = mv::WindowGeometry{900, 700, 40, 50, false, true, true, false};
    mv::WindowBuilder pay;
    pay.label = "zahlung";
    pay.path = "index.html";
    ASSERT_TRUE(app->build_window(std::move(pay)));
    app->exit(0);
    fake.application.drain();
    ASSERT_EQ(fake.application.quit_code, 0);

    std::ifstream in(fake.desktop.data_directory / ".window-state.json");
    ASSERT_TRUE(in);
    auto state = mv::Json::parse(in);
    EXPECT_TRUE(state.contains("main"));
    // The payment window built from a path has no saved entry.
    EXPECT_FALSE(state.contains("zahlung"));
    EXPECT_EQ(state["main"]["width"], 900);

    // A new run restores main's state.
    fake.application.quit_code.reset();
    // Closing through the fake clears its windows, so the new run builds main again.
    fake.windows.user_close("main");
    fake.windows.user_close("zahlung");
    // `static` builds the context once per process, on the first run of this test, and reuses it.
    static const auto context = build_context_on_thread();
    app = std::make_unique<mv::App>(fake.ports(), framework_config(**context));
    konfigurieren(*app, {});
    // run() loads the file, then setup builds main; end the loop right after.
    app->post([this] { app->terminate(); });
    app->run();
    ASSERT_NE(fake.windows.find("main"), nullptr);
    ASSERT_TRUE(window("main").spec.restore);
    // The restore spec carries the saved width and x position back into the new main window.
    EXPECT_EQ(window("main").spec.restore->width, 900);
    EXPECT_EQ(window("main").spec.restore->x, 40);
}

}  // namespace
}  // namespace morvane::test

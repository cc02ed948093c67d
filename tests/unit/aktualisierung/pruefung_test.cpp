// The update flow on the fake backend: the six outcomes, the dialogs and
// their texts, the declined version, the retries, the page's notice, the
// restart, and one check at a time.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <thread>

#include "aktualisierung/pruefung.hpp"
#include "mv/fake_platform.hpp"
#include <map>

#include "sprache/sprache.hpp"

namespace morvane {
namespace {

using std::chrono::milliseconds;

// An updater whose answers the test scripts; it can also hold a check open
// until the test lets it go.
class Scripted final : public Aktualisierer {
public:
    std::deque<mv::Result<std::optional<Angebot>>> checks;
    std::deque<mv::Result<void>> installs;
    std::atomic<int> searched{0}, installed{0};
    std::promise<void> release;
    std::shared_future<void> gate;

    mv::Result<std::optional<Angebot>> suchen(const std::string&) override {
        ++searched;
        if (gate.valid()) gate.wait();
        std::lock_guard lock(m);
        if (checks.empty()) return mv::error("no scripted answer");
        auto r = checks.front();
        if (checks.size() > 1) checks.pop_front();
        return r;
    }
    mv::Result<void> installieren(const Angebot&) override {
        ++installed;
        std::lock_guard lock(m);
        if (installs.empty()) return mv::error("no scripted answer");
        auto r = installs.front();
        if (installs.size() > 1) installs.pop_front();
        return r;
    }
    std::mutex m;
};

Angebot offer(const std::string& version, std::optional<std::string> notes = std::nullopt) {
    Angebot a;
    a.version = version;
    a.notizen = std::move(notes);
    return a;
}

mv::Result<std::optional<Angebot>> found(const std::string& version, std::optional<std::string> notes = std::nullopt) {
    return std::optional<Angebot>(offer(version, std::move(notes)));
}
mv::Result<std::optional<Angebot>> nothing() { return std::optional<Angebot>{}; }
mv::Result<std::optional<Angebot>> failed() { return mv::error("offline"); }

// The English texts of the update dialogs, as the shell's text table has
// them; the flow asks for each text when it builds a dialog.
std::string english(UpdateText key, const Platzhalterwerte& werte) {
    static const std::map<UpdateText, std::string> table = {
        {UpdateText::Ok, "OK"},
        {UpdateText::KeinUpdateTitel, "No update"},
        {UpdateText::KeinUpdateText, "You are using the latest version of {titel} ({jetzt})."},
        {UpdateText::FehlerTitel, "No connection"},
        {UpdateText::FehlerText, "Checking for a new version did not work. Please check your internet connection."},
        {UpdateText::Erneut, "Try again"},
        {UpdateText::Abbrechen, "Cancel"},
        {UpdateText::AngebotTitel, "New version"},
        {UpdateText::AngebotText,
         "{titel} {neu} is available, you are using {jetzt}. Update now? {titel} will restart afterwards."},
        {UpdateText::Jetzt, "Update now"},
        {UpdateText::Spaeter, "Later"},
        {UpdateText::InstallFehlerTitel, "Update failed"},
        {UpdateText::InstallFehlerText,
         "{titel} {neu} could not be installed. Please check your internet connection and try again."},
    };
    std::string text = table.at(key);
    for (const auto& [name, value] : werte) {
        const std::string mark = "{" + std::string(name) + "}";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

class Flow : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<mv::App>(fake.ports(), mv::FrameworkConfig{});
        updater = std::make_shared<Scripted>();
        zustand = std::make_shared<Aktualisierung>();
        zustand->aktualisierer = updater;
        zustand->text = english;
        zustand->sprachcode = [this] { return language; };
        zustand->adresse = [this]() -> std::optional<std::string> {
            if (!address_ok) return std::nullopt;
            return "https://app.test/desktop/latest.json";
        };
        zustand->sitzung_abbrechen = [this] {
            ++sign_in_cancels;
            return sign_in_running;
        };
        zustand->neustart_pause = milliseconds(50);
        aktualisierung_einrichten(*app, zustand);
        // By default every dialog is answered with its first listed choice.
        // "gone": the dialog is destroyed without any answer.
        fake.dialogs.message_destroyed = [this](const mv::MessageDialog&) {
            std::lock_guard lock(answers_mutex);
            if (answers.empty() || answers.front() != "gone") return false;
            answers.pop_front();
            return true;
        };
        fake.dialogs.message_answer = [this](const mv::MessageDialog& d) -> std::optional<std::string> {
            std::lock_guard lock(answers_mutex);
            if (answers.empty()) return d.ok_label;
            auto a = answers.front();
            answers.pop_front();
            if (a == "ok") return d.ok_label;
            if (a == "cancel") return d.cancel_label;
            return std::nullopt;
        };
    }

    // Serves the main thread until `done`, for at most the bound. A check
    // still running after it hangs: its thread uses this test's state, so
    // it can neither be joined nor left behind, and the test process ends
    // with a failure instead of waiting for it.
    void await(const std::function<bool()>& done) {
        if (fake.application.drain_until(done, 10000)) return;
        std::fprintf(stderr, "%s: a check did not end within 10 s\n",
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::fflush(stderr);
        std::_Exit(1);
    }
    void join(std::thread& t, const std::atomic<bool>& done) {
        await([&] { return done.load(); });
        t.join();
    }

    // Runs one check on a thread of its own, as every start does, while the
    // test thread serves the main thread's dialogs.
    std::optional<PruefErgebnis> run(bool interactive, bool with_reply = true) {
        std::optional<PruefErgebnis> reply;
        std::atomic<bool> done{false};
        std::thread t([&] {
            if (with_reply)
                pruefen(*app, interactive, Antwortkanal([&](PruefErgebnis e) { reply = e; }));
            else
                pruefen(*app, interactive, std::nullopt);
            done = true;
        });
        join(t, done);
        fake.application.drain();
        return reply;
    }

    void answer(std::initializer_list<const char*> list) {
        std::lock_guard lock(answers_mutex);
        for (auto a : list) answers.emplace_back(a);
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& d : fake.dialogs.messages) out.push_back(d.title);
        return out;
    }

    mv::fake::FakePlatform fake;
    std::unique_ptr<mv::App> app;
    std::shared_ptr<Scripted> updater;
    std::shared_ptr<Aktualisierung> zustand;
    bool address_ok = true;
    std::string language = "en";
    bool sign_in_running = false;
    std::atomic<int> sign_in_cancels{0};
    std::mutex answers_mutex;
    std::deque<std::string> answers;
};

TEST_F(Flow, NoUpdate) {
    updater->checks = {nothing()};
    EXPECT_EQ(run(true), PruefErgebnis::Keins);
    ASSERT_EQ(fake.dialogs.messages.size(), 1u);
    const auto& d = fake.dialogs.messages[0];
    EXPECT_EQ(d.kind, mv::MessageKind::Info);
    EXPECT_EQ(d.title, "No update");
    EXPECT_EQ(d.message, "You are using the latest version of Morvane (0.8.4).");
    EXPECT_EQ(d.ok_label, "OK");
    EXPECT_FALSE(d.cancel_label);
    EXPECT_FALSE(zustand->pruefung_laeuft);

    // Not interactive: nothing shown.
    EXPECT_EQ(run(false), PruefErgebnis::Keins);
    EXPECT_EQ(fake.dialogs.messages.size(), 1u);
}

TEST_F(Flow, UnusableAddress) {
    address_ok = false;
    EXPECT_EQ(run(true), PruefErgebnis::NichtVerfuegbar);
    EXPECT_EQ(run(false), PruefErgebnis::NichtVerfuegbar);
    EXPECT_TRUE(fake.dialogs.messages.empty());
    EXPECT_EQ(updater->searched, 0);
    EXPECT_FALSE(zustand->pruefung_laeuft);
}

TEST_F(Flow, FailureRetriedThenNoUpdateAnswersOnce) {
    updater->checks = {failed(), nothing()};
    answer({"ok", "ok"});
    int replies = 0;
    std::optional<PruefErgebnis> last;
    std::atomic<bool> done{false};
    std::thread t([&] {
        pruefen(*app, true, Antwortkanal([&](PruefErgebnis e) {
                    ++replies;
                    last = e;
                }));
        done = true;
    });
    join(t, done);
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(last, PruefErgebnis::Keins);
    EXPECT_EQ(updater->searched, 2);
    EXPECT_EQ(titles(), (std::vector<std::string>{"No connection", "No update"}));
    const auto& failure = fake.dialogs.messages[0];
    EXPECT_EQ(failure.kind, mv::MessageKind::Warning);
    EXPECT_EQ(failure.ok_label, "Try again");
    EXPECT_EQ(failure.cancel_label, "Cancel");
}

TEST_F(Flow, FailureGivenUpOrUnseen) {
    updater->checks = {failed()};
    answer({"cancel"});
    EXPECT_EQ(run(true), PruefErgebnis::Fehler);
    EXPECT_EQ(titles(), (std::vector<std::string>{"No connection"}));
    // Closing the dialog without a button gives up too.
    answer({"close"});
    EXPECT_EQ(run(true), PruefErgebnis::Fehler);
    // A dialog the desktop destroyed without an answer counts as giving up.
    answer({"gone"});
    EXPECT_EQ(run(true), PruefErgebnis::Fehler);
    EXPECT_FALSE(zustand->pruefung_laeuft) << "the next check may start";
    // Not interactive: silent.
    EXPECT_EQ(run(false), PruefErgebnis::Fehler);
    EXPECT_EQ(fake.dialogs.messages.size(), 3u);
    EXPECT_FALSE(zustand->pruefung_laeuft);
}

TEST_F(Flow, DeclinedVersionIsHeldBackFromPeriodicChecksOnly) {
    updater->checks = {found("1.5.0")};
    answer({"cancel"});
    EXPECT_EQ(run(false), PruefErgebnis::Spaeter);
    EXPECT_EQ(zustand->zuletzt_angeboten, "1.5.0") << "the version itself, not its display form";
    const auto& d = fake.dialogs.messages.back();
    EXPECT_EQ(d.title, "New version");
    EXPECT_EQ(d.message, "Morvane 1.5 is available, you are using 0.8.4. Update now? Morvane will restart afterwards.");
    EXPECT_EQ(d.ok_label, "Update now");
    EXPECT_EQ(d.cancel_label, "Later");

    // The next periodic check shows nothing.
    EXPECT_EQ(run(false), PruefErgebnis::Spaeter);
    EXPECT_EQ(fake.dialogs.messages.size(), 1u);
    // A check from the menu offers it again.
    answer({"cancel"});
    EXPECT_EQ(run(true), PruefErgebnis::Spaeter);
    EXPECT_EQ(fake.dialogs.messages.size(), 2u);
    // A newer version is offered by the periodic check.
    updater->checks = {found("1.5.1")};
    answer({"cancel"});
    EXPECT_EQ(run(false), PruefErgebnis::Spaeter);
    EXPECT_EQ(fake.dialogs.messages.size(), 3u);
    EXPECT_NE(fake.dialogs.messages.back().message.find("Morvane 1.5.1 is available"), std::string::npos);
    EXPECT_EQ(zustand->zuletzt_angeboten, "1.5.1");
    // An offer destroyed without an answer is declined like "later".
    updater->checks = {found("1.6.0")};
    answer({"gone"});
    EXPECT_EQ(run(true), PruefErgebnis::Spaeter);
    EXPECT_EQ(zustand->zuletzt_angeboten, "1.6.0");
    EXPECT_FALSE(zustand->pruefung_laeuft);
    EXPECT_EQ(updater->installed, 0);
}

TEST_F(Flow, ReleaseNotesInTheLanguageInForce) {
    struct Case {
        const char* sprache;
        std::optional<std::string> notes;
        std::string tail;
    };
    const Case cases[] = {
        {"it", "de: Verbesserungen\nen: Improvements", "\n\nImprovements"},
        {"de", "de: Verbesserungen\nen: Improvements", "\n\nVerbesserungen"},
        {"fr", "Verbesserungen", "\n\nVerbesserungen"},
        {"de", "de:", "\n\n"},
        {"en", "de:", "\n\nde:"},
        {"en", " \n ", ""},
    };
    for (const Case& c : cases) {
        language = c.sprache;
        updater->checks = {found("1.5.3", c.notes)};
        answer({"cancel"});
        EXPECT_EQ(run(true), PruefErgebnis::Spaeter);
        std::string head = "Morvane 1.5.3 is available, you are using 0.8.4. Update now? Morvane will restart afterwards.";
        EXPECT_EQ(fake.dialogs.messages.back().message, head + c.tail) << c.notes.value_or("");
        EXPECT_EQ(fake.dialogs.messages.back().title, "New version");
    }
}

TEST_F(Flow, InstallFailedThenGivenUpTellsThePage) {
    ASSERT_TRUE(app->build_window(mv::WindowBuilder{.label = "main", .path = "index.html", .title = "Morvane"}));
    updater->checks = {found("1.5.0-beta")};
    updater->installs = {mv::error("network")};
    answer({"ok", "ok", "cancel"});
    EXPECT_EQ(run(true), PruefErgebnis::Installation);
    EXPECT_EQ(updater->installed, 2) << "try again installs the same offer again";
    EXPECT_EQ(updater->searched, 1) << "without reading the manifest again";
    EXPECT_EQ(titles(), (std::vector<std::string>{"New version", "Update failed", "Update failed"}));
    const auto& d = fake.dialogs.messages.back();
    EXPECT_EQ(d.kind, mv::MessageKind::Warning);
    EXPECT_EQ(d.message, "Morvane 1.5.0-beta could not be installed. Please check your internet connection and try again.");
    EXPECT_EQ(d.ok_label, "Try again");
    EXPECT_EQ(d.cancel_label, "Later");
    const auto& scripts = fake.windows.find("main")->evaluated;
    EXPECT_EQ(std::count(scripts.begin(), scripts.end(), "window.__mvUpdateAborted && window.__mvUpdateAborted()"), 1);
    EXPECT_FALSE(fake.application.quit_code);
    EXPECT_FALSE(zustand->pruefung_laeuft);

    // Without a main window the page is simply not told.
    ASSERT_TRUE(app->window("main")->close());
    fake.application.drain();
    answer({"ok", "cancel"});
    EXPECT_EQ(run(true), PruefErgebnis::Installation);
    EXPECT_FALSE(zustand->pruefung_laeuft);
}

TEST_F(Flow, SuccessfulInstallRestartsAfterCancellingTheSignIn) {
    updater->checks = {found("0.9.0")};
    updater->installs = {mv::Result<void>{}};
    sign_in_running = true;
    answer({"ok"});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(false), PruefErgebnis::Installation);
    EXPECT_GE(std::chrono::steady_clock::now() - start, zustand->neustart_pause) << "the pause after a cancelled sign-in";
    EXPECT_EQ(sign_in_cancels, 1);
    EXPECT_EQ(fake.application.quit_code, mv::restart_exit_code);
    EXPECT_TRUE(zustand->pruefung_laeuft) << "no check may start against the replaced folder";
    EXPECT_EQ(run(true), PruefErgebnis::Beschaeftigt);
}

TEST_F(Flow, RestartGoesAheadWhenTheMainThreadDoesNotAnswer) {
    zustand->neustart_warten = milliseconds(100);
    std::atomic<bool> done{false};
    std::thread t([&] {
        neu_starten(*app);
        done = true;
    });
    // Nobody serves the main thread meanwhile; the wait is bounded all the same.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    if (!done) {
        std::fprintf(stderr, "the restart waited for the main thread without a limit\n");
        std::_Exit(1);
    }
    t.join();
    fake.application.drain();
    EXPECT_EQ(fake.application.quit_code, mv::restart_exit_code);
}

TEST_F(Flow, OneCheckAtATime) {
    updater->checks = {found("1.5.0")};
    updater->gate = updater->release.get_future().share();
    std::optional<PruefErgebnis> first;
    std::atomic<bool> done{false};
    answer({"cancel"});
    std::thread periodic([&] {
        pruefen(*app, false, Antwortkanal([&](PruefErgebnis e) { first = e; }));
        done = true;
    });
    await([&] { return zustand->pruefung_laeuft.load(); });
    // The command answers "busy" at once and the menu shows nothing.
    EXPECT_EQ(run(true), PruefErgebnis::Beschaeftigt);
    EXPECT_EQ(run(true, false), std::nullopt);
    EXPECT_TRUE(fake.dialogs.messages.empty());
    updater->release.set_value();
    join(periodic, done);
    EXPECT_EQ(first, PruefErgebnis::Spaeter);
    EXPECT_EQ(updater->searched, 1);
}

TEST_F(Flow, CommandAnswersTheOutcomeWord) {
    updater->checks = {nothing()};
    std::optional<mv::Json> answered;
    std::atomic<bool> done{false};
    check_for_updates(*app, mv::Responder([&](mv::Outcome o, mv::Json v) {
        EXPECT_EQ(o, mv::Outcome::Resolved);
        answered = v;
        done = true;
    }));
    await([&] { return done.load(); });
    // The check's thread lets the flag go right after its reply; wait for
    // that, so the thread is done with the application before it goes.
    await([&] { return !zustand->pruefung_laeuft.load(); });
    EXPECT_EQ(answered, mv::Json("none"));
    // The answer came only after the no-update message was closed.
    EXPECT_EQ(fake.dialogs.messages.size(), 1u);

    const std::pair<PruefErgebnis, const char*> words[] = {
        {PruefErgebnis::Keins, "none"},         {PruefErgebnis::Spaeter, "later"},
        {PruefErgebnis::Installation, "installing"}, {PruefErgebnis::Fehler, "error"},
        {PruefErgebnis::Beschaeftigt, "busy"},  {PruefErgebnis::NichtVerfuegbar, "unavailable"}};
    for (auto [e, w] : words) EXPECT_EQ(ergebnis_wort(e), w);

    // A channel dropped without a reply answers "error".
    std::optional<PruefErgebnis> dropped;
    { Antwortkanal k([&](PruefErgebnis e) { dropped = e; }); }
    EXPECT_EQ(dropped, PruefErgebnis::Fehler);
}

// The flow names its texts by their keys in the shell's text table; the
// English texts these tests expect are that table's.
TEST(UpdateTexts, KeysAreTheTextTablesKeys) {
    for (int k = 23; k <= 35; ++k) {
        const auto key = static_cast<UpdateText>(k);
        EXPECT_EQ(english(key, {}), text_in(Sprache::En, static_cast<TextSchluessel>(k))) << k;
    }
}

TEST(UpdateAddress, FormedFromTheBaseUrl) {
    EXPECT_EQ(update_adresse_fuer("https://app.morvanechess.de"), "https://app.morvanechess.de/desktop/latest.json");
    EXPECT_EQ(update_adresse_fuer("not a url"), std::nullopt);
    EXPECT_TRUE(update_adresse());
    EXPECT_EQ(anwendungsordner("/home/u/.local/lib/morvane/morvane"), "/home/u/.local/lib/morvane");
    EXPECT_EQ(anwendungsordner("/work/build/src/morvane"), std::nullopt);
    EXPECT_EQ(anwendungsordner(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace morvane

#include <atomic>
#include <vector>
#include <mutex>
#include <fstream>
#include <thread>

#include "einstellungen/einstellungen.hpp"
#include "menue/menue.hpp"
#include "shell_fixture.hpp"
#include "sprache/sprache.hpp"

namespace morvane::test {
namespace {

using T = TextSchluessel;

class Menue : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        sprachwahl().store(sprache_unbestimmt);
    }
    void TearDown() override {
        sprachwahl().store(sprache_unbestimmt);
        ShellTest::TearDown();
    }

    // Runs set_language on a worker, as the dispatcher does, while this
    // (the main) thread carries out what it posts.
    std::string sprache_setzen(const std::string& lang) {
        std::atomic<bool> fertig = false;
        std::string antwort;
        std::thread worker([&] {
            antwort = set_language(*app, lang);
            fertig = true;
        });
        EXPECT_TRUE(fake.application.drain_until([&] { return fertig.load(); }));
        worker.join();
        return antwort;
    }

    // The shown texts of the 20 recorded elements, in record order.
    std::vector<std::string> beschriftungen() {
        std::vector<std::string> out;
        for (const auto& e : app->state<MenueTexte>().eintraege) {
            auto* node = fake.menu.find(e.handle);
            out.push_back(node ? node->text : "<missing>");
        }
        return out;
    }

    std::vector<std::string> erwartet(Sprache s) {
        std::vector<std::string> out;
        for (const auto& e : app->state<MenueTexte>().eintraege)
            out.emplace_back(text_in(s, static_cast<T>(e.text_key)));
        return out;
    }

    std::string datei() {
        std::ifstream in(fake.desktop.config_directory / "einstellungen.json", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(Menue, BuiltInGermanWithTwentyRecordedElementsInOrder) {
    fake.desktop.languages = {{"de_DE.UTF-8"}};
    ASSERT_TRUE(app->build());
    ASSERT_TRUE(fake.menu.installed);
    const auto& bar = *fake.menu.installed;

    using K = mv::MenuKind;
    const std::vector<std::pair<int, K>> order = {
        {0, K::Standard},  {1, K::Item},      {2, K::Standard},  {3, K::Standard},  {4, K::Standard},
        {5, K::Standard},  {6, K::Standard},  {8, K::Standard},  {9, K::Standard},  {10, K::Standard},
        {11, K::Standard}, {12, K::Standard}, {13, K::Standard}, {7, K::Submenu},   {15, K::Standard},
        {14, K::Submenu},  {17, K::Standard}, {18, K::Standard}, {19, K::Standard}, {16, K::Submenu},
    };
    const auto& eintraege = app->state<MenueTexte>().eintraege;
    ASSERT_EQ(eintraege.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(eintraege[i].text_key, order[i].first) << i;
        EXPECT_EQ(eintraege[i].art, order[i].second) << i;
    }
    EXPECT_EQ(beschriftungen(), erwartet(Sprache::De));

    // The bar: application, Edit, View, Window; separators where the
    // standard menu has them; the application submenu's title is fixed.
    ASSERT_EQ(bar.submenus.size(), 4u);
    EXPECT_EQ(bar.submenus[0].text, "Morvane");
    EXPECT_EQ(bar.submenus[1].text, "Bearbeiten");
    EXPECT_EQ(bar.submenus[2].text, "Darstellung");
    EXPECT_EQ(bar.submenus[3].text, "Fenster");
    using N = mv::MenuNode::Type;
    auto types = [](const mv::MenuNode& m) {
        std::vector<N> out;
        for (const auto& c : m.children) out.push_back(c.type);
        return out;
    };
    EXPECT_EQ(types(bar.submenus[0]), (std::vector<N>{N::Standard, N::Item, N::Separator, N::Standard, N::Separator,
                                                      N::Standard, N::Standard, N::Standard, N::Separator, N::Standard}));
    EXPECT_EQ(types(bar.submenus[1]), (std::vector<N>{N::Standard, N::Standard, N::Separator, N::Standard, N::Standard,
                                                      N::Standard, N::Standard}));
    EXPECT_EQ(types(bar.submenus[3]), (std::vector<N>{N::Standard, N::Standard, N::Separator, N::Standard}));
    EXPECT_EQ(bar.submenus[0].children[1].id, "update");
    EXPECT_EQ(bar.submenus[0].children[1].text, "Nach neuer Version suchen \u2026");
    EXPECT_EQ(bar.submenus[0].children[9].standard, mv::StandardItem::Quit);

    EXPECT_EQ(bar.about.name, "Morvane");
    EXPECT_EQ(bar.about.application_version, "Web-App 0e4f865");
    EXPECT_EQ(bar.about.version, "0.8.4");
}

TEST_F(Menue, SetLanguageRelabelsEveryRecordedElementAndTheSignInTitle) {
    fake.desktop.languages = {{"de"}};
    ASSERT_TRUE(app->build());
    mv::WindowBuilder anmeldung;
    anmeldung.label = "anmeldung";
    anmeldung.title = std::string(text_holen(*app, T::AnmeldungTitel));
    anmeldung.external_url = "https://app.morvanechess.de/oauth/authorize";
    ASSERT_TRUE(app->build_window(std::move(anmeldung)));

    EXPECT_EQ(sprache_setzen("ru"), "ru");
    EXPECT_EQ(beschriftungen(), erwartet(Sprache::Ru));
    EXPECT_EQ(fake.menu.text_changes, 20);
    EXPECT_EQ(fake.menu.installed->submenus[0].text, "Morvane");
    EXPECT_EQ(fake.menu.installed->submenus[1].text, "Правка");
    EXPECT_EQ(window("anmeldung").title, "Вход – Morvane");
    EXPECT_EQ(datei(), "{\n  \"language\": \"ru\"\n}");
    EXPECT_EQ(text_holen(*app, T::UpdateSpaeter), "Позже");

    // The language in force again: stored already, nothing is relabelled.
    EXPECT_EQ(sprache_setzen(" RU-ru "), "ru");
    EXPECT_EQ(fake.menu.text_changes, 20);
}

TEST_F(Menue, SetLanguageEdgeCases) {
    fake.desktop.languages = {{"en_US.UTF-8"}};
    ASSERT_TRUE(app->build());

    // Not recognised: the code in force, nothing stored or relabelled.
    EXPECT_EQ(sprache_setzen("xx"), "en");
    EXPECT_EQ(sprache_setzen(""), "en");
    EXPECT_FALSE(std::filesystem::exists(fake.desktop.config_directory / "einstellungen.json"));

    // The language in force, not yet stored: stored, nothing relabelled.
    EXPECT_EQ(sprache_setzen("en"), "en");
    EXPECT_EQ(datei(), "{\n  \"language\": \"en\"\n}");
    EXPECT_EQ(fake.menu.text_changes, 0);

    // A tag stores its code; a failed write is ignored.
    EXPECT_EQ(sprache_setzen(" de-AT "), "de");
    EXPECT_EQ(datei(), "{\n  \"language\": \"de\"\n}");
    EXPECT_EQ(fake.menu.text_changes, 20);
    fake.desktop.config_directory.clear();
    EXPECT_EQ(sprache_setzen("fr"), "fr");
    EXPECT_EQ(aktuelle_sprache(*app), Sprache::Fr);
}

TEST_F(Menue, StoredFrRewrittenAsFrWithoutRelabelling) {
    ASSERT_TRUE(setzen(*app, "language", "FR"));
    fake.desktop.languages = {{"de"}};
    ASSERT_TRUE(app->build());
    EXPECT_EQ(beschriftungen(), erwartet(Sprache::Fr));
    EXPECT_EQ(sprache_setzen("fr"), "fr");
    EXPECT_EQ(datei(), "{\n  \"language\": \"fr\"\n}");
    EXPECT_EQ(fake.menu.text_changes, 0);
}

TEST_F(Menue, WithoutAMenuSetLanguageStillSwitches) {
    fake.desktop.languages = {{"it"}};
    EXPECT_EQ(sprache_setzen("es"), "es");
    EXPECT_EQ(text_holen(*app, T::MenueBearbeiten), "Edición");
}

TEST_F(Menue, UpdateItemStartsTheCheckOnAThreadOfItsOwn) {
    std::atomic<int> checks = 0;
    std::atomic<int> finished = 0;
    std::atomic<bool> release = false;
    std::mutex checkers_mutex;
    std::vector<std::thread::id> checkers;
    Anbindungen a;
    a.pruefen_interaktiv = [&](mv::App&) {
        {
            std::lock_guard lock(checkers_mutex);
            checkers.push_back(std::this_thread::get_id());
        }
        ++checks;
        while (!release) std::this_thread::yield();
        ++finished;
    };
    start(std::move(a));
    ASSERT_TRUE(app->build());
    fake.menu.choose("update");
    fake.menu.choose("update");        // the listener never waits for a check
    fake.menu.choose("about");
    fake.menu.choose("Update");
    for (int i = 0; i < 500 && checks < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(checks, 2);
    release = true;
    // The checks touch this test's locals: they must be over before it ends.
    for (int i = 0; i < 500 && finished < checks; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(finished, checks);
    std::lock_guard lock(checkers_mutex);
    for (const auto& id : checkers) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(Menue, QuitEndsAtOnceWithoutAnExitRequest) {
    bool exit_requested = false;
    app->on_run_event([&](mv::App&, const mv::RunEvent& e) {
        if (e.kind == mv::RunEventKind::ExitRequested) exit_requested = true;
    });
    ASSERT_TRUE(app->build());
    fake.menu.choose_quit();
    fake.application.drain();
    EXPECT_EQ(fake.application.quit_code, 0);
    EXPECT_FALSE(exit_requested);
}

TEST_F(Menue, AMenuThatCannotBeInstalledFailsTheBuild) {
    fake.menu.fails = true;
    auto built = app->build();
    ASSERT_FALSE(built);
    EXPECT_FALSE(built.error().empty());
}

TEST_F(Menue, ShellSettingsAutostart) {
    using S = mv::LoginItemStatus;
    EXPECT_EQ(unterstuetzte_einstellungen(), std::vector<std::string>{"autostart"});
    EXPECT_EQ(get_shell_setting(*app, "autostart").value_or(nullptr), mv::Json(false));
    EXPECT_EQ(get_shell_setting(*app, "theme").error(), "unbekannte Einstellung: theme");
    EXPECT_EQ(set_shell_setting(*app, "Autostart", true).error(), "unbekannte Einstellung: Autostart");
    EXPECT_EQ(set_shell_setting(*app, "autostart", "true").error(), "ungültiger Wert für autostart: \"true\"");
    EXPECT_EQ(set_shell_setting(*app, "autostart", 1).error(), "ungültiger Wert für autostart: 1");
    EXPECT_EQ(set_shell_setting(*app, "autostart", nullptr).error(), "ungültiger Wert für autostart: null");

    struct Case {
        S vorher;
        bool an;
        std::optional<S> danach;      // the status the call leaves (none: the fake's default)
        bool fails;
        int registers, unregisters;
        const char* antwort;
    } cases[] = {
        {S::NotRegistered, true, std::nullopt, false, 1, 0, R"({"ok":true})"},
        {S::Enabled, true, std::nullopt, false, 0, 0, R"({"ok":true})"},
        {S::NotRegistered, true, S::RequiresApproval, false, 1, 0, R"({"ok":false,"reason":"approval"})"},
        {S::NotRegistered, true, S::NotRegistered, true, 1, 0, R"({"ok":false,"reason":"error"})"},
        {S::NotFound, true, S::NotFound, false, 1, 0, R"({"ok":false,"reason":"error"})"},
        {S::Enabled, false, std::nullopt, false, 0, 1, R"({"ok":true})"},
        {S::NotRegistered, false, std::nullopt, false, 0, 0, R"({"ok":true})"},
        {S::NotFound, false, std::nullopt, false, 0, 1, R"({"ok":true})"},
        {S::RequiresApproval, false, std::nullopt, false, 0, 1, R"({"ok":true})"},
        {S::Enabled, false, S::Enabled, true, 0, 1, R"({"ok":false,"reason":"error"})"},
    };
    for (const auto& c : cases) {
        auto& login = fake.launch_at_login;
        login.current = c.vorher;
        login.after_register = c.danach;
        login.after_unregister = c.danach;
        login.calls_fail = c.fails;
        login.registers = 0;
        login.unregisters = 0;
        auto r = set_shell_setting(*app, "autostart", c.an);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->dump(), c.antwort) << static_cast<int>(c.vorher) << c.an;
        EXPECT_EQ(login.registers, c.registers) << static_cast<int>(c.vorher) << c.an;
        EXPECT_EQ(login.unregisters, c.unregisters) << static_cast<int>(c.vorher) << c.an;
    }
    fake.launch_at_login.current = S::RequiresApproval;
    EXPECT_EQ(get_shell_setting(*app, "autostart").value_or(nullptr), mv::Json(false));
    fake.launch_at_login.current = S::NotFound;
    EXPECT_EQ(get_shell_setting(*app, "autostart").error(), "error") << "a registration that starts nothing";

    EXPECT_EQ(close_request_answer("quit"), "unavailable");
    EXPECT_EQ(close_request_answer("tray"), "unavailable");
    EXPECT_EQ(close_request_answer("cancel"), "unavailable");
    EXPECT_EQ(close_request_answer("Quit"), "ungültige Antwort: Quit");
    EXPECT_EQ(close_request_answer(""), "ungültige Antwort: ");
}

}  // namespace
}  // namespace morvane::test

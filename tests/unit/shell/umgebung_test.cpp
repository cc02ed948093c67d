/*
 * Covers the environment record that the shell places in each page, and the checks behind opening
 * windows. umgebung_fuer builds the record from an optional window key, an optional browser name
 * and a settings list. umgebung_json serialises it, and init_skript wraps it in a frozen global
 * followed by the bridge script. The remaining tests cover text cleaning (titles, paths, browser
 * names), open_window's key and path checks, and a browser-name cell that computes its value once.
 * Tests on ShellTest run against its app and fake desktop and windows.
 */
#include "fenster/fenster.hpp"
#include "fenster/pruefungen.hpp"
#include "shell_fixture.hpp"
#include "umgebung/umgebung.hpp"

namespace morvane::test {
namespace {

// The exact compact text expected for a main window. Since comparison is string for string, both
// the key order and the absence of any blank are part of the contract.
const std::string main_json =
    R"({"apiBase":"https://app.morvanechess.de","clientId":"morvane-desktop",)"
    R"("redirectUri":"morvane://oauth/callback","website":"https://www.morvanechess.de",)"
    R"("appUrl":"https://app.morvanechess.de","appVersion":"mac-0.8.4-0e4f86","webappCommit":"0e4f865",)"
    R"("env":"live","zahlung":false,"authBrowser":"Firefox","apple":false,"windowRole":"main",)"
    R"("windowKey":null,"shellName":"Morvane","shellVersion":"0.8.4","shellSettings":["autostart"],)"
    R"("closeRequest":false})";

TEST(Umgebung, MainRecordHasTheSeventeenKeysInOrderAndCompact) {
    // No window key gives the main role with a null windowKey; the browser name and the settings
    // list appear as given.
    EXPECT_EQ(umgebung_json(umgebung_fuer(std::nullopt, "Firefox", {"autostart"})), main_json);
}

TEST(Umgebung, SecondaryRecordCarriesTheBareKeyAndNullBrowser) {
    // Parsed back rather than compared as text, so only the listed fields are checked.
    auto json = mv::Json::parse(umgebung_json(umgebung_fuer("partie-12", std::nullopt, {})));
    EXPECT_EQ(json["windowRole"], "secondary");
    EXPECT_EQ(json["windowKey"], "partie-12");
    EXPECT_TRUE(json["authBrowser"].is_null());
    // An empty settings list is still written, as an empty array.
    EXPECT_EQ(json["shellSettings"], mv::Json::array());
}

TEST(Umgebung, StringsAreEscapedAsJsonRequires) {
    auto json = umgebung_json(umgebung_fuer("k", std::string("Br\"ow\\ser</script>"), {}));
    // The quote and the backslash are escaped with a backslash, while "</script>" is left as is.
    EXPECT_NE(json.find(R"("authBrowser":"Br\"ow\\ser</script>")"), std::string::npos);
}

TEST(Umgebung, InitScriptIsTheFrozenEnvironmentThenTheBridge) {
    std::string script = init_skript(umgebung_fuer(std::nullopt, "Firefox", {"autostart"}));
    std::string head = "Object.defineProperty(window, '__MV_SHELL__', { value: Object.freeze(" + main_json + ") });\n";
    // ASSERT, so the tail check below is made only once the head is known to match.
    ASSERT_EQ(script.substr(0, head.size()), head);
    EXPECT_EQ(script.substr(head.size()), bridge_script());
    // Guards against an empty bridge script, which would let the tail comparison pass trivially.
    EXPECT_FALSE(bridge_script().empty());
}

// The result is word, version and commit joined with '-', then cut to sixteen characters. For
// example, "mac-10.20.30-" already takes 13 characters, leaving 3 for the commit, hence "012".
// "mac-1.0-abc" is 11 characters and stays whole.
TEST(Umgebung, AppVersionTextIsCutToSixteenCharacters) {
    struct Case {
        const char *word, *version, *commit, *expected;
    } cases[] = {
        {"mac", "0.8.4", "0e4f865", "mac-0.8.4-0e4f86"},
        {"mac", "0.8.4", "0e4f865abcdef", "mac-0.8.4-0e4f86"},
        {"mac", "1.0", "abc", "mac-1.0-abc"},
        {"mac", "10.20.30", "0123456789", "mac-10.20.30-012"},
        {"mäc", "0.8.4", "0e4f865", "mäc-0.8.4-0e4f86"},  // characters, not bytes
    };
    // The last case counts "ä" as one character although it is two bytes, so its result is 16
    // characters but 17 bytes long.
    for (const auto& c : cases) EXPECT_EQ(app_version_text(c.word, c.version, c.commit), c.expected) << c.commit;
}

TEST(Umgebung, BrowserNameIsCleanedAndCut) {
    // Fifty characters are cut to forty.
    EXPECT_EQ(browsername_bereinigen(std::string(50, 'x')), std::string(40, 'x'));
    // Control bytes, including DEL, are dropped rather than replaced.
    EXPECT_EQ(browsername_bereinigen("Fire\x01" "fox\x7f"), "Firefox");
    EXPECT_EQ(browsername_bereinigen("  Web  "), "Web");
    // A name that is empty after trimming becomes no name at all.
    EXPECT_EQ(browsername_bereinigen("     "), std::nullopt);
    EXPECT_EQ(browsername_bereinigen(""), std::nullopt);
    // A byte that is not UTF-8 becomes the replacement character U+FFFD.
    EXPECT_EQ(browsername_bereinigen("Bad\xff"), "Bad\xef\xbf\xbd");
}

// Cut to 120 characters, then trimmed, with controls removed. Trace of the fourth case: 5 blanks
// plus 120 'b' is 125; the cut leaves 5 blanks plus 115 'b'; the trim leaves 115.
TEST(Pruefungen, TitelBereinigen) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string(130, 'a'), std::string(120, 'a')},
        {"  Wort  ", "Wort"},
        {"\x01\x02  \t \x1f", ""},
        {"     " + std::string(120, 'b'), std::string(115, 'b')},  // the cut comes before the trim
        {"Partie\xc2\x85 12", "Partie 12"},                       // U+0085 is a control
        {"\xe3\x80\x80Zug\xe3\x80\x80", "Zug"},                   // ideographic space trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(titel_bereinigen(c.in), c.out) << c.in;
}

// A valid path starts with one slash, but not two, and is at most 300 bytes long. Tab, backslash,
// DEL and C1 controls are refused, while non-ASCII letters pass.
TEST(Pruefungen, PfadGueltig) {
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {"/", true},
        {"", false},
        {"partie/1", false},
        {"//evil.example", false},
        {"/" + std::string(299, 'a'), true},
        {"/" + std::string(300, 'a'), false},
        {"/a\tb", false},
        {"/a\\b", false},
        {"/a\xc2\x85", false},
        {"/spieler/J\xc3\xbcrgen", true},
        {"/a\x7f", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pfad_gueltig(c.path), c.ok) << c.path;
}

// Any number of leading slashes is dropped; an empty remainder maps to index.html.
TEST_F(ShellTest, WindowAddressDropsLeadingSlashes) {
    struct Case {
        const char *label, *path, *url;
    } cases[] = {
        {"w-a", "/", "morvane-asset://localhost/index.html"},
        {"w-b", "", "morvane-asset://localhost/index.html"},
        {"w-c", "///partie/5", "morvane-asset://localhost/partie/5"},
        {"w-d", "/testbrett", "morvane-asset://localhost/testbrett"},
    };
    for (const auto& c : cases) {
        // c.label + 2 skips "w-", so label "w-c" is built with key "c".
        ASSERT_TRUE(fenster_bauen(*app, c.label, c.path, "T", std::string(c.label + 2)));
        EXPECT_EQ(window(c.label).url, c.url);
        EXPECT_EQ(window(c.label).spec.width, 820);
        // With no state to restore, every window here gets 820 by 860.
        EXPECT_EQ(window(c.label).spec.height, 860);
    }
}

// Keys must be 1 to 64 characters of ASCII letters, digits, '_' or '-'; a dot or a non-ASCII
// letter is refused. Paths go through the same checks as pfad_gueltig.
TEST_F(ShellTest, OpenWindowChecksPathAndKey) {
    struct Case {
        std::string path, key;
        bool opened;
    } cases[] = {
        {"/partie/1", "", false},
        {"/partie/1", std::string(65, 'k'), false},
        {"/partie/1", std::string(64, 'k'), true},
        {"/partie/1", "a.b", false},
        {"/partie/1", "sch\xc3\xb6n", false},
        {"//partie/1", "x", false},
        {"/partie\\1", "y", false},
        {"/partie/1", "A_z-09", true},
    };
    for (const auto& c : cases) {
        auto r = open_window(*app, c.path, c.key, std::nullopt);
        // A refused path or key is not an error: the result holds false. The window label is "w-"
        // plus the key.
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.opened) << c.path << " " << c.key;
        EXPECT_EQ(fake.windows.find("w-" + c.key) != nullptr, c.opened) << c.key;
    }
}

// Reopening an existing key shows, restores and focuses that window. The new path and title are
// ignored.
TEST_F(ShellTest, OpenWindowBringsAnOpenWindowForwardUnchanged) {
    ASSERT_TRUE(*open_window(*app, "/partie/1", "partie-1", std::string("Partie 1")));
    auto& w = window("w-partie-1");
    EXPECT_EQ(w.title, "Partie 1");
    w.visible = false;
    w.minimized = true;
    ASSERT_TRUE(*open_window(*app, "/partie/2", "partie-1", std::string("Other")));
    EXPECT_TRUE(w.visible);
    EXPECT_FALSE(w.minimized);
    EXPECT_TRUE(w.focused);
    EXPECT_EQ(w.title, "Partie 1");
    EXPECT_EQ(w.url, "morvane-asset://localhost/partie/1");
}

TEST_F(ShellTest, OpenWindowTitleFallsBackToTheProductName) {
    // A title made only of controls and blanks cleans to empty and falls back, the same as no
    // title at all.
    ASSERT_TRUE(*open_window(*app, "/a", "a", std::string("\x01  \x02 ")));
    EXPECT_EQ(window("w-a").title, "Morvane");
    ASSERT_TRUE(*open_window(*app, "/b", "b", std::nullopt));
    EXPECT_EQ(window("w-b").title, "Morvane");
}

TEST_F(ShellTest, OpenWindowReportsABuildFailure) {
    // The next window build fails, and open_window turns that into the error "window".
    fake.windows.fail_next_window = true;
    auto r = open_window(*app, "/a", "a", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "window");
}

TEST_F(ShellTest, TheBrowserNameIsComputedOnceAndKept) {
    // A cell of its own, so no earlier test has filled it.
    BrowsernameZelle zelle;
    fake.desktop.https_handler_name = "  Firefox\x01 ";
    EXPECT_EQ(zelle.holen(*app), "Firefox");
    fake.desktop.https_handler_name = "Chromium";
    EXPECT_EQ(zelle.holen(*app), "Firefox") << "a later change of the default is not seen";

    BrowsernameZelle none;
    fake.desktop.https_handler_name.reset();
    EXPECT_EQ(none.holen(*app), std::nullopt);
    fake.desktop.https_handler_name = "Firefox";
    EXPECT_EQ(none.holen(*app), std::nullopt) << "no name at first stays no name";
}

TEST_F(ShellTest, SecondaryWindowGetsTheEnvironmentAndTheGlobalScripts) {
    fake.desktop.https_handler_name = "Web Browser";
    ASSERT_TRUE(*open_window(*app, "/partie/1", "partie-1", std::nullopt));
    const auto& scripts = window("w-partie-1").spec.init_scripts;
    // The environment record sits in the last script, so it is set up after every global script.
    ASSERT_EQ(scripts.size(), 7u);  // six global API scripts, then the environment and bridge
    EXPECT_NE(scripts[0].find("__MVFW__"), std::string::npos);
    // The first global script carries the app's invoke key.
    EXPECT_NE(scripts[0].find(app->invoke_key()), std::string::npos);
    // The key is written bare, not with its "w-" label prefix.
    EXPECT_NE(scripts[6].find(R"("windowRole":"secondary","windowKey":"partie-1")"), std::string::npos);
}

}  // namespace
}  // namespace morvane::test

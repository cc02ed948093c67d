// The window-state file: reading it back, holding a remembered window to its
// monitor.

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "mv/window_state.hpp"

namespace {

namespace fs = std::filesystem;

// One saved window under the label w, with width and x spliced in as raw text. This lets a case
// put a fraction, a quoted string or an out-of-range number where an int is expected.
std::string entry(const std::string& width, const std::string& x = "10") {
    return R"({"w":{"width":)" + width + R"(,"height":600,"x":)" + x +
           R"(,"y":20,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";
}

// An entry is dropped whole, instead of being wrapped or truncated, when its width or x does not
// fit in an int or is not a whole number, or when its width is not positive. The two int limits
// themselves are kept.
TEST(WindowStateFile, NumbersOutsideIntAreRefusedNotCut) {
    struct Case {
        std::string width, x;
        bool kept;
    } cases[] = {
        {"900", "10", true},
        {"2147483647", "-2147483648", true},
        {"2147483648", "10", false},   // would wrap to a negative width
        {"4294967296", "10", false},   // would be cut to 0
        {"4294968196", "10", false},   // would be cut to 900
        {"900", "2147483648", false},
        {"900", "-2147483649", false},
        {"900", "18446744073709551615", false},
        {"900.5", "10", false},
        {"\"900\"", "10", false},
        {"0", "10", false},
        {"-5", "10", false},
    };
    for (const auto& c : cases) {
        auto states = mv::window_states_from_text(entry(c.width, c.x));
        EXPECT_EQ(states.count("w"), c.kept ? 1u : 0u) << "width " << c.width << ", x " << c.x;
        // Kept values must print back as the exact text given, which also shows that the lowest
        // int survived as x.
        if (c.kept && states.count("w")) {
            EXPECT_EQ(std::to_string(states["w"].width), c.width);
            EXPECT_EQ(std::to_string(states["w"].x), c.x);
        }
    }
}

// The labels and all eight fields (width, height, x, y and four flags) must come back unchanged
// after the map is written to text and read again.
TEST(WindowStateFile, EveryFlagSurvivesTheRoundTrip) {
    std::map<std::string, mv::WindowGeometry> states = {
        {"main", {1100, 820, 0, 0, true, true, true, false}},
        {"w-partie-7", {820, 860, -40, 30, false, false, false, true}},
        {"anmeldung", {480, 720, 5, 6, false, true, false, false}},
    };
    auto back = mv::window_states_from_text(mv::window_states_to_text(states));
    ASSERT_EQ(back.size(), states.size());
    for (const auto& [label, g] : states) {
        const auto& r = back[label];
        EXPECT_EQ(std::tie(r.width, r.height, r.x, r.y), std::tie(g.width, g.height, g.x, g.y)) << label;
        EXPECT_EQ(r.maximized, g.maximized) << label;
        EXPECT_EQ(r.visible, g.visible) << label;
        EXPECT_EQ(r.decorated, g.decorated) << label;
        EXPECT_EQ(r.fullscreen, g.fullscreen) << label;
    }
}

// Each of these gives an empty map rather than a partial one: empty text, text that is not an
// object, truncated text, an entry missing fields, and arrays nested 200000 or 100000 deep.
TEST(WindowStateFile, DamagedOrHostileTextGivesNoStates) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string deep_inside = R"({"w":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const std::string& text : {std::string(), std::string("null"), std::string("[]"), std::string("{\"w\":"),
                                    std::string("{\"w\":{\"width\":900}}"), deep, deep_inside})
        EXPECT_TRUE(mv::window_states_from_text(text).empty()) << text.substr(0, 40);
    // A bracket inside a label is text, not nesting.
    auto states = mv::window_states_from_text(
        R"({"[[[{{{":{"width":900,"height":600,"x":1,"y":2,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})");
    EXPECT_EQ(states.count("[[[{{{"), 1u);
}

// fit_to_monitor moves a window inside the monitor and shrinks it to fit, but never below the
// minimum of 380 by 560, and it keeps the flags. At x 1500 with width 1100 on a 1920-wide monitor,
// the window moves to 1920 - 1100 = 820; at y 900 with height 820 it moves to 1050 - 820 = 230. A
// y of INT_MAX clamps to 190 without overflow. On the right monitor, x 100 and y -900 are pulled
// to its corner at 1920, -200.
TEST(WindowStateFile, RestoredWindowIsHeldToItsMonitor) {
    const mv::ScreenArea left{0, 0, 1920, 1050};
    const mv::ScreenArea right{1920, -200, 1280, 1000};
    struct Case {
        const char* what;
        mv::WindowGeometry saved;
        mv::ScreenArea monitor;
        int x, y, width, height;
    } cases[] = {
        {"fits as it is", {1100, 820, 100, 50}, left, 100, 50, 1100, 820},
        {"largest int size", {INT_MAX, INT_MAX, 0, 0}, left, 0, 0, 1920, 1050},
        {"sticks out right and below", {1100, 820, 1500, 900}, left, 820, 230, 1100, 820},
        {"far off at the int limits", {820, 860, INT_MIN, INT_MAX}, left, 0, 190, 820, 860},
        {"on a monitor right of the first", {820, 860, 2000, -100}, right, 2000, -100, 820, 860},
        {"left of a monitor with an offset", {820, 860, 100, -900}, right, 1920, -200, 820, 860},
        {"minimum larger than the monitor", {300, 300, 0, 0}, {0, 0, 320, 480}, 0, 0, 380, 560},
    };
    for (const auto& c : cases) {
        mv::WindowGeometry saved = c.saved;
        // These flags are set away from their usual values to show that fitting changes only
        // position and size.
        saved.maximized = true;
        saved.decorated = false;
        auto got = mv::fit_to_monitor(saved, c.monitor, 380, 560);
        EXPECT_EQ(got.x, c.x) << c.what;
        EXPECT_EQ(got.y, c.y) << c.what;
        EXPECT_EQ(got.width, c.width) << c.what;
        EXPECT_EQ(got.height, c.height) << c.what;
        EXPECT_TRUE(got.maximized) << c.what;
        EXPECT_FALSE(got.decorated) << c.what;
    }
}

}  // namespace

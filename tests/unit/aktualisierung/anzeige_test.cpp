// What the offer shows: the display version and the release-notes line.

#include <gtest/gtest.h>

#include "aktualisierung/anzeige.hpp"

namespace morvane {
namespace {

// Only a third component of exactly "0" after two plain numbers is dropped: "10.20.0" becomes
// "10.20", while "1.4.00", a pre-release or build suffix, a two-part and a four-part version stay
// as given.
TEST(UpdateDisplay, DisplayVersion) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.5.0", "1.5"},         {"0.9.0", "0.9"},       {"1.5.3", "1.5.3"},
        {"1.5.0-beta", "1.5.0-beta"}, {"1.4.0+7", "1.4.0+7"}, {"1.4.00", "1.4.00"},
        {"10.20.0", "10.20"},     {"1.0", "1.0"},         {"1.2.3.0", "1.2.3.0"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(anzeige_version(in), out) << in;
}

// The code must match the text before the first colon exactly and case-sensitively ("ende" is not
// "en"). Spaces around both sides and a trailing CR are trimmed, the first matching line wins, and
// "de:" yields an empty string rather than nothing.
TEST(UpdateDisplay, NotesLineForALanguage) {
    struct Case {
        const char* notes;
        const char* code;
        std::optional<std::string> expect;
    };
    const Case cases[] = {
        {"de: Verbesserungen\nen: Improvements", "de", "Verbesserungen"},
        {"de: Verbesserungen\nen: Improvements", "en", "Improvements"},
        {"de: Verbesserungen\nen: Improvements", "fr", std::nullopt},
        {"de: Verbesserungen\r\nen: Improvements\r\n", "de", "Verbesserungen"},
        {"DE: Neu", "de", std::nullopt},
        {"en: a: b", "en", "a: b"},
        {"  en  :  spaced  ", "en", "spaced"},
        {"de:", "de", ""},
        {"no colon here\nen: second", "en", "second"},
        {"en: first\nen: second", "en", "first"},
        {"ende: x", "en", std::nullopt},
        {"", "en", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(notiz_fuer_sprache(c.notes, c.code), c.expect) << c.notes << " / " << c.code;
}

TEST(UpdateDisplay, NotesAppendedToTheOffer) {
    struct Case {
        std::optional<std::string> notes;
        const char* code;
        const char* expect;
    };
    // With no line for the language, the English line is used, and failing that the whole trimmed
    // notes. So "de:" asked for "en" gives "\n\nde:". Absent or blank notes add nothing at all.
    const Case cases[] = {
        {std::nullopt, "de", ""},
        {" \n\t ", "de", ""},
        {"de: Verbesserungen\nen: Improvements", "it", "\n\nImprovements"},
        {"de: Verbesserungen\nen: Improvements", "de", "\n\nVerbesserungen"},
        {"Verbesserungen", "fr", "\n\nVerbesserungen"},
        {"  Verbesserungen\n", "ru", "\n\nVerbesserungen"},
        {"de:", "de", "\n\n"},
        {"de:", "en", "\n\nde:"},
        {"de: Neu\nfr: Nouveau", "it", "\n\nde: Neu\nfr: Nouveau"},
        {"ru: Новое\nen: New", "ru", "\n\nНовое"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(notizen_anhang(c.notes, c.code), c.expect) << c.notes.value_or("(none)") << " / " << c.code;
}

}  // namespace
}  // namespace morvane

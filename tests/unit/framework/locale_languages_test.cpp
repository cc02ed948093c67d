/*
 * Checks locale_languages, which reads variables through the function it is given, where a null
 * answer means unset. It returns the preferred languages, or nullopt when no variable is set.
 */
#include <gtest/gtest.h>

#include <map>

#include "mv/locale_languages.hpp"

namespace mv {
namespace {

// The first non-empty variable of LANGUAGE, LC_ALL, LC_MESSAGES and LANG decides, and the later
// ones are ignored. C, C.UTF-8 and POSIX give an empty list rather than nullopt, and C is dropped
// from inside LANGUAGE.
TEST(LocaleLanguages, FirstSetVariableDecidesInGlibOrder) {
    using Env = std::map<std::string, std::string>;
    using L = std::vector<std::string>;
    struct Case {
        Env env;
        std::optional<L> expected;
    } cases[] = {
        {{}, std::nullopt},
        {{{"LANG", "de_DE.UTF-8"}}, L{"de_DE.UTF-8"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, L{"fr_FR"}},
        {{{"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "it_IT"}}, L{"it_IT"}},
        {{{"LC_ALL", "it_IT"}, {"LANGUAGE", "pt_BR:ru:de"}}, L{"pt_BR", "ru", "de"}},
        {{{"LANGUAGE", ""}, {"LANG", "es_ES"}}, L{"es_ES"}},            // empty means unset
        {{{"LANGUAGE", "ru::de:"}}, L{"ru", "de"}},                     // empty entries are no entries
        {{{"LANGUAGE", "C:de"}}, L{"de"}},
        {{{"LANG", "C"}}, L{}},
        {{{"LANG", "C.UTF-8"}}, L{}},
        {{{"LANG", "POSIX"}}, L{}},
        {{{"LANG", "de:fr"}}, L{"de:fr"}},                              // only LANGUAGE is a list
    };
    for (const auto& c : cases) {
        auto got = locale_languages([&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(got, c.expected) << c.env.size();
    }
}

}  // namespace
}  // namespace mv

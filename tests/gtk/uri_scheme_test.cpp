// The command name a channel request carries in its address.

#include "uri_scheme.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Case {
    const char* uri;
    std::optional<std::string> command;
};

TEST(IpcCommandName, DecodesThePathOfTheRequest) {
    const Case cases[] = {
        {"ipc://localhost/ping", "ping"},
        {"ipc://localhost/plugin%3Awindow%7Ctitle", "plugin:window|title"},
        {"ipc://localhost/take_navigation?x=1", "take_navigation"},
        {"ipc://localhost/open_auth#frag", "open_auth"},
        {"ipc://localhost/a%2Fb", "a/b"},
        {"ipc://localhost/%C3%A9", "\xC3\xA9"},
        {"ipc://localhost/", ""},
        {"ipc://other-host/ping", "ping"},
    };
    for (const auto& c : cases) EXPECT_EQ(mv::gtk::ipc_command_name(c.uri), c.command) << c.uri;
}

TEST(IpcCommandName, RefusesWhatIsNotText) {
    const char* const refused[] = {
        "ipc://localhost",         // no path at all
        "ipc:localhost/ping",      // no authority
        "ipc://localhost/a%00b",   // an escaped NUL would cut the name short
        "ipc://localhost/%G1",     // a broken escape
        "ipc://localhost/%",       // a cut-off escape
        "ipc://localhost/%FF",     // not UTF-8
        "ipc://localhost/%C3",     // a cut-off UTF-8 sequence
    };
    for (const char* uri : refused) EXPECT_EQ(mv::gtk::ipc_command_name(uri), std::nullopt) << uri;
}

}  // namespace

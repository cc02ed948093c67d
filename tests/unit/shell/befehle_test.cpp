/*
 * Tests the command channel as a page reaches it: the invoke-key and origin gate, exact name
 * lookup, argument checks, each command's execution class, the take lists, the bounds on body
 * size, nesting depth and echoed names, the secondary-window bound and the answers of single
 * commands. Every call is built as an `mv::IpcCall` and handed to `handle_ipc`. The test then
 * drains the fake application's loop until the call's `answer` or `drop` callback has run. A
 * shared `Pending` carries the result from that callback, which may run on another thread, back to
 * the test.
 */
#include <atomic>
#include <thread>

#include "bridge/wartend.hpp"
#include "mv/channel_limits.hpp"

#include "fenster/fenster.hpp"
#include "main/befehle.hpp"
#include "shell_fixture.hpp"

namespace morvane::test {
namespace {

// What one call produced. A dropped call leaves `status` empty, and so does a call that was never
// answered, so `EXPECT_FALSE(a.status)` shows that no answer came at all.
struct Answer {
    std::optional<int> status;
    mv::Json body;
    bool dropped = false;
    // Whether the answer came before the channel's entry returned, and on
    // the thread that called it (the main thread).
    bool before_return = false;
    bool on_caller_thread = false;
};

// Fixture for every test below. `ShellTest` supplies `app`, `fake` and `window()`, and
// `einrichten` must succeed on the app before any command is sent.
class CommandTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(einrichten(*app));
    }

    // Serializes the arguments with `dump()` and sends them through `call_body`. By default the
    // call comes from the asset origin, with the app's own key, to the main window.
    Answer call(const std::string& command, const mv::Json& args,
                std::optional<std::string> origin = std::string("morvane-asset://localhost"),
                std::optional<std::string> key = std::nullopt, const std::string& window = "main") {
        return call_body(command, args.dump(), std::move(origin), std::move(key), window);
    }

    // Sends the body as it stands, so a test can send text that is not JSON
    // or that no Json value in the test should hold.
    Answer call_body(const std::string& command, std::string body,
                     std::optional<std::string> origin = std::string("morvane-asset://localhost"),
                     std::optional<std::string> key = std::nullopt, const std::string& window = "main") {
        auto out = send(command, std::move(body), std::move(origin), std::move(key), window);
        // Runs the fake application's loop until the answer or drop callback has set `done`, which
        // lets task commands finish on the test thread. `answered` is false if the draining stops
        // before that.
        const bool answered = fake.application.drain_until([&] { return out->done.load(); });
        EXPECT_TRUE(answered) << command;
        // Without an answer, a default `Answer` comes back: status empty, not dropped. The
        // `EXPECT_TRUE` above has already recorded the failure.
        return answered ? out->answer : Answer{};
    }

    // The answer may come on a worker thread while this thread polls;
    // `done` is set last, so the answer is complete once it reads true.
    struct Pending {
        Answer answer;
        // Set only after `handle_ipc` has returned, so an answer that reads it as false was given
        // during that call.
        std::atomic<bool> returned = false;
        std::atomic<bool> done = false;
    };

    std::shared_ptr<Pending> send(const std::string& command, std::string body,
                                  std::optional<std::string> origin = std::string("morvane-asset://localhost"),
                                  std::optional<std::string> key = std::nullopt, const std::string& window = "main") {
        auto out = std::make_shared<Pending>();
        // Captured here, on the calling thread, so the callback can tell whether it runs on the
        // same thread.
        const auto caller = std::this_thread::get_id();
        mv::IpcCall c;
        c.command = command;
        c.body = std::move(body);
        c.origin = std::move(origin);
        // Without an explicit key the call carries the app's current key and passes the gate;
        // tests give a key only to test the gate.
        c.invoke_key = key ? *key : app->invoke_key();
        c.window_label = window;
        c.answer = [out, caller](int status, std::string text) {
            out->answer.before_return = !out->returned;
            out->answer.on_caller_thread = std::this_thread::get_id() == caller;
            out->answer.status = status;
            // The answer text is parsed as JSON: a resolved value, or for a refusal a JSON string
            // such as "window".
            out->answer.body = mv::Json::parse(text);
            // Set last, so the polling thread that sees `done` also sees every field written
            // above.
            out->done = true;
        };
        // The gate's refusal: no status and no text, only `dropped` and `done`.
        c.drop = [out] {
            out->answer.dropped = true;
            out->done = true;
        };
        app->handle_ipc(std::move(c));
        out->returned = true;
        return out;
    }

    // A resolution is status 200 with a JSON value; a refusal is status 400 with a JSON string
    // body.
    void expect_resolved(const Answer& a, const mv::Json& value, const std::string& what) {
        EXPECT_EQ(a.status, 200) << what << " " << a.body;
        EXPECT_EQ(a.body, value) << what;
    }
    void expect_rejected(const Answer& a, const std::string& text, const std::string& what) {
        EXPECT_EQ(a.status, 400) << what;
        EXPECT_EQ(a.body, mv::Json(text)) << what;
    }
};

TEST_F(CommandTest, GateDropsCallsWithoutTheRightInvokeKey) {
    // Built from the real key by overwriting its first character with "x".
    const std::string wrong = std::string(app->invoke_key()).replace(0, 1, "x");
    // The empty key, a short fixed key and the altered key must all be dropped silently, with no
    // status, rather than rejected.
    for (const std::string& key : {std::string(), std::string("0000"), wrong}) {
        auto a = call("set_title", {{"title", "x"}}, std::string("morvane-asset://localhost"), key);
        EXPECT_TRUE(a.dropped) << key;
        EXPECT_FALSE(a.status);
    }
    // The title still holds its initial value, showing that `set_title` never ran.
    EXPECT_EQ(window("main").title, "Morvane") << "nothing ran";
}

TEST_F(CommandTest, AFixedInvokeKeyReplacesTheRandomOneOnlyWhenSet) {
    // `with_key` destroys the current app and builds a new one from the same context, differing
    // only in `fixed_invoke_key`.
    auto context = build_context_on_thread();
    ASSERT_TRUE(context);
    auto with_key = [&](std::optional<std::string> key) {
        app.reset();
        mv::FrameworkConfig config = framework_config(**context);
        config.fixed_invoke_key = std::move(key);
        app = std::make_unique<mv::App>(fake.ports(), std::move(config));
        konfigurieren(*app, {});
    };

    with_key(std::string("e2e-key"));
    EXPECT_EQ(app->invoke_key(), "e2e-key");
    // The pages learn the key through the core script.
    EXPECT_NE(app->config().global_api_scripts.front().find("'e2e-key'"), std::string::npos);
    // Having a status at all shows the fixed key passed the gate.
    EXPECT_TRUE(call("testhook_close", {{"label", "x"}}, std::string("morvane-asset://localhost"), "e2e-key").status);

    // An empty fixed key would match no call at all; the run gets a random one.
    with_key(std::string());
    // An empty fixed key is ignored and a random 32-character key is generated instead.
    EXPECT_EQ(app->invoke_key().size(), 32u);
    with_key(std::nullopt);
    const std::string first = app->invoke_key();
    with_key(std::nullopt);
    EXPECT_EQ(first.size(), 32u);
    // Two apps built without a fixed key get different random keys.
    EXPECT_NE(app->invoke_key(), first);
}

TEST_F(CommandTest, GateRefusesShellCommandsFromOtherOrigins) {
    // A foreign https site, the literal "null", the asset host under http, and no origin at all.
    // Each passes the key check and is answered with the ACL refusal, not dropped.
    const std::optional<std::string> origins[] = {
        std::string("https://challenges.cloudflare.com"), std::string("https://app.morvanechess.de"),
        std::string("null"), std::string("http://morvane-asset.localhost"), std::nullopt};
    for (const auto& origin : origins) {
        auto a = call("set_title", {{"title", "evil"}}, origin);
        expect_rejected(a, "Command set_title not allowed by ACL", origin.value_or("no origin"));
    }
    EXPECT_EQ(window("main").title, "Morvane");
}

// Case changes, a trailing space and a prefix of a real name all count as unknown names.
TEST_F(CommandTest, NamesMatchExactly) {
    for (const char* name : {"Set_title", "set_title ", "set_titl", "SET_TITLE", "nonexistent"}) {
        expect_rejected(call(name, {{"title", "x"}}), std::string("Command ") + name + " not found", name);
    }
}

// A framework command name with no rule for it is refused by the ACL rather than reported as not
// found.
TEST_F(CommandTest, FrameworkCommandsWithoutARuleAreRefused) {
    expect_rejected(call("plugin:opener|open_url", {{"url", "https://x"}}),
                    "Command plugin:opener|open_url not allowed by ACL", "opener");
}

// Each case shows which argument fails first: `notify` with only a title fails on `text`, and
// `open_window` with path and key present fails on the integer `title`.
TEST_F(CommandTest, ArgumentsAreCheckedInTableOrder) {
    struct Case {
        const char* command;
        mv::Json args;
        const char* error;
    } cases[] = {
        {"set_title", mv::Json::object(), "invalid args `title` for command `set_title`: command set_title missing required key title"},
        {"set_title", {{"title", 5}}, "invalid args `title` for command `set_title`: invalid type: integer, expected a string"},
        {"notify", {{"title", "t"}}, "invalid args `text` for command `notify`: command notify missing required key text"},
        {"open_payment", {{"url", "https://x"}}, "invalid args `returnPrefix` for command `open_payment`: command open_payment missing required key returnPrefix"},
        {"open_window", {{"path", "/a"}, {"key", "a"}, {"title", 3}}, "invalid args `title` for command `open_window`: invalid type: integer, expected a string or null"},
        {"close_request_answer", {{"id", -1}, {"answer", "quit"}}, "invalid args `id` for command `close_request_answer`: invalid type: integer, expected a non-negative integer"},
        {"close_request_answer", {{"id", 1.5}, {"answer", "quit"}}, "invalid args `id` for command `close_request_answer`: invalid type: floating point number, expected a non-negative integer"},
        {"secure_set", {{"key", "k"}}, "invalid args `value` for command `secure_set`: command secure_set missing required key value"},
    };
    for (const auto& c : cases) expect_rejected(call(c.command, c.args), c.error, c.command);
}

// Every command as the page sees it: its execution class, each argument's
// name and kind as its error texts show them, in the order they are taken.
// Written out here rather than read from the dispatcher's table, so a change
// to that table shows up as a failure.
TEST_F(CommandTest, TheTwentyFiveCommandsTheirClassesAndArguments) {
    // The kind decides which probes apply. `O` is never missing, `A` never has a wrong type, and
    // `U` is probed with -1 rather than 5.
    enum Kind { T, O, U, A };  // text, optional text, unsigned integer, any value
    struct Arg {
        const char* key;
        Kind kind;
    };
    struct Row {
        const char* name;
        // Immediate means answered inside `handle_ipc` on the calling thread; anything else counts
        // as a task.
        bool immediate;
        std::vector<Arg> args;
    } rows[] = {
        {"notify", true, {{"title", T}, {"text", T}, {"target", O}}},
        {"open_in_main", true, {{"path", T}}},
        {"take_auth_redirects", true, {}},
        {"take_notification_clicks", true, {}},
        {"take_navigation", true, {}},
        {"open_external", true, {{"url", T}}},
        {"set_title", true, {{"title", T}}},
        {"open_payment", true, {{"url", T}, {"returnPrefix", T}}},
        {"testhook_close", true, {{"label", T}}},
        {"testhook_result", true, {{"name", T}, {"json", T}}},
        {"testhook_update", true, {}},
        {"apple_sign_in", false, {{"nonce", T}}},
        {"secure_get", false, {{"key", T}}},
        {"secure_set", false, {{"key", T}, {"value", T}}},
        {"secure_remove", false, {{"key", T}}},
        {"save_file", false, {{"name", T}, {"text", T}}},
        {"open_auth", false, {{"url", T}, {"via", O}}},
        {"cancel_auth", false, {}},
        {"open_window", false, {{"path", T}, {"key", T}, {"title", O}}},
        {"check_for_updates", false, {}},
        {"set_language", false, {{"lang", T}}},
        {"get_shell_setting", false, {{"key", T}}},
        {"set_shell_setting", false, {{"key", T}, {"value", A}}},
        {"close_request_shown", false, {}},
        {"close_request_answer", false, {{"id", U}, {"answer", T}}},
    };
    // The written table and the dispatcher's `befehlstabelle` must both hold 25 commands, so
    // adding or removing a command fails here.
    ASSERT_EQ(std::size(rows), 25u);
    EXPECT_EQ(befehlstabelle().size(), 25u);

    // A value accepted for each kind: 3 for the unsigned integer, and the text "x", which also
    // satisfies optional text and any-value arguments.
    auto valid = [](Kind k) { return k == U ? mv::Json(3) : mv::Json("x"); };
    for (const auto& row : rows) {
        const std::string name = row.name;
        const std::string head = "` for command `" + name + "`: ";
        bool class_seen = false;
        // The class is judged only from the first answer per command, usually a missing-key
        // refusal. Even an argument error of a task must therefore come back off the immediate
        // path.
        auto check_class = [&](const Answer& a) {
            if (class_seen) return;
            class_seen = true;
            // An answer given on the main thread after `handle_ipc` has returned is not immediate.
            const bool answered_at_once = a.before_return && a.on_caller_thread;
            EXPECT_EQ(answered_at_once, row.immediate) << name << (row.immediate ? " is immediate" : " is a task");
        };
        mv::Json before = mv::Json::object();
        // Arguments are probed in order, each with the valid earlier ones present. For
        // `open_window`: {} lacks path, {"path":5} has a wrong type, {"path":"x"} lacks key, and
        // so on up to {"path":"x","key":"x","title":5}, which expects "a string or null".
        for (const auto& arg : row.args) {
            const std::string prefix = "invalid args `" + std::string(arg.key) + head;
            if (arg.kind != O) {
                auto a = call(name, before);
                expect_rejected(a, prefix + "command " + name + " missing required key " + arg.key, name);
                check_class(a);
            }
            if (arg.kind != A) {
                mv::Json wrong = before;
                // -1 is an integer but negative, so the error text names "a non-negative integer".
                // The other kinds get the integer 5.
                wrong[arg.key] = arg.kind == U ? mv::Json(-1) : mv::Json(5);
                const char* expected = arg.kind == T ? "a string" : arg.kind == O ? "a string or null"
                                                                                  : "a non-negative integer";
                expect_rejected(call(name, wrong), prefix + "invalid type: integer, expected " + expected, name);
            }
            before[arg.key] = valid(arg.kind);
        }
        // A command without arguments is called once with an empty object, so its class is still
        // checked.
        if (row.args.empty()) check_class(call(name, mv::Json::object()));
    }
}

// Each take command returns its own list in the order the entries were added and leaves it empty,
// so every second take gives an empty array.
TEST_F(CommandTest, EachTakeCommandEmptiesItsOwnList) {
    auto& w = app->state<Wartend>();
    w.rueckspruenge.anhaengen("morvane://oauth/callback?code=1");
    w.klicks.anhaengen("/partie/1");
    w.klicks.anhaengen("/partie/2");
    w.navigation.anhaengen("/turniere");
    expect_resolved(call("take_navigation", mv::Json::object()), {"/turniere"}, "navigation");
    expect_resolved(call("take_notification_clicks", mv::Json::object()), {"/partie/1", "/partie/2"}, "clicks");
    expect_resolved(call("take_auth_redirects", mv::Json::object()), {"morvane://oauth/callback?code=1"}, "auth");
    for (const char* take : {"take_auth_redirects", "take_notification_clicks", "take_navigation"})
        expect_resolved(call(take, mv::Json::object()), mv::Json::array(), take);
}

// A take of a long list is written out off the main thread, whole and in
// order, while the list is emptied at once; a short one answers at once.
TEST_F(CommandTest, ALongTakeIsWrittenOutOffTheMainThreadAndEmptiesTheListAtOnce) {
    auto& w = app->state<Wartend>();
    std::vector<std::string> links;
    for (int i = 0; i < 5000; ++i) links.push_back("morvane://oauth/callback?code=" + std::to_string(i));
    for (const auto& link : links) w.rueckspruenge.anhaengen(link);
    // Sent without draining, so the long take has not been written out when the second take below
    // is sent.
    auto pending = send("take_auth_redirects", "{}");
    // Taken before the answer is written: a second take finds nothing.
    auto again = call("take_auth_redirects", mv::Json::object());
    expect_resolved(again, mv::Json::array(), "second take");
    // The emptied list makes the second take a short one, answered inside `handle_ipc` on this
    // thread.
    EXPECT_TRUE(again.before_return && again.on_caller_thread) << "a short take answers at once";
    ASSERT_TRUE(fake.application.drain_until([&] { return pending->done.load(); }));
    EXPECT_FALSE(pending->answer.on_caller_thread) << "written out on the main thread";
    expect_resolved(pending->answer, mv::Json(links), "long take");
}

TEST_F(CommandTest, AnUnknownNameIsNotFoundWhateverItsBody) {
    // Never parsed as arguments: an unknown name is reported before the body is looked at, even
    // for a body one byte over the bound.
    const std::string deep(100000, '[');
    for (const std::string& body : {std::string("[1,2]"), std::string("not json"), std::string("5"), deep,
                                    std::string(mv::max_command_body + 1, ' ')}) {
        // The label shows only the first ten characters, so the body of 100,000 characters stays
        // out of failure messages.
        expect_rejected(call_body("set_titel", body), "Command set_titel not found", body.substr(0, 10));
    }
    // A known name with such a body gets the argument error.
    expect_rejected(call_body("set_title", "[1,2]"),
                    "invalid arguments for command set_title: the arguments are not a JSON object", "array");
}

TEST_F(CommandTest, DeeplyNestedArgumentsAreRefusedWhenParsed) {
    // `nested(2)` gives "[[]]", and `nested(2, "x")` gives "[[x]]".
    auto nested = [](int arrays, const std::string& inner = "") {
        return std::string(static_cast<size_t>(arrays), '[') + inner + std::string(static_cast<size_t>(arrays), ']');
    };
    const std::string deeper = "invalid arguments for command testhook_result: the arguments are nested deeper "
                               "than 512 levels";
    // The argument object itself is the first level.
    expect_resolved(call_body("testhook_result", R"({"name":"n","json":"{}","x":)" + nested(511) + "}"), nullptr,
                    "512 levels");
    expect_rejected(call_body("testhook_result", R"({"name":"n","json":"{}","x":)" + nested(512) + "}"), deeper,
                    "513 levels");
    // Brackets inside a text are text; an escaped quote does not end it.
    const std::string text_of_brackets = "\"\\\"" + std::string(600, '[') + "\"";
    // The name is a string starting with an escaped quote and then 600 brackets. Depth counting
    // skips string contents, so it is accepted.
    expect_resolved(call_body("testhook_result", R"({"name":)" + text_of_brackets + R"(,"json":"{}"})"), nullptr,
                    "brackets in a text");
    // A value nested 100,000 deep once ended the process on a worker thread.
    std::string hostile = R"({"key":"autostart","value":)" + nested(100000) + "}";
    // Refused with the depth error instead of being parsed, which is what protects the worker
    // thread.
    expect_rejected(call_body("set_shell_setting", hostile),
                    "invalid arguments for command set_shell_setting: the arguments are nested deeper than 512 "
                    "levels",
                    "deep value");
    std::string objects;
    // 100,000 objects opened and never closed. The depth refusal comes from the nesting alone,
    // without reaching the end of the text.
    for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
    expect_rejected(call_body("set_shell_setting", objects), "invalid arguments for command set_shell_setting: the "
                                                             "arguments are nested deeper than 512 levels",
                    "deep objects");
    // After the deep bodies the channel still answers ordinary calls.
    expect_resolved(call("testhook_close", {{"label", "main"}}), false, "still answering");
}

TEST_F(CommandTest, BodiesLargerThanTheBoundAreRefused) {
    const std::string head = R"({"name":"n","json":")";
    const std::string tail = R"("})";
    // Head, filler and tail add up to exactly `max_command_body` bytes, which is still accepted.
    std::string fits = head + std::string(mv::max_command_body - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(fits.size(), mv::max_command_body);
    expect_resolved(call_body("testhook_result", fits), nullptr, "at the bound");
    // One more "x" inside the string makes the body one byte over the bound.
    fits.insert(head.size(), "x");
    expect_rejected(call_body("testhook_result", fits),
                    "invalid arguments for command testhook_result: the arguments are larger than 4 MiB", "one more");
}

TEST_F(CommandTest, RefusalsEchoOnlyABoundedPrefixOfTheName) {
    const std::string long_name(100000, 'a');
    // Both refusals echo the first `max_shown_command_name` bytes of the name followed by an
    // ellipsis (U+2026).
    const std::string shown = "Command " + std::string(mv::max_shown_command_name, 'a') + "\u2026";
    expect_rejected(call(long_name, mv::Json::object()), shown + " not found", "local");
    // The origin refusal truncates the name in the same way as the not-found refusal.
    expect_rejected(call(long_name, mv::Json::object(), std::string("https://example.org")),
                    shown + " not allowed by ACL", "foreign");
    // The cut never splits a character: "a" and 100 two-byte letters keep 63.
    std::string umlauts = "a";
    // Each "ä" takes two bytes. The cut keeps "a" and 63 of them, 127 bytes, rather than splitting
    // the next letter.
    for (int i = 0; i < 100; ++i) umlauts += "\u00e4";
    std::string kept = "a";
    for (int i = 0; i < 63; ++i) kept += "\u00e4";
    expect_rejected(call(umlauts, mv::Json::object()), "Command " + kept + "\u2026 not found", "utf-8");
    // A real name at any length below the bound is echoed whole.
    expect_rejected(call("set_title_", mv::Json::object()), "Command set_title_ not found", "short");
}

TEST_F(CommandTest, SecondaryWindowsAreBoundedAndTheRestAnswerWindow) {
    // Three hundred requests at once, as a hostile page sends them: the
    // bound holds although every request runs as its own task.
    std::vector<std::shared_ptr<Pending>> pending;
    // All 300 calls are sent before any draining, so they are pending together and the bound must
    // hold across concurrent tasks.
    for (int i = 0; i < 300; ++i) {
        const std::string key = "k" + std::to_string(i);
        pending.push_back(send("open_window", mv::Json{{"path", "/" + key}, {"key", key}}.dump()));
    }
    // Drains until every call has an answer, passing a longer limit than the default for 300
    // tasks.
    ASSERT_TRUE(fake.application.drain_until([&] {
        return std::all_of(pending.begin(), pending.end(), [](const auto& p) { return p->done.load(); });
    }, 30000));
    size_t opened = 0, refused = 0;
    for (const auto& p : pending) {
        // Opened windows resolve true; refused ones reject with the text "window".
        if (p->answer.status == 200 && p->answer.body == true) ++opened;
        if (p->answer.status == 400 && p->answer.body == "window") ++refused;
    }
    EXPECT_EQ(opened, nebenfenster_grenze);
    EXPECT_EQ(refused, 300 - nebenfenster_grenze);
    EXPECT_EQ(nebenfenster_zahl(*app), nebenfenster_grenze);

    // An open window is still brought forward; closing one makes room.
    std::string open_key;
    // Keeps the key of the last request that opened a window.
    for (size_t i = 0; i < pending.size(); ++i)
        if (pending[i]->answer.body == true) open_key = "k" + std::to_string(i);
    // A key whose window is already open brings it forward and resolves true without taking a new
    // place under the bound.
    expect_resolved(call("open_window", {{"path", "/x"}, {"key", open_key}}), true, "bring forward");
    expect_rejected(call("open_window", {{"path", "/neu"}, {"key", "neu"}}), "window", "over the bound");
    // Secondary windows are labelled "w-" plus their key. Closing one frees a place under the
    // bound for "neu".
    fake.windows.user_close("w-" + open_key);
    expect_resolved(call("open_window", {{"path", "/neu"}, {"key", "neu"}}), true, "room again");
    EXPECT_NE(fake.windows.find("main"), nullptr);
}

// These commands give fixed answers here. The payment and sign-in commands reject with "off", and
// no payment window appears.
TEST_F(CommandTest, FixedAnswers) {
    expect_resolved(call("testhook_close", {{"label", "main"}}), false, "testhook_close");
    expect_resolved(call("testhook_result", {{"name", "n"}, {"json", "{}"}}), nullptr, "testhook_result");
    expect_resolved(call("testhook_update", mv::Json::object()), nullptr, "testhook_update");
    expect_rejected(call("open_payment", {{"url", "https://x"}, {"returnPrefix", "y"}}), "off", "open_payment");
    expect_rejected(call("apple_sign_in", {{"nonce", "n"}}), "off", "apple_sign_in");
    EXPECT_EQ(fake.windows.find("zahlung"), nullptr);
}

// Surrounding whitespace is trimmed. A title of only control characters and spaces ends up empty
// and falls back to "Morvane".
TEST_F(CommandTest, SetTitleCleansAndFallsBack) {
    expect_resolved(call("set_title", {{"title", "  Partie 12\n"}}), nullptr, "set");
    EXPECT_EQ(window("main").title, "Partie 12");
    expect_resolved(call("set_title", {{"title", "\x01 \x02"}}), nullptr, "empty");
    EXPECT_EQ(window("main").title, "Morvane");
    ASSERT_TRUE(*open_window(*app, "/a", "a", std::nullopt));
    // The window argument sets the call's window label, so the title changes only on "w-a" and the
    // main window keeps its title.
    call("set_title", {{"title", "Zweites"}}, std::string("morvane-asset://localhost"), std::nullopt, "w-a");
    EXPECT_EQ(window("w-a").title, "Zweites");
    EXPECT_EQ(window("main").title, "Morvane");
}

// Accepted URLs are opened in normalized form: lowercase scheme and host, resolved dot segments,
// and the default port removed. Relative or empty URLs fail with "invalid url"; the file,
// javascript, tel and asset schemes fail with "scheme".
TEST_F(CommandTest, OpenExternal) {
    struct Case {
        const char* url;
        const char* error;     // nullptr: opened
        const char* opened;
    } cases[] = {
        {"mailto:", nullptr, "mailto:"},
        {"mailto:a@b.example?subject=Hi", nullptr, "mailto:a@b.example?subject=Hi"},
        {"HTTP://Example.COM/a/../b", nullptr, "http://example.com/b"},
        {"https://app.morvanechess.de:443/x", nullptr, "https://app.morvanechess.de/x"},
        {"relative/path", "invalid url", nullptr},
        {"", "invalid url", nullptr},
        {"file:///etc/passwd", "scheme", nullptr},
        {"javascript:alert(1)", "scheme", nullptr},
        {"tel:123", "scheme", nullptr},
        {"morvane-asset://localhost/", "scheme", nullptr},
    };
    for (const auto& c : cases) {
        fake.desktop.opened_urls.clear();
        auto a = call("open_external", {{"url", c.url}});
        if (c.error) {
            expect_rejected(a, c.error, c.url);
            EXPECT_TRUE(fake.desktop.opened_urls.empty()) << c.url;
        } else {
            expect_resolved(a, true, c.url);
            EXPECT_EQ(fake.desktop.opened_urls, std::vector<std::string>{c.opened});
        }
    }
    // A failure of the desktop opener comes back as the refusal "browser".
    fake.desktop.open_url_fails = true;
    expect_rejected(call("open_external", {{"url", "https://example.com"}}), "browser", "refused");
}

TEST_F(CommandTest, OpenWindowRunsAsATask) {
    expect_resolved(call("open_window", {{"path", "/partie/3"}, {"key", "partie-3"}, {"title", nullptr}}), true, "open");
    EXPECT_NE(fake.windows.find("w-partie-3"), nullptr);
    // An empty key resolves false rather than opening a window.
    expect_resolved(call("open_window", {{"path", "/partie/3"}, {"key", ""}}), false, "empty key");
}

// `cancel_auth` resolves false when no sign-in is running. `open_auth` rejects a well-formed URL
// that is not a sign-in address with "not an auth url", and text that is not a URL with "invalid
// url".
TEST_F(CommandTest, SignInCommandsAnswerThroughTheChannel) {
    expect_resolved(call("cancel_auth", mv::Json::object()), false, "nothing running");
    expect_rejected(call("open_auth", {{"url", "https://example.com/oauth/auth?client_id=morvane-desktop"}}),
                    "not an auth url", "foreign address");
    expect_rejected(call("open_auth", {{"url", "x"}, {"via", "fenster"}}), "invalid url", "no address");
}

}  // namespace
}  // namespace morvane::test

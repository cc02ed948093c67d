#include <atomic>

#include "fenster/fenster.hpp"
#include "main/befehle.hpp"
#include "shell_fixture.hpp"

namespace morvane::test {
namespace {

struct Answer {
    std::optional<int> status;
    mv::Json body;
    bool dropped = false;
};

class CommandTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(einrichten(*app));
    }

    Answer call(const std::string& command, const mv::Json& args,
                std::optional<std::string> origin = std::string("morvane-asset://localhost"),
                std::optional<std::string> key = std::nullopt, const std::string& window = "main") {
        // The answer may come on a worker thread while this thread polls;
        // `done` is set last, so the answer is complete once it reads true.
        struct Pending {
            Answer answer;
            std::atomic<bool> done = false;
        };
        auto out = std::make_shared<Pending>();
        mv::IpcCall c;
        c.command = command;
        c.body = args.dump();
        c.origin = std::move(origin);
        c.invoke_key = key ? *key : app->invoke_key();
        c.window_label = window;
        c.answer = [out](int status, std::string body) {
            out->answer.status = status;
            out->answer.body = mv::Json::parse(body);
            out->done = true;
        };
        c.drop = [out] {
            out->answer.dropped = true;
            out->done = true;
        };
        app->handle_ipc(std::move(c));
        const bool answered = fake.application.drain_until([&] { return out->done.load(); });
        EXPECT_TRUE(answered) << command;
        return answered ? out->answer : Answer{};
    }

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
    const std::string wrong = std::string(app->invoke_key()).replace(0, 1, "x");
    for (const std::string& key : {std::string(), std::string("0000"), wrong}) {
        auto a = call("set_title", {{"title", "x"}}, std::string("morvane-asset://localhost"), key);
        EXPECT_TRUE(a.dropped) << key;
        EXPECT_FALSE(a.status);
    }
    EXPECT_EQ(window("main").title, "Morvane") << "nothing ran";
}

TEST_F(CommandTest, AFixedInvokeKeyReplacesTheRandomOneOnlyWhenSet) {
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
    EXPECT_TRUE(call("testhook_close", {{"label", "x"}}, std::string("morvane-asset://localhost"), "e2e-key").status);

    // An empty fixed key would match no call at all; the run gets a random one.
    with_key(std::string());
    EXPECT_EQ(app->invoke_key().size(), 32u);
    with_key(std::nullopt);
    const std::string first = app->invoke_key();
    with_key(std::nullopt);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(app->invoke_key(), first);
}

TEST_F(CommandTest, GateRefusesShellCommandsFromOtherOrigins) {
    const std::optional<std::string> origins[] = {
        std::string("https://challenges.cloudflare.com"), std::string("https://app.morvanechess.de"),
        std::string("null"), std::string("http://morvane-asset.localhost"), std::nullopt};
    for (const auto& origin : origins) {
        auto a = call("set_title", {{"title", "evil"}}, origin);
        expect_rejected(a, "Command set_title not allowed by ACL", origin.value_or("no origin"));
    }
    EXPECT_EQ(window("main").title, "Morvane");
}

TEST_F(CommandTest, NamesMatchExactly) {
    for (const char* name : {"Set_title", "set_title ", "set_titl", "SET_TITLE", "nonexistent"}) {
        expect_rejected(call(name, {{"title", "x"}}), std::string("Command ") + name + " not found", name);
    }
}

TEST_F(CommandTest, FrameworkCommandsWithoutARuleAreRefused) {
    expect_rejected(call("plugin:opener|open_url", {{"url", "https://x"}}),
                    "Command plugin:opener|open_url not allowed by ACL", "opener");
}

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

TEST_F(CommandTest, FixedAnswers) {
    expect_resolved(call("testhook_close", {{"label", "main"}}), false, "testhook_close");
    expect_resolved(call("testhook_result", {{"name", "n"}, {"json", "{}"}}), nullptr, "testhook_result");
    expect_resolved(call("testhook_update", mv::Json::object()), nullptr, "testhook_update");
    expect_rejected(call("open_payment", {{"url", "https://x"}, {"returnPrefix", "y"}}), "off", "open_payment");
    expect_rejected(call("apple_sign_in", {{"nonce", "n"}}), "off", "apple_sign_in");
    EXPECT_EQ(fake.windows.find("zahlung"), nullptr);
}

TEST_F(CommandTest, SetTitleCleansAndFallsBack) {
    expect_resolved(call("set_title", {{"title", "  Partie 12\n"}}), nullptr, "set");
    EXPECT_EQ(window("main").title, "Partie 12");
    expect_resolved(call("set_title", {{"title", "\x01 \x02"}}), nullptr, "empty");
    EXPECT_EQ(window("main").title, "Morvane");
    ASSERT_TRUE(*open_window(*app, "/a", "a", std::nullopt));
    call("set_title", {{"title", "Zweites"}}, std::string("morvane-asset://localhost"), std::nullopt, "w-a");
    EXPECT_EQ(window("w-a").title, "Zweites");
    EXPECT_EQ(window("main").title, "Morvane");
}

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
    fake.desktop.open_url_fails = true;
    expect_rejected(call("open_external", {{"url", "https://example.com"}}), "browser", "refused");
}

TEST_F(CommandTest, OpenWindowRunsAsATask) {
    expect_resolved(call("open_window", {{"path", "/partie/3"}, {"key", "partie-3"}, {"title", nullptr}}), true, "open");
    EXPECT_NE(fake.windows.find("w-partie-3"), nullptr);
    expect_resolved(call("open_window", {{"path", "/partie/3"}, {"key", ""}}), false, "empty key");
}

TEST_F(CommandTest, SignInCommandsAnswerThroughTheChannel) {
    expect_resolved(call("cancel_auth", mv::Json::object()), false, "nothing running");
    expect_rejected(call("open_auth", {{"url", "https://example.com/oauth/auth?client_id=morvane-desktop"}}),
                    "not an auth url", "foreign address");
    expect_rejected(call("open_auth", {{"url", "x"}, {"via", "fenster"}}), "invalid url", "no address");
}

}  // namespace
}  // namespace morvane::test

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mv/channel_limits.hpp"
#include "mv/detached_thread.hpp"

namespace mv {
namespace {

TEST(ChannelLimits, DepthCountsBracketsOutsideTextsOnly) {
    struct Case {
        std::string text;
        int limit;
        bool within;
    } cases[] = {
        {"{}", 1, true},
        {"{\"a\":[]}", 1, false},
        {"{\"a\":[]}", 2, true},
        {"[[],[],[[]]]", 3, true},
        {"[[],[],[[]]]", 2, false},
        {"{\"a\":\"[[[[\"}", 1, true},           // brackets inside a text
        {"{\"a\":\"\\\"[[[\"}", 1, true},        // an escaped quote does not end the text
        {"{\"a\":\"\\\\\",\"b\":[[]]}", 2, false}, // an escaped backslash does end it
        {"]]]]][[", 2, true},                    // stray closers lend no depth
        {"]]]]][[[", 2, false},
        {std::string(100000, '['), 512, false},
        {"", 0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(json_depth_within(c.text, c.limit), c.within) << c.text.substr(0, 40);
}

TEST(ChannelLimits, ArgumentsParseOnlyWithinTheBoundsAndAsAnObject) {
    EXPECT_EQ(*parse_command_arguments("c", ""), Json::object());
    EXPECT_EQ(*parse_command_arguments("c", R"({"a":[1,{"b":null}]})"), Json::parse(R"({"a":[1,{"b":null}]})"));
    for (const char* body : {"[]", "5", "\"x\"", "{", "{} {}", "null"}) {
        auto r = parse_command_arguments("c", body);
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error(), "invalid arguments for command c: the arguments are not a JSON object") << body;
    }
}

TEST(DetachedThread, RunsTheTaskOnAThreadOfItsOwn) {
    std::atomic<bool> ran = false;
    std::atomic<bool> elsewhere = false;
    const auto caller = std::this_thread::get_id();
    ASSERT_TRUE(start_detached([&] {
        elsewhere = std::this_thread::get_id() != caller;
        ran = true;
    }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ran && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(elsewhere);
}

}  // namespace
}  // namespace mv

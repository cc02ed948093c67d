/*
 * Tests the limits on command traffic between page and shell: the nesting depth of JSON text,
 * argument parsing into an object, splitting a batched body into name and argument lines within
 * its bounds, the one-line answer written for each call, and start_detached. Each function is
 * checked on its own with literal input.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mv/channel_limits.hpp"
#include "mv/detached_thread.hpp"

namespace mv {
namespace {

// Depth counts open brackets outside string literals, and a closer at depth zero is ignored. So
// ]]]]][[ reaches only 2, while [[],[],[[]]] reaches 3.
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

// An empty body counts as an empty object. Anything else must parse as exactly one JSON object,
// and every refusal gives the same message naming the command.
TEST(ChannelLimits, ArgumentsParseOnlyWithinTheBoundsAndAsAnObject) {
    EXPECT_EQ(*parse_command_arguments("c", ""), Json::object());
    EXPECT_EQ(*parse_command_arguments("c", R"({"a":[1,{"b":null}]})"), Json::parse(R"({"a":[1,{"b":null}]})"));
    for (const char* body : {"[]", "5", "\"x\"", "{", "{} {}", "null"}) {
        auto r = parse_command_arguments("c", body);
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error(), "invalid arguments for command c: the arguments are not a JSON object") << body;
    }
}

TEST(CommandBatch, SplitsIntoNameAndArgumentLinesInOrder) {
    // Each call is a name line followed by an arguments line, both ended by a newline. The name
    // stays percent-escaped, and a backslash-n inside a JSON string is two characters, not a line
    // end.
    auto calls = split_command_batch("testhook_update\n{}\nplugin%3Awindow%7Ctitle\n\nset_title\n{\"title\":\"a\\nb\"}\n");
    ASSERT_TRUE(calls) << calls.error();
    ASSERT_EQ(calls->size(), 3u);
    EXPECT_EQ((*calls)[0].escaped_name, "testhook_update");
    EXPECT_EQ((*calls)[0].arguments, "{}");
    EXPECT_EQ((*calls)[1].escaped_name, "plugin%3Awindow%7Ctitle");
    EXPECT_EQ((*calls)[1].arguments, "") << "no arguments are an empty object later";
    EXPECT_EQ((*calls)[2].arguments, "{\"title\":\"a\\nb\"}");
    // A call's own faults (a name that names nothing, arguments that are not
    // JSON) are left to the call, so the batch still splits.
    auto odd = split_command_batch("%FF\nnot json\n");
    ASSERT_TRUE(odd);
    EXPECT_EQ((*odd)[0].escaped_name, "%FF");
}

TEST(CommandBatch, RefusesABodyOutsideItsFormOrBounds) {
    std::string many;
    // many holds one call more than max_batched_calls; most holds exactly that many.
    for (std::size_t i = 0; i <= max_batched_calls; ++i) many += "testhook_update\n{}\n";
    std::string most;
    for (std::size_t i = 0; i < max_batched_calls; ++i) most += "testhook_update\n{}\n";
    EXPECT_TRUE(split_command_batch(most)) << "exactly the bound is fine";
    // The payload alone is max_command_body bytes, so with its name and framing the body exceeds
    // the limit.
    std::string huge = "testhook_result\n{\"json\":\"" + std::string(max_command_body, 'x') + "\"}\n";
    const struct {
        std::string body;
        std::string error;
    } cases[] = {
        {"", "it holds no call"},
        {"testhook_update\n{}", "its last line is not ended"},
        {"testhook_update\n", "a call lacks its arguments line"},
        {"a\n{}\nb\n", "a call lacks its arguments line"},
        {many, "it holds more than 1024 calls"},
        {huge, "it is larger than 4 MiB"},
    };
    // Every refusal carries the same prefix; in the fourth case, the name b has no arguments line
    // after it.
    for (const auto& c : cases) {
        auto r = split_command_batch(c.body);
        ASSERT_FALSE(r) << c.body.substr(0, 40);
        EXPECT_EQ(r.error(), "invalid batch of commands: " + c.error);
    }
}

TEST(CommandBatch, AnswerLinesStayOneLineOfJson) {
    // Each answer is [id,status,body] plus a newline. An empty body becomes null, and a multi-line
    // body is rewritten so that the final newline is the only one.
    EXPECT_EQ(batch_answer_line(0, 200, "null"), "[0,200,null]\n");
    EXPECT_EQ(batch_answer_line(7, 400, "\"Command x not found\""), "[7,400,\"Command x not found\"]\n");
    EXPECT_EQ(batch_answer_line(3, 0, ""), "[3,0,null]\n");
    const std::string pretty = batch_answer_line(1, 200, "{\n  \"a\": [1,\r\n 2]\n}");
    EXPECT_EQ(pretty.find('\n'), pretty.size() - 1);
    EXPECT_EQ(Json::parse(pretty), Json::parse(R"([1,200,{"a":[1,2]}])"));
}

TEST(DetachedThread, RunsTheTaskOnAThreadOfItsOwn) {
    std::atomic<bool> ran = false;
    std::atomic<bool> elsewhere = false;
    const auto caller = std::this_thread::get_id();
    ASSERT_TRUE(start_detached([&] {
        elsewhere = std::this_thread::get_id() != caller;
        ran = true;
    }));
    // The task runs at some later point, so the test polls for up to ten seconds and then checks
    // both flags.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ran && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(elsewhere);
}

}  // namespace
}  // namespace mv

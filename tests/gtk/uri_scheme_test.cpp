// The command name a channel request carries in its address, and the
// streamed answer of a batch of calls.

#include "uri_scheme.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "answer_stream.hpp"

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

TEST(IpcBatch, OnlyTheRootWithTheBatchQueryIsABatch) {
    EXPECT_TRUE(mv::gtk::is_batch_uri("ipc://localhost/?batch"));
    for (const char* uri : {"ipc://localhost/", "ipc://localhost/?batchx", "ipc://localhost/x?batch",
                            "ipc://localhost/?batch#x", "ipc://localhost", "ipc://localhost/%3Fbatch"})
        EXPECT_FALSE(mv::gtk::is_batch_uri(uri)) << uri;
}

// One asynchronous read of the answer stream, as the engine makes it.
struct Read {
    char buffer[64] = {};
    bool done = false;
    gssize got = -2;
    GError* error = nullptr;

    void start(GInputStream* stream, GCancellable* cancellable = nullptr) {
        g_input_stream_read_async(stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, cancellable, on_done, this);
    }
    static void on_done(GObject* source, GAsyncResult* result, gpointer self) {
        auto* read = static_cast<Read*>(self);
        read->got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &read->error);
        read->done = true;
    }
    std::string text() const { return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string(); }
    ~Read() {
        if (error) g_error_free(error);
    }
};

// Runs the main context until the read is done or two seconds have passed.
bool settle(const Read& read) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!read.done && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, FALSE);
    return read.done;
}

// Lets the main context run a little, to show that a read stays waiting.
void spin() {
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(AnswerStream, AReadWaitsForTheNextLineAndTheEndComesAfterTheLastOne) {
    auto stream = mv::gtk::answer_stream_new();
    Read first;
    first.start(stream.get());
    spin();
    EXPECT_FALSE(first.done) << "nothing was written yet";
    mv::gtk::answer_stream_write(stream.get(), "[1,200,null]\n");
    ASSERT_TRUE(settle(first));
    EXPECT_EQ(first.text(), "[1,200,null]\n");

    // What is written while nobody reads waits for the next read.
    mv::gtk::answer_stream_write(stream.get(), "[0,400,\"x\"]\n");
    mv::gtk::answer_stream_end(stream.get());
    mv::gtk::answer_stream_write(stream.get(), "late\n");
    Read second;
    second.start(stream.get());
    ASSERT_TRUE(settle(second));
    EXPECT_EQ(second.text(), "[0,400,\"x\"]\n") << "nothing written after the end is read";
    Read end;
    end.start(stream.get());
    ASSERT_TRUE(settle(end));
    EXPECT_EQ(end.got, 0);
}

TEST(AnswerStream, AReaderThatGaveUpLeavesNothingHeldOnceTheStreamIsClosed) {
    auto stream = mv::gtk::answer_stream_new();
    GCancellable* cancellable = g_cancellable_new();
    Read read;
    read.start(stream.get(), cancellable);
    spin();
    EXPECT_FALSE(read.done);
    g_cancellable_cancel(cancellable);
    ASSERT_TRUE(settle(read));
    EXPECT_EQ(read.got, -1);
    ASSERT_NE(read.error, nullptr);
    EXPECT_TRUE(g_error_matches(read.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    g_object_unref(cancellable);
    // The page went away: what was written for it meanwhile, and every line
    // of the calls still running, would otherwise stay until the last one.
    mv::gtk::answer_stream_write(stream.get(), "[0,200,null]\n");
    EXPECT_EQ(mv::gtk::answer_stream_held(stream.get()), 13u);
    EXPECT_TRUE(g_input_stream_close(stream.get(), nullptr, nullptr));
    EXPECT_EQ(mv::gtk::answer_stream_held(stream.get()), 0u) << "closing lets go of the unread line";
    mv::gtk::answer_stream_write(stream.get(), "[1,200,null]\n");
    EXPECT_EQ(mv::gtk::answer_stream_held(stream.get()), 0u) << "a line written after the close is dropped";
}

}  // namespace

/*
 * Defines a GInputStream subclass whose reads are served from an in-memory buffer that the writer
 * side fills. Each stream owns a StreamState made in init and deleted in finalize. A synchronous
 * read with nothing buffered and no end fails with G_IO_ERROR_WOULD_BLOCK. An asynchronous read in
 * that case parks its GTask in the state until a write or the end finishes it, or its cancellable
 * fires. Closing drops the buffer, and later writes are ignored.
 */
#include "answer_stream.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace mv::gtk {

struct StreamState {
    std::string buffer;
    std::size_t offset = 0;  // what the reader has taken of the buffer
    // Set by answer_stream_end; once the buffer is drained, reads return 0.
    bool ended = false;
    // Set by close_now; answer_stream_write then drops its bytes.
    bool closed = false;
    // A read that found nothing yet and waits for the next write.
    GTask* waiting = nullptr;
    // Where the parked read wants its bytes and how many; meaningful only while waiting is set.
    void* waiting_into = nullptr;
    gsize waiting_count = 0;
    // The cancellable's source, held by a reference of its own until the read finishes or is
    // cancelled.
    GSource* waiting_cancel = nullptr;
};

}  // namespace mv::gtk

extern "C" {

typedef struct {
    GInputStream parent;
    // Owned by the instance: made in mv_answer_stream_init, deleted in finalize.
    mv::gtk::StreamState* state;
} MvAnswerStream;

typedef struct {
    GInputStreamClass parent_class;
} MvAnswerStreamClass;

G_DEFINE_TYPE(MvAnswerStream, mv_answer_stream, G_TYPE_INPUT_STREAM)

}  // extern "C"

namespace mv::gtk {

namespace {

// Valid only for objects of this type; the cast is not checked.
StreamState& state_of(gpointer stream) { return *reinterpret_cast<MvAnswerStream*>(stream)->state; }

// Copies what is there into the reader's buffer; 0 at the end.
gssize take(StreamState& state, void* into, gsize count) {
    const std::size_t available = state.buffer.size() - state.offset;
    const std::size_t n = std::min<std::size_t>(available, count);
    if (n > 0) std::memcpy(into, state.buffer.data() + state.offset, n);
    state.offset += n;
    // What was read is dropped once it is more than half the buffer, so a
    // long stream does not keep every line it carried.
    if (state.offset == state.buffer.size()) {
        state.buffer.clear();
        state.offset = 0;
    } else if (state.offset > state.buffer.size() / 2) {
        state.buffer.erase(0, state.offset);
        state.offset = 0;
    }
    return static_cast<gssize>(n);
}

// A read can finish now when unread bytes remain or the end has come.
bool has_something(const StreamState& state) { return state.offset < state.buffer.size() || state.ended; }

// Hands the waiting read what is there now.
void finish_waiting(StreamState& state) {
    GTask* task = std::exchange(state.waiting, nullptr);
    if (!task) return;
    // The cancel source is destroyed first, so it cannot fire for a task already finished.
    if (state.waiting_cancel) {
        g_source_destroy(state.waiting_cancel);
        g_source_unref(std::exchange(state.waiting_cancel, nullptr));
    }
    // Fills the buffer the read gave when it was parked.
    g_task_return_int(task, take(state, state.waiting_into, state.waiting_count));
    // Drops the reference the state held since read_later parked the task.
    g_object_unref(task);
}

gboolean on_read_cancelled(GCancellable* cancellable, gpointer data) noexcept {
    GTask* task = G_TASK(data);
    StreamState& state = state_of(g_task_get_source_object(task));
    // Only the read that is still parked is cancelled.
    if (state.waiting == task) {
        // The source is the one that calls us: it goes when this returns.
        g_source_unref(std::exchange(state.waiting_cancel, nullptr));
        GError* error = nullptr;
        g_cancellable_set_error_if_cancelled(cancellable, &error);
        state.waiting = nullptr;
        // A new CANCELLED error is made if the cancellable reports none.
        g_task_return_error(task, error ? error : g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled"));
        g_object_unref(task);
    }
    return G_SOURCE_REMOVE;
}

gssize read_now(GInputStream* stream, void* into, gsize count, GCancellable*, GError** error) noexcept {
    StreamState& state = state_of(stream);
    if (!has_something(state)) {
        // Nothing buffered and no end yet: the caller has to read again later.
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "no answer has arrived yet");
        return -1;
    }
    return take(state, into, count);
}

void read_later(GInputStream* stream, void* into, gsize count, int priority, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer data) noexcept {
    StreamState& state = state_of(stream);
    GTask* task = g_task_new(stream, cancellable, callback, data);
    g_task_set_priority(task, priority);
    // A read whose cancellable has already fired finishes at once with the cancellation error.
    if (g_task_return_error_if_cancelled(task)) {
        g_object_unref(task);
        return;
    }
    if (has_something(state)) {
        g_task_return_int(task, take(state, into, count));
        g_object_unref(task);
        return;
    }
    // Parks the task; its reference now belongs to the state.
    state.waiting = task;
    state.waiting_into = into;
    state.waiting_count = count;
    if (cancellable) {
        state.waiting_cancel = g_cancellable_source_new(cancellable);
        // The source calls on_read_cancelled with the task as its data.
        g_task_attach_source(task, state.waiting_cancel, G_SOURCE_FUNC(on_read_cancelled));
    }
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) noexcept {
    return g_task_propagate_int(G_TASK(result), error);
}

gboolean close_now(GInputStream* stream, GCancellable*, GError**) noexcept {
    StreamState& state = state_of(stream);
    state.closed = true;
    // Assigning a fresh string lets go of the memory, which clear alone may keep.
    state.buffer = std::string();
    state.offset = 0;
    return TRUE;
}

}  // namespace

GObjectPtr<GInputStream> answer_stream_new() {
    // The reference from g_object_new is adopted, not added to.
    return GObjectPtr<GInputStream>::adopt(G_INPUT_STREAM(g_object_new(mv_answer_stream_get_type(), nullptr)));
}

void answer_stream_write(GInputStream* stream, std::string_view bytes) {
    StreamState& state = state_of(stream);
    // Writes after close or after the end are dropped.
    if (state.closed || state.ended) return;
    state.buffer.append(bytes);
    // A parked read gets the new bytes now.
    finish_waiting(state);
}

void answer_stream_end(GInputStream* stream) {
    StreamState& state = state_of(stream);
    state.ended = true;
    // A parked read with nothing left to take gets 0, the end.
    finish_waiting(state);
}

std::size_t answer_stream_held(GInputStream* stream) {
    const StreamState& state = state_of(stream);
    // Counts only unread bytes, since bytes already read may still sit before offset.
    return state.buffer.size() - state.offset;
}

}  // namespace mv::gtk

extern "C" {

static void mv_answer_stream_finalize(GObject* object) {
    delete reinterpret_cast<MvAnswerStream*>(object)->state;
    G_OBJECT_CLASS(mv_answer_stream_parent_class)->finalize(object);
}

static void mv_answer_stream_class_init(MvAnswerStreamClass* klass) {
    // Routes reads and close to the functions above.
    G_OBJECT_CLASS(klass)->finalize = mv_answer_stream_finalize;
    GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
    stream->read_fn = mv::gtk::read_now;
    stream->read_async = mv::gtk::read_later;
    stream->read_finish = mv::gtk::read_finish;
    stream->close_fn = mv::gtk::close_now;
}

static void mv_answer_stream_init(MvAnswerStream* self) { self->state = new mv::gtk::StreamState(); }

}  // extern "C"

#pragma once

// A body that is written while the engine reads it: the answer of a batch of
// channel calls, whose lines arrive one by one as each call completes. The
// engine reads it as it reads any scheme answer; a read finds what has been
// written so far, or waits until more is written or the stream is ended.
// Main thread only.

#include <gio/gio.h>

#include <cstddef>
#include <string_view>

#include "gobject_ptr.hpp"

namespace mv::gtk {

// What a stream holds; its own file only.
struct StreamState;

GObjectPtr<GInputStream> answer_stream_new();

// Adds bytes for the reader. Bytes written after the reader closed the
// stream are dropped.
void answer_stream_write(GInputStream* stream, std::string_view bytes);

// No more bytes follow: once the reader has what was written, it reads the
// end.
void answer_stream_end(GInputStream* stream);

// The bytes written and not yet read: what the stream holds for its reader.
std::size_t answer_stream_held(GInputStream* stream);

}  // namespace mv::gtk

#pragma once

// What the command channel accepts from a page, and the checks that hold a
// page to it. A page is outside input: these bounds keep a hostile or broken
// page from making the shell hold, parse or echo more than a call can need.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mv/result.hpp"

namespace mv {

using Json = nlohmann::json;

// The largest argument body a call may send. The largest legitimate
// arguments are a stored value of 64 KiB and a saved text such as a long
// game record; even escaped as JSON they stay far below this, while a page
// that sends more is refused before the rest is read.
inline constexpr std::size_t max_command_body = 4 * 1024 * 1024;

// Arrays and objects nested deeper than this are refused when the body is
// parsed, so that no later step (copying, storing, writing a value into an
// error text) meets a structure deep enough to exhaust a thread's stack.
inline constexpr int max_argument_depth = 512;

// A command name is echoed in refusals only up to this many bytes. No name
// the shell or the framework knows comes near it, so a cut name matches
// nothing, just as the whole one would not have.
inline constexpr std::size_t max_shown_command_name = 128;

// Whether the arrays and objects of a JSON text nest at most `limit` deep.
// Brackets inside strings do not count. The scan is linear and keeps no
// stack, so any text can be judged; a malformed one is left to the parser.
bool json_depth_within(std::string_view text, int limit);

// The name as refusals show it: unchanged up to the bound, else its first
// bytes (never splitting a UTF-8 sequence) followed by "…".
std::string shown_command_name(std::string_view name);

// A page sends the calls it makes in one turn of its event loop as one
// request, and gets their answers streamed back one by one as each call
// completes. A batch holds at most this many calls; the page sends more as
// further batches. The bound keeps what one request can make the main
// thread do at once small, and what it can make the shell hold.
inline constexpr std::size_t max_batched_calls = 1024;

// One call of a batch as the page wrote it: its name percent-escaped as in
// the address of a single call, and its argument text.
struct BatchedCall {
    std::string_view escaped_name;
    std::string_view arguments;
};

// The calls of a batch body: for each call one line with its escaped name
// and one with its JSON arguments (JSON text written without line breaks),
// every line ended by "\n". A body that breaks this form, holds no call or
// more than `max_batched_calls`, or is larger than `max_command_body` is
// refused as a whole with a text saying why; the calls' own names and
// arguments are checked one by one later, so a bad call does not sink the
// others. The views point into `body`.
Result<std::vector<BatchedCall>> split_command_batch(std::string_view body);

// The line of a batch answer that carries one call's answer: a JSON array of
// the call's place in the batch, the status (0 for a call that gets no
// answer, ending like a failed load) and the answer's JSON text, ended by
// "\n". Line breaks in the answer are JSON white space there, and become
// spaces so the line stays one line; an empty answer is null.
std::string batch_answer_line(std::size_t index, int status, std::string_view answer);

// The argument object of a call: the body parsed as JSON, refused with the
// framework's invalid-argument text when it is larger or deeper than the
// bounds above, does not parse, or is not an object. An empty body is an
// empty object.
Result<Json> parse_command_arguments(std::string_view command, std::string_view body);

}  // namespace mv

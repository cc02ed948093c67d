#pragma once

// What the command channel accepts from a page, and the checks that hold a
// page to it. A page is outside input: these bounds keep a hostile or broken
// page from making the shell hold, parse or echo more than a call can need.

#include <cstddef>
#include <string>
#include <string_view>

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

// The argument object of a call: the body parsed as JSON, refused with the
// framework's invalid-argument text when it is larger or deeper than the
// bounds above, does not parse, or is not an object. An empty body is an
// empty object.
Result<Json> parse_command_arguments(std::string_view command, std::string_view body);

}  // namespace mv

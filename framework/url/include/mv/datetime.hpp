#pragma once

// Checks for date and time texts.

#include <string_view>

namespace mv::datetime {

// Whether `text` is an RFC 3339 date-time (as JSON Schema's "date-time"
// format reads it): "YYYY-MM-DD" "T" "hh:mm:ss" with an optional fraction and
// a "Z" or "+hh:mm"/"-hh:mm" offset; "T" and "Z" may be lower case; the day
// must exist in its month and year; a second of 60 only at 23:59 UTC. Never
// fails: anything else is false.
bool is_rfc3339(std::string_view text);

}  // namespace mv::datetime

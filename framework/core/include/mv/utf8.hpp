#pragma once

// Small UTF-8 helpers for the checks that count characters, not bytes.

#include <string>
#include <string_view>
#include <vector>

namespace mv::utf8 {

// Decodes bytes into Unicode scalar values; every sequence that is not valid
// UTF-8 becomes U+FFFD (one per maximal invalid subpart).
std::u32string decode_lossy(std::string_view bytes);
std::string encode(std::u32string_view text);
// Whether the bytes are valid UTF-8 (a U+FFFD that is written out counts
// as valid).
bool is_valid(std::string_view bytes);
// Unicode White_Space.
bool is_white_space(char32_t c);
// C0 and C1 controls: U+0000 to U+001F and U+007F to U+009F.
inline bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Drops control characters, keeps the first `limit` of the rest, then trims
// white space at both ends. Titles and the browser name are cleaned this way.
std::string clean_and_cut(std::string_view text, size_t limit);

}  // namespace mv::utf8

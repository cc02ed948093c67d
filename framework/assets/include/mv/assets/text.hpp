#pragma once

// Byte-to-text helpers of the asset origin: turning bytes into valid UTF-8
// and decoding percent escapes. Both are total: every input has an output.

#include <string>
#include <string_view>

namespace mv::assets {

// `bytes` with every maximal invalid UTF-8 subsequence replaced by U+FFFD,
// so that the result is valid UTF-8 (the replacement a browser's decoder
// makes). Valid input comes back unchanged.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Decodes every "%" followed by two hex digits into its byte; a "%" without
// two hex digits after it stays as it is. The decoded bytes are then made
// valid UTF-8 as by utf8_lossy.
[[nodiscard]] std::string percent_decode_lossy(std::string_view text);

}  // namespace mv::assets

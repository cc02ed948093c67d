#pragma once

// The shell's asset origin: a custom URL scheme whose host is "localhost".
// Every page of the web client is served from it.

#include <string_view>

namespace mv::assets {

inline constexpr std::string_view asset_scheme = "morvane-asset";
inline constexpr std::string_view asset_host = "localhost";
inline constexpr std::string_view asset_origin = "morvane-asset://localhost";

}  // namespace mv::assets

#pragma once

// The links a program is started with, as the desktop hands them on, and
// how the running program answers a start that hands its links over.

#include <string>
#include <string_view>

namespace mv {

// A command-line argument as the link to hand on. An argument that begins
// with a URI scheme may hold any bytes, but the session bus carries only
// UTF-8 texts, and a text that is not would be refused there and the link
// lost: each byte that is not part of valid UTF-8 is percent-encoded, as a
// URL may carry any byte, so the link arrives whole and decodes to the same
// bytes. Valid text, and every argument without a scheme (a file name,
// which becomes a file link that is escaped already), is left unchanged.
std::string link_argument(std::string_view argument);

// The errors with which the running program refuses links that another
// start offers it, each named below the application id: for the id
// "com.morvane.desktop", "com.morvane.desktop.Error.LinkTooLong".
inline constexpr std::string_view link_too_long_error = "Error.LinkTooLong";
inline constexpr std::string_view links_waiting_error = "Error.TooManyLinksWaiting";

}  // namespace mv

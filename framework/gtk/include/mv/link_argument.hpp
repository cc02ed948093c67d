#pragma once

// The links a program is started with, as the desktop hands them on.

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

}  // namespace mv

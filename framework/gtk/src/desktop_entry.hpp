#pragma once

// The command line of a desktop entry's Exec key, as the desktop entry rules
// read it. The installed entry follows the same rules (written at install
// time by cmake/DesktopEntry.cmake); both are checked against one table of
// cases.

#include <string>
#include <string_view>

namespace mv::gtk {

// The program path as one argument of an Exec command line: every '%' is
// written "%%", and the argument is quoted only when it holds a character
// the rules reserve (blank, tab, line break, quotes, backslash, the shell's
// operators and wildcards); inside the quotes '"', '`', '$' and '\' take a
// backslash. The answer is the key's value before the key file's own
// escaping of backslashes and control characters, which the writer adds.
std::string desktop_exec_argument(std::string_view program);

}  // namespace mv::gtk

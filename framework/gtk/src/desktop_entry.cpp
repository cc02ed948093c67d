#include "desktop_entry.hpp"

namespace mv::gtk {

namespace {

constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

std::string desktop_exec_argument(std::string_view program) {
    // Unquoted, a plain path stays one word even for the desktops that split
    // the line with shell rules and look the first word up as it stands.
    const bool quote = program.find_first_of(reserved) != std::string_view::npos;
    std::string out;
    if (quote) out.push_back('"');
    for (char c : program) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    if (quote) out.push_back('"');
    return out;
}

}  // namespace mv::gtk

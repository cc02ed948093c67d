/*
 * Makes a command-line argument fit for use as a link: text without a URI scheme comes back
 * unchanged, while text with one keeps its valid UTF-8 and has each offending byte
 * percent-escaped.
 */
#include "mv/link_argument.hpp"

#include <glib.h>

#include <cstdio>

namespace mv {

std::string link_argument(std::string_view argument) {
    const std::string text(argument);
    gchar* scheme = g_uri_parse_scheme(text.c_str());
    g_free(scheme);
    if (!scheme) return text;
    std::string link;
    const gchar* rest = text.data();
    const gchar* end = text.data() + text.size();
    while (rest < end) {
        const gchar* valid_end = nullptr;
        g_utf8_validate_len(rest, static_cast<gsize>(end - rest), &valid_end);
        link.append(rest, valid_end);
        if (valid_end == end) break;
        // Four bytes hold '%', two hex digits and the terminator; a lone 0xE9 byte, for example,
        // becomes %E9, and the scan resumes right after it.
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(*valid_end));
        link += escaped;
        rest = valid_end + 1;
    }
    return link;
}

}  // namespace mv

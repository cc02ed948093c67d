#include "mv/channel_limits.hpp"

namespace mv {

bool json_depth_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > limit) return false;
            break;
        case ']':
        case '}':
            // A stray closing bracket makes the text malformed; the parser
            // refuses it, and it must not lend depth to what follows.
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

std::string shown_command_name(std::string_view name) {
    if (name.size() <= max_shown_command_name) return std::string(name);
    size_t cut = max_shown_command_name;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut)) + "\u2026";
}

Result<Json> parse_command_arguments(std::string_view command, std::string_view body) {
    const std::string prefix = "invalid arguments for command " + std::string(command) + ": ";
    if (body.size() > max_command_body)
        return error(prefix + "the arguments are larger than " + std::to_string(max_command_body / (1024 * 1024)) +
                     " MiB");
    if (body.empty()) return Json::object();
    if (!json_depth_within(body, max_argument_depth))
        return error(prefix + "the arguments are nested deeper than " + std::to_string(max_argument_depth) +
                     " levels");
    Json args = Json::parse(body, nullptr, false);
    if (args.is_discarded() || !args.is_object()) return error(prefix + "the arguments are not a JSON object");
    return args;
}

}  // namespace mv

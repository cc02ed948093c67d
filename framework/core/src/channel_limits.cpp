/*
 * Checks text that arrives over the page channel before it is parsed or shown. json_depth_within
 * scans for bracket depth without parsing. shown_command_name cuts a long command name on a UTF-8
 * character boundary. split_command_batch cuts a batch body into pairs of name and arguments
 * lines, within size and count limits. batch_answer_line frames each answer as one line.
 * parse_command_arguments checks size, then depth, then parses, so text nested too deeply is
 * refused before the JSON parser ever sees it.
 */
#include "mv/channel_limits.hpp"

namespace mv {

// Counts brackets only outside string literals, and skips the character after a backslash inside
// one so that an escaped quote does not end the string. Example with limit 2: "[[[" fails at the
// third '['. The text {"a":"[[["} reaches depth 1 only.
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
    // The ellipsis takes three bytes, so the result can be up to the limit plus three bytes long.
    return std::string(name.substr(0, cut)) + "\u2026";
}

// The body is a series of line pairs, a name line then an arguments line, each ended by '\n'. The
// views point into body, so body must outlive the returned calls. Example: "a\n{}\nb\n\n" gives
// ("a","{}") and ("b","").
Result<std::vector<BatchedCall>> split_command_batch(std::string_view body) {
    const std::string prefix = "invalid batch of commands: ";
    if (body.size() > max_command_body)
        return error(prefix + "it is larger than " + std::to_string(max_command_body / (1024 * 1024)) + " MiB");
    if (body.empty()) return error(prefix + "it holds no call");
    if (body.back() != '\n') return error(prefix + "its last line is not ended");
    std::vector<BatchedCall> calls;
    std::size_t at = 0;
    while (at < body.size()) {
        // The check runs before each call is read, so exactly max_batched_calls calls are accepted
        // and one more is refused.
        if (calls.size() == max_batched_calls)
            return error(prefix + "it holds more than " + std::to_string(max_batched_calls) + " calls");
        // The body ends in '\n' and at lies inside it, so a newline is always found here. If it is
        // the last byte, the next search starts at the end and returns npos.
        const std::size_t name_end = body.find('\n', at);
        const std::size_t arguments_end = body.find('\n', name_end + 1);
        if (arguments_end == std::string_view::npos) return error(prefix + "a call lacks its arguments line");
        calls.push_back({body.substr(at, name_end - at), body.substr(name_end + 1, arguments_end - name_end - 1)});
        at = arguments_end + 1;
    }
    return calls;
}

// The answer is put in as raw text between the index and the status. CR and LF become spaces so
// that each answer stays on one line, and an empty answer becomes null. Example: (2, 0, {"a":1})
// gives [2,0,{"a":1}] followed by a newline.
std::string batch_answer_line(std::size_t index, int status, std::string_view answer) {
    std::string line = "[" + std::to_string(index) + "," + std::to_string(status) + ",";
    if (answer.empty()) {
        line += "null";
    } else {
        const std::size_t start = line.size();
        line += answer;
        for (std::size_t i = start; i < line.size(); ++i) {
            if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
        }
    }
    line += "]\n";
    return line;
}

Result<Json> parse_command_arguments(std::string_view command, std::string_view body) {
    const std::string prefix = "invalid arguments for command " + std::string(command) + ": ";
    if (body.size() > max_command_body)
        return error(prefix + "the arguments are larger than " + std::to_string(max_command_body / (1024 * 1024)) +
                     " MiB");
    // A call with no arguments text is read as an empty object.
    if (body.empty()) return Json::object();
    if (!json_depth_within(body, max_argument_depth))
        return error(prefix + "the arguments are nested deeper than " + std::to_string(max_argument_depth) +
                     " levels");
    // No callback, and exceptions turned off: malformed text yields a discarded value, which the
    // next line refuses.
    Json args = Json::parse(body, nullptr, false);
    if (args.is_discarded() || !args.is_object()) return error(prefix + "the arguments are not a JSON object");
    return args;
}

}  // namespace mv

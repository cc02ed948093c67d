#include "inline_scripts.hpp"

#include <cstddef>

#include "mv/assets/text.hpp"

namespace mv::bundle {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether `text` holds `word` (lower case) at `at`, compared without regard
// to ASCII case.
bool has_word_at(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() < at + word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[at + i]) != word[i]) return false;
    }
    return true;
}

// Whether a tag name that ends at `at` really ends there.
bool ends_tag_name(std::string_view text, std::size_t at) {
    return at >= text.size() || is_space(text[at]) || text[at] == '>' || text[at] == '/';
}

// Reads the attributes of a start tag from `at` (just after its name) up to
// its ">"; returns the position after the ">" and whether a "src" attribute
// was among them.
std::size_t read_attributes(std::string_view html, std::size_t at, bool& has_src) {
    std::size_t i = at;
    while (i < html.size()) {
        while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
        if (i >= html.size()) break;
        if (html[i] == '>') return i + 1;
        const std::size_t name_start = i;
        while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
               !(html[i] == '/' && i > name_start))
            ++i;
        if (i - name_start == 3 && has_word_at(html, name_start, "src")) has_src = true;
        while (i < html.size() && is_space(html[i])) ++i;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && is_space(html[i])) ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                const char quote = html[i];
                const std::size_t close = html.find(quote, i + 1);
                i = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
            }
        }
    }
    return html.size();
}

std::string normalise_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> scripts;
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if (html.substr(i, 4) == "<!--") {
            const std::size_t end = html.find("-->", i + 4);
            if (end == std::string_view::npos) break;
            i = end + 3;
            continue;
        }
        if (!has_word_at(html, i + 1, "script") || !ends_tag_name(html, i + 7)) {
            ++i;
            continue;
        }
        bool has_src = false;
        const std::size_t body = read_attributes(html, i + 7, has_src);
        // The element's text runs to the first "</script" that ends a name.
        std::size_t end = body;
        while ((end = html.find("</", end)) != std::string_view::npos) {
            if (has_word_at(html, end + 2, "script") && ends_tag_name(html, end + 8)) break;
            end += 2;
        }
        if (end == std::string_view::npos) end = html.size();
        if (!has_src) scripts.push_back(assets::utf8_lossy(normalise_newlines(html.substr(body, end - body))));
        i = end;
    }
    return scripts;
}

}  // namespace mv::bundle

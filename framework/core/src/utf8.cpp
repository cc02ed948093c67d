/*
 * Converts between UTF-8 bytes and code points. Decoding puts U+FFFD in place of each ill-formed
 * part, and encoding writes each code point in its shortest form. Text is valid when decoding and
 * encoding it again changes nothing. clean_and_cut builds on both to drop control characters, keep
 * at most a given count of code points and trim white space at both ends.
 */
#include "mv/utf8.hpp"

namespace mv::utf8 {

std::u32string decode_lossy(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < n) {
        unsigned char b = byte(i);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int need;
        char32_t cp;
        // lo and hi bound only the first continuation byte: E0 needs A0 or more against overlong
        // forms, ED at most 9F against surrogates, and F0 at least 90 and F4 at most 8F to stay
        // within U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // Stray continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF start
            // no sequence; each costs one U+FFFD.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= n) {
                ok = false;
                break;
            }
            unsigned char c = byte(j);
            unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
            if (c < l || c > h) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok) {
            out.push_back(cp);
            i = j;
        } else {
            // The maximal valid prefix becomes one replacement character.
            out.push_back(0xFFFD);
            // j stops at the offending byte, which is read again as a new start. For E2 82 41, the
            // bytes E2 82 give one U+FFFD and 41 then decodes as "A".
            i = j > i + 1 ? j : i + 1;
        }
    }
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Any replacement, or any byte changed by re-encoding, makes the round trip differ; a literal
// U+FFFD in the input re-encodes to itself and passes.
bool is_valid(std::string_view bytes) { return encode(decode_lossy(bytes)) == bytes; }

bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string clean_and_cut(std::string_view text, size_t limit) {
    std::u32string kept;
    for (char32_t c : decode_lossy(text)) {
        if (is_control(c)) continue;
        // The limit counts code points kept after control characters are dropped, and trimming
        // comes after the cut. With limit 3, " ab c" keeps " ab" and answers "ab".
        if (kept.size() == limit) break;
        kept.push_back(c);
    }
    size_t first = 0, last = kept.size();
    while (first < last && is_white_space(kept[first])) ++first;
    while (last > first && is_white_space(kept[last - 1])) --last;
    return encode(std::u32string_view(kept).substr(first, last - first));
}

}  // namespace mv::utf8

#include "mv/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

// The parser follows the state machine of the WHATWG URL standard step by
// step, but writes the serialised URL directly into the result's href buffer
// instead of keeping components apart and serialising them at the end. That
// works because every state appends to the component that comes last in the
// serialisation; the only edits behind the end are the removal of path
// segments, which are always the tail of the buffer while the path is parsed,
// and one insertion of "/." before a host-less path that begins with "//".
// Validation errors that do not make parsing fail are not reported.

namespace mv::url {

namespace {

constexpr int kEof = -1;

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr int hex_value(int c) {
    return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// A set of bytes, for the percent-encode sets and the forbidden code points.
struct ByteSet {
    std::uint64_t words[4]{};
    constexpr void add(unsigned char c) { words[c >> 6] |= std::uint64_t{1} << (c & 63); }
    constexpr bool has(unsigned char c) const { return (words[c >> 6] >> (c & 63)) & 1; }
};

constexpr ByteSet with(ByteSet set, std::string_view extra) {
    for (char c : extra) set.add(static_cast<unsigned char>(c));
    return set;
}

constexpr ByteSet make_c0_control_set() {
    ByteSet set;
    for (int c = 0; c < 0x20; ++c) set.add(static_cast<unsigned char>(c));
    // Every byte of a non-ASCII character is above 0x7E, so encoding bytes
    // one by one encodes each such character as its UTF-8 bytes.
    for (int c = 0x7F; c < 0x100; ++c) set.add(static_cast<unsigned char>(c));
    return set;
}

constexpr ByteSet kC0ControlSet = make_c0_control_set();
constexpr ByteSet kFragmentSet = with(kC0ControlSet, " \"<>`");
constexpr ByteSet kQuerySet = with(kC0ControlSet, " \"#<>");
constexpr ByteSet kSpecialQuerySet = with(kQuerySet, "'");
constexpr ByteSet kPathSet = with(kQuerySet, "?^`{}");
constexpr ByteSet kUserinfoSet = with(kPathSet, "/:;=@[\\]|");

constexpr ByteSet make_forbidden_host_set() {
    ByteSet set;
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) set.add(static_cast<unsigned char>(c));
    return set;
}
constexpr ByteSet kForbiddenHost = make_forbidden_host_set();

constexpr ByteSet make_forbidden_domain_set() {
    ByteSet set = kForbiddenHost;
    for (int c = 0; c < 0x20; ++c) set.add(static_cast<unsigned char>(c));
    set.add('%');
    set.add(0x7F);
    return set;
}
constexpr ByteSet kForbiddenDomain = make_forbidden_domain_set();

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Appends `in` to `out`, percent-encoding every byte in `set`. Runs of bytes
// that need no encoding are copied in one piece.
void append_encoded(std::string& out, std::string_view in, const ByteSet& set) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        auto c = static_cast<unsigned char>(in[i]);
        if (!set.has(c)) continue;
        out.append(in.data() + run, i - run);
        char esc[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 15]};
        out.append(esc, 3);
        run = i + 1;
    }
    out.append(in.data() + run, in.size() - run);
}

// Length of the valid UTF-8 sequence at in[i] by the WHATWG decoder's rules
// (no overlongs, no surrogates, nothing above U+10FFFF), or 0 when the bytes
// there are not one; then `bad` is how many bytes one U+FFFD replaces.
std::size_t utf8_sequence(std::string_view in, std::size_t i, std::size_t& bad) {
    auto b = static_cast<unsigned char>(in[i]);
    bad = 1;
    if (b < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= in.size()) {
            bad = k;
            return 0;
        }
        auto n = static_cast<unsigned char>(in[i + k]);
        if (n < lo || n > hi) {
            bad = k;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

bool is_valid_utf8(std::string_view in) {
    for (std::size_t i = 0; i < in.size();) {
        if (static_cast<unsigned char>(in[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad;
        std::size_t len = utf8_sequence(in, i, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

bool is_ascii(std::string_view in) {
    for (char c : in)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// ---------------------------------------------------------------- schemes

// The special schemes and their default ports (-1: none).
int special_default_port(std::string_view scheme, bool& special) {
    special = true;
    switch (scheme.size()) {
    case 2:
        if (scheme == "ws") return 80;
        break;
    case 3:
        if (scheme == "wss") return 443;
        if (scheme == "ftp") return 21;
        break;
    case 4:
        if (scheme == "http") return 80;
        if (scheme == "file") return -1;
        break;
    case 5:
        if (scheme == "https") return 443;
        break;
    default:
        break;
    }
    special = false;
    return -1;
}

// ---------------------------------------------------------------- hosts

// Parses an IPv4 number: decimal, octal with a leading "0", or hexadecimal
// with "0x". Values above 2^32 are clipped to 2^32 + 1, which every caller
// rejects.
bool parse_ipv4_number(std::string_view in, std::uint64_t& value) {
    if (in.empty()) return false;
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    value = 0;
    for (char ch : in) {
        int digit;
        if (radix == 16 && is_hex(ch)) digit = hex_value(ch);
        else if (is_digit(ch) && ch - '0' < radix) digit = ch - '0';
        else return false;
        value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
        if (value > (std::uint64_t{1} << 32)) value = (std::uint64_t{1} << 32) + 1;
    }
    return true;
}

// Whether a domain's last label (ignoring one trailing dot) is a number, in
// which case the whole domain must parse as an IPv4 address.
bool ends_in_number(std::string_view domain) {
    if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    std::size_t dot = domain.rfind('.');
    std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
    std::uint64_t ignored;
    return parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view in, std::uint32_t& address) {
    if (!in.empty() && in.back() == '.') in.remove_suffix(1);
    std::uint64_t numbers[4];
    std::size_t count = 0;
    while (true) {
        std::size_t dot = in.find('.');
        std::string_view part = in.substr(0, dot);
        if (count == 4) return false;
        if (!parse_ipv4_number(part, numbers[count])) return false;
        ++count;
        if (dot == std::string_view::npos) break;
        in.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return false;
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    address = static_cast<std::uint32_t>(ipv4);
    return true;
}

void append_ipv4(std::string& out, std::uint32_t address) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out += '.';
    }
}

bool parse_ipv6(std::string_view in, std::array<std::uint16_t, 8>& address) {
    address.fill(0);
    std::size_t piece = 0, p = 0;
    int compress = -1;
    auto at = [&](std::size_t i) -> int {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
    };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return false;
        p += 2;
        ++piece;
        compress = static_cast<int>(piece);
    }
    while (at(p) != kEof) {
        if (piece == 8) return false;
        if (at(p) == ':') {
            if (compress != -1) return false;
            ++p;
            ++piece;
            compress = static_cast<int>(piece);
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return false;
            p -= length;
            if (piece > 6) return false;
            int numbers_seen = 0;
            while (at(p) != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return false;
                }
                if (!is_digit(at(p))) return false;
                while (is_digit(at(p))) {
                    int number = at(p) - '0';
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return false;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return false;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return false;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == kEof) return false;
        } else if (at(p) != kEof) {
            return false;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        std::size_t swaps = piece - static_cast<std::size_t>(compress);
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[static_cast<std::size_t>(compress) + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return false;
    }
    return true;
}

void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    int compress = -1, best = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    out += '[';
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char hex[4];
        int n = 0;
        unsigned v = address[i];
        do {
            hex[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        while (n) out += hex[--n];
        if (i != 7) out += ':';
    }
    out += ']';
}

// The UTS 46 processor with the URL standard's options: nontransitional
// processing (so "ß" and the joiners stay as they are written), the bidi and
// joiner checks, and none of the STD3 rules. It is immutable once opened, so
// every thread shares the one instance.
const UIDNA* uts46() {
    static const UIDNA* const processor = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return processor;
}

// The UTS 46 errors that the URL standard does not check when it is not
// strict: hyphens at the ends or in the third and fourth places of a label
// (CheckHyphens off) and the DNS length limits, empty labels included
// (VerifyDnsLength off). ICU has no options for them, so they are masked.
constexpr std::uint32_t kLenientIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Domain to ASCII for a domain that holds non-ASCII characters (valid UTF-8),
// by UTS 46 with the URL standard's options, through ICU. Appends the result
// to `out`, or returns false when the domain is no valid IDNA name.
bool unicode_domain_to_ascii(std::string_view domain, std::string& out) {
    const UIDNA* processor = uts46();
    if (!processor) return false;
    // U+1E9E (capital sharp s) maps to U+00DF in current UTS 46; the tables
    // of older ICU releases map it to "ss", which names a different host, so
    // it is mapped here first.
    std::string input(domain);
    for (std::size_t at = input.find("\xE1\xBA\x9E"); at != std::string::npos; at = input.find("\xE1\xBA\x9E", at))
        input.replace(at, 3, "\xC3\x9F");
    if (input.size() > static_cast<std::size_t>(INT32_MAX) / 64) return false;
    const auto length = static_cast<int32_t>(input.size());
    // Punycode and the mapping make a label longer; ask again with the size
    // ICU reports when the first guess is too small.
    std::string ascii(input.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t written = uidna_nameToASCII_UTF8(processor, input.data(), length, ascii.data(),
                                                 static_cast<int32_t>(ascii.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            // The parser's size bounds count on at most 64 bytes per input
            // byte; a name that would grow more is refused.
            if (written <= 0 || static_cast<std::size_t>(written) > input.size() * 64) return false;
            ascii.assign(static_cast<std::size_t>(written), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kLenientIdnaErrors) != 0 || written < 0) return false;
        out.append(ascii.data(), static_cast<std::size_t>(written));
        return true;
    }
    return false;
}

// The opaque host of a non-special URL: any text without forbidden host code
// points, kept as written except that controls and non-ASCII are encoded.
bool parse_opaque_host(std::string_view in, std::string& out) {
    for (char c : in)
        if (kForbiddenHost.has(static_cast<unsigned char>(c))) return false;
    append_encoded(out, in, kC0ControlSet);
    return true;
}

// The host parser: appends the serialised host to `out`, or returns false
// (leaving `out` in an unspecified state) when `in` is no valid host.
bool parse_host(std::string_view in, bool special, std::string& out) {
    if (!in.empty() && in.front() == '[') {
        if (in.size() < 2 || in.back() != ']') return false;
        std::array<std::uint16_t, 8> address;
        if (!parse_ipv6(in.substr(1, in.size() - 2), address)) return false;
        append_ipv6(out, address);
        return true;
    }
    if (!special) return parse_opaque_host(in, out);

    std::size_t begin = out.size();
    bool plain = true;
    for (char c : in) {
        auto b = static_cast<unsigned char>(c);
        if (b == '%' || b >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain) {
        // An ASCII domain is only lowercased, whatever its labels look like:
        // the standard keeps such domains usable even when they are no
        // valid IDNA names.
        for (char c : in) out += to_lower(c);
    } else {
        std::string decoded = percent_decode(in);
        if (is_ascii(decoded)) {
            for (char c : decoded) out += to_lower(c);
        } else {
            if (!is_valid_utf8(decoded)) decoded = utf8_repair(decoded);
            if (!unicode_domain_to_ascii(decoded, out)) return false;
        }
    }
    std::string_view domain(out.data() + begin, out.size() - begin);
    if (domain.empty()) return false;
    for (char c : domain)
        if (kForbiddenDomain.has(static_cast<unsigned char>(c))) return false;
    if (ends_in_number(domain)) {
        std::uint32_t address;
        if (!parse_ipv4(domain, address)) return false;
        out.resize(begin);
        append_ipv4(out, address);
    }
    return true;
}

// ---------------------------------------------------------------- paths

constexpr bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
constexpr bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
constexpr bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
    return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'));
}

bool is_double_dot(std::string_view s) {
    auto dot_at = [&](std::size_t& i) {
        if (i < s.size() && s[i] == '.') {
            ++i;
            return true;
        }
        if (i + 2 < s.size() && s[i] == '%' && s[i + 1] == '2' && (s[i + 2] == 'e' || s[i + 2] == 'E')) {
            i += 3;
            return true;
        }
        return false;
    };
    if (s.size() < 2 || s.size() > 6) return false;
    std::size_t i = 0;
    return dot_at(i) && dot_at(i) && i == s.size();
}

// Removes leading and trailing C0 controls and spaces, and every tab and
// newline; replaces bytes that are not UTF-8 by U+FFFD. Returns a view of the
// input when nothing had to change, else a view of `scratch`.
std::string_view preprocess(std::string_view in, std::string& scratch) {
    while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
    while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
    bool strip = false, non_ascii = false;
    for (char c : in) {
        if (c == '\t' || c == '\n' || c == '\r') strip = true;
        if (static_cast<unsigned char>(c) >= 0x80) non_ascii = true;
    }
    bool repair = non_ascii && !is_valid_utf8(in);
    if (!strip && !repair) return in;
    if (strip) {
        scratch.clear();
        scratch.reserve(in.size());
        for (char c : in)
            if (c != '\t' && c != '\n' && c != '\r') scratch += c;
    } else {
        scratch.assign(in);
    }
    if (repair) scratch = utf8_repair(scratch);
    return scratch;
}

}  // namespace

// ---------------------------------------------------------------- parser

namespace detail {

class Parser {
public:
    Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

    Result<Url> run();

private:
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
    std::string_view remaining_after(std::size_t i) const {
        return i + 1 < in_.size() ? in_.substr(i + 1) : std::string_view();
    }

    void set_scheme_facts(std::string_view scheme) {
        default_port_ = special_default_port(scheme, url_.special_);
        is_file_ = scheme == "file";
    }
    // Copies the base's scheme, credentials, host and port.
    void copy_base_authority() {
        const Url& b = *base_;
        out().assign(b.href_, 0, b.port_end_);
        url_.scheme_end_ = b.scheme_end_;
        url_.username_end_ = b.username_end_;
        url_.password_end_ = b.password_end_;
        url_.host_begin_ = b.host_begin_;
        url_.host_end_ = b.host_end_;
        url_.port_end_ = b.port_end_;
        url_.port_ = b.port_;
        url_.has_host_ = b.has_host_;
        url_.path_begin_ = b.port_end_;
    }
    void copy_base_path() {
        const Url& b = *base_;
        out().append(b.href_, b.path_begin_, b.query_begin_ - b.path_begin_);
    }
    void copy_base_query() {
        const Url& b = *base_;
        if (!b.has_query_) return;
        url_.query_begin_ = static_cast<std::uint32_t>(out().size());
        url_.has_query_ = true;
        out().append(b.href_, b.query_begin_, b.fragment_begin_ - b.query_begin_);
    }
    // Writes the "//" that starts an authority; credentials follow it.
    void begin_authority() {
        out() += "//";
        url_.username_end_ = url_.password_end_ = static_cast<std::uint32_t>(out().size());
    }
    // A host that is set but empty (file URLs): "//" and nothing.
    void set_empty_host() {
        begin_authority();
        mark_host_begin();
        mark_host_end();
    }
    void mark_host_begin() {
        auto n = static_cast<std::uint32_t>(out().size());
        url_.has_host_ = true;
        url_.host_begin_ = n;
    }
    void mark_host_end() {
        auto n = static_cast<std::uint32_t>(out().size());
        url_.host_end_ = url_.port_end_ = url_.path_begin_ = n;
    }
    void mark_no_host() {
        auto n = static_cast<std::uint32_t>(out().size());
        url_.username_end_ = url_.password_end_ = url_.host_begin_ = url_.host_end_ =
            url_.port_end_ = url_.path_begin_ = n;
    }
    void begin_query() {
        url_.query_begin_ = static_cast<std::uint32_t>(out().size());
        url_.has_query_ = true;
        out() += '?';
    }
    void begin_fragment() {
        if (!url_.has_query_) url_.query_begin_ = static_cast<std::uint32_t>(out().size());
        url_.fragment_begin_ = static_cast<std::uint32_t>(out().size());
        url_.has_fragment_ = true;
        out() += '#';
    }
    // Removes the path's last segment, except a lone drive letter of a file
    // URL.
    void shorten_path() {
        std::string& o = out();
        std::size_t begin = url_.path_begin_;
        if (o.size() <= begin) return;
        std::size_t slash = o.rfind('/');
        if (is_file_ && slash == begin &&
            is_normalized_windows_drive_letter(std::string_view(o).substr(begin + 1)))
            return;
        o.resize(slash);
    }
    void open_segment() {
        segment_start_ = out().size();
        out() += '/';
        segment_open_ = true;
    }
    // Ends the path segment being written when the path state meets a
    // delimiter; `slash` tells whether the delimiter starts a new segment.
    void close_segment(bool slash) {
        std::string& o = out();
        std::string_view seg = std::string_view(o).substr(segment_start_ + 1);
        if (is_double_dot(seg)) {
            o.resize(segment_start_);
            shorten_path();
            if (!slash) o += '/';
        } else if (is_single_dot(seg)) {
            o.resize(segment_start_);
            if (!slash) o += '/';
        } else if (is_file_ && segment_start_ == url_.path_begin_ && is_windows_drive_letter(seg)) {
            o[segment_start_ + 2] = ':';
        }
        segment_open_ = false;
    }
    void finish();
    std::string& out() { return url_.href_; }

    std::string_view in_;
    const Url* base_;
    Url url_;
    int default_port_ = -1;
    bool is_file_ = false;
    std::size_t segment_start_ = 0;
    bool segment_open_ = false;
};

Result<Url> Parser::run() {
    static const auto fail = [](const char* why) { return mv::error(why); };
    std::string& o = out();
    o.reserve(in_.size() + 16);

    State state = State::SchemeStart;
    std::size_t p = 0;
    std::size_t buffer_begin = 0;  // start of the authority or host text in in_
    bool at_sign_seen = false, password_token_seen = false, inside_brackets = false;

    while (true) {
        int c = at(p);
        switch (state) {
        case State::SchemeStart:
            if (is_alpha(c)) {
                o += to_lower(static_cast<char>(c));
                state = State::Scheme;
                break;
            }
            state = State::NoScheme;
            continue;

        case State::Scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                o += to_lower(static_cast<char>(c));
                break;
            }
            if (c == ':') {
                url_.scheme_end_ = static_cast<std::uint32_t>(o.size());
                set_scheme_facts(o);
                o += ':';
                if (is_file_) {
                    state = State::File;
                } else if (url_.special_ && base_ && base_->scheme() == url_.scheme()) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (url_.special_) {
                    state = State::SpecialAuthoritySlashes;
                } else if (at(p + 1) == '/') {
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    mark_no_host();
                    url_.opaque_path_ = true;
                    state = State::OpaquePath;
                }
                break;
            }
            o.clear();
            state = State::NoScheme;
            p = 0;
            continue;

        case State::NoScheme:
            if (!base_ || (base_->opaque_path_ && c != '#'))
                return fail(base_ ? "relative URL against a base with an opaque path"
                                  : "relative URL without a base");
            if (base_->opaque_path_) {
                // Only a fragment can be added to a URL with an opaque path.
                url_ = *base_;
                url_.href_.resize(url_.fragment_begin_);
                url_.has_fragment_ = false;
                begin_fragment();
                state = State::Fragment;
                break;
            }
            if (base_->scheme() != "file") {
                state = State::Relative;
            } else {
                o.assign("file:");
                url_.scheme_end_ = 4;
                set_scheme_facts("file");
                state = State::File;
            }
            continue;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && at(p + 1) == '/') {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
                break;
            }
            state = State::Relative;
            continue;

        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
                begin_authority();
                buffer_begin = p + 1;
                break;
            }
            mark_no_host();
            state = State::Path;
            continue;

        case State::Relative:
            set_scheme_facts(base_->scheme());
            if (c == '/' || (url_.special_ && c == '\\')) {
                if (o.empty()) o.assign(base_->href_, 0, base_->scheme_end_ + 1);
                url_.scheme_end_ = base_->scheme_end_;
                state = State::RelativeSlash;
                break;
            }
            copy_base_authority();
            copy_base_path();
            if (c == '?') {
                begin_query();
                state = State::Query;
            } else if (c == '#') {
                copy_base_query();
                begin_fragment();
                state = State::Fragment;
            } else if (c != kEof) {
                shorten_path();
                state = State::Path;
                continue;
            } else {
                copy_base_query();
                finish();
                return std::move(url_);
            }
            break;

        case State::RelativeSlash:
            if (url_.special_ && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                break;
            }
            if (c == '/') {
                state = State::Authority;
                begin_authority();
                buffer_begin = p + 1;
                break;
            }
            copy_base_authority();
            state = State::Path;
            continue;

        case State::SpecialAuthoritySlashes:
            if (c == '/' && at(p + 1) == '/') {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
                break;
            }
            state = State::SpecialAuthorityIgnoreSlashes;
            continue;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                begin_authority();
                buffer_begin = p;
                continue;
            }
            break;

        case State::Authority:
            if (c == '@') {
                auto emit = [&](std::string_view text) {
                    if (text.empty()) return;
                    if (password_token_seen) {
                        if (url_.password_end_ == url_.username_end_) o += ':';
                        append_encoded(o, text, kUserinfoSet);
                        url_.password_end_ = static_cast<std::uint32_t>(o.size());
                    } else {
                        append_encoded(o, text, kUserinfoSet);
                        url_.username_end_ = url_.password_end_ = static_cast<std::uint32_t>(o.size());
                    }
                };
                if (at_sign_seen) emit("%40");
                at_sign_seen = true;
                std::string_view buffer = in_.substr(buffer_begin, p - buffer_begin);
                if (!password_token_seen) {
                    std::size_t colon = buffer.find(':');
                    emit(buffer.substr(0, colon));
                    if (colon != std::string_view::npos) {
                        password_token_seen = true;
                        emit(buffer.substr(colon + 1));
                    }
                } else {
                    emit(buffer);
                }
                buffer_begin = p + 1;
                break;
            }
            if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
                if (at_sign_seen && buffer_begin == p) return fail("credentials without a host");
                p = buffer_begin;
                if (url_.password_end_ > url_.scheme_end_ + 3) o += '@';
                state = State::Host;
                continue;
            }
            break;

        case State::Host:
            if (c == ':' && !inside_brackets) {
                if (buffer_begin == p) return fail("empty host");
                mark_host_begin();
                if (!parse_host(in_.substr(buffer_begin, p - buffer_begin), url_.special_, o))
                    return fail("invalid host");
                mark_host_end();
                buffer_begin = p + 1;
                state = State::Port;
                break;
            }
            if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
                if (url_.special_ && buffer_begin == p) return fail("empty host");
                mark_host_begin();
                if (!parse_host(in_.substr(buffer_begin, p - buffer_begin), url_.special_, o))
                    return fail("invalid host");
                mark_host_end();
                state = State::PathStart;
                continue;
            }
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            break;

        case State::Port:
            if (is_digit(c)) break;
            if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
                if (buffer_begin != p) {
                    std::uint32_t port = 0;
                    for (std::size_t i = buffer_begin; i < p; ++i) {
                        port = port * 10 + static_cast<std::uint32_t>(in_[i] - '0');
                        if (port > 65535) return fail("port out of range");
                    }
                    if (static_cast<int>(port) != default_port_) {
                        url_.port_ = static_cast<std::uint16_t>(port);
                        o += ':';
                        o += std::to_string(port);
                    }
                    url_.port_end_ = url_.path_begin_ = static_cast<std::uint32_t>(o.size());
                }
                state = State::PathStart;
                continue;
            }
            return fail("invalid port");

        case State::File:
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
                break;
            }
            if (base_ && base_->scheme() == "file") {
                copy_base_authority();
                copy_base_path();
                if (c == '?') {
                    begin_query();
                    state = State::Query;
                } else if (c == '#') {
                    copy_base_query();
                    begin_fragment();
                    state = State::Fragment;
                } else if (c != kEof) {
                    if (!starts_with_windows_drive_letter(in_.substr(p))) shorten_path();
                    else o.resize(url_.path_begin_);
                    state = State::Path;
                    continue;
                } else {
                    copy_base_query();
                    finish();
                    return std::move(url_);
                }
                break;
            }
            set_empty_host();
            state = State::Path;
            continue;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
                buffer_begin = p + 1;
                break;
            }
            if (base_ && base_->scheme() == "file") {
                copy_base_authority();
                std::string_view base_path(base_->href_);
                base_path = base_path.substr(base_->path_begin_, base_->query_begin_ - base_->path_begin_);
                if (!starts_with_windows_drive_letter(in_.substr(p)) && base_path.size() >= 3 &&
                    (base_path.size() == 3 || base_path[3] == '/') &&
                    is_normalized_windows_drive_letter(base_path.substr(1, 2)))
                    o.append(base_path.substr(0, 3));
            } else {
                set_empty_host();
            }
            state = State::Path;
            continue;

        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                std::string_view buffer = in_.substr(buffer_begin, p - buffer_begin);
                if (is_windows_drive_letter(buffer)) {
                    // The drive letter is the path's first segment, not a host.
                    set_empty_host();
                    open_segment();
                    o.append(buffer);
                    state = State::Path;
                    continue;
                }
                begin_authority();
                mark_host_begin();
                if (!buffer.empty()) {
                    if (!parse_host(buffer, true, o)) return fail("invalid host");
                    if (std::string_view(o).substr(url_.host_begin_) == "localhost")
                        o.resize(url_.host_begin_);
                }
                mark_host_end();
                state = State::PathStart;
                continue;
            }
            break;

        case State::PathStart:
            if (url_.special_) {
                state = State::Path;
                if (c != '/' && c != '\\') continue;
            } else if (c == '?') {
                begin_query();
                state = State::Query;
            } else if (c == '#') {
                begin_fragment();
                state = State::Fragment;
            } else if (c != kEof) {
                state = State::Path;
                if (c != '/') continue;
            } else {
                finish();
                return std::move(url_);
            }
            break;

        case State::Path: {
            if (!segment_open_) open_segment();
            // Copy the run of ordinary bytes up to the next delimiter at once.
            std::size_t q = p;
            while (q < in_.size()) {
                char ch = in_[q];
                if (ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && url_.special_)) break;
                ++q;
            }
            if (q > p) {
                append_encoded(o, in_.substr(p, q - p), kPathSet);
                p = q;
                c = at(p);
            }
            bool slash = c == '/' || (url_.special_ && c == '\\');
            close_segment(slash);
            if (slash) {
                open_segment();
            } else if (c == '?') {
                begin_query();
                state = State::Query;
            } else if (c == '#') {
                begin_fragment();
                state = State::Fragment;
            } else {
                finish();
                return std::move(url_);
            }
            break;
        }

        case State::OpaquePath: {
            std::size_t q = p;
            while (q < in_.size() && in_[q] != '?' && in_[q] != '#') ++q;
            std::string_view run = in_.substr(p, q - p);
            // A space right before the query or fragment is encoded, so that
            // removing them later cannot leave a trailing space.
            bool space_last = !run.empty() && run.back() == ' ' && q < in_.size();
            if (space_last) run.remove_suffix(1);
            append_encoded(o, run, kC0ControlSet);
            if (space_last) o += "%20";
            p = q;
            c = at(p);
            if (c == '?') {
                begin_query();
                state = State::Query;
            } else if (c == '#') {
                begin_fragment();
                state = State::Fragment;
            } else {
                finish();
                return std::move(url_);
            }
            break;
        }

        case State::Query: {
            std::size_t hash = in_.find('#', p);
            if (hash == std::string_view::npos) hash = in_.size();
            append_encoded(o, in_.substr(p, hash - p), url_.special_ ? kSpecialQuerySet : kQuerySet);
            p = hash;
            if (p < in_.size()) {
                begin_fragment();
                state = State::Fragment;
                break;
            }
            finish();
            return std::move(url_);
        }

        case State::Fragment:
            append_encoded(o, in_.substr(p), kFragmentSet);
            finish();
            return std::move(url_);
        }
        ++p;
    }
}

void Parser::finish() {
    std::string& o = out();
    auto end = static_cast<std::uint32_t>(o.size());
    if (!url_.has_fragment_) {
        url_.fragment_begin_ = end;
        if (!url_.has_query_) url_.query_begin_ = end;
    }
    // A path of two or more segments whose first is empty would read as an
    // authority without a host in front of it; "/." keeps it a path.
    if (!url_.has_host_ && !url_.opaque_path_ && url_.query_begin_ - url_.path_begin_ >= 2 &&
        o[url_.path_begin_] == '/' && o[url_.path_begin_ + 1] == '/') {
        o.insert(url_.path_begin_, "/.");
        url_.path_begin_ += 2;
        url_.query_begin_ += 2;
        url_.fragment_begin_ += 2;
    }
}

}  // namespace detail

// ---------------------------------------------------------------- Url

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string_view Url::username() const {
    if (!has_host_) return {};
    return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view Url::password() const {
    if (password_end_ == username_end_) return {};
    return std::string_view(href_).substr(username_end_ + 1, password_end_ - username_end_ - 1);
}

std::optional<std::string_view> Url::host() const {
    if (!has_host_) return std::nullopt;
    return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}

std::optional<std::uint16_t> Url::port() const { return port_; }

std::string_view Url::path() const {
    return std::string_view(href_).substr(path_begin_, query_begin_ - path_begin_);
}

std::optional<std::string_view> Url::query() const {
    if (!has_query_) return std::nullopt;
    return std::string_view(href_).substr(query_begin_ + 1, fragment_begin_ - query_begin_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
    if (!has_fragment_) return std::nullopt;
    return std::string_view(href_).substr(fragment_begin_ + 1);
}

bool Url::has_opaque_path() const { return opaque_path_; }
bool Url::is_special() const { return special_; }

Origin Url::origin() const {
    std::string_view s = scheme();
    if (s == "blob") {
        // A blob URL's origin is that of the URL in its path, for http(s).
        auto inner = parse(path());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
        return Origin{};
    }
    if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
        Origin o;
        o.opaque = false;
        o.scheme.assign(s);
        o.host.assign(*host());
        o.port = port_;
        return o;
    }
    // file and every non-special scheme: an opaque origin.
    return Origin{};
}

std::string Origin::serialize() const {
    if (opaque) return "null";
    std::string s;
    s.reserve(scheme.size() + host.size() + 9);
    s.append(scheme).append("://").append(host);
    if (port) s.append(":").append(std::to_string(*port));
    return s;
}

bool Origin::same_origin(const Origin& other) const {
    if (opaque || other.opaque) return false;
    return scheme == other.scheme && host == other.host && port == other.port;
}

Result<Url> parse(std::string_view input, const Url* base) {
    // The offsets into href are 32-bit; these limits keep every href that a
    // parse can produce below 4 GiB: an input byte grows to at most nine
    // (a byte that is not UTF-8 becomes U+FFFD, percent-encoded), a domain's
    // byte to at most 64 (the IDNA step refuses more), and the
    // base adds its own length.
    if (input.size() > (std::size_t{1} << 24)) return mv::error("input too long");
    if (base && base->href().empty()) base = nullptr;
    if (base && base->href().size() > (std::size_t{1} << 29)) return mv::error("base too long");
    std::string scratch;
    detail::Parser parser(preprocess(input, scratch), base);
    return parser.run();
}

// ---------------------------------------------------------------- helpers

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        char c = input[i];
        if (c == '%' && i + 2 < input.size() && is_hex(input[i + 1]) && is_hex(input[i + 2])) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string utf8_repair(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad;
        std::size_t len = utf8_sequence(bytes, i, bad);
        if (len) {
            out.append(bytes.data() + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> pairs;
    auto decode = [](std::string_view text) {
        std::string plus(text);
        for (char& c : plus)
            if (c == '+') c = ' ';
        std::string bytes = percent_decode(plus);
        return is_valid_utf8(bytes) ? bytes : utf8_repair(bytes);
    };
    while (!input.empty()) {
        std::size_t amp = input.find('&');
        std::string_view piece = input.substr(0, amp);
        input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        pairs.emplace_back(decode(name), decode(value));
    }
    return pairs;
}

}  // namespace mv::url

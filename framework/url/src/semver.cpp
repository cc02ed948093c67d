#include "mv/semver.hpp"

namespace mv::semver {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

// A numeric part: "0" or digits without a leading zero, within 64 bits.
bool parse_number(std::string_view s, std::uint64_t& value) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    value = 0;
    for (char c : s) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Splits dot-separated identifiers; each must be non-empty and made of
// [0-9A-Za-z-]. Numeric pre-release identifiers may not have leading zeros.
bool parse_identifiers(std::string_view s, bool pre, std::vector<std::string>& out) {
    while (true) {
        std::size_t dot = s.find('.');
        std::string_view id = s.substr(0, dot);
        if (id.empty()) return false;
        for (char c : id)
            if (!is_ident_char(c)) return false;
        if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
        out.emplace_back(id);
        if (dot == std::string_view::npos) return true;
        s.remove_prefix(dot + 1);
    }
}

int sign(int v) { return (v > 0) - (v < 0); }

template <class T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Compares two identifiers: numeric ones by value (without converting, so
// any length works), numeric below alphanumeric, alphanumeric ones in ASCII
// order. With `exact`, numeric identifiers of equal value but different
// text (leading zeros, build metadata only) are ordered by their text.
int compare_identifier(const std::string& a, const std::string& b, bool exact) {
    bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        std::string_view va(a), vb(b);
        while (va.size() > 1 && va[0] == '0') va.remove_prefix(1);
        while (vb.size() > 1 && vb[0] == '0') vb.remove_prefix(1);
        if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
        if (int c = sign(va.compare(vb))) return c;
        return exact ? sign(a.compare(b)) : 0;
    }
    if (na != nb) return na ? -1 : 1;
    return sign(a.compare(b));
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b, bool exact) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (int c = compare_identifier(a[i], b[i], exact)) return c;
    return three_way(a.size(), b.size());
}

}  // namespace

std::string Version::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i) s += (i ? "." : "+") + build[i];
    return s;
}

Result<Version> parse(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    Version v;
    std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        if (!parse_identifiers(text.substr(plus + 1), false, v.build))
            return mv::error("invalid build metadata");
        text = text.substr(0, plus);
    }
    // The core has no "-", so the first "-" starts the pre-release.
    std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        if (!parse_identifiers(text.substr(dash + 1), true, v.pre))
            return mv::error("invalid pre-release");
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return mv::error("not major.minor.patch");
        if (!parse_number(text.substr(0, dot), *parts[i])) return mv::error("invalid version number");
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return v;
}

int compare_precedence(const Version& a, const Version& b) {
    if (int c = three_way(a.major, b.major)) return c;
    if (int c = three_way(a.minor, b.minor)) return c;
    if (int c = three_way(a.patch, b.patch)) return c;
    // A pre-release ranks below the release it leads up to.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    return compare_lists(a.pre, b.pre, false);
}

int compare(const Version& a, const Version& b) {
    if (int c = compare_precedence(a, b)) return c;
    // Equal precedence but different pre-release text ("01" cannot occur in
    // a parsed pre-release, so this is only a safeguard for built values).
    if (int c = compare_lists(a.pre, b.pre, true)) return c;
    return compare_lists(a.build, b.build, true);
}

}  // namespace mv::semver

#pragma once

// URL parsing and serialisation by the WHATWG URL standard, with origins and
// the application/x-www-form-urlencoded reader. Parsing never throws: a text
// that is not a URL is an error value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mv/result.hpp"

namespace mv::url {

namespace detail {
class Parser;
}

// The origin of a URL: a (scheme, host, port) tuple, or opaque. Two opaque
// origins are never the same origin, not even a copy with itself.
struct Origin {
    bool opaque = true;
    std::string scheme;                  // lower case, without ":"
    std::string host;                    // serialised host
    std::optional<std::uint16_t> port;   // none when absent or the scheme's default

    // "scheme://host[:port]", or "null" for an opaque origin.
    std::string serialize() const;
    bool same_origin(const Origin& other) const;
};

class Url {
public:
    // The whole URL, serialised (the `href` of the URL API).
    const std::string& href() const { return href_; }

    std::string_view scheme() const;                  // lower case, without ":"
    std::string_view username() const;
    std::string_view password() const;
    std::optional<std::string_view> host() const;     // serialised; none for a null host
    std::optional<std::uint16_t> port() const;        // none when absent or the default
    std::string_view path() const;                    // serialised path (`pathname`)
    std::optional<std::string_view> query() const;    // without "?"
    std::optional<std::string_view> fragment() const; // without "#"
    bool has_opaque_path() const;
    bool is_special() const;
    Origin origin() const;

private:
    friend class detail::Parser;
    // The serialised URL; every component is a slice of it, so copying a Url
    // copies one buffer and reading a component allocates nothing.
    std::string href_;
    // Offsets into href_, set by the parser. The username starts three bytes
    // after the scheme's ":" (behind "//") when there is a host; the password
    // follows a ":" at username_end_; the port, when written, sits between
    // host_end_ and port_end_; path_begin_ lies behind the "/." that keeps a
    // host-less path beginning with "//" from reading as an authority;
    // query_begin_ is the "?" (or the path's end), fragment_begin_ the "#"
    // (or the end of href_).
    std::uint32_t scheme_end_ = 0, username_end_ = 0, password_end_ = 0, host_begin_ = 0,
                  host_end_ = 0, port_end_ = 0, path_begin_ = 0, query_begin_ = 0,
                  fragment_begin_ = 0;
    std::optional<std::uint16_t> port_;
    bool has_host_ = false, has_query_ = false, has_fragment_ = false, opaque_path_ = false,
         special_ = false;
};

// Parses `input` (UTF-8; sequences that are not UTF-8 are read as U+FFFD)
// against an optional base URL, which must itself come from parse() (a
// default-constructed Url counts as no base). Fails, with a short text that
// says why, on every input the standard refuses, among them a relative text
// without a base, an invalid host or port, and a non-ASCII domain that
// is no valid name by UTS 46; also on an input longer than 16 MiB.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded: split at "&", "+" as space,
// percent-decoding, invalid UTF-8 replaced by U+FFFD, empty pieces skipped.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Percent-decodes bytes; a "%" not followed by two hex digits stays as it is.
// The result is bytes and may not be valid UTF-8.
std::string percent_decode(std::string_view input);

// Replaces every sequence that is not valid UTF-8 with U+FFFD.
std::string utf8_repair(std::string_view bytes);

}  // namespace mv::url

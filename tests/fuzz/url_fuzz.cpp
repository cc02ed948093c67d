// libFuzzer target for the URL parser. Besides the sanitizers' checks it
// asserts properties every successful parse must have:
// - the components are slices of href, in serialisation order;
// - parsing href again gives the same href (serialisation is idempotent);
// - the origin and the form reader run on the result.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mv/url.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void check(const mv::url::Url& u) {
    const std::string& href = u.href();
    require(href.compare(0, u.scheme().size(), u.scheme()) == 0);
    require(href.size() > u.scheme().size() && href[u.scheme().size()] == ':');
    require(href.find(u.path()) != std::string::npos);
    if (auto q = u.query()) require(href.find("?" + std::string(*q)) != std::string::npos);
    if (auto f = u.fragment()) require(href.size() >= f->size() + 1 && href.compare(href.size() - f->size(), f->size(), *f) == 0);
    if (u.has_opaque_path()) require(!u.host().has_value());
    if (u.is_special()) require(u.host().has_value() && !u.has_opaque_path());

    auto again = mv::url::parse(href);
    require(again.has_value());
    require(again->href() == href);
    require(again->path() == u.path());
    require(again->host() == u.host());
    require(again->port() == u.port());

    (void)u.origin().serialize();
    (void)mv::url::parse_form_urlencoded(u.query().value_or(""));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A first line, when there is one, is a base URL for the rest.
    std::size_t newline = text.find('\n');
    if (newline != std::string_view::npos) {
        auto base = mv::url::parse(text.substr(0, newline));
        if (base) {
            check(*base);
            auto rel = mv::url::parse(text.substr(newline + 1), &*base);
            if (rel) check(*rel);
        }
    }
    auto plain = mv::url::parse(text);
    if (plain) check(*plain);
    (void)mv::url::percent_decode(text);
    (void)mv::url::utf8_repair(text);
    return 0;
}

#pragma once

// Answering a request to the asset origin from the compiled-in store: which
// file answers a path, the fallbacks that let the web client's router own
// every path that names no file, the content type, and the
// Content-Security-Policy header of HTML pages. A pure function of the store,
// the policy and the request (apart from the random nonces), callable from
// any thread.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mv/assets/asset_store.hpp"
#include "mv/assets/origin.hpp"
#include "mv/content_policy.hpp"

namespace mv::assets {

// The texts a page may hold where the framework is to put a fresh nonce for
// its inline scripts and styles. This framework injects none of them into
// pages itself; a page that carries one gets a nonce in its place.
inline constexpr std::string_view script_nonce_placeholder = "__MV_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__MV_STYLE_NONCE__";

struct AssetResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Answers the request for `request_url` made by a window whose origin is
// `window_origin`. A path that names no file is answered with "/index.html";
// only when the store lacks even that is the answer status 500, with the
// error's description as the body. Never fails otherwise.
[[nodiscard]] AssetResponse serve(const AssetStore& store, const ContentPolicy& policy,
                                  std::string_view request_url, std::string_view window_origin);

// The requested path of a request URL: the text up to the first "?" or "#",
// after the asset origin (empty when the URL does not begin with it), with
// one trailing "/" dropped, percent-decoded, then "index.html" when empty,
// otherwise with one leading "/" removed.
[[nodiscard]] std::string requested_path(std::string_view request_url);

// The path keys tried for a requested path, in order: the path, the path
// followed by ".html", the path followed by "/index.html", and "/index.html";
// each with a "/" put before it unless it begins with one.
[[nodiscard]] std::vector<std::string> candidate_keys(std::string_view path);

// The Content-Security-Policy header value of an HTML page: the policy with
// "script-src" and "style-src" extended, unless never extended, by "'self'",
// the nonces and the hashes of their kind (a directive is extended only when
// it gets at least one nonce or hash); directives in the map's order, each
// its name and its sources joined by single spaces, joined by "; ".
[[nodiscard]] std::string policy_header(const ContentPolicy& policy, std::span<const CspHash> hashes,
                                        std::span<const std::string> script_nonces,
                                        std::span<const std::string> style_nonces);

// Replaces every occurrence of `placeholder` in `text` by a fresh random
// number (64 bits from the operating system, in decimal) and returns the
// numbers in the order they appear.
std::vector<std::string> replace_nonce_placeholders(std::string& text, std::string_view placeholder);

}  // namespace mv::assets

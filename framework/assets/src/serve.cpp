/*
 * Builds the asset origin's answer to one request. requested_path cuts and decodes the URL, and
 * candidate_keys lists the store keys to try. serve takes the first key the store holds and
 * decompresses it; for an HTML page it then replaces the nonce placeholders and builds the
 * Content-Security-Policy with policy_header. Once utf8_lossy has copied an HTML page's text out,
 * the answer buffer taken by decompression is handed back, while a non-HTML body keeps that
 * buffer. Nonces come from random_u64, which reads the kernel's random source.
 */
#include "mv/assets/serve.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <random>

#include "mv/answer_buffers.hpp"
#include "mv/assets/content_type.hpp"
#include "mv/assets/text.hpp"

namespace mv::assets {
namespace {

constexpr std::string_view index_page = "index.html";

std::uint64_t random_u64() {
    std::uint64_t value = 0;
    auto* out = reinterpret_cast<unsigned char*>(&value);
    std::size_t have = 0;
    while (have < sizeof value) {
        // getrandom may return fewer bytes than asked for or be interrupted by a signal. The loop
        // keeps the bytes already read, asks only for the rest, and retries on EINTR.
        const ssize_t got = getrandom(out + have, sizeof value - have, 0);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // A kernel without getrandom: the standard library's device reads
            // the same source through another door.
            std::random_device device;
            // Two 32-bit draws fill the 64 bits, the first one in the upper half.
            return (std::uint64_t{device()} << 32) | device();
        }
    }
    return value;
}

std::vector<std::string> split_sources(std::string_view text) {
    std::vector<std::string> sources;
    std::size_t i = 0;
    while (i < text.size()) {
        // Empty pieces from doubled, leading or trailing spaces are skipped: "a  b " gives "a" and
        // "b".
        const std::size_t space = text.find(' ', i);
        const std::size_t end = space == std::string_view::npos ? text.size() : space;
        if (end > i) sources.emplace_back(text.substr(i, end - i));
        i = end + 1;
    }
    return sources;
}

void extend(std::map<std::string, std::vector<std::string>, std::less<>>& directives,
            std::string_view name, std::span<const std::string> nonces, std::span<const CspHash> hashes,
            CspHashKind kind) {
    bool any_hash = false;
    for (const CspHash& h : hashes) any_hash = any_hash || h.kind == kind;
    // A directive is left alone unless there is a nonce or a hash of this kind, so a page without
    // inline content keeps the header as configured.
    if (nonces.empty() && !any_hash) return;

    // operator[] adds the directive when the policy lacks it, so a page with script hashes gets a
    // script-src directive even if none was configured.
    auto& sources = directives[std::string(name)];
    // 'self' is added only once; the nonces and then the hashes follow the configured sources.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
    for (const std::string& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
    for (const CspHash& h : hashes) {
        if (h.kind == kind) sources.emplace_back(h.source);
    }
}

}  // namespace

std::string requested_path(std::string_view request_url) {
    // For the origin followed by "/docs/?tab=2", the cut drops "?tab=2", the origin and the
    // trailing "/" go, and "/docs" decodes to "docs". A URL outside the origin leaves the path
    // empty and so asks for "index.html".
    const std::size_t cut = request_url.find_first_of("?#");
    const std::string_view url = request_url.substr(0, cut);
    std::string_view path;
    if (url.starts_with(asset_origin)) path = url.substr(asset_origin.size());
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decode_lossy(path);
    if (decoded.empty()) return std::string(index_page);
    if (decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

std::vector<std::string> candidate_keys(std::string_view path) {
    auto key = [](std::string text) {
        if (!text.starts_with('/')) text.insert(0, 1, '/');
        return text;
    };
    const std::string p(path);
    // For "docs" the keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html"; the
    // last one sends every unknown path to the client's entry page.
    return {key(p), key(p + ".html"), key(p + "/index.html"), key(std::string(index_page))};
}

std::string policy_header(const ContentPolicy& policy, std::span<const CspHash> hashes,
                          std::span<const std::string> script_nonces,
                          std::span<const std::string> style_nonces) {
    std::map<std::string, std::vector<std::string>, std::less<>> directives;
    // The sources are split into a list so that extend can look for an existing 'self' and append
    // to the list.
    for (const auto& [name, sources] : policy.directives) directives.emplace(name, split_sources(sources));

    if (!policy.is_never_extended("script-src"))
        extend(directives, "script-src", script_nonces, hashes, CspHashKind::Script);
    if (!policy.is_never_extended("style-src"))
        extend(directives, "style-src", style_nonces, hashes, CspHashKind::Style);

    std::string header;
    for (const auto& [name, sources] : directives) {
        if (!header.empty()) header += "; ";
        header += name;
        for (const std::string& source : sources) {
            header += ' ';
            header += source;
        }
    }
    return header;
}

std::vector<std::string> replace_nonce_placeholders(std::string& text, std::string_view placeholder) {
    std::vector<std::string> nonces;
    // An empty placeholder would match at every position without end, so it yields no nonces.
    if (placeholder.empty()) return nonces;
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        std::string nonce = std::to_string(random_u64());
        text.replace(at, placeholder.size(), nonce);
        // The search resumes after the inserted digits, so the nonce text itself is never searched
        // again.
        at += nonce.size();
        nonces.push_back(std::move(nonce));
    }
    return nonces;
}

AssetResponse serve(const AssetStore& store, const ContentPolicy& policy, std::string_view request_url,
                    std::string_view window_origin) {
    AssetResponse response;
    // The CORS header is added before any lookup, so even a 500 answer carries it.
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(window_origin));

    const std::string path = requested_path(request_url);
    const AssetEntry* entry = nullptr;
    for (const std::string& key : candidate_keys(path)) {
        entry = store.find(key);
        if (entry) break;
    }
    std::optional<std::string> bytes;
    // decompress is static and uses the calling thread's decoder memory. It fails when the stored
    // stream does not decode to exactly the recorded length.
    if (entry) bytes = AssetStore::decompress(*entry);
    if (!bytes) {
        response.status = 500;
        response.body = entry ? "asset could not be decompressed: " + std::string(entry->key)
                              : "asset not found: " + path;
        return response;
    }

    // HTML is decided by the key that was found, not by the requested path: a request for "docs"
    // answered by "/docs.html" gets nonces and a policy header.
    const bool html = entry->key.ends_with(".html");
    std::string policy_value;
    if (html) {
        std::string text = utf8_lossy(*bytes);
        std::vector<std::string> script_nonces;
        std::vector<std::string> style_nonces;
        // Placeholders of a never-extended kind stay in the text, since their nonces could not
        // enter the header.
        if (!policy.is_never_extended("script-src"))
            script_nonces = replace_nonce_placeholders(text, script_nonce_placeholder);
        if (!policy.is_never_extended("style-src"))
            style_nonces = replace_nonce_placeholders(text, style_nonce_placeholder);
        const std::vector<CspHash> hashes = store.page_hashes(entry->key);
        policy_value = policy_header(policy, hashes, script_nonces, style_nonces);
        response.body = std::move(text);
        answer_buffers().give_back(std::move(*bytes));
    } else {
        response.body = std::move(*bytes);
    }

    // The content type comes from the requested path and the final body. The body's signature
    // decides when it matches, and an extensionless path such as "docs" otherwise falls back to
    // HTML.
    response.headers.emplace_back("Content-Type", std::string(content_type(path, response.body)));
    if (html) response.headers.emplace_back("Content-Security-Policy", std::move(policy_value));
    return response;
}

}  // namespace mv::assets

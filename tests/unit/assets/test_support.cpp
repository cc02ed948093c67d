/*
 * Helpers shared by the asset tests: reading fixture files from the folder MV_ASSETS_FIXTURE_DIR,
 * listing their keys, computing an independent SHA-256 source expression with libsodium, building
 * the shell's content policy, and splitting a policy header into directives. The other tests
 * compare served bodies, stored keys and script-src hashes against what these helpers produce, so
 * the key format (a leading "/", forward slashes, sorted) and the quoted 'sha256-…' form are what
 * the tests expect from the store.
 */
#include "test_support.hpp"

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace mv_test {

std::string read_file(std::string_view folder, std::string_view key) {
    // Folder and key are joined by plain concatenation, so the key's leading "/" supplies the
    // separator; if the file can't be opened, the iterators read nothing and the result is an
    // empty string, not an error.
    std::ifstream in(std::string(folder) + std::string(key), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fixture_file(std::string_view key) { return read_file(MV_ASSETS_FIXTURE_DIR, key); }

std::vector<std::string> fixture_keys() {
    namespace fs = std::filesystem;
    std::vector<std::string> keys;
    const fs::path root = MV_ASSETS_FIXTURE_DIR;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Only regular files count; generic_string gives forward slashes on every platform, and
        // the added "/" makes each key look like "/app/main.js".
        if (entry.is_regular_file()) keys.push_back("/" + entry.path().lexically_relative(root).generic_string());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string sha256_source(std::string_view bytes) {
    // If libsodium fails to initialise, the result is an empty string, which no real source
    // expression equals, so any comparison with it fails.
    if (sodium_init() < 0) return {};
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The size macro covers the padded original-alphabet base64 text plus its terminating NUL,
    // which the std::string constructor stops at.
    char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(text) + "'";
}

mv::ContentPolicy shell_policy() {
    mv::ContentPolicy policy;
    policy.directives.emplace("base-uri", "'self'");
    policy.directives.emplace("connect-src", "'self' ipc: http://ipc.localhost https://app.morvane.example");
    policy.directives.emplace("default-src", "'self'");
    policy.directives.emplace("font-src", "'self' data:");
    policy.directives.emplace("form-action", "'none'");
    policy.directives.emplace("frame-src", "https://app.morvane.example https://challenges.cloudflare.com");
    policy.directives.emplace("img-src",
                              "'self' data: blob: https://app.morvane.example https://www.morvane.example");
    policy.directives.emplace("object-src", "'none'");
    policy.directives.emplace("script-src", "'self'");
    policy.directives.emplace("style-src", "'self' 'unsafe-inline'");
    // Listing style-src here keeps page nonces out of it, which is why the serve tests expect
    // style-src unchanged.
    policy.never_extended.push_back("style-src");
    return policy;
}

std::vector<std::string> split_directives(std::string_view header) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        // Splits on "; " exactly and ends on the last piece, so an empty header yields one empty
        // directive rather than none.
        const std::size_t sep = header.find("; ", at);
        out.emplace_back(header.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at));
        if (sep == std::string_view::npos) return out;
        at = sep + 2;
    }
}

}  // namespace mv_test

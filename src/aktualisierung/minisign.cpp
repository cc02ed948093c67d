/*
 * Implements MinisignPruefer. erstellen decodes the Base64 public key file and signature file,
 * checks their line layout, algorithm tags and key id, and verifies the global signature over the
 * file signature and trusted comment before any archive byte is seen, then starts an unkeyed
 * BLAKE2b hash of digest_bytes. hinzufuegen feeds pieces into that hash, and abschliessen
 * finalises the digest and checks the Ed25519 signature over it. The calls must therefore run as
 * erstellen, any number of hinzufuegen, then one abschliessen.
 */
#include "aktualisierung/minisign.hpp"

#include <cstring>
#include <optional>
#include <vector>

namespace morvane {

namespace {

constexpr size_t key_id_bytes = 8;
constexpr size_t digest_bytes = crypto_generichash_BYTES_MAX;  // 64: BLAKE2b-512

bool sodium_bereit() {
    // The function-local static runs sodium_init once and caches its outcome for every later call.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::optional<std::vector<unsigned char>> base64(std::string_view text) {
    // Each four Base64 characters decode to at most three bytes: 88 characters give a 69-byte
    // buffer, trimmed to the decoded length below.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    size_t len = 0;
    const char* end = nullptr;
    // No ignored characters are passed, and the end must reach the text's end, so whitespace or
    // trailing junk fails instead of being silently cut off.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// Splits a file into its lines. Every line ends in a line feed except
// perhaps the last; a carriage return before the line feed is dropped, as
// files written on other systems carry one.
std::vector<std::string_view> zeilen(std::string_view text) {
    std::vector<std::string_view> out;
    // "a\r\nb" gives {"a", "b"}, and "a\n" gives only {"a"}: a final line feed adds no empty line,
    // which keeps the exact line counts checked below.
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return out;
}

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

mv::Result<MinisignPruefer> MinisignPruefer::erstellen(std::string_view schluessel_b64, std::string_view signatur_b64) {
    if (!sodium_bereit()) return mv::error("crypto library unavailable");
    if (schluessel_b64.size() > signatur_hoechstlaenge || signatur_b64.size() > signatur_hoechstlaenge)
        return mv::error("key or signature too long");

    auto key_file = base64(schluessel_b64);
    if (!key_file) return mv::error("public key is not Base64");
    std::string_view key_text(reinterpret_cast<const char*>(key_file->data()), key_file->size());
    auto key_lines = zeilen(key_text);
    // A key file is exactly an untrusted comment line and a Base64 key line.
    if (key_lines.size() != 2 || !key_lines[0].starts_with(untrusted_prefix))
        return mv::error("public key is not a minisign public key");
    auto key = base64(key_lines[1]);
    // The decoded key is a two-byte algorithm tag, an eight-byte key id and the Ed25519 public
    // key.
    if (!key || key->size() != 2 + key_id_bytes + crypto_sign_PUBLICKEYBYTES || (*key)[0] != 'E' || (*key)[1] != 'd')
        return mv::error("public key is not an Ed25519 minisign key");

    auto sig_file = base64(signatur_b64);
    if (!sig_file) return mv::error("signature is not Base64");
    std::string_view sig_text(reinterpret_cast<const char*>(sig_file->data()), sig_file->size());
    auto sig_lines = zeilen(sig_text);
    // A signature file is four lines: untrusted comment, signature, trusted comment, global
    // signature.
    if (sig_lines.size() != 4 || !sig_lines[0].starts_with(untrusted_prefix) ||
        !sig_lines[2].starts_with(trusted_prefix))
        return mv::error("signature is not a minisign signature");
    auto sig = base64(sig_lines[1]);
    if (!sig || sig->size() != 2 + key_id_bytes + crypto_sign_BYTES) return mv::error("malformed signature line");
    if ((*sig)[0] != 'E') return mv::error("unknown signature algorithm");
    if ((*sig)[1] == 'd') return mv::error("legacy signature over the raw file refused");
    if ((*sig)[1] != 'D') return mv::error("unknown signature algorithm");
    // The key ids sit right after the two-byte tag in both the key and the signature.
    if (std::memcmp(sig->data() + 2, key->data() + 2, key_id_bytes) != 0)
        return mv::error("signature made with another key");
    auto global = base64(sig_lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return mv::error("malformed global signature");

    MinisignPruefer p;
    std::memcpy(p.schluessel_.data(), key->data() + 2 + key_id_bytes, p.schluessel_.size());
    std::memcpy(p.signatur_.data(), sig->data() + 2 + key_id_bytes, p.signatur_.size());
    // The comment is kept exactly as it follows the prefix, since those bytes are what the global
    // signature must cover.
    p.kommentar_ = std::string(sig_lines[2].substr(trusted_prefix.size()));

    // The trusted comment is authenticated by the global signature over the
    // file signature followed by the comment's text.
    std::vector<unsigned char> signed_comment(p.signatur_.begin(), p.signatur_.end());
    signed_comment.insert(signed_comment.end(), p.kommentar_.begin(), p.kommentar_.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    p.schluessel_.data()) != 0)
        return mv::error("trusted comment signature does not verify");

    // The hash is unkeyed, with the same 64-byte output length as the digest that abschliessen
    // verifies.
    crypto_generichash_init(&p.hash_, nullptr, 0, digest_bytes);
    return p;
}

void MinisignPruefer::hinzufuegen(const void* daten, size_t laenge) {
    crypto_generichash_update(&hash_, static_cast<const unsigned char*>(daten), laenge);
}

mv::Result<void> MinisignPruefer::abschliessen() {
    std::array<unsigned char, digest_bytes> digest{};
    crypto_generichash_final(&hash_, digest.data(), digest.size());
    if (crypto_sign_verify_detached(signatur_.data(), digest.data(), digest.size(), schluessel_.data()) != 0)
        return mv::error("signature does not verify");
    return {};
}

}  // namespace morvane

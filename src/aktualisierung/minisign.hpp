#pragma once

// Verification of minisign signatures (Ed25519 over the BLAKE2b-512 digest
// of the signed bytes, with a global signature over the signature and its
// trusted comment), fed piece by piece so that an archive of any size is
// verified while it streams to disk.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "mv/result.hpp"

namespace morvane {

class MinisignPruefer {
public:
    // Decodes the public key and the signature, both given as Base64 of
    // their minisign files, and checks everything that does not depend on
    // the signed bytes: the formats, the key id, and the global signature
    // over the signature and its trusted comment. Fails on malformed input,
    // on a legacy signature (over the raw bytes rather than their digest,
    // which would need the whole file in memory), on a signature made with
    // another key, and on an altered trusted comment.
    static mv::Result<MinisignPruefer> erstellen(std::string_view oeffentlicher_schluessel_b64,
                                                 std::string_view signatur_b64);

    // Feeds the next piece of the signed bytes.
    void hinzufuegen(const void* daten, size_t laenge);
    void hinzufuegen(std::string_view daten) { hinzufuegen(daten.data(), daten.size()); }

    // Whether the signature holds for all bytes fed so far. The hash state
    // is used up: call once.
    [[nodiscard]] mv::Result<void> abschliessen();

    const std::string& vertrauter_kommentar() const { return kommentar_; }

private:
    MinisignPruefer() = default;

    crypto_generichash_state hash_{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> schluessel_{};
    std::array<unsigned char, crypto_sign_BYTES> signatur_{};
    std::string kommentar_;
};

// The longest signature text accepted (Base64 of the whole signature file).
inline constexpr size_t signatur_hoechstlaenge = 16 * 1024;

}  // namespace morvane

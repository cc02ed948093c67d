#pragma once

// SipHash, the keyed hash of Aumasson and Bernstein, in the variants the asset
// bundle needs: SipHash-1-3 with the 128-bit output spreads the path keys of
// the perfect-hash maps; SipHash-2-4 and the 64-bit outputs exist so that the
// one implementation can be checked against every published vector.

#include <cstdint>
#include <string_view>

namespace mv::assets {

// The two 64-bit halves of a 128-bit SipHash output. Written out as bytes,
// the output is h1 in little-endian order followed by h2 in little-endian
// order.
struct SipHash128 {
    std::uint64_t h1 = 0;
    std::uint64_t h2 = 0;

    friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

// SipHash-c-d of `data` with the key (k0, k1), where k0 holds the key's first
// eight bytes read in little-endian order and k1 the last eight. None of them
// fails; every byte sequence, the empty one included, has a hash.
[[nodiscard]] std::uint64_t siphash_1_3_64(std::uint64_t k0, std::uint64_t k1, std::string_view data);
[[nodiscard]] SipHash128 siphash_1_3_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);
[[nodiscard]] std::uint64_t siphash_2_4_64(std::uint64_t k0, std::uint64_t k1, std::string_view data);
[[nodiscard]] SipHash128 siphash_2_4_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

}  // namespace mv::assets

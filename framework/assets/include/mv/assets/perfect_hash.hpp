#pragma once

// The hash-and-displace perfect hash that indexes the asset bundle's files and
// its per-page hash lists. The build chooses a 64-bit key and one displacement
// pair per bucket so that every key of a map lands on its own entry; at run
// time a key costs one SipHash and no probing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace mv::assets {

// One bucket's displacement pair.
struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;

    friend bool operator==(const Displacement&, const Displacement&) = default;
};

// The three numbers taken from a key's hash: g chooses the bucket, f1 and f2
// are spread by the bucket's displacement pair.
struct PhfHashes {
    std::uint32_t g = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

// The keyed SipHash-1-3 (128-bit output) of `bytes` with the key halves 0 and
// `key`: g is the upper 32 bits of the first output half, f1 its lower 32
// bits, f2 the lower 32 bits of the second half.
[[nodiscard]] PhfHashes phf_hash(std::uint64_t key, std::string_view bytes);

// (d2 + f1 * d1 + f2) modulo 2^32.
[[nodiscard]] constexpr std::uint32_t phf_displace(std::uint32_t f1, std::uint32_t f2,
                                                   std::uint32_t d1, std::uint32_t d2) {
    return d2 + f1 * d1 + f2;
}

// The entry of an `entries`-long table that `bytes` would occupy, or nothing
// when the map has no entries or no displacement pairs. The caller still
// compares the entry's key with `bytes`: a key that is not in the map also
// lands on some entry.
[[nodiscard]] std::optional<std::size_t> phf_slot(std::uint64_t key,
                                                  std::span<const Displacement> displacements,
                                                  std::size_t entries, std::string_view bytes);

// The number of displacement pairs the generator gives a map of `entries`
// keys: one bucket for about five keys, rounded up.
[[nodiscard]] constexpr std::size_t phf_bucket_count(std::size_t entries) {
    return (entries + 4) / 5;
}

}  // namespace mv::assets

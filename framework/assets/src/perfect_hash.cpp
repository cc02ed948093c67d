/*
 * Locates a key's entry in a hash-and-displace table. phf_hash splits one SipHash-1-3 of the key;
 * phf_slot uses g to pick the bucket's pair and reduces the displaced value modulo the entry
 * count.
 */
#include "mv/assets/perfect_hash.hpp"

#include "mv/assets/siphash.hpp"

namespace mv::assets {

PhfHashes phf_hash(std::uint64_t key, std::string_view bytes) {
    const SipHash128 h = siphash_1_3_128(0, key, bytes);
    return PhfHashes{static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                     static_cast<std::uint32_t>(h.h2)};
}

std::optional<std::size_t> phf_slot(std::uint64_t key, std::span<const Displacement> displacements,
                                    std::size_t entries, std::string_view bytes) {
    if (entries == 0 || displacements.empty()) return std::nullopt;
    const PhfHashes h = phf_hash(key, bytes);
    const Displacement& d = displacements[h.g % displacements.size()];
    return phf_displace(h.f1, h.f2, d.d1, d.d2) % entries;
}

}  // namespace mv::assets

#pragma once

// Builds the perfect-hash maps of the asset bundle (hash and displace): a key
// and one displacement pair per bucket such that every key lands on an entry
// of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mv/assets/perfect_hash.hpp"
#include "mv/result.hpp"

namespace mv::bundle {

struct PhfLayout {
    std::vector<assets::Displacement> displacements;
    // order[slot] is the index, among the keys given, of the key that lands on
    // entry `slot`; a table laid out in this order answers through the map.
    std::vector<std::size_t> order;
};

// The layout for `keys` under the map key `key`, or nothing when some bucket
// finds no displacement pair that places all its keys on free entries.
// The keys must be distinct.
[[nodiscard]] std::optional<PhfLayout> try_phf_layout(std::span<const std::string> keys, std::uint64_t key);

struct PhfMaps {
    std::uint64_t key = 0;
    std::vector<PhfLayout> layouts;  // one per key set, in the order given
};

// One map key that serves every key set, with each set's layout. The map keys
// tried come from a fixed sequence, so the same input always gives the same
// maps. Fails only if none of the first many map keys serves (for distinct
// keys this does not happen in practice).
[[nodiscard]] Result<PhfMaps> build_phf_maps(std::span<const std::vector<std::string>> key_sets);

}  // namespace mv::bundle

/*
 * Builds hash-and-displace layouts for key sets and searches for one map key that serves all of
 * them. try_phf_layout hashes every key with the map key, groups keys into buckets by g, then
 * gives each bucket, fullest first, the first displacement pair (d1, d2) that sends all its keys
 * to distinct free slots. build_phf_maps draws map keys from a fixed SplitMix64 sequence and keeps
 * the first one under which every set gets a layout.
 */
#include "phf_generator.hpp"

#include <algorithm>

namespace mv::bundle {
namespace {

// SplitMix64: a fixed, well-spread sequence of candidate map keys.
std::uint64_t splitmix64(std::uint64_t& state) {
    // The state advances on each call, so the seeded loop below tries the same map keys in the
    // same order on every run.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

constexpr int max_attempts = 100000;

}  // namespace

std::optional<PhfLayout> try_phf_layout(std::span<const std::string> keys, std::uint64_t key) {
    const std::size_t n = keys.size();
    PhfLayout layout;
    // An empty set yields no displacements and no order; the table size is zero, so no slot can be
    // taken modulo n.
    if (n == 0) return layout;

    std::vector<assets::PhfHashes> hashes;
    hashes.reserve(n);
    for (const std::string& k : keys) hashes.push_back(assets::phf_hash(key, k));

    const std::size_t bucket_count = assets::phf_bucket_count(n);
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);

    // The fullest buckets are placed first, while most entries are free.
    std::vector<std::size_t> by_size(bucket_count);
    for (std::size_t b = 0; b < bucket_count; ++b) by_size[b] = b;
    // A stable sort keeps equal-sized buckets in index order, which keeps the output reproducible.
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    constexpr std::size_t free_slot = static_cast<std::size_t>(-1);
    std::vector<std::size_t> slots(n, free_slot);
    // try_mark[slot] == generation marks a slot taken by the attempt under way.
    std::vector<std::uint64_t> try_mark(n, 0);
    std::uint64_t generation = 0;
    std::vector<std::pair<std::size_t, std::size_t>> placing;
    layout.displacements.assign(bucket_count, {});

    const auto table = static_cast<std::uint32_t>(n);
    for (const std::size_t b : by_size) {
        bool placed = false;
        // An empty bucket fits on the first trial, so it gets {0, 0}.
        for (std::uint32_t d1 = 0; d1 < table && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < table && !placed; ++d2) {
                placing.clear();
                // A fresh generation makes earlier marks stale without clearing the array, and
                // still catches two keys of one bucket colliding within this trial.
                ++generation;
                bool fits = true;
                for (const std::size_t i : buckets[b]) {
                    const std::size_t slot = assets::phf_displace(hashes[i].f1, hashes[i].f2, d1, d2) % n;
                    if (slots[slot] != free_slot || try_mark[slot] == generation) {
                        fits = false;
                        break;
                    }
                    try_mark[slot] = generation;
                    placing.emplace_back(slot, i);
                }
                if (!fits) continue;
                layout.displacements[b] = {d1, d2};
                for (const auto& [slot, i] : placing) slots[slot] = i;
                placed = true;
            }
        }
        // If none of the n*n pairs fits, the whole layout fails and the caller moves on to the
        // next map key.
        if (!placed) return std::nullopt;
    }
    // Every bucket was placed and each key took its own slot, so the n keys fill all n slots.
    layout.order = std::move(slots);
    return layout;
}

Result<PhfMaps> build_phf_maps(std::span<const std::vector<std::string>> key_sets) {
    std::uint64_t state = 0x4D6F7276616E6521ULL;  // fixed seed: reproducible builds
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        PhfMaps maps;
        maps.key = splitmix64(state);
        bool all = true;
        // Partial layouts are discarded when any set fails, because all sets must share one map
        // key.
        for (const auto& keys : key_sets) {
            auto layout = try_phf_layout(keys, maps.key);
            if (!layout) {
                all = false;
                break;
            }
            maps.layouts.push_back(std::move(*layout));
        }
        if (all) return maps;
    }
    return error("no perfect-hash key found for the bundle's paths");
}

}  // namespace mv::bundle

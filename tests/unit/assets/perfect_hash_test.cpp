// The perfect hash: the generator places every key of a map on an entry of
// its own, and the run-time lookup finds every key of the fixture bundle and
// no near miss.

#include "mv/assets/perfect_hash.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "assets_fixture_bundle.hpp"
#include "mv/assets/siphash.hpp"
#include "phf_generator.hpp"
#include "test_support.hpp"

namespace {

using mv::assets::phf_slot;

// Builds n distinct keys with long shared prefixes and small differences, spread over seven
// folders and two extensions; for example i = 3 gives "/vendor/pieces/set3/p3.svg".
std::vector<std::string> synthetic_keys(std::size_t n) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/vendor/pieces/set" + std::to_string(i % 7) + "/p" +
                                                       std::to_string(i) + (i % 2 ? ".svg" : ".png"));
    return keys;
}

TEST(PerfectHash, HashSplitsTheSipHashIntoGF1F2) {
    // The test expects the first SipHash key word to be 0 and the second the map key: g is the
    // high half of h1, f1 its low half, f2 the low half of h2.
    const auto h = mv::assets::phf_hash(0x1234, "/index.html");
    const auto s = mv::assets::siphash_1_3_128(0, 0x1234, "/index.html");
    EXPECT_EQ(h.g, static_cast<std::uint32_t>(s.h1 >> 32));
    EXPECT_EQ(h.f1, static_cast<std::uint32_t>(s.h1));
    EXPECT_EQ(h.f2, static_cast<std::uint32_t>(s.h2));
}

TEST(PerfectHash, DisplaceWrapsModuloTwoToTheThirtyTwo) {
    // The expected value reads as 0xFFFFFFFF * 2 + 5 + 3 = 0x200000006, which wraps to 6; in the
    // second case a third argument of 0 cancels the 7 and leaves 1.
    EXPECT_EQ(mv::assets::phf_displace(0xFFFFFFFFu, 5u, 2u, 3u), static_cast<std::uint32_t>(0x1FFFFFFFEull + 8));
    EXPECT_EQ(mv::assets::phf_displace(7u, 1u, 0u, 0u), 1u);
}

TEST(PerfectHash, BucketCountIsAboutOneInFive) {
    // One bucket per five keys, rounded up: 5 gives 1, 6 gives 2, 243 gives 49, and 0 keys give no
    // buckets.
    EXPECT_EQ(mv::assets::phf_bucket_count(0), 0u);
    EXPECT_EQ(mv::assets::phf_bucket_count(1), 1u);
    EXPECT_EQ(mv::assets::phf_bucket_count(5), 1u);
    EXPECT_EQ(mv::assets::phf_bucket_count(6), 2u);
    EXPECT_EQ(mv::assets::phf_bucket_count(243), 49u);
}

TEST(PerfectHash, GeneratorPlacesEveryKeyOnItsOwnEntry) {
    // The sizes cover one key, counts that aren't multiples of five and a large map, so bucket
    // counts from 1 up to 200 are exercised.
    for (const std::size_t n : {1u, 2u, 5u, 17u, 243u, 1000u}) {
        const auto keys = synthetic_keys(n);
        const std::vector<std::vector<std::string>> sets = {keys};
        const auto maps = mv::bundle::build_phf_maps(sets);
        ASSERT_TRUE(maps) << maps.error();
        const auto& layout = maps->layouts[0];
        ASSERT_EQ(layout.displacements.size(), mv::assets::phf_bucket_count(n));
        ASSERT_EQ(layout.order.size(), n);
        // order maps each slot to an index into keys; n distinct indices among n entries show that
        // no key is placed twice.
        std::set<std::size_t> seen(layout.order.begin(), layout.order.end());
        EXPECT_EQ(seen.size(), n) << "every key placed once";
        for (std::size_t slot = 0; slot < n; ++slot) {
            const std::string& key = keys[layout.order[slot]];
            // Looking each key up must return the very slot the generator stored it under, so no
            // two keys can share a slot.
            EXPECT_EQ(phf_slot(maps->key, layout.displacements, n, key), slot) << key;
        }
    }
}

TEST(PerfectHash, SingleEntryMapHasTheZeroPair) {
    const std::vector<std::vector<std::string>> sets = {{"/index.html"}};
    const auto maps = mv::bundle::build_phf_maps(sets);
    ASSERT_TRUE(maps);
    ASSERT_EQ(maps->layouts[0].displacements.size(), 1u);
    EXPECT_EQ(maps->layouts[0].displacements[0], (mv::assets::Displacement{0, 0}));
}

TEST(PerfectHash, GeneratorIsReproducible) {
    // Both key sets share the single maps->key but get separate layouts; two calls must give the
    // same key and layouts, so the output doesn't vary from run to run.
    const std::vector<std::vector<std::string>> sets = {synthetic_keys(100), {"/a.html", "/b.html"}};
    const auto a = mv::bundle::build_phf_maps(sets);
    const auto b = mv::bundle::build_phf_maps(sets);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->key, b->key);
    EXPECT_EQ(a->layouts[0].displacements, b->layouts[0].displacements);
    EXPECT_EQ(a->layouts[1].order, b->layouts[1].order);
}

TEST(PerfectHash, EmptyMapFindsNothing) {
    // An empty displacement table over zero entries finds nothing, and an empty key set yields no
    // buckets, in line with phf_bucket_count(0).
    EXPECT_FALSE(phf_slot(1, {}, 0, "/index.html"));
    const std::vector<std::vector<std::string>> sets = {{}};
    const auto maps = mv::bundle::build_phf_maps(sets);
    ASSERT_TRUE(maps);
    EXPECT_TRUE(maps->layouts[0].displacements.empty());
}

TEST(PerfectHash, StoreFindsEveryFixtureKey) {
    const auto& store = mv_test::fixture::embedded_store();
    const auto keys = mv_test::fixture_keys();
    // Checking entry->key as well as non-null catches a lookup that lands on another key's entry.
    ASSERT_EQ(store.enumerate().size(), keys.size());
    for (const std::string& key : keys) {
        const auto* entry = store.find(key);
        ASSERT_NE(entry, nullptr) << key;
        EXPECT_EQ(entry->key, key);
    }
}

TEST(PerfectHash, StoreFindsNoNearMiss) {
    const auto& store = mv_test::fixture::embedded_store();
    const auto keys = mv_test::fixture_keys();
    const std::set<std::string> all(keys.begin(), keys.end());
    std::size_t tried = 0;
    for (const std::string& key : keys) {
        for (std::size_t i = 0; i < key.size(); ++i) {
            // Each character gets its lowest bit, the ASCII case bit or its top bit flipped; any
            // result that is itself a real key is skipped, and both find and look_up must reject
            // every other one.
            for (const unsigned char flip : {0x01, 0x20, 0x80}) {
                std::string miss = key;
                miss[i] = static_cast<char>(static_cast<unsigned char>(miss[i]) ^ flip);
                if (all.contains(miss)) continue;
                ++tried;
                EXPECT_EQ(store.find(miss), nullptr) << miss;
                EXPECT_FALSE(store.look_up(miss)) << miss;
            }
        }
        // Appending a character, dropping the last, or dropping the first checks that keys of
        // other lengths are rejected too.
        EXPECT_EQ(store.find(key + "x"), nullptr);
        EXPECT_EQ(store.find(key.substr(0, key.size() - 1)), nullptr);
        EXPECT_EQ(store.find(key.substr(1)), nullptr) << "without its leading slash";
    }
    // Guards against the loop testing almost nothing, for instance with a nearly empty fixture.
    EXPECT_GT(tried, 500u);
}

}  // namespace

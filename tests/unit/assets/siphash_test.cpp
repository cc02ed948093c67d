// SipHash against published vectors. All use the key 00 01 … 0f and the
// message 00 01 … (n-1) of length n. One implementation serves all four
// variants; the 2-4 vectors come from the SipHash paper and the reference
// implementation, the 1-3 vectors from the reference implementation run with
// one compression and three finalisation rounds, as the Rust libraries that
// use SipHash-1-3 publish them.

#include "mv/assets/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

using mv::assets::SipHash128;

constexpr std::uint64_t k0 = 0x0706050403020100ULL;
constexpr std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;

std::string message(std::size_t n) {
    std::string m;
    for (std::size_t i = 0; i < n; ++i) m.push_back(static_cast<char>(i));
    return m;
}

std::uint64_t le64(const std::array<unsigned char, 16>& b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
    return v;
}

SipHash128 from_bytes(const std::array<unsigned char, 16>& b) { return {le64(b, 0), le64(b, 8)}; }

TEST(SipHash, TwoFourSixtyFourMatchesThePaper) {
    // The paper's appendix: the 15-byte message 00..0e.
    EXPECT_EQ(mv::assets::siphash_2_4_64(k0, k1, message(15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, TwoFourSixtyFourMatchesTheReferenceVectors) {
    EXPECT_EQ(mv::assets::siphash_2_4_64(k0, k1, message(0)), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(mv::assets::siphash_2_4_64(k0, k1, message(1)), 0x74f839c593dc67fdULL);
    EXPECT_EQ(mv::assets::siphash_2_4_64(k0, k1, message(8)), 0x93f5f5799a932462ULL);
    EXPECT_EQ(mv::assets::siphash_2_4_64(k0, k1, message(15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, TwoFourOneTwentyEightMatchesTheReferenceVectors) {
    struct Case {
        std::size_t length;
        std::array<unsigned char, 16> bytes;
    };
    const Case cases[] = {
        {0, {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
        {1, {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
        {7, {0xa1, 0xf1, 0xeb, 0xbe, 0xd8, 0xdb, 0xc1, 0x53, 0xc0, 0xb8, 0x4a, 0xa6, 0x1f, 0xf0, 0x82, 0x39}},
        {8, {0x3b, 0x62, 0xa9, 0xba, 0x62, 0x58, 0xf5, 0x61, 0x0f, 0x83, 0xe2, 0x64, 0xf3, 0x14, 0x97, 0xb4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mv::assets::siphash_2_4_128(k0, k1, message(c.length)), from_bytes(c.bytes))
            << "length " << c.length;
    }
}

TEST(SipHash, OneThreeSixtyFourMatchesTheReferenceVectors) {
    struct Case {
        std::size_t length;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {0, 0xabac0158050fc4dcULL},  {1, 0xc9f49bf37d57ca93ULL},  {2, 0x82cb9b024dc7d44dULL},
        {3, 0x8bf80ab8e7ddf7fbULL},  {7, 0xd3927d989bb11140ULL},  {8, 0x369095118d299a8eULL},
        {9, 0x25a48eb36c063de4ULL},  {15, 0xd320d86d2a519956ULL}, {16, 0xcc4fdd1a7d908b66ULL},
        {63, 0x9d199062b7bbb3a8ULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mv::assets::siphash_1_3_64(k0, k1, message(c.length)), c.hash) << "length " << c.length;
    }
}

TEST(SipHash, OneThreeOneTwentyEightMatchesTheReferenceVector) {
    const std::array<unsigned char, 16> empty = {231, 126, 188, 178, 39, 136, 165, 190,
                                                 253, 98,  219, 106, 221, 48,  48,  1};
    const SipHash128 h = mv::assets::siphash_1_3_128(k0, k1, "");
    EXPECT_EQ(h, from_bytes(empty));
    EXPECT_EQ(h.h1, 0xbea58827b2bc7ee7ULL);
    EXPECT_EQ(h.h2, 0x013030dd6adb62fdULL);
}

TEST(SipHash, EveryByteAndTheLengthCount) {
    // A message and the same message with one byte changed, or one byte
    // longer, hash differently: every byte and the length reach the state.
    const std::string base = message(20);
    const SipHash128 h = mv::assets::siphash_1_3_128(0, 42, base);
    for (std::size_t i = 0; i < base.size(); ++i) {
        std::string changed = base;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        EXPECT_NE(mv::assets::siphash_1_3_128(0, 42, changed), h) << "byte " << i;
    }
    EXPECT_NE(mv::assets::siphash_1_3_128(0, 42, base + std::string(1, '\0')), h);
}

}  // namespace

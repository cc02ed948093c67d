/*
 * Implements SipHash with the number of compression rounds C and finalization rounds D as template
 * parameters. compress sets up the state from the key and absorbs the data in eight-byte
 * little-endian blocks, and hash64 or hash128 then finalizes it. The four exported functions only
 * choose C, D and the output width.
 */
#include "mv/assets/siphash.hpp"

#include <cstddef>

namespace mv::assets {
namespace {

// Called only with shifts of 13, 16, 17, 21 or 32, for which both shift expressions are defined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }

    std::uint64_t sum() const { return v0 ^ v1 ^ v2 ^ v3; }
};

std::uint64_t read_le64(const unsigned char* p, std::size_t n) {
    std::uint64_t m = 0;
    // Byte i goes to bits 8i to 8i+7, so fewer than eight bytes leave the high bytes zero.
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
    return m;
}

// Compresses `data` into a fresh state. The 128-bit variant differs from the
// 64-bit one already here: it flips one byte of v1 before the first block.
template <int C>
State compress(std::uint64_t k0, std::uint64_t k1, std::string_view data, bool wide) {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
            k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    if (wide) s.v1 ^= 0xee;

    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    // whole is the length rounded down to a multiple of eight: for 11 bytes it is 8, which leaves
    // 3 bytes for the last block.
    const std::size_t whole = n - n % 8;
    auto absorb = [&s](std::uint64_t m) {
        s.v3 ^= m;
        for (int i = 0; i < C; ++i) s.round();
        s.v0 ^= m;
    };
    for (std::size_t i = 0; i < whole; i += 8) absorb(read_le64(p + i, 8));
    // The last block carries the remaining bytes and, in its top byte, the
    // message length modulo 256.
    absorb(read_le64(p + whole, n - whole) | (std::uint64_t{n & 0xff} << 56));
    return s;
}

template <int C, int D>
std::uint64_t hash64(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    State s = compress<C>(k0, k1, data, false);
    s.v2 ^= 0xff;
    for (int i = 0; i < D; ++i) s.round();
    return s.sum();
}

template <int C, int D>
SipHash128 hash128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    State s = compress<C>(k0, k1, data, true);
    s.v2 ^= 0xee;
    for (int i = 0; i < D; ++i) s.round();
    SipHash128 out;
    out.h1 = s.sum();
    // The second half continues from the state left by the first, not from a fresh copy.
    s.v1 ^= 0xdd;
    for (int i = 0; i < D; ++i) s.round();
    out.h2 = s.sum();
    return out;
}

}  // namespace

std::uint64_t siphash_1_3_64(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    return hash64<1, 3>(k0, k1, data);
}

SipHash128 siphash_1_3_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    return hash128<1, 3>(k0, k1, data);
}

std::uint64_t siphash_2_4_64(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    return hash64<2, 4>(k0, k1, data);
}

SipHash128 siphash_2_4_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    return hash128<2, 4>(k0, k1, data);
}

}  // namespace mv::assets

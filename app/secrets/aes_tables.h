#pragma once

// The 32-bit table form of AES, derived at compile time from the S-box of
// FIPS-197 (multiplicative inverse in GF(2^8) followed by the affine map).

#include <array>
#include <cstdint>

namespace qo {
namespace detail {
namespace aes_math {

constexpr std::uint8_t xtime(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

constexpr std::uint8_t gmul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t product = 0;
    while (b) {
        if (b & 1) product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

// x^254 is the inverse of x in GF(2^8); 0 maps to 0.
constexpr std::uint8_t ginverse(std::uint8_t x) {
    std::uint8_t result = 1;
    std::uint8_t power = x;
    for (unsigned e = 254; e; e >>= 1) {
        if (e & 1) result = gmul(result, power);
        power = gmul(power, power);
    }
    return x ? result : 0;
}

constexpr std::uint8_t rotl8(std::uint8_t x, unsigned n) {
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr std::array<std::uint8_t, 256> make_sbox() {
    std::array<std::uint8_t, 256> s{};
    for (unsigned x = 0; x < 256; ++x) {
        std::uint8_t const b = ginverse(static_cast<std::uint8_t>(x));
        s[x] = static_cast<std::uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
    }
    return s;
}

constexpr std::array<std::uint8_t, 256> sbox = make_sbox();

constexpr std::array<std::uint8_t, 256> make_inverse_sbox() {
    std::array<std::uint8_t, 256> si{};
    for (unsigned x = 0; x < 256; ++x) si[sbox[x]] = static_cast<std::uint8_t>(x);
    return si;
}

constexpr std::array<std::uint8_t, 256> inverse_sbox = make_inverse_sbox();

constexpr std::uint32_t ror32(std::uint32_t x, unsigned n) { return n ? (x >> n) | (x << (32 - n)) : x; }

constexpr std::uint32_t word(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

// Column (2s, s, s, 3s) of MixColumns, rotated right by `rotation` bits.
constexpr std::array<std::uint32_t, 256> make_te(unsigned rotation) {
    std::array<std::uint32_t, 256> t{};
    for (unsigned x = 0; x < 256; ++x) {
        std::uint8_t const s = sbox[x];
        t[x] = ror32(word(gmul(s, 2), s, s, gmul(s, 3)), rotation);
    }
    return t;
}

// Column (14s', 9s', 13s', 11s') of InvMixColumns, rotated right by `rotation` bits.
constexpr std::array<std::uint32_t, 256> make_td(unsigned rotation) {
    std::array<std::uint32_t, 256> t{};
    for (unsigned x = 0; x < 256; ++x) {
        std::uint8_t const s = inverse_sbox[x];
        t[x] = ror32(word(gmul(s, 14), gmul(s, 9), gmul(s, 13), gmul(s, 11)), rotation);
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> make_repeated(std::array<std::uint8_t, 256> const& box) {
    std::array<std::uint32_t, 256> t{};
    for (unsigned x = 0; x < 256; ++x) t[x] = box[x] * 0x01010101u;
    return t;
}

constexpr std::array<std::uint32_t, 10> make_rcon() {
    std::array<std::uint32_t, 10> r{};
    std::uint8_t c = 1;
    for (auto& w : r) {
        w = std::uint32_t{c} << 24;
        c = xtime(c);
    }
    return r;
}

}  // namespace aes_math

inline constexpr std::array<std::uint32_t, 256> Te0 = aes_math::make_te(0);
inline constexpr std::array<std::uint32_t, 256> Te1 = aes_math::make_te(8);
inline constexpr std::array<std::uint32_t, 256> Te2 = aes_math::make_te(16);
inline constexpr std::array<std::uint32_t, 256> Te3 = aes_math::make_te(24);
inline constexpr std::array<std::uint32_t, 256> Te4 = aes_math::make_repeated(aes_math::sbox);
inline constexpr std::array<std::uint32_t, 256> Td0 = aes_math::make_td(0);
inline constexpr std::array<std::uint32_t, 256> Td1 = aes_math::make_td(8);
inline constexpr std::array<std::uint32_t, 256> Td2 = aes_math::make_td(16);
inline constexpr std::array<std::uint32_t, 256> Td3 = aes_math::make_td(24);
inline constexpr std::array<std::uint32_t, 256> Td4 = aes_math::make_repeated(aes_math::inverse_sbox);
inline constexpr std::array<std::uint32_t, 10> rcon = aes_math::make_rcon();

// Known entries of the published tables guard the derivation.
static_assert(Te4[0x00] == 0x63636363u && Te4[0x53] == 0xededededu && Te4[0xff] == 0x16161616u);
static_assert(Td4[0x63] == 0x00000000u && Td4[0x00] == 0x52525252u);
static_assert(Te0[0x00] == 0xc66363a5u && Te1[0x00] == 0xa5c66363u && Te3[0x01] == 0x7c7c84f8u);
static_assert(Td0[0x00] == 0x51f4a750u && Td1[0x00] == 0x5051f4a7u);
static_assert(rcon[8] == 0x1b000000u && rcon[9] == 0x36000000u);

// Forward and inverse S-box as used by the cell encoding of ScatteredKey.
struct SBox {
    static std::uint8_t forward(std::uint8_t v) { return static_cast<std::uint8_t>(Te4[v]); }
    static std::uint8_t inverse(std::uint8_t v) { return static_cast<std::uint8_t>(Td4[v]); }
    // S(v) in all four bytes.
    static std::uint32_t forward_repeated(std::uint8_t v) { return Te4[v]; }
};

}  // namespace detail
}  // namespace qo

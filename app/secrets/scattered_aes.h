/*
 * Runs AES in the 32-bit table form, using the Te and Td tables, with the key read from
 * ScatteredKey cells. prepareEncryptionKey expands the key into _rk and sets _rounds.
 * prepareDecryptionKey turns that schedule into the one used by the equivalent inverse cipher. The
 * block functions need the matching prepare call first, while decrypt calls prepareDecryptionKey
 * itself and then undoes CBC chaining with its data held in cells. The schedule lives inside the
 * object, is zeroed by the destructor and cannot be copied.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "app/secrets/aes_tables.h"
#include "app/secrets/scattered_key.h"

namespace qo {
namespace detail {

using byte_string = std::basic_string<unsigned char>;

// Only the specialization for ScatteredKey<Box>, void, void is defined, so any other arguments
// fail to compile.
template <typename Key, typename, typename>
class ScatteredAes;

// One AES key schedule (32-bit table form) whose key comes from a ScatteredKey.
template <typename Box>
class ScatteredAes<ScatteredKey<Box>, void, void> {
  public:
    using key_type = ScatteredKey<Box>;

    ScatteredAes() = default;
    // Without a copy, the schedule exists in one object only and is wiped exactly once.
    ScatteredAes(ScatteredAes const&) = delete;
    ScatteredAes& operator=(ScatteredAes const&) = delete;
    ~ScatteredAes() { _wipe(); }

    // The value stays 0 until one of the prepare calls has run.
    std::uint32_t rounds() const { return _rounds; }

    // FIPS-197 key expansion; 16, 24 or 32 key bytes give 10, 12 or 14 rounds.
    void prepareEncryptionKey(key_type const& key) {
        // nk counts key words: 32 bytes give nk 8, 14 rounds and 60 schedule words, which fill
        // _rk; 16 bytes give 10 rounds and 44 words.
        unsigned const nk = static_cast<unsigned>(key.size() / 4);
        if (key.size() % 4 != 0 || (nk != 4 && nk != 6 && nk != 8))
            throw std::invalid_argument("AES key must be 16, 24 or 32 bytes");
        _rounds = nk + 6;
        unsigned const total = 4 * (_rounds + 1);
        for (unsigned i = 0; i < nk; ++i) {
            // Each key word is read big-endian, one byte per cell.
            _rk[i] = (std::uint32_t{key[4 * i]} << 24) | (std::uint32_t{key[4 * i + 1]} << 16) |
                     (std::uint32_t{key[4 * i + 2]} << 8) | std::uint32_t{key[4 * i + 3]};
        }
        for (unsigned i = nk; i < total; ++i) {
            std::uint32_t temp = _rk[i - 1];
            if (i % nk == 0) {
                // The first word of each nk-word group is rotated left 8 bits, passed through the
                // S-box and XORed with rcon; with nk 4, i reaches 40 and uses rcon[9], the last
                // entry.
                temp = _sub_word((temp << 8) | (temp >> 24)) ^ rcon[i / nk - 1];
            } else if (nk > 6 && i % nk == 4) {
                // Only 256-bit keys take this extra S-box step at position 4 of each group.
                temp = _sub_word(temp);
            }
            _rk[i] = _rk[i - nk] ^ temp;
        }
    }

    // The equivalent inverse cipher: round keys reversed, InvMixColumns
    // applied to all but the first and the last.
    void prepareDecryptionKey(key_type const& key) {
        prepareEncryptionKey(key);
        // Four-word groups are swapped end for end: with 14 rounds, words 0-3 trade places with
        // words 56-59.
        for (unsigned i = 0, j = 4 * _rounds; i < j; i += 4, j -= 4) {
            for (unsigned k = 0; k < 4; ++k) {
                std::uint32_t const t = _rk[i + k];
                _rk[i + k] = _rk[j + k];
                _rk[j + k] = t;
            }
        }
        // Te4 yields S(b) and Td then applies the inverse S-box before InvMixColumns, so each Td
        // lookup gives InvMixColumns of b itself; the first and last groups are left unchanged.
        for (unsigned i = 4; i < 4 * _rounds; ++i) {
            std::uint32_t const w = _rk[i];
            _rk[i] = Td0[Te4[w >> 24] & 0xff] ^ Td1[Te4[(w >> 16) & 0xff] & 0xff] ^
                     Td2[Te4[(w >> 8) & 0xff] & 0xff] ^ Td3[Te4[w & 0xff] & 0xff];
        }
    }

    void blockEncrypt(unsigned char const* in, unsigned char* out) const {
        // The state is held as four big-endian column words, and this is the first AddRoundKey.
        std::uint32_t s0 = _load(in) ^ _rk[0];
        std::uint32_t s1 = _load(in + 4) ^ _rk[1];
        std::uint32_t s2 = _load(in + 8) ^ _rk[2];
        std::uint32_t s3 = _load(in + 12) ^ _rk[3];
        std::uint32_t const* rk = _rk;
        // Each middle round does SubBytes, ShiftRows, MixColumns and AddRoundKey in one go through
        // four table lookups per column.
        for (std::uint32_t r = 1; r < _rounds; ++r) {
            rk += 4;
            std::uint32_t const t0 =
                Te0[s0 >> 24] ^ Te1[(s1 >> 16) & 0xff] ^ Te2[(s2 >> 8) & 0xff] ^ Te3[s3 & 0xff] ^ rk[0];
            std::uint32_t const t1 =
                Te0[s1 >> 24] ^ Te1[(s2 >> 16) & 0xff] ^ Te2[(s3 >> 8) & 0xff] ^ Te3[s0 & 0xff] ^ rk[1];
            std::uint32_t const t2 =
                Te0[s2 >> 24] ^ Te1[(s3 >> 16) & 0xff] ^ Te2[(s0 >> 8) & 0xff] ^ Te3[s1 & 0xff] ^ rk[2];
            std::uint32_t const t3 =
                Te0[s3 >> 24] ^ Te1[(s0 >> 16) & 0xff] ^ Te2[(s1 >> 8) & 0xff] ^ Te3[s2 & 0xff] ^ rk[3];
            s0 = t0;
            s1 = t1;
            s2 = t2;
            s3 = t3;
        }
        rk += 4;
        // The final round has no MixColumns, so _last takes plain S-box bytes from Te4.
        _store(out, _last(Te4, s0, s1, s2, s3) ^ rk[0]);
        _store(out + 4, _last(Te4, s1, s2, s3, s0) ^ rk[1]);
        _store(out + 8, _last(Te4, s2, s3, s0, s1) ^ rk[2]);
        _store(out + 12, _last(Te4, s3, s0, s1, s2) ^ rk[3]);
    }

    void blockDecrypt(unsigned char const* in, unsigned char* out) const {
        std::uint32_t s0 = _load(in) ^ _rk[0];
        std::uint32_t s1 = _load(in + 4) ^ _rk[1];
        std::uint32_t s2 = _load(in + 8) ^ _rk[2];
        std::uint32_t s3 = _load(in + 12) ^ _rk[3];
        std::uint32_t const* rk = _rk;
        // Columns are taken in the opposite order (s3 before s1) for InvShiftRows; this needs the
        // schedule from prepareDecryptionKey.
        for (std::uint32_t r = 1; r < _rounds; ++r) {
            rk += 4;
            std::uint32_t const t0 =
                Td0[s0 >> 24] ^ Td1[(s3 >> 16) & 0xff] ^ Td2[(s2 >> 8) & 0xff] ^ Td3[s1 & 0xff] ^ rk[0];
            std::uint32_t const t1 =
                Td0[s1 >> 24] ^ Td1[(s0 >> 16) & 0xff] ^ Td2[(s3 >> 8) & 0xff] ^ Td3[s2 & 0xff] ^ rk[1];
            std::uint32_t const t2 =
                Td0[s2 >> 24] ^ Td1[(s1 >> 16) & 0xff] ^ Td2[(s0 >> 8) & 0xff] ^ Td3[s3 & 0xff] ^ rk[2];
            std::uint32_t const t3 =
                Td0[s3 >> 24] ^ Td1[(s2 >> 16) & 0xff] ^ Td2[(s1 >> 8) & 0xff] ^ Td3[s0 & 0xff] ^ rk[3];
            s0 = t0;
            s1 = t1;
            s2 = t2;
            s3 = t3;
        }
        rk += 4;
        _store(out, _last(Td4, s0, s3, s2, s1) ^ rk[0]);
        _store(out + 4, _last(Td4, s1, s0, s3, s2) ^ rk[1]);
        _store(out + 8, _last(Td4, s2, s1, s0, s3) ^ rk[2]);
        _store(out + 12, _last(Td4, s3, s2, s1, s0) ^ rk[3]);
    }

    // 16 bytes in, 16 bytes out; in and out may be the same string.
    void blockEncrypt(byte_string const& in, byte_string& out) const {
        // The result goes through a stack buffer before out is assigned, so in and out may be the
        // same string.
        _check_block(in);
        unsigned char buffer[16];
        blockEncrypt(in.data(), buffer);
        out.assign(buffer, 16);
        _wipe_bytes(buffer, sizeof buffer);
    }

    void blockDecrypt(byte_string const& in, byte_string& out) const {
        _check_block(in);
        unsigned char buffer[16];
        blockDecrypt(in.data(), buffer);
        out.assign(buffer, 16);
        _wipe_bytes(buffer, sizeof buffer);
    }

    // One block decryption with input and output kept in cells.
    void blockDecrypt(key_type const& in, key_type& out) const {
        if (in.size() != 16) throw std::invalid_argument("AES block must be 16 bytes");
        unsigned char buffer[16];
        // The bytes move from the cells to a stack buffer, are decrypted in place and written back
        // to cells, and then the buffer is zeroed.
        for (unsigned i = 0; i < 16; ++i) buffer[i] = in[i];
        blockDecrypt(buffer, buffer);
        out.resize(16);
        for (unsigned i = 0; i < 16; ++i) out[i] = buffer[i];
        _wipe_bytes(buffer, sizeof buffer);
    }

    // CBC decryption of a 16-byte vector followed by whole blocks, all in
    // cells; the output has 16 bytes fewer and keeps its padding.
    void decrypt(key_type const& key, key_type const& input, key_type& output) {
        // A 16-byte input, which is the vector alone, gives empty output.
        if (input.size() < 16 || input.size() % 16 != 0)
            throw std::invalid_argument("CBC input must be a vector followed by whole blocks");
        // The schedule is rebuilt on every call, replacing whatever an earlier prepare call left.
        prepareDecryptionKey(key);
        unsigned long const n = input.size() - 16;
        output.resize(n);
        key_type chain(16);
        key_type block(16);
        key_type plain(16);
        for (unsigned i = 0; i < 16; ++i) chain[i] = input[i];
        for (unsigned long offset = 0; offset < n; offset += 16) {
            // chain holds the previous ciphertext block, or the vector at first. For example, 48
            // input bytes give 2 blocks and 32 output bytes.
            for (unsigned i = 0; i < 16; ++i) block[i] = input[16 + offset + i];
            blockDecrypt(block, plain);
            for (unsigned i = 0; i < 16; ++i) {
                output[offset + i] = static_cast<std::uint8_t>(plain[i] ^ chain[i]);
                chain[i] = block[i];
            }
        }
    }

  private:
    // Te4 repeats S(b) in all four bytes, so each mask picks the lane of the byte it replaces.
    static std::uint32_t _sub_word(std::uint32_t w) {
        return (Te4[w >> 24] & 0xff000000u) ^ (Te4[(w >> 16) & 0xff] & 0x00ff0000u) ^
               (Te4[(w >> 8) & 0xff] & 0x0000ff00u) ^ (Te4[w & 0xff] & 0x000000ffu);
    }

    // The argument order picks which state word feeds each output byte, from a for the top byte to
    // d for the bottom, and that order performs ShiftRows or InvShiftRows.
    template <typename Table>
    static std::uint32_t _last(Table const& t, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                               std::uint32_t d) {
        return (t[a >> 24] & 0xff000000u) ^ (t[(b >> 16) & 0xff] & 0x00ff0000u) ^
               (t[(c >> 8) & 0xff] & 0x0000ff00u) ^ (t[d & 0xff] & 0x000000ffu);
    }

    static std::uint32_t _load(unsigned char const* p) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }

    static void _store(unsigned char* p, std::uint32_t w) {
        p[0] = static_cast<unsigned char>(w >> 24);
        p[1] = static_cast<unsigned char>(w >> 16);
        p[2] = static_cast<unsigned char>(w >> 8);
        p[3] = static_cast<unsigned char>(w);
    }

    static void _check_block(byte_string const& in) {
        if (in.size() != 16) throw std::invalid_argument("AES block must be 16 bytes");
    }

    static void _wipe_bytes(void* p, std::size_t n) {
        auto volatile* bytes = static_cast<unsigned char volatile*>(p);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = 0;
    }

    void _wipe() { _wipe_bytes(_rk, sizeof _rk); }

    std::uint32_t _rounds = 0;
    // 60 words: 4 × (14 + 1) for the largest, 14-round schedule.
    std::uint32_t _rk[60] = {};
};

}  // namespace detail
}  // namespace qo

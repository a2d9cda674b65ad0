/*
 * Hashes, Base64-codes and encrypts short secrets under the master key. encrypt pads the text to
 * whole blocks, draws a fresh 16-byte vector and passes both to encrypt_with_iv, which chains
 * ScatteredAes block encryptions in CBC mode while the key is loaded by with_master_key. decrypt
 * works the other way: it checks the length, copies vector and ciphertext into a ScatteredKey,
 * lets ScatteredAes::decrypt undo the chaining, and then checks and strips the padding.
 * encrypt_pass and decrypt_pass store vector plus ciphertext as one Base64 string. Buffers that
 * hold plaintext are zeroed through volatile writes before they are freed.
 */
#include "app/secrets/encryption.h"

#include <random>
#include <stdexcept>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/sha.h>

#include "app/secrets/master_key.h"
#include "app/secrets/scattered_aes.h"

namespace qo {
namespace {

using Aes = detail::ScatteredAes<detail::ScatteredKey<detail::SBox>, void, void>;

// AES block and CBC vector length; the padding rule and every length check are built on it.
constexpr std::size_t block_size = 16;

// Overwrites a buffer that held secret bytes before it is released.
void wipe(std::string& s) {
    // Volatile stores keep the zeroing from being dropped as dead writes just before the string is
    // freed; for an empty string the loop does nothing.
    auto volatile* p = reinterpret_cast<char volatile*>(&s[0]);
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

// Zeroes the referenced string when the scope ends, including when an exception leaves it.
struct wipe_on_exit {
    std::string& s;
    ~wipe_on_exit() { wipe(s); }
};

// Each byte is drawn uniformly from 0..255 from std::random_device, so each encryption gets its
// own vector.
std::string draw_iv() {
    std::random_device device("default");
    std::uniform_int_distribution<unsigned> byte(0, 255);
    std::string iv(block_size, '\0');
    for (auto& c : iv) c = static_cast<char>(byte(device));
    return iv;
}

}  // namespace

std::string sha256_hash(std::string const& data) {
    std::string digest;
    CryptoPP::SHA256 hash;
    CryptoPP::StringSource source(data, true,
                                  new CryptoPP::HashFilter(hash, new CryptoPP::StringSink(digest)));
    return digest;
}

std::string base64_encode(std::string const& data) {
    std::string text;
    CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(text));
    // Line breaks are switched off, so the encoding comes out as one line with no newlines in it.
    CryptoPP::AlgorithmParameters params = CryptoPP::MakeParameters(
        CryptoPP::Name::InsertLineBreaks(), false)(CryptoPP::Name::MaxLineLength(), 72);
    encoder.IsolatedInitialize(params);
    encoder.Put(reinterpret_cast<CryptoPP::byte const*>(data.data()), data.size());
    encoder.MessageEnd();
    return text;
}

std::string base64_decode(std::string const& text) {
    std::string data;
    CryptoPP::StringSource source(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(data)));
    return data;
}

encrypted_data encrypt(std::string const& plain) {
    // pad is always 1..16 and never 0: a 5-byte text gets 11 bytes of value 11, and a 16-byte text
    // gets a whole extra block of 16 bytes of value 16.
    std::size_t const pad = block_size - plain.size() % block_size;
    std::string padded = plain;
    // padded is a copy of the plaintext, so it is zeroed on the way out, also when encryption
    // throws.
    wipe_on_exit wipe_padded{padded};
    padded.append(pad, static_cast<char>(pad));
    std::string iv = draw_iv();
    std::string ciphertext = detail::encrypt_with_iv(padded, iv);
    return {std::move(iv), std::move(ciphertext)};
}

std::string decrypt(std::string const& data) {
    // The data needs at least the vector plus one block: 16 bytes alone or 40 bytes (40 % 16 = 8)
    // are rejected before the key is read.
    if (data.size() < 2 * block_size || data.size() % block_size != 0)
        throw std::length_error("Encrypted data must be a 16-byte vector followed by whole 16-byte blocks");
    return detail::with_master_key([&](detail::ScatteredKey<detail::SBox>& key) {
        detail::ScatteredKey<detail::SBox> input(data.size());
        for (std::size_t i = 0; i < data.size(); ++i) input[i] = static_cast<unsigned char>(data[i]);
        detail::ScatteredKey<detail::SBox> output;
        Aes aes;
        aes.decrypt(key, input, output);

        std::size_t const n = output.size();
        // The last byte gives the pad length, and each of the last pad bytes must equal it: an
        // ending of 03 03 03 yields n - 3 plaintext bytes.
        unsigned const pad = output[n - 1];
        if (pad == 0 || pad > block_size) throw std::invalid_argument("Encrypted data has invalid padding");
        for (std::size_t i = n - pad; i < n; ++i)
            if (output[i] != pad) throw std::invalid_argument("Encrypted data has invalid padding");
        std::string plain(n - pad, '\0');
        for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(output[i]);
        return plain;
    });
}

namespace detail {

// Each text block is XORed into chain, which starts as the vector, and is then encrypted in place;
// the result is both output and the chain value for the next block.
std::string encrypt_with_iv(std::string const& padded, std::string iv) {
    if (iv.size() != block_size || padded.size() % block_size != 0)
        throw std::invalid_argument("CBC needs a 16-byte vector and whole 16-byte blocks");
    return with_master_key([&](ScatteredKey<SBox>& key) {
        Aes aes;
        aes.prepareEncryptionKey(key);
        unsigned char chain[block_size];
        for (std::size_t i = 0; i < block_size; ++i) chain[i] = static_cast<unsigned char>(iv[i]);
        std::string out;
        out.reserve(padded.size());
        for (std::size_t offset = 0; offset < padded.size(); offset += block_size) {
            for (std::size_t i = 0; i < block_size; ++i)
                chain[i] ^= static_cast<unsigned char>(padded[offset + i]);
            aes.blockEncrypt(chain, chain);
            out.append(reinterpret_cast<char const*>(chain), block_size);
        }
        // The working block is zeroed through volatile writes before the function returns.
        auto volatile* c = chain;
        for (std::size_t i = 0; i < block_size; ++i) c[i] = 0;
        return out;
    });
}

std::string encrypt_pass(std::string const& password) {
    encrypted_data const e = encrypt(password);
    // The vector goes first, so the decoded string has exactly the layout that decrypt expects.
    return base64_encode(e.iv + e.ciphertext);
}

std::string decrypt_pass(std::string const& stored) {
    // Because decoding skips stray characters, damaged text shows up as the length or padding
    // error thrown by decrypt.
    std::string const joined = base64_decode(stored);
    return decrypt(joined);
}

}  // namespace detail
}  // namespace qo

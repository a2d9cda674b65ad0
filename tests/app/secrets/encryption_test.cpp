/*
 * Tests encryption of stored passwords with the process's own key file. encrypt_pass and
 * decrypt_pass must round-trip any bytes, and the stored Base64 length must follow from a 16-byte
 * vector plus padded ciphertext. Each call must draw a new vector, Crypto++ must be able to
 * decrypt the ciphertext as plain AES-CBC under the key file, and malformed lengths and bad
 * padding must throw distinct exception types.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include "app/secrets/encryption.h"
#include "app/secrets/master_key.h"

// These tests use a key file of their own, made on first use (see data_directory_main.cpp).
namespace {

using Key = qo::detail::ScatteredKey<qo::detail::SBox>;

// Stored length is Base64 of 16 vector bytes plus the padded text. "secret" pads to 16, giving 32
// bytes and 44 characters. Exactly 16 bytes gains a whole padding block: 48 bytes, 64 characters.
// 256 bytes pad to 272: 288 bytes, 384 characters.
TEST(StoredPasswords, RoundTripWithTheStoredLength) {
    std::string binary;
    for (int c = 0; c < 256; ++c) binary.push_back(static_cast<char>(c));
    struct {
        std::string password;
        std::size_t stored_size;
    } const cases[] = {
        {"", 44},
        {"secret", 44},
        {std::string(15, 'x'), 44},
        {std::string(16, 'x'), 64},
        {std::string(17, 'x'), 64},
        {std::string("a\0b\0", 4), 44},
        {"\xff\x80\xc3\xa9", 44},
        {binary, 384},  // 16 + 272 bytes
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.password.size());
        std::string const stored = qo::detail::encrypt_pass(c.password);
        EXPECT_EQ(stored.size(), c.stored_size);
        EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(qo::detail::decrypt_pass(stored), c.password);
    }
}

// Both the vector and the ciphertext after it must differ between two encryptions of the same
// text.
TEST(StoredPasswords, EachEncryptionDrawsAFreshVector) {
    std::string const a = qo::base64_decode(qo::detail::encrypt_pass("same"));
    std::string const b = qo::base64_decode(qo::detail::encrypt_pass("same"));
    EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
    EXPECT_NE(a.substr(16), b.substr(16));
}

// 30 bytes pad to 32, two blocks. Crypto++'s filter removes the padding by its default rule, so
// the text must come back whole.
TEST(StoredPasswords, CiphertextIsStandardCbcUnderTheKeyFile) {
    qo::encrypted_data const e = qo::encrypt("a password of 30 bytes length.");
    ASSERT_EQ(e.iv.size(), 16u);
    ASSERT_EQ(e.ciphertext.size(), 32u);

    Key key(32);
    qo::detail::load_master_key(qo::master_key_path(), key);
    unsigned char key_bytes[32];
    for (unsigned i = 0; i < 32; ++i) key_bytes[i] = key[i];
    std::string plain;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cbc(key_bytes, sizeof key_bytes,
                                                      reinterpret_cast<unsigned char const*>(e.iv.data()));
    CryptoPP::StringSource(e.ciphertext, true,
                           new CryptoPP::StreamTransformationFilter(cbc, new CryptoPP::StringSink(plain)));
    EXPECT_EQ(plain, "a password of 30 bytes length.");
}

TEST(StoredPasswords, MalformedInputIsRejected) {
    std::string const iv(16, '\x07');
    // Lengths 0 and 16 hold no ciphertext block after the vector, and 31, 33 and 47 leave a
    // partial block. All must throw length_error before any decryption.
    for (std::size_t size : {0u, 16u, 31u, 33u, 47u}) {
        EXPECT_THROW(qo::decrypt(std::string(size, 'a')), std::length_error) << size;
    }
    // Texts that were not stored by this system decode too short.
    EXPECT_THROW(qo::detail::decrypt_pass("not a stored password"), std::length_error);

    // Each block ends in a padding that decrypt must reject: a zero count, a count over 16, counts
    // that disagree with the bytes before them, and 0xff.
    std::string const bad_paddings[] = {
        std::string(15, 'p') + '\0',       std::string(15, 'p') + '\x11',
        std::string(14, 'p') + "\x01\x02", std::string(13, 'p') + "\x01\x03\x03",
        std::string(16, '\xff'),
    };
    for (auto const& padded : bad_paddings) {
        std::string const data = iv + qo::detail::encrypt_with_iv(padded, iv);
        EXPECT_THROW(qo::decrypt(data), std::invalid_argument);
    }
    // The same route with valid padding works.
    std::string const good = iv + qo::detail::encrypt_with_iv(std::string(13, 'p') + "\x03\x03\x03", iv);
    // Only the three padding bytes are removed here, so encrypt_with_iv adds no padding of its
    // own.
    EXPECT_EQ(qo::decrypt(good), std::string(13, 'p'));
}

}  // namespace

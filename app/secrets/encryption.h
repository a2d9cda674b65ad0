#pragma once

#include <string>

namespace qo {

// The 32 raw bytes of the SHA-256 digest of data.
std::string sha256_hash(std::string const& data);

// Standard Base64 with "=" padding, no line breaks.
std::string base64_encode(std::string const& data);

// Skips characters outside the alphabet; never fails.
std::string base64_decode(std::string const& text);

struct encrypted_data {
    std::string iv;          // 16 bytes
    std::string ciphertext;  // a multiple of 16 bytes
};

// AES-256-CBC under the master key with a fresh random vector and PKCS#7 padding.
encrypted_data encrypt(std::string const& plain);

// data is the 16-byte vector followed by the ciphertext. Throws
// std::length_error for a length that is not 16 + 16k (k >= 1) and
// std::invalid_argument for padding that is not valid PKCS#7.
std::string decrypt(std::string const& data);

namespace detail {

// The stored form of a hypervisor password: Base64 of vector + ciphertext.
std::string encrypt_pass(std::string const& password);
std::string decrypt_pass(std::string const& stored);

// CBC encryption of an already padded text under the master key.
std::string encrypt_with_iv(std::string const& padded, std::string iv);

}  // namespace detail
}  // namespace qo

/*
 * Tests the AES variant that keeps its key in a scattered key container, comparing it with fixed
 * known answers and with Crypto++ as a reference, both for single blocks and for CBC over several
 * blocks. It also checks how the scattered key places its cells, resizes and checks bounds, checks
 * the SHA-256 and Base64 helpers, and checks the master key file loader: creation with owner-only
 * mode, reuse, agreement between threads that load it first at the same moment, and errors that
 * name the path. The helpers fill and read move bytes between byte_string and Key one index at a
 * time, and the MasterKeyFile fixture gives each test its own temporary directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include "app/secrets/encryption.h"
#include "app/secrets/master_key.h"
#include "app/secrets/scattered_aes.h"

namespace {

using qo::detail::byte_string;
using qo::detail::SBox;
using Key = qo::detail::ScatteredKey<SBox>;
using Aes = qo::detail::ScatteredAes<Key, void, void>;

// Each pair of hex digits becomes one byte. A trailing single digit is dropped, because the loop
// needs i + 1 < size, so "abc" yields one byte.
byte_string from_hex(std::string const& hex) {
    byte_string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Resizing to exactly the byte count first means that nothing from earlier contents survives past
// the new length.
void fill(Key& key, byte_string const& bytes) {
    key.resize(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) key[i] = bytes[i];
}

// Copies the key out through operator[] into a plain byte_string, so EXPECT_EQ can compare and
// print it.
byte_string read(Key const& key) {
    byte_string out;
    for (unsigned long i = 0; i < key.size(); ++i) out.push_back(key[i]);
    return out;
}

std::string as_chars(byte_string const& b) { return std::string(b.begin(), b.end()); }

// The three cases share one plaintext and differ in key length: 16 bytes must give 10 rounds, 24
// give 12 and 32 give 14.
TEST(ScatteredAes, MatchesTheKnownAnswersOfTheStandard) {
    byte_string const plain = from_hex("00112233445566778899aabbccddeeff");
    struct {
        char const* key;
        char const* cipher;
        unsigned rounds;
    } const cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089", 14},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        Key key;
        fill(key, from_hex(c.key));
        Aes aes;
        aes.prepareEncryptionKey(key);
        EXPECT_EQ(aes.rounds(), c.rounds);
        byte_string block = plain;
        // Passing the same buffer as input and output checks that blockEncrypt works when the two
        // alias.
        aes.blockEncrypt(block, block);  // in place
        EXPECT_EQ(block, from_hex(c.cipher));

        // Decryption uses its own key schedule, so prepareDecryptionKey must run before
        // blockDecrypt even though the key is unchanged.
        aes.prepareDecryptionKey(key);
        byte_string back;
        aes.blockDecrypt(block, back);
        EXPECT_EQ(back, plain);

        // Repeats the decryption with Key containers on both sides, since blockDecrypt also
        // accepts them.
        Key in, out;
        fill(in, block);
        aes.blockDecrypt(in, out);
        EXPECT_EQ(read(out), plain);
    }
}

TEST(ScatteredAes, AgreesWithAReferenceImplementation) {
    // A fixed seed gives the same keys and blocks on every run, so a failing case can be
    // reproduced.
    std::mt19937 random(20240601);
    auto bytes = [&](std::size_t n) {
        byte_string b(n, 0);
        for (auto& c : b) c = static_cast<unsigned char>(random());
        return b;
    };
    // Twenty random keys for each of the three key sizes, 60 comparisons in all.
    for (std::size_t key_size : {16u, 24u, 32u}) {
        for (int round = 0; round < 20; ++round) {
            byte_string const key_bytes = bytes(key_size);
            Key key;
            fill(key, key_bytes);

            byte_string const block = bytes(16);
            // The single-block result from Crypto++ is the expected value. blockEncrypt must match
            // it and blockDecrypt must turn it back into the block.
            CryptoPP::AES::Encryption reference(key_bytes.data(), key_size);
            byte_string expected(16, 0);
            reference.ProcessBlock(block.data(), &expected[0]);
            Aes aes;
            aes.prepareEncryptionKey(key);
            byte_string actual;
            aes.blockEncrypt(block, actual);
            ASSERT_EQ(actual, expected);
            aes.prepareDecryptionKey(key);
            aes.blockDecrypt(expected, actual);
            ASSERT_EQ(actual, block);

            // CBC over several blocks: the vector in front, padding kept.
            byte_string const iv = bytes(16);
            // round % 5 runs from 0 to 4, so the plaintext has 1 to 5 blocks; round 7, for
            // example, gives 3 blocks of 48 bytes. NO_PADDING is possible because the length is
            // always a multiple of 16.
            byte_string const plain = bytes(16 * (1 + round % 5));
            std::string cipher;
            CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cbc(key_bytes.data(), key_size, iv.data());
            CryptoPP::StringSource(
                as_chars(plain), true,
                new CryptoPP::StreamTransformationFilter(cbc, new CryptoPP::StringSink(cipher),
                                                         CryptoPP::StreamTransformationFilter::NO_PADDING));
            Key input, output;
            // decrypt takes the 16-byte vector followed by the ciphertext in one buffer.
            fill(input, iv + byte_string(cipher.begin(), cipher.end()));
            aes.decrypt(key, input, output);
            ASSERT_EQ(read(output), plain);
        }
    }
}

TEST(ScatteredKey, CellsHoldBytesAndAreAllocatedLazily) {
    Key key;
    key.resize(6);
    // From the old count on, every second new position gets its cell at once.
    for (unsigned long i = 0; i < 6; ++i) EXPECT_EQ(key.is_allocated(i), i % 2 == 1) << i;
    // Writing a byte gives its position a cell, while positions 0 and 4 stay without one, so cells
    // are made per position and not per range.
    key[2] = 0x41;
    EXPECT_TRUE(key.is_allocated(2));
    EXPECT_FALSE(key.is_allocated(0));
    EXPECT_FALSE(key.is_allocated(4));

    key.resize(256);
    // Storing every value from 0 to 255 at its own index shows that no byte value is lost or
    // altered by the cells.
    for (unsigned v = 0; v < 256; ++v) key[v] = static_cast<std::uint8_t>(v);
    for (unsigned v = 0; v < 256; ++v) ASSERT_EQ(static_cast<unsigned>(key[v]), v);
    key.resize(3);  // shrinking keeps the front
    EXPECT_EQ(read(key), from_hex("000102"));
    // An index past the shrunk size throws instead of reaching a dropped cell.
    EXPECT_THROW(key[3], std::out_of_range);

    key.clear();
    EXPECT_EQ(key.size(), 0u);
    EXPECT_FALSE(key.is_allocated(0));
}

// A 32-byte digest encodes to 44 characters: ceil(32 / 3) = 11 groups of 4, with one '=' because
// 32 mod 3 is 2.
TEST(Digests, Sha256AndBase64) {
    EXPECT_EQ(qo::sha256_hash("abc"),
              as_chars(from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")));
    for (std::string const& input : {std::string(), std::string("x"), std::string(1000, '\xff')}) {
        std::string const hash = qo::base64_encode(qo::sha256_hash(input));
        EXPECT_EQ(hash.size(), 44u);
        EXPECT_EQ(hash.back(), '=');
    }
    struct {
        char const* plain;
        char const* text;
    } const cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (auto const& c : cases) {
        EXPECT_EQ(qo::base64_encode(c.plain), c.text);
        EXPECT_EQ(qo::base64_decode(c.text), c.plain);
    }
    // 500 bytes encode to 668 characters (167 groups of 4), which is long enough to show that the
    // encoder never wraps lines.
    std::string const long_text = qo::base64_encode(std::string(500, 'a'));
    EXPECT_EQ(long_text.find('\n'), std::string::npos);
    EXPECT_EQ(qo::base64_decode(long_text), std::string(500, 'a'));
    // Characters outside the alphabet are passed over.
    EXPECT_EQ(qo::base64_decode("Zm9v\r\n Ym!Fy"), "foobar");
}

// Each test gets a fresh directory from mkdtemp, which replaces the XXXXXX in dir's own buffer,
// and TearDown removes the key file and then the directory.
class MasterKeyFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = (std::filesystem::temp_directory_path() / "master-key-test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        path = dir + "/master.key";
    }
    void TearDown() override {
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }
    // Key(32) sets the size that load_master_key fills, either from the existing file or from a
    // newly made key.
    byte_string load() {
        Key key(32);
        qo::detail::load_master_key(path, key);
        return read(key);
    }
    std::string dir;
    std::string path;
};

// The first load creates a 32-byte file with mode 0600, the second must return the same bytes, and
// the key must not be all zeros.
TEST_F(MasterKeyFile, IsCreatedOnceWithOwnerOnlyModeAndReused) {
    byte_string const first = load();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(load(), first);
    EXPECT_NE(first, byte_string(32, 0));
}

// Eight threads find no file and load at once, so only one key may be written. Every thread, and a
// later load, must see that same key.
TEST_F(MasterKeyFile, ConcurrentFirstUsersShareOneKey) {
    std::vector<byte_string> keys(8);
    std::vector<std::thread> threads;
    for (auto& k : keys) threads.emplace_back([&] { k = load(); });
    for (auto& t : threads) t.join();
    for (auto const& k : keys) EXPECT_EQ(k, keys.front());
    EXPECT_EQ(load(), keys.front());
}

// Each bad path must throw std::runtime_error whose text contains that path, so the operator can
// tell which file is at fault.
TEST_F(MasterKeyFile, UnusableFilesFailNamingThePath) {
    auto expect_failure = [&](std::string const& p) {
        Key key(32);
        try {
            qo::detail::load_master_key(p, key);
            ADD_FAILURE() << "no exception for " << p;
        } catch (std::runtime_error const& e) {
            EXPECT_NE(std::string(e.what()).find(p), std::string::npos) << e.what();
        }
    };
    // Nine bytes are fewer than the 32 the key needs.
    std::ofstream(path) << "too short";
    expect_failure(path);
    expect_failure(dir + "/missing-directory/master.key");
    ::unlink(path.c_str());
    // A directory where the key file should be must fail just as a short file does.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);  // not a file
    expect_failure(path);
    ::rmdir(path.c_str());
}

}  // namespace

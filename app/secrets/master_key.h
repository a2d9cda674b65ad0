#pragma once

#include <string>

#include "app/secrets/aes_tables.h"
#include "app/secrets/scattered_key.h"

namespace qo {

// The key that encrypts stored hypervisor passwords: 32 random bytes in a
// file beside the database ("/var/opt/Quorvalentix/vemmickd/lib/master.key"),
// made on first use and readable by the owner only.
std::string const& master_key_path();
inline constexpr unsigned long master_key_size = 32;

namespace detail {

// Test builds keep the key elsewhere: call before the first key use.
void set_master_key_path(std::string path);

// Reads the key file at path into key (32 cells), creating the file with 32
// fresh random bytes when it does not exist. Concurrent first users all end
// up with the one key that reached the path first. Throws std::runtime_error
// naming the path when the file cannot be read or made or has the wrong size.
void load_master_key(std::string const& path, ScatteredKey<SBox>& key);

// Calls f with the master key in a fresh ScatteredKey; the key is read anew
// on every call and its cells are wiped whether f returns or throws.
template <typename F>
decltype(auto) with_master_key(F&& f) {
    ScatteredKey<SBox> key(master_key_size);
    load_master_key(master_key_path(), key);
    return f(key);
}

}  // namespace detail
}  // namespace qo

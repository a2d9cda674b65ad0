#include "app/api/login.h"

#include <soci/soci.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "app/secrets/encryption.h"
#include "app/store/account.h"
#include "app/store/orm.h"

namespace qo {
namespace {

using account_store = detail::orm_base<account>;

std::string hash_of(std::string const& password) { return base64_encode(sha256_hash(password)); }

// Compares in time independent of where the texts differ.
bool same_text(std::string const& a, std::string const& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The stored hash (or its absence) as last read, so that checking a request costs no database access
// while the password stays the same. Only replace_password changes the account; it makes the cache
// forget, and a read that began before a change never fills the cache with what it found.
class password_cache {
  public:
    // The hash of account 1, or nothing when no password is set.
    std::optional<std::string> stored_hash() {
        std::uint64_t generation;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (known_) return hash_;
            generation = generation_;
        }
        std::optional<std::string> found;
        auto row = account_store::get(1);
        if (row.index() == 1) found = row.get<account>().passwordHash;
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation == generation_) {
            hash_ = found;
            known_ = true;
        }
        return found;
    }

    void forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
        known_ = false;
        hash_.reset();
    }

  private:
    std::mutex mutex_;
    std::uint64_t generation_ = 0;
    bool known_ = false;
    std::optional<std::string> hash_;
};

password_cache& cache() {
    static password_cache instance;
    return instance;
}

bool valid_token(std::string const& stored_hash, std::string const& presented) {
    return same_text(hash_of(presented), stored_hash);
}

// Header values lose white space at their ends and cannot hold control characters, so a password
// with either could be set but never presented.
bool fits_a_header(std::string const& password) {
    for (char c : password) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return password.empty() || (password.front() != ' ' && password.back() != ' ');
}

// Empties the table and inserts the new hash as one write, so the table is
// never seen empty and always ends with exactly one row (id 1).
void replace_password(std::string const& password) {
    account fresh;
    fresh.passwordHash = hash_of(password);
    account_store::ensure_table();
    struct forget_when_done {
        ~forget_when_done() { cache().forget(); }
    } forget;
    detail::keep_trying_runner{} << [&](soci::session& s) {
        s << "DELETE FROM accounts";
        account_store::_insert_on(s, fresh);
    };
}

}  // namespace

namespace detail {

void forget_password_hash() { cache().forget(); }

}  // namespace detail

bool authorized(std::string const& presented) {
    auto const stored = cache().stored_hash();
    return stored && valid_token(*stored, presented);
}

bool authorized(web::request const& request) { return authorized(request.get_header_value("authorization")); }

web::response handle_login(web::request const& request) {
    std::string const& presented = request.get_header_value("authorization");
    switch (request.verb) {
        case web::method::Get: {
            auto const stored = cache().stored_hash();
            if (!stored)
                return presented.empty() ? web::response(200, "first-time") : web::response(401, "bad");
            if (presented.empty()) return web::response(200, "login");
            return valid_token(*stored, presented) ? web::response(200, "ok") : web::response(401, "bad");
        }
        case web::method::Patch: {
            auto const stored = cache().stored_hash();
            if (stored && !valid_token(*stored, presented)) return web::response(401);
            if (!fits_a_header(request.body))
                return web::response(400,
                                     "The password must not begin or end with white space or contain "
                                     "control characters");
            replace_password(request.body);
            return web::response(200);
        }
        default:  // POST
            return web::response(409);
    }
}

}  // namespace qo

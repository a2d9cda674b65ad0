#include "app/api/login.h"

#include <soci/soci.h>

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

bool valid_token(account const& stored, std::string const& presented) {
    return same_text(hash_of(presented), stored.passwordHash);
}

// Empties the table and inserts the new hash as one transaction, so the table is
// never seen empty and always ends with exactly one row (id 1).
void replace_password(std::string const& password) {
    account fresh;
    fresh.passwordHash = hash_of(password);
    auto session = account_store::new_session();
    detail::keep_trying_runner{} << [&] {
        soci::transaction transaction(*session);
        *session << "DELETE FROM accounts";
        account_store::_insert_on(*session, fresh);
        transaction.commit();
    };
}

}  // namespace

bool authorized(std::string const& presented) {
    auto found = account_store::get(1);
    if (found.index() != 1) return false;
    return valid_token(found.get<account>(), presented);
}

bool authorized(web::request const& request) { return authorized(request.get_header_value("authorization")); }

web::response handle_login(web::request const& request) {
    std::string const& presented = request.get_header_value("authorization");
    switch (request.verb) {
        case web::method::Get: {
            auto found = account_store::get(1);
            if (found.index() != 1)
                return presented.empty() ? web::response(200, "first-time") : web::response(401, "bad");
            if (presented.empty()) return web::response(200, "login");
            return valid_token(found.get<account>(), presented) ? web::response(200, "ok")
                                                                : web::response(401, "bad");
        }
        case web::method::Patch: {
            auto found = account_store::get(1);
            if (found.index() == 1 && !valid_token(found.get<account>(), presented))
                return web::response(401);
            replace_password(request.body);
            return web::response(200);
        }
        default:  // POST
            return web::response(409);
    }
}

}  // namespace qo

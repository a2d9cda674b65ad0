// The dashboard password: one shared secret sent whole in the "authorization"
// header of every request and checked against the stored hash.
#pragma once

#include <string>

#include "web/http.h"

namespace qo {

// True when the presented text hashes to the stored password hash (account 1).
bool authorized(std::string const& presented);
bool authorized(web::request const& request);

// "/api/login": GET reports the login state, PATCH sets or changes the password,
// POST answers 409. A new password that a header could not carry (white space at
// an end, control characters) is refused with 400.
web::response handle_login(web::request const& request);

namespace detail {

// The stored hash is kept in memory once read and forgotten when the password is
// replaced. Call this after changing the accounts table any other way (a test, a
// database restored while the service runs) so the next check reads it again.
void forget_password_hash();

}  // namespace detail

}  // namespace qo

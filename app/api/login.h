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
// POST answers 409.
web::response handle_login(web::request const& request);

}  // namespace qo

// Handlers of the small fixed routes and helpers shared by every route.
#pragma once

#include <memory>

#include <soci/soci.h>

#include "web/http.h"

namespace qo {

// The one database file of the service.
extern const char* const database_path;

// The response with every "Cache-Control" header replaced by "Cache-Control: no-cache".
web::response no_cache(web::response res);

// A new session on the service's SQLite database; the caller owns and closes it.
std::unique_ptr<soci::session> get_db_session();

// "/api": GET answers the link document, HEAD an empty body.
web::response handle_api_links(const web::request& req);

// "/echoLanguage": the first two characters of "accept-language", else "en".
web::response handle_echo_language(const web::request& req);

// "/": redirect to the dashboard's start page.
web::response handle_root_redirect(const web::request& req);

}  // namespace qo

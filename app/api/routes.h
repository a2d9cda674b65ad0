// Handlers of the small fixed routes and helpers shared by every route.
#pragma once

#include "web/http.h"

namespace qo {

// The response with every "Cache-Control" header replaced by "Cache-Control: no-cache".
web::response no_cache(web::response res);

// "/api": GET answers the link document, HEAD an empty body.
web::response handle_api_links(const web::request& req);

// "/echoLanguage": the first two characters of "accept-language", else "en".
web::response handle_echo_language(const web::request& req);

// "/": redirect to the dashboard's start page.
web::response handle_root_redirect(const web::request& req);

}  // namespace qo

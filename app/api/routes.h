// Handlers of the small fixed routes and helpers shared by every route.
#pragma once

#include "app/store/database.h"
#include "web/app.h"
#include "web/http.h"

namespace qo {

// The response with every "Cache-Control" header replaced by "Cache-Control: no-cache".
web::response no_cache(web::response res);

// Runs a handler that reads the database. On a thread that serves connections its reads do not wait:
// one that would (the file held by another connection, a table still to be created) makes the server
// run the request again on its blocking pool. Elsewhere the handler runs as it is.
template <class Handler>
web::response without_waiting(Handler&& handler) {
    if (web::may_wait()) return handler();
    detail::no_waiting here;
    try {
        return handler();
    } catch (detail::would_wait const&) {
        throw web::would_block();
    }
}

// "/api": GET answers the link document, HEAD an empty body.
web::response handle_api_links(const web::request& req);

// "/echoLanguage": the first two characters of "accept-language", else "en".
web::response handle_echo_language(const web::request& req);

// "/": redirect to the dashboard's start page.
web::response handle_root_redirect(const web::request& req);

}  // namespace qo

/*
 * Builds the responses of the small fixed routes: the "/api" link document, the language echo and
 * the redirect from "/" to the start page, plus no_cache, which every route may wrap its answer
 * in. The link document is made once, in a function-local static.
 */
#include "app/api/routes.h"

#include <nlohmann/json.hpp>

namespace qo {

web::response no_cache(web::response res) {
    res.set_header("Cache-Control", "no-cache");
    return res;
}

namespace {

nlohmann::json link(const char* href) { return {{"href", href}}; }

nlohmann::json link(const char* href, const char* method) { return {{"href", href}, {"method", method}}; }

std::string make_api_links() {
    nlohmann::json links = {
        {"hostSystems", link("/api/hostSystems")},
        {"hypervisors", link("/api/hypervisors")},
        {"login", link("/api/login", "POST")},
        {"loginStatus", link("/api/login")},
        {"notificationEmails", link("/api/notificationEmails")},
        {"self", link("/api")},
        {"settings", link("/api/settings")},
        {"setupLogin", link("/api/login", "PATCH")},
    };
    // dump(2) indents by two spaces, and the keys come out sorted by name because nlohmann::json
    // keeps object members ordered by key.
    return nlohmann::json{{"_links", links}}.dump(2);
}

}  // namespace

web::response handle_api_links(const web::request& req) {
    if (req.verb == web::method::Head) return web::response(200);
    // The document never changes: build it on first use only.
    static const std::string document = make_api_links();
    return web::response(document);
}

web::response handle_echo_language(const web::request& req) {
    const std::string& language = req.get_header_value("accept-language");
    // For example, "de-DE,de;q=0.9" gives "de"; an empty or one-character value gives "en".
    return web::response(language.size() >= 2 ? language.substr(0, 2) : std::string("en"));
}

web::response handle_root_redirect(const web::request&) {
    web::response res(302);
    res.set_header("Location", "/index.html");
    return res;
}

}  // namespace qo

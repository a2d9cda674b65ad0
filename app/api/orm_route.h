// The generic REST resource of an entity: collection, item and action routes
// under "/api/" + table name, every one behind the dashboard password.
#pragma once

#include <soci/soci.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/api/login.h"
#include "app/api/routes.h"
#include "app/inventory/hypervisor.h"
#include "app/store/json.h"
#include "app/store/orm.h"
#include "web/app.h"
#include "web/http.h"

namespace qo {
namespace detail {

// Only declared here. The third parameter defaults to fields_sequence<E>, so orm_route_base<E, B>
// always selects the specialization below, which receives the field indices as a pack.
template <class E, bool B = true, class = fields_sequence<E>>
struct orm_route_base;

// Every member is static: the struct groups the handlers that attach registers for E, and they
// read and write through orm_base<E, B>. The index pack I... lets one expression visit each field
// in declaration order.
template <class E, bool B, std::size_t... I>
struct orm_route_base<E, B, qvx::mpl::integer_sequence<I...>> {
    using store = orm_base<E, B>;
    using sequence = qvx::mpl::integer_sequence<I...>;

    // For an entity whose table_name is "hosts", this gives "/api/hosts". Item routes append
    // "/<id>", and action routes append "/<id>/<action>".
    static std::string _route_name() { return std::string("/api/") + E::table_name; }

    // Each of the three routes passes the same writes mask as its last argument, and GET and HEAD
    // are left out of it. Each handler is wrapped in without_waiting, so a read that would wait is
    // run again on the blocking pool.
    static void attach(web::router& app) {
        using web::bit;
        using web::method;
        std::string const name = _route_name();
        // Writes wait for the write lock and the sync of the file, a hypervisor's creation lists its hosts
        // and its actions call its endpoint: all of these may block. Reads (the password check's too) run
        // on the thread that serves the connection unless they would wait for the database; then they
        // run on the blocking pool as well.
        std::uint32_t const writes =
            bit(method::Post) | bit(method::Put) | bit(method::Patch) | bit(method::Delete);
        app.add(
            name, bit(method::Get) | bit(method::Head) | bit(method::Post),
            [](web::request const& req, web::params const&) {
                // req is captured by reference, which holds because without_waiting calls the
                // lambda before the handler returns.
                return without_waiting([&] { return _root(req); });
            },
            writes);
        app.add(
            name + "/<int>", bit(method::Delete) | bit(method::Get) | bit(method::Put) | bit(method::Patch),
            [](web::request const& req, web::params const& p) {
                return without_waiting([&] { return _item(req, p.integer(0)); });
            },
            writes);
        // p.string(1) is the action name, as in POST "/api/hypervisors/3/_refreshStatus".
        app.add(
            name + "/<int>/<string>", bit(method::Get) | bit(method::Post),
            [](web::request const& req, web::params const& p) {
                return without_waiting([&] { return _action(req, p.integer(0), p.string(1)); });
            },
            writes);
    }

    // ---- collection ----

    static web::response _root(web::request const& req) {
        // A missing or wrong "authorization" header answers 401 before any row is read or written.
        if (!authorized(req)) return web::response(401);
        switch (req.verb) {
            case web::method::Post:
                return no_cache(_root_post(req));
            case web::method::Get:
                return no_cache(_root_get(req));
            // The route is registered for GET, HEAD and POST only, so the remaining case is HEAD.
            default:  // HEAD: reads no row
                return no_cache(web::response(200));
        }
    }

    template <std::size_t J>
    static std::string _predicate_for_nth(web::query_string const& query) {
        std::string const name = nth_field<E, J>().name;
        if (query.get(name) == nullptr) return {};
        return name + "=:" + name;
    }

    // Joins the non-empty conditions with AND. Fields a and b both present give " WHERE a=:a AND
    // b=:b", and none present gives "", so every id is listed. The text depends only on which
    // parameters are present, never on their values.
    static std::string _build_predicate(web::query_string const& query, sequence) {
        std::string joined;
        auto append = [&](std::string const& condition) {
            if (condition.empty()) return;
            if (!joined.empty()) joined += " AND ";
            joined += condition;
        };
        // The array initializer runs append once per field, from left to right. The leading 0
        // keeps the array non-empty when E has no fields.
        int order[] = {0, (append(_predicate_for_nth<I>(query)), 0)...};
        (void)order;
        return joined.empty() ? joined : " WHERE " + joined;
    }

    // Binds the text under the same name that _build_predicate used as the placeholder, so every
    // placeholder in the SQL has a value.
    template <std::size_t J>
    static bool _bind_predicate_if_present(soci::values& values, web::query_string const& query) {
        std::string const name = nth_field<E, J>().name;
        std::string const* value = query.get(name);
        if (value == nullptr) return false;
        values.set(name, *value);
        return true;
    }

    // Every present parameter's value as text under the field's name (on a kept statement's values,
    // this replaces the values of its last use).
    static void _set_predicate_values(soci::values& values, web::query_string const& query, sequence) {
        int order[] = {0, (_bind_predicate_if_present<I>(values, query), 0)...};
        (void)order;
    }

    // Lists links to the matching rows. kept.run gets the SQL text, a callback that prepares a
    // statement on first use and a callback that executes it. Because only the presence of
    // parameters shapes the SQL, the values are bound afresh on every run.
    static web::response _root_get(web::request const& req) {
        std::string const name = _route_name();
        kept_statements& kept = statements_of(store::session());
        std::string const sql =
            "SELECT id FROM " + store::table() + _build_predicate(req.url_params, sequence{});
        // The ids are fetched 50 at a time into the kept statement's batch.
        std::vector<int> const ids = keep_trying_reader{} << [&] {
            return kept.run(
                sql,
                [&](soci::session& s, kept_statement& k) {
                    // The size of the into vector is the batch size: SOCI fetches at most that
                    // many rows per call and shrinks the vector to the rows it actually got.
                    k.ids.resize(50);
                    k.statement.emplace(s);
                    k.statement->exchange(soci::into(k.ids));
                    k.statement->exchange(soci::use(k.values));
                    k.statement->alloc();
                    k.statement->prepare(sql);
                    // Set only once prepared: values set for a statement whose preparation fails (the
                    // file is busy) would never be released.
                    _set_predicate_values(k.values, req.url_params, sequence{});
                    // Binds k.ids and k.values as they were exchanged, which is why the values
                    // have to be set before this call.
                    k.statement->define_and_bind();
                },
                [&](kept_statement& k) {
                    _set_predicate_values(k.values, req.url_params, sequence{});
                    std::vector<int> found;
                    // Restores the batch size, since the last fetch of an earlier run may have
                    // shrunk the vector.
                    k.ids.resize(50);
                    // execute(true) fetches the first batch. When no row matches it returns false
                    // and found stays empty.
                    bool more = k.statement->execute(true);
                    while (more) {
                        found.insert(found.end(), k.ids.begin(), k.ids.end());
                        // For 120 matching ids the batches hold 50, 50 and 20, and the next fetch
                        // returns false.
                        k.ids.resize(50);
                        more = k.statement->fetch();
                    }
                    return found;
                });
        };
        // Built member by member: the initializer-list form costs a fifth more for a hundred items.
        nlohmann::json items = nlohmann::json::array();
        items.get_ref<nlohmann::json::array_t&>().reserve(ids.size());
        std::string const prefix = name + "/";
        for (int id : ids) {
            nlohmann::json item = nlohmann::json::object();
            item.emplace("href", prefix + std::to_string(id));
            items.push_back(std::move(item));
        }
        // For id 7 the item href is name + "/7", and create points back at the collection with
        // POST.
        nlohmann::json links = {{"create", {{"href", name}, {"method", "POST"}}},
                                {"items", std::move(items)},
                                {"self", {{"href", name}}}};
        nlohmann::json const document = {{"_links", std::move(links)}};
        return web::response(200, print(document));
    }

    // Reads the entity in the request body; a malformed body or member gives the 400 answer instead.
    static std::optional<web::response> _read_body(web::request const& req, E& entity) {
        try {
            // Only these two exception types become 400 with their message; any other exception
            // propagates.
            entity = entity_from_body<E>(req.body);
        } catch (std::invalid_argument const& e) {
            return web::response(400, e.what());
        } catch (std::domain_error const& e) {
            return web::response(400, e.what());
        }
        return std::nullopt;
    }

    // Answers 201 with no body. A SQLite error, such as a violated constraint, answers 400 with
    // its message, and after_insert is then skipped.
    static web::response _root_post(web::request const& req) {
        E entity{};
        if (auto bad = _read_body(req, entity)) return std::move(*bad);
        _before_insert(entity);
        try {
            // An id sent in the body is overwritten by the id the insert returns.
            entity.id = store::_insert_impl(entity);
        } catch (soci::sqlite3_soci_error const& e) {
            return web::response(400, e.get_error_message());
        }
        _after_insert(entity);
        return web::response(201);
    }

    // ---- item ----

    static web::response _item(web::request const& req, int id) {
        if (!authorized(req)) return web::response(401);
        switch (req.verb) {
            case web::method::Get:
                return no_cache(_item_get(id));
            case web::method::Put:
                return no_cache(_item_put(req, id));
            case web::method::Patch:
                return no_cache(_item_patch(req, id));
            default:  // DELETE
                // The route is registered for DELETE, GET, PUT and PATCH, so the remaining case is
                // DELETE. delete_item's result chooses between 200 and 404.
                return no_cache(web::response(store::delete_item(id) ? 200 : 404));
        }
    }

    // A field named "password" is never written into the answer. Returning 0 lets the call sit
    // inside the int-array pack expansion.
    template <std::size_t J>
    static int _serialize_nth(nlohmann::json& document, E const& entity) {
        std::string const name = nth_field<E, J>().name;
        if (name != "password") to_json_value(document[name], entity.*(nth_field<E, J>().member));
        return 0;
    }

    static std::string _item_link(int id) { return _route_name() + "/" + std::to_string(id); }

    static web::response _item_get(int id) {
        auto found = store::get(id);
        // Alternative 1 of what get returns holds the entity; any other alternative answers 404.
        if (found.index() != 1) return web::response(404);
        E const& entity = found.template get<E>();
        nlohmann::json document = nlohmann::json::object();
        int order[] = {0, _serialize_nth<I>(document, entity)...};
        (void)order;
        std::string const link = _item_link(id);
        nlohmann::json links = {{"self", {{"href", link}}},
                                {"delete", {{"href", link}, {"method", "DELETE"}}},
                                {"replace", {{"href", link}, {"method", "PUT"}}},
                                {"modify", {{"href", link}, {"method", "PATCH"}}}};
        // Entity hooks may add links after the four standard ones.
        _extra_links(links, entity);
        document["_links"] = std::move(links);
        return web::response(200, print(document));
    }

    // The id in the path overrides any id in the body. before_insert also runs before a full
    // replacement, and 404 means _update_full found no such row.
    static web::response _item_put(web::request const& req, int id) {
        E entity{};
        if (auto bad = _read_body(req, entity)) return std::move(*bad);
        entity.id = id;
        _before_insert(entity);
        try {
            return web::response(store::_update_full(entity, id) ? 200 : 404);
        } catch (soci::sqlite3_soci_error const& e) {
            return web::response(400, e.get_error_message());
        }
    }

    static web::response _item_patch(web::request const& req, int id) {
        nlohmann::json members;
        try {
            members = parse_body(req.body);
        } catch (std::invalid_argument const& e) {
            return web::response(400, e.what());
        }
        // Removing "id" stops a PATCH body from moving the row. A body that is not an object is
        // passed on unchanged, for _update_partial to judge.
        if (members.is_object()) members.erase("id");
        try {
            return web::response(store::_update_partial(std::move(members), id) ? 200 : 404);
        } catch (std::invalid_argument const& e) {
            return web::response(400, e.what());
        } catch (soci::sqlite3_soci_error const& e) {
            return web::response(400, e.get_error_message());
        }
    }

    // ---- actions ----

    static web::response _action(web::request const& req, int id, std::string const& action) {
        // The checks run in order: password (401), then the row must exist (404), then the action
        // itself.
        if (!authorized(req)) return web::response(401);
        auto found = store::get(id);
        if (found.index() != 1) return no_cache(web::response(404));
        return no_cache(_run_action(found.template get<E>(), req.verb, action));
    }

  private:
    // Only a hypervisor has actions: POST "_refreshStatus" and POST "_refreshHostListing", each
    // answering with the method's result as the body. Every other verb, action or entity answers
    // 404.
    static web::response _run_action(E const& entity, web::method verb, std::string const& action) {
        if constexpr (std::is_same<E, hypervisor>::value) {
            if (verb == web::method::Post && action == "_refreshStatus")
                return web::response(200, entity.refresh_last_status());
            if (verb == web::method::Post && action == "_refreshHostListing")
                return web::response(200, entity.refresh_hosts());
        } else {
            (void)entity, (void)verb, (void)action;
        }
        return web::response(404);
    }

    // Each hook is compiled in only when the matching has_ trait finds it in E::meta; otherwise
    // the call does nothing.
    static void _before_insert(E& entity) {
        if constexpr (has_before_insert<E>::value) E::meta::before_insert(entity);
        (void)entity;
    }
    static void _after_insert(E const& entity) {
        if constexpr (has_after_insert<E>::value) E::meta::after_insert(entity);
        (void)entity;
    }
    static void _extra_links(nlohmann::json& links, E const& entity) {
        if constexpr (has_extra_links<E>::value) E::meta::extra_links(links, entity);
        (void)links, (void)entity;
    }
};

}  // namespace detail
}  // namespace qo

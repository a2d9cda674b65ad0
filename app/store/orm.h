// The generic entity store: table creation, SQL texts and row operations derived
// from an entity's field list. Operations run on the calling thread's session;
// writes run one at a time under the database lock, reads without it, and both
// repeat themselves while the file is busy.
#pragma once

#include <soci/soci.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/store/database.h"
#include "app/store/entity_fields.h"
#include "app/store/json.h"
#include "app/store/kept_statements.h"
#include "app/store/soci_conversions.h"
#include "util/qvx/mpl.h"
#include "util/qvx/variant.h"

namespace qo {
namespace detail {

// Detection of the optional hooks of an entity's nested `meta` type.
template <class E, class = void>
struct has_ensure_table : std::false_type {};
// Chosen only when E::meta::ensure_table(session&) is a well-formed call; otherwise the false_type
// above stands and the table is created from E's field list instead.
template <class E>
struct has_ensure_table<E, std::void_t<decltype(E::meta::ensure_table(std::declval<soci::session&>()))>>
    : std::true_type {};

template <class E, class = void>
struct has_before_insert : std::false_type {};
template <class E>
struct has_before_insert<E, std::void_t<decltype(E::meta::before_insert(std::declval<E&>()))>>
    : std::true_type {};

template <class E, class = void>
struct has_after_insert : std::false_type {};
template <class E>
struct has_after_insert<E, std::void_t<decltype(E::meta::after_insert(std::declval<E const&>()))>>
    : std::true_type {};

template <class E, class = void>
struct has_before_update : std::false_type {};
// Matches a hook that may rewrite the JSON members of a partial update before the SET list and the
// bound values are built from them.
template <class E>
struct has_before_update<E, std::void_t<decltype(E::meta::before_update(std::declval<nlohmann::json&>()))>>
    : std::true_type {};

template <class E, class = void>
struct has_before_delete : std::false_type {};
// Matches a hook that receives the stored entity before it is deleted; its presence makes
// delete_item read that row first.
template <class E>
struct has_before_delete<E, std::void_t<decltype(E::meta::before_delete(std::declval<E const&>()))>>
    : std::true_type {};

template <class E, class = void>
struct has_extra_links : std::false_type {};
template <class E>
struct has_extra_links<
    E, std::void_t<decltype(E::meta::extra_links(std::declval<nlohmann::json&>(), std::declval<E const&>()))>>
    : std::true_type {};

template <class E, bool = true, class = fields_sequence<E>>
struct orm_base;

template <class E, bool B, std::size_t... I>
struct orm_base<E, B, qvx::mpl::integer_sequence<I...>> {
    using result = qvx::ex::variant<qvx::ex::monostate, E>;

    static std::string table() { return E::table_name; }

    // ---- column types and the creation statement ----

    static std::string sql_typename(qvx::mpl::type_is<int>) { return "INTEGER NOT NULL"; }
    static std::string sql_typename(qvx::mpl::type_is<std::string>) { return "VARCHAR(1024) NOT NULL"; }
    // bool has no column type of its own, so it is stored as an integer, which the bool conversion
    // writes as 0 or 1.
    static std::string sql_typename(qvx::mpl::type_is<bool>) { return "INTEGER NOT NULL"; }
    // The only nullable column type: an empty optional is written as NULL, so the column has no
    // NOT NULL.
    static std::string sql_typename(qvx::mpl::type_is<qvx::ex::optional<std::string>>) {
        return "VARCHAR(1024)";
    }

    template <std::size_t J>
    static std::string _field_prototype() {
        // Field 0 becomes the primary key; e.g. an int field named id gives "id INTEGER NOT NULL
        // PRIMARY KEY,", and the trailing comma is trimmed after all fields are joined.
        std::string text = nth_field<E, J>().name;
        text += ' ';
        text += sql_typename(qvx::mpl::type_is<nth_field_type<E, J>>{});
        if (J == 0) text += " PRIMARY KEY";
        text += ',';
        return text;
    }

    static std::string _field_prototypes() {
        std::string text;
        // A braced list evaluates its elements left to right, so fields are appended in
        // declaration order; the leading 0 keeps the array non-empty when E has no fields.
        int order[] = {0, (text += _field_prototype<I>(), 0)...};
        (void)order;
        // Drops the comma after the last field; for fields id and address the text ends
        // "...PRIMARY KEY,address VARCHAR(1024) NOT NULL".
        if (!text.empty()) text.pop_back();
        return text;
    }

    static std::string _create_table_sql() {
        return "CREATE TABLE IF NOT EXISTS " + table() + " ( " + _field_prototypes() + " )";
    }

    static void _default_create_table(soci::session& session) { session << _create_table_sql(); }

    // Under both creation locks and, like every write, under the database lock with the retry rule
    // (on the session that the writes of the process go through).
    template <bool Own>
    static void _ensure_table(std::integral_constant<bool, Own>) {
        keep_trying_runner{} << [](soci::session& writer) {
            if constexpr (Own)
                E::meta::ensure_table(writer);
            else
                _default_create_table(writer);
        };
    }

    // ---- the session ----

    // Creates E's table once per process, on the first use of E. Writes call it before they are
    // handed to the write runner, which may commit them on another thread's session. Until the table
    // exists, a thread where waiting is not allowed gets would_wait: the creation is a write, and
    // another thread may be in the middle of it.
    static void ensure_table() {
        // Checked without a lock, so once creation has finished any later call costs one acquire
        // load; the release store below publishes that the table exists.
        static std::atomic<bool> created{false};
        if (created.load(std::memory_order_acquire)) return;
        // Thrown before any lock is taken, so such a thread never blocks on a creation running on
        // another thread.
        if (!waiting_allowed()) throw would_wait();
        static std::once_flag table_created;
        // If the creation throws, call_once leaves its flag unset and created stays false, so the
        // next use of E tries again.
        std::call_once(table_created, [] {
            std::lock_guard<std::mutex> all_tables(create_table_lock);
            static std::mutex creation_mutex;
            std::lock_guard<std::mutex> this_table(creation_mutex);
            _ensure_table(has_ensure_table<E>{});
        });
        created.store(true, std::memory_order_release);
    }

    // The calling thread's session, on which E's table exists.
    static soci::session& session() {
        // ensure_table writes through the write runner, not through this session; the session is
        // only returned once the table is known to exist.
        soci::session& s = thread_session();
        ensure_table();
        return s;
    }

    // ---- SQL texts ----

    static std::string _columns_joined_impl(const char* prefix) {
        std::string text;
        // Field 0 (the id) is skipped and a comma precedes each name after the first; with prefix
        // ":" and fields id, name, mail this gives ":name,:mail".
        int order[] = {0, (I == 0 ? 0
                                  : (text += (text.empty() ? "" : ","), text += prefix,
                                     text += nth_field<E, I>().name, 0))...};
        (void)order;
        return text;
    }

    template <std::size_t J>
    static std::string _set_expr() {
        std::string const name = nth_field<E, J>().name;
        // The parameter carries the column's own name, e.g. "address=:address", which is how
        // values bound by name find their place.
        return name + "=:" + name;
    }

    static std::string _create_set_expr() {
        std::string text;
        // Unlike the column list this includes field 0, so a full update also sets id from the
        // entity's value.
        int order[] = {0, (text += (I == 0 ? "" : ","), text += _set_expr<I>(), 0)...};
        (void)order;
        return text;
    }

    template <std::size_t J>
    static std::string _subset_expr_if_present(nlohmann::json const& members) {
        // A non-object contributes no fields, which leaves the SET list empty and makes
        // _update_partial throw.
        if (!members.is_object() || !members.contains(nth_field<E, J>().name)) return {};
        return _set_expr<J>();
    }

    static std::string _create_partial_set_expr(nlohmann::json const& members) {
        std::string text;
        auto append = [&](std::string const& expr) {
            if (expr.empty()) return;
            if (!text.empty()) text += ',';
            text += expr;
        };
        // Fields appear in declaration order whatever the JSON's key order; keys that name no
        // field are ignored.
        int order[] = {0, (append(_subset_expr_if_present<I>(members)), 0)...};
        (void)order;
        return text;
    }

    static std::string _select_sql(int id) {
        // The id is written into the text rather than bound, so each id gets its own kept
        // statement; the kept limit bounds how many accumulate.
        return "SELECT * FROM " + table() + " WHERE " + "id" + "=" + std::to_string(id);
    }
    static std::string _list_sql() { return "SELECT id FROM " + table(); }
    static std::string _insert_sql() {
        // The column list skips field 0 so SQLite assigns the id; for table t with fields id and
        // address this gives "INSERT INTO t(address)VALUES (:address)".
        return "INSERT INTO " + table() + "(" + _columns_joined_impl("") + ")" + "VALUES (" +
               _columns_joined_impl(":") + ")";
    }
    static std::string _update_full_sql(int id) {
        return "UPDATE " + table() + " SET " + _create_set_expr() + " WHERE " + "id" + "=" +
               std::to_string(id);
    }
    static std::string _update_partial_sql(std::string const& set_expr, int id) {
        return "UPDATE " + table() + " SET " + set_expr + " WHERE id=" + std::to_string(id);
    }
    static std::string _delete_sql(int id) {
        return "DELETE FROM " + table() + " WHERE " + "id" + "=" + std::to_string(id);
    }

    // ---- rows ----

    template <std::size_t J>
    static void _read_column(E& e, soci::row const& row) {
        // row.get converts column J to the field's type through SOCI, including the bool and
        // optional conversions; a NULL in a bool column throws from its conversion.
        e.*(nth_field<E, J>().member) = row.get<nth_field_type<E, J>>(J);
    }

    // Column i into field i; columns are read from the last field to the first.
    static void _from_row_impl(E& e, soci::row const& row) {
        constexpr std::size_t n = sizeof...(I);
        int order[] = {0, (_read_column<n - 1 - I>(e, row), 0)...};
        (void)order;
    }

    template <std::size_t J>
    static void _bind_field(soci::values& values, E const& e) {
        // Bound under the field's name to match the :name placeholders of the texts above.
        values.set(std::string(nth_field<E, J>().name), e.*(nth_field<E, J>().member));
    }

    static result get(int id) {
        std::string const sql = _select_sql(id);
        kept_statements& kept = statements_of(session());
        // The kept statements are looked up once, outside the retries; the whole prepare-and-use
        // repeats while the file is busy.
        return keep_trying_reader{} << [&] {
            return kept.run(
                sql,
                [&](soci::session& s, kept_statement& k) {
                    // The SELECT is prepared with its result bound into the kept row, so later
                    // uses of the same id only execute again.
                    k.statement.emplace((s.prepare << sql, soci::into(k.row)));
                },
                [](kept_statement& k) {
                    // execute(true) fetches the first row; the id is the primary key, so at most
                    // one row matches and no data means no such id, returned as monostate.
                    k.statement->execute(true);
                    if (!k.statement->got_data()) return result();
                    E entity{};
                    _from_row_impl(entity, k.row);
                    return result(std::move(entity));
                });
        };
    }

    static std::vector<E> all() {
        soci::session& s = session();
        // The ids come from a fresh rowset, not a kept statement, and are collected inside the
        // retry so a busy file restarts the listing from the start.
        std::vector<int> const ids = keep_trying_reader{} << [&] {
            std::vector<int> found;
            soci::rowset<int> rows = (s.prepare << _list_sql());
            for (int id : rows) found.push_back(id);
            return found;
        };
        std::vector<E> entities;
        entities.reserve(ids.size());
        // Each row is read by its own get, so a row deleted after the listing is skipped rather
        // than failing the call.
        for (int id : ids) {
            result r = get(id);
            if (r.index() == 1) entities.push_back(std::move(r.template get<E>()));
        }
        return entities;
    }

    // The INSERT and its "SELECT last_insert_rowid()" as one step of a write on the given session.
    static int _insert_on(soci::session& session, E const& e) {
        // Both statements run on the same session in one write step, so last_insert_rowid reports
        // this INSERT and not one made on another connection.
        kept_statements& kept = statements_of(session);
        kept.execute(_insert_sql(), [&](soci::values& values) {
            // Field 0 is skipped, matching the column list of the INSERT text.
            int order[] = {0, (I == 0 ? 0 : (_bind_field<I>(values, e), 0))...};
            (void)order;
        });
        return kept.query_number("SELECT last_insert_rowid()");
    }

    static int _insert_impl(E const& e) {
        // Called before the runner because the runner may commit the step on another thread's
        // session, which never passes through session().
        ensure_table();
        return keep_trying_runner{} << [&](soci::session& s) { return _insert_on(s, e); };
    }

    static bool _update_full(E const& e, int id) {
        std::string const sql = _update_full_sql(id);
        ensure_table();
        // True when the UPDATE changed a row, i.e. a row with that id existed.
        return keep_trying_runner{} << [&](soci::session& s) {
            return statements_of(s).execute(sql, [&](soci::values& values) {
                // Every field is bound, field 0 included, since the SET list names them all.
                int order[] = {0, (_bind_field<I>(values, e), 0)...};
                (void)order;
            }) != 0;
        };
    }

    template <std::size_t J>
    static bool _bind_if_present(soci::values& values, nlohmann::json const& members) {
        auto const it = members.find(nth_field<E, J>().name);
        if (it == members.end()) return false;
        values.set(std::string(nth_field<E, J>().name),
                   from_json(*it, qvx::mpl::type_is<nth_field_type<E, J>>{}));
        return true;
    }

    static bool _update_partial(nlohmann::json members, int id) {
        // The hook runs before the SET list is built, so fields it adds or removes change both the
        // text and the bound values.
        _before_update(members);
        std::string const set_expr = _create_partial_set_expr(members);
        // E.g. members {} or only unknown keys leave no SET list, and nothing is written.
        if (set_expr.empty()) throw std::invalid_argument("No data");
        // The text differs by which fields are present and by id, so each combination is kept as
        // its own statement.
        std::string const sql = _update_partial_sql(set_expr, id);
        ensure_table();
        return keep_trying_runner{} << [&](soci::session& s) {
            return statements_of(s).execute(sql, [&](soci::values& values) {
                constexpr std::size_t n = sizeof...(I);
                // Only fields named in the SET list get a value; binding last field first does not
                // matter because values are bound by name.
                int order[] = {0, (_bind_if_present<n - 1 - I>(values, members), 0)...};
                (void)order;
            }) != 0;
        };
    }

    static bool delete_item(int id) {
        // With a before_delete hook a missing row returns false before any write; without one the
        // DELETE runs and its changed-row count decides the result.
        if (!_before_delete(id)) return false;
        std::string const sql = _delete_sql(id);
        ensure_table();
        return keep_trying_runner{} << [&](soci::session& s) { return statements_of(s).execute(sql) != 0; };
    }

  private:
    static void _before_update(nlohmann::json& members) {
        if constexpr (has_before_update<E>::value) E::meta::before_update(members);
        (void)members;
    }

    // Reads the row first so the hook sees what is deleted; false when there is none.
    static bool _before_delete(int id) {
        if constexpr (has_before_delete<E>::value) {
            // The hook gets the stored entity; a read that finds no row stops the delete.
            result r = get(id);
            if (r.index() != 1) return false;
            E::meta::before_delete(r.template get<E>());
        }
        (void)id;
        return true;
    }
};

}  // namespace detail
}  // namespace qo

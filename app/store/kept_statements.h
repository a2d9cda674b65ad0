// The statements a thread keeps prepared on its session, by their text. SOCI binds a statement to
// variables by reference, so a kept statement owns the variables it reads into and the values it
// binds; a use updates those and executes the statement again, which spares SQLite's parse and plan
// of the text and SOCI's description of the columns.
#pragma once

#include <soci/soci.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qo {
namespace detail {

// A statement with the variables it is bound to: a row read reads into `row`, an id listing reads a
// batch of ids into `ids`, a query of one number into `number`; named values are bound from `values`.
struct kept_statement {
    soci::row row;
    std::vector<int> ids;
    int number = 0;
    soci::values values;
    std::optional<soci::statement> statement;  // empty until prepared
    bool in_use = false;
};

class kept_statements {
  public:
    explicit kept_statements(soci::session& session) : session_(session) {}
    kept_statements(kept_statements const&) = delete;
    kept_statements& operator=(kept_statements const&) = delete;

    // Runs use(k) on the statement kept for `sql` and returns what it returns. On the statement's
    // first use, prepare(session, k) binds it to k's variables and prepares it. After the use the
    // statement is reset, which ends the read transaction it holds while it has rows left (it would
    // keep other connections' writers waiting); a statement whose use threw is dropped.
    template <class Prepare, class Use>
    auto run(std::string const& sql, Prepare&& prepare, Use&& use) {
        lease held(*this, sql);
        if (!held->statement) prepare(session_, *held);
        auto result = use(*held);
        held.keep();
        return result;
    }

    // Executes `sql` with the named values that set(values) sets (on later uses it replaces the values
    // of the last one) and returns the number of rows it changed.
    template <class Set>
    long long execute(std::string const& sql, Set&& set) {
        return run(
            sql,
            [&](soci::session& s, kept_statement& k) {
                k.statement.emplace(s);
                k.statement->exchange(soci::use(k.values));
                k.statement->alloc();
                k.statement->prepare(sql);
                // Set only once prepared: values set for a statement whose preparation fails (the file is
                // busy) would never be released.
                set(k.values);
                k.statement->define_and_bind();
            },
            [&](kept_statement& k) {
                set(k.values);
                k.statement->execute(true);
                return k.statement->get_affected_rows();
            });
    }

    // Executes `sql`, which takes no values, and returns the number of rows it changed.
    long long execute(std::string const& sql);

    // The one int that the query `sql` gives.
    int query_number(std::string const& sql);

  private:
    // One use of a kept statement; a text already in use on this thread gets a statement of its own.
    class lease {
      public:
        lease(kept_statements& owner, std::string const& sql);
        ~lease();
        lease(lease const&) = delete;
        lease& operator=(lease const&) = delete;
        kept_statement& operator*() { return *entry_; }
        kept_statement* operator->() { return entry_; }
        void keep() { keep_ = true; }

      private:
        kept_statements& owner_;
        std::string const& sql_;
        std::unique_ptr<kept_statement> own_;
        kept_statement* entry_;
        bool keep_ = false;
    };

    // Texts that name a row by its id differ per row, so the number kept is bounded: when it is
    // reached, the statements not in use are dropped.
    static constexpr std::size_t limit = 64;

    soci::session& session_;
    std::unordered_map<std::string, std::unique_ptr<kept_statement>> kept_;
};

// The statements kept on `session`, which must be the calling thread's session (thread_session()):
// a write runs on the thread that commits it, on that thread's session.
kept_statements& statements_of(soci::session& session);

}  // namespace detail
}  // namespace qo

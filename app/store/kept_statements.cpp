/*
 * Keeps prepared statements by their SQL text so that repeated queries reuse them. A lease marks
 * an entry in use for one run and releases it afterwards. A second lease on the same text while
 * the first is active gets a private statement that is dropped with it.
 */
#include "app/store/kept_statements.h"

#include <soci/sqlite3/soci-sqlite3.h>

namespace qo {
namespace detail {

kept_statements::lease::lease(kept_statements& owner, std::string const& sql)
    : owner_(owner), sql_(sql), entry_(nullptr) {
    auto& kept = owner.kept_;
    auto const found = kept.find(sql);
    if (found != kept.end() && found->second->in_use) {
        own_ = std::make_unique<kept_statement>();
        entry_ = own_.get();
        return;
    }
    if (found != kept.end()) {
        entry_ = found->second.get();
    } else {
        // When the store is full, every entry not in use is dropped before the new one is added.
        if (kept.size() >= limit)
            for (auto it = kept.begin(); it != kept.end();)
                it = it->second->in_use ? std::next(it) : kept.erase(it);
        entry_ = kept.emplace(sql, std::make_unique<kept_statement>()).first->second.get();
    }
    entry_->in_use = true;
}

kept_statements::lease::~lease() {
    // Ends the read transaction now rather than at the statement's next use.
    if (entry_->statement)
        sqlite_api::sqlite3_reset(
            static_cast<soci::sqlite3_statement_backend*>(entry_->statement->get_backend())->stmt_);
    if (own_) return;
    entry_->in_use = false;
    // The entry is erased unless keep_ was set.
    if (!keep_) owner_.kept_.erase(sql_);
}

long long kept_statements::execute(std::string const& sql) {
    return run(
        sql, [&](soci::session& s, kept_statement& k) { k.statement.emplace((s.prepare << sql)); },
        [](kept_statement& k) {
            k.statement->execute(true);
            return k.statement->get_affected_rows();
        });
}

int kept_statements::query_number(std::string const& sql) {
    return run(
        sql,
        [&](soci::session& s, kept_statement& k) {
            // The inner parentheses make the comma part of SOCI's prepare expression, binding the
            // result into k.number, which lives with the statement.
            k.statement.emplace((s.prepare << sql, soci::into(k.number)));
        },
        [](kept_statement& k) {
            k.statement->execute(true);
            return k.number;
        });
}

}  // namespace detail
}  // namespace qo

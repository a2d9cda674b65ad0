/*
 * A connection keeps prepared sqlite3_stmt handles in a map keyed by SQL text, each with an in_use
 * mark. prepare hands out a statement pointing at that mark, or a private handle when the text is
 * already in use. A statement's destructor resets the handle and clears its bindings, then either
 * releases the mark or finalizes the private handle. Each SQLite failure goes through
 * connection::fail, which throws database_error with the primary result code.
 */
#include "app/store/sqlite.h"

#include <limits>

namespace qo {
namespace detail {

namespace {

// Statements kept per connection. Texts that name a row by its id differ per row, so the cache is
// bounded: when it is full, the statements not in use are dropped.
constexpr std::size_t kept_statements = 64;

}  // namespace

// ---- statement ----

statement::statement(connection& owner, sqlite3_stmt* handle, bool* in_use)
    : owner_(&owner), handle_(handle), in_use_(in_use) {}

// The moved-from object gets a null handle so its destructor returns early; its in_use_ is never
// read after that.
statement::statement(statement&& other) noexcept
    : owner_(other.owner_), handle_(other.handle_), in_use_(other.in_use_) {
    other.handle_ = nullptr;
}

statement::~statement() {
    if (handle_ == nullptr) return;
    // Resetting before releasing the mark ends any read transaction and leaves the handle ready
    // for the next user of the same text.
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
    // A null mark means the handle was prepared for a duplicate use and is not in the map, so it
    // is finalized here.
    if (in_use_ != nullptr)
        *in_use_ = false;
    else
        sqlite3_finalize(handle_);
}

int statement::index_of(std::string_view name) const {
    char key[128];
    // The buffer holds a colon, the name and a terminator: a 126-character name needs exactly 128
    // bytes, a 127-character one throws.
    if (name.size() + 2 > sizeof key) throw std::length_error("parameter name too long");
    key[0] = ':';
    name.copy(key + 1, name.size());
    key[name.size() + 1] = '\0';
    int const index = sqlite3_bind_parameter_index(handle_, key);
    // SQLite returns 0 for a name the statement does not contain.
    if (index == 0) throw std::logic_error("statement has no parameter :" + std::string(name));
    return index;
}

void statement::bind(std::string_view name, std::int64_t value) {
    int const rc = sqlite3_bind_int64(handle_, index_of(name), value);
    if (rc != SQLITE_OK) owner_->fail(rc);
}

void statement::bind(std::string_view name, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
    int const rc =
        sqlite3_bind_text64(handle_, index_of(name), text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) owner_->fail(rc);
}

void statement::bind_null(std::string_view name) {
    int const rc = sqlite3_bind_null(handle_, index_of(name));
    if (rc != SQLITE_OK) owner_->fail(rc);
}

bool statement::step() {
    int const rc = sqlite3_step(handle_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other code, such as SQLITE_BUSY, throws; fail never returns.
    owner_->fail(rc);
}

void statement::run() {
    while (step()) {
    }
}

bool statement::is_null(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_NULL; }

int statement::type(int column) const { return sqlite3_column_type(handle_, column); }

std::int64_t statement::integer(int column) const { return sqlite3_column_int64(handle_, column); }

std::string statement::text(int column) const {
    // The text is fetched before its byte count, so the count measures the text form of the
    // column; a NULL column gives an empty string.
    auto const* data = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
    int const size = sqlite3_column_bytes(handle_, column);
    return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(size));
}

// ---- connection ----

connection::connection(std::string const& path, int flags) {
    int const rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 may yield a handle even on failure; its message is used when present,
        // and it is closed before throwing.
        std::string const message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        throw database_error("Cannot open database file " + path + ": " + message, rc & 0xff);
    }
}

connection::~connection() {
    // Every kept handle is finalized before the close.
    for (auto& entry : kept_) sqlite3_finalize(entry.second.handle);
    sqlite3_close(db_);
}

// Masking keeps the primary code: an extended SQLITE_BUSY_SNAPSHOT (517) becomes SQLITE_BUSY (5).
void connection::fail(int result) const { throw database_error(sqlite3_errmsg(db_), result & 0xff); }

statement connection::prepare(std::string const& sql) {
    auto it = kept_.find(sql);
    // A kept handle is reused only when no open statement holds it.
    if (it != kept_.end() && !it->second.in_use) {
        it->second.in_use = true;
        return statement(*this, it->second.handle, &it->second.in_use);
    }
    sqlite3_stmt* handle = nullptr;
    int const rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &handle, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(handle);
        fail(rc);
    }
    // SQLite gives no handle for text that is empty or only whitespace and comments.
    if (handle == nullptr) throw database_error("empty statement", SQLITE_MISUSE);
    // The same text already in use (a statement run while another use of it is open) gets its own.
    if (it != kept_.end()) return statement(*this, handle, nullptr);
    // Only unused entries are dropped: with 64 kept and one in use, 63 are finalized and the map
    // holds two after the insertion below.
    if (kept_.size() >= kept_statements) {
        for (auto entry = kept_.begin(); entry != kept_.end();) {
            if (entry->second.in_use) {
                ++entry;
                continue;
            }
            sqlite3_finalize(entry->second.handle);
            entry = kept_.erase(entry);
        }
    }
    // Elements of the map keep their address when it grows, so the mark stays valid.
    auto& entry = kept_.emplace(sql, kept{handle, true}).first->second;
    return statement(*this, handle, &entry.in_use);
}

}  // namespace detail
}  // namespace qo

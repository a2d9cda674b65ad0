// A thin layer over SQLite's C API: a connection with its prepared statements kept for reuse, one use
// of a statement, and errors that carry SQLite's result code and message but never
// a statement's text or values.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qo {
namespace detail {

// An error SQLite reported (or a column that cannot be read as its field): what() is the message.
class database_error : public std::runtime_error {
  public:
    database_error(std::string const& message, int result) : std::runtime_error(message), result_(result) {}
    // SQLite's primary result code, such as SQLITE_BUSY (5) or SQLITE_CONSTRAINT (19).
    int result() const noexcept { return result_; }

  private:
    int result_;
};

class connection;

// One use of a prepared statement. Ending the use resets the statement, which ends the read
// transaction a SELECT holds while it has rows left, and clears its bindings.
class statement {
  public:
    statement(statement&& other) noexcept;
    statement& operator=(statement&&) = delete;
    ~statement();

    // Binds a value to the named parameter (":name" in the text, given without the colon).
    void bind(std::string_view name, std::int64_t value);
    void bind(std::string_view name, std::string_view text);
    void bind_null(std::string_view name);

    // Runs the statement to its next row: true when a row is ready, false when it is done.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    bool is_null(int column) const;
    std::int64_t integer(int column) const;
    std::string text(int column) const;
    // The column's SQLite storage class (SQLITE_INTEGER, SQLITE_TEXT, SQLITE_NULL...).
    int type(int column) const;

  private:
    friend class connection;
    statement(connection& owner, sqlite3_stmt* handle, bool* in_use);
    int index_of(std::string_view name) const;

    connection* owner_;
    sqlite3_stmt* handle_;
    bool* in_use_;  // the connection's mark when it keeps the statement; else finalized after the use
};

// One connection, used by one thread at a time. Statements prepared through it are kept by their text.
class connection {
  public:
    // Opens (flags: SQLITE_OPEN_*) or throws database_error.
    explicit connection(std::string const& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // A use of the statement with this text, prepared on first use and kept for the next ones.
    statement prepare(std::string const& sql);
    // Prepares and runs a statement that returns no rows.
    void execute(std::string const& sql) { prepare(sql).run(); }

    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
    // Rows changed by the last INSERT, UPDATE or DELETE (not those of a foreign key's cascade).
    int changes() const { return sqlite3_changes(db_); }
    sqlite3* handle() const { return db_; }

    [[noreturn]] void fail(int result) const;

  private:
    struct kept {
        sqlite3_stmt* handle;
        bool in_use;
    };
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, kept> kept_;
};

}  // namespace detail
}  // namespace qo

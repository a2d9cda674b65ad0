/*
 * Keeps a process-wide database mutex, created on first call, a lock for table creation, a 200 µs
 * pause between retries, and a rethrow that rebuilds a SOCI error from its bare message.
 */
#include "app/database.h"

#include <chrono>
#include <thread>

namespace qo {
namespace detail {

std::mutex& database_lock() {
  static std::mutex lock;
  return lock;
}

std::mutex create_table_lock;

void retry_pause() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

void rethrow_plain(soci::soci_error const& e) {
  // A SQLite error keeps its result code as well as its message.
  if (auto const* sqlite = dynamic_cast<soci::sqlite3_soci_error const*>(&e))
    throw soci::sqlite3_soci_error(sqlite->get_error_message(), sqlite->result());
  throw soci::soci_error(e.get_error_message());
}

}  // namespace detail
}  // namespace qo

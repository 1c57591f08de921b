/*
 * Implements the SQLite wrappers: statements that bind, step and read, the connection they run on,
 * and a per-thread lookup of connections. Failures to open, prepare, step or execute become
 * exceptions. Values are bound first, then step moves to a row, and the column readers refer to
 * that row. A statement has to be gone before its connection closes, because sqlite3_close refuses
 * while one is unfinalized.
 */
#include "db.hpp"

#include <atomic>
#include <map>

namespace backend {

Stmt::Stmt(sqlite3 *db, const std::string &sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("sql: ") + sqlite3_errmsg(db));
}
Stmt::~Stmt() { sqlite3_finalize(st_); }

void Stmt::bind(int i, std::int64_t v) { sqlite3_bind_int64(st_, i, v); }
void Stmt::bind(int i, double v) { sqlite3_bind_double(st_, i, v); }
void Stmt::bind(int i, const std::string &v) {
  // SQLITE_TRANSIENT makes SQLite copy the text, since v may be a temporary that is gone before
  // step runs.
  sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
void Stmt::bind(int i, Null) { sqlite3_bind_null(st_, i); }
void Stmt::bind(int i, const std::optional<std::int64_t> &v) {
  if (v) bind(i, *v);
  else bind(i, Null{});
}
void Stmt::bind(int i, const Value &v) {
  std::visit([&](const auto &x) { bind(i, x); }, v);
}

bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw std::runtime_error(std::string("sql: ") + sqlite3_errmsg(db_));
}
void Stmt::run() {
  while (step()) {
  }
}
std::int64_t Stmt::i64(int col) const { return sqlite3_column_int64(st_, col); }
std::string Stmt::text(int col) const {
  // A NULL column reads as an empty string; is_null tells the two apart.
  const unsigned char *t = sqlite3_column_text(st_, col);
  return t ? std::string(reinterpret_cast<const char *>(t),
                         static_cast<std::size_t>(sqlite3_column_bytes(st_, col)))
           : std::string();
}
bool Stmt::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

Db::Db(const std::string &path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. The close is needed
    // here because the destructor does not run when a constructor throws.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "open";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  // foreign_keys is a setting of the connection, not of the file, so it is repeated at each open.
  exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
}
Db::~Db() { sqlite3_close(db_); }

void Db::exec(const std::string &sql) {
  char *err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "exec";
    sqlite3_free(err);
    throw std::runtime_error("sql: " + msg);
  }
}

namespace {
std::atomic<std::uint64_t> next_database_id{1};
}

// Calling get() at once makes a bad path fail here and not at the first query.
Database::Database(std::string path) : path_(std::move(path)), id_(next_database_id++) { get(); }

Db &Database::get() {
  // Keyed by the database's id, so that a second Database in one process (tests) never
  // reuses another's connection.
  thread_local std::map<std::uint64_t, std::unique_ptr<Db>> connections;
  auto &c = connections[id_];
  // If opening throws, the null entry stays in the map and the next call tries again.
  if (!c) c = std::make_unique<Db>(path_);
  return *c;
}

} // namespace backend

// A thin RAII layer over SQLite: connections, prepared statements with bound values.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace backend {

struct Null {};
using Value = std::variant<Null, std::int64_t, double, std::string>;

class Stmt {
public:
  Stmt(sqlite3 *db, const std::string &sql);
  Stmt(const Stmt &) = delete;
  ~Stmt();

  template <typename... Args> Stmt &bind_all(Args &&...args) {
    int i = 1;
    (bind(i++, std::forward<Args>(args)), ...);
    return *this;
  }
  void bind(int i, std::int64_t v);
  void bind(int i, int v) { bind(i, static_cast<std::int64_t>(v)); }
  void bind(int i, double v);
  void bind(int i, const std::string &v);
  void bind(int i, const char *v) { bind(i, std::string(v)); }
  void bind(int i, Null);
  void bind(int i, const std::optional<std::int64_t> &v);
  void bind(int i, const Value &v);

  bool step(); // true while a row is there
  void run();  // steps to the end
  std::int64_t i64(int col) const;
  std::string text(int col) const;
  bool is_null(int col) const;

private:
  sqlite3 *db_;
  sqlite3_stmt *st_ = nullptr;
};

class Db {
public:
  explicit Db(const std::string &path);
  Db(const Db &) = delete;
  ~Db();
  void exec(const std::string &sql);
  Stmt prepare(const std::string &sql) { return Stmt(db_, sql); }
  // Whether the query finds a row.
  template <typename... Args> bool exists(const std::string &sql, Args &&...args) {
    Stmt st(db_, sql);
    st.bind_all(std::forward<Args>(args)...);
    return st.step();
  }
  std::int64_t last_id() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }
  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

private:
  sqlite3 *db_ = nullptr;
};

// One database file shared by the request threads: each thread has a connection of its
// own (WAL lets readers go on beside the one writer), opened on its first use.
class Database {
public:
  explicit Database(std::string path);
  Db &get();
  operator Db &() { return get(); }
  void exec(const std::string &sql) { get().exec(sql); }
  Stmt prepare(const std::string &sql) { return get().prepare(sql); }
  template <typename... Args> bool exists(const std::string &sql, Args &&...args) {
    return get().exists(sql, std::forward<Args>(args)...);
  }
  std::int64_t last_id() { return get().last_id(); }
  int changes() { return get().changes(); }

private:
  std::string path_;
  std::uint64_t id_;
};

// Runs the work in one transaction; rolls back when it throws. Inside a transaction
// already open on the connection it is a savepoint of that transaction. The outermost
// one takes the write lock at once (IMMEDIATE): a reader that upgraded later could find
// its snapshot outdated by another writer and fail instead of waiting.
template <typename F> auto transaction(Db &db, F &&work) {
  const bool nested = db.in_transaction();
  db.exec(nested ? "SAVEPOINT nested" : "BEGIN IMMEDIATE");
  const char *done = nested ? "RELEASE nested" : "COMMIT";
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      db.exec(done);
    } else {
      auto r = work();
      db.exec(done);
      return r;
    }
  } catch (...) {
    db.exec(nested ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
    throw;
  }
}

} // namespace backend

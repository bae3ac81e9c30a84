#pragma once
// The workspace database: one SQLite connection behind one lock.
//
// A storage function takes `Database&`, calls `lock()` once and holds the returned
// `Connection` for its whole run, transaction included. Helpers that run inside a
// storage function take the `Connection&`: a connection gives no way back to its
// `Database`, so a helper cannot lock again. A second `lock()` on the thread that
// already holds the connection fails at once instead of deadlocking.
//
// Statements are prepared from fixed SQL text with `?1`, `?2`, ... parameters; input
// values are only ever bound. Every SQLite failure, reads included, is an AppError made
// by `database_write_error` with SQLite's own text. Statements and rows must not
// outlive the `Connection` they came from.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/poison_lock.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qv::storage {

class Connection;
class Statement;
struct MigrationOptions;  // migrations.hpp

// "DATABASE_CORRUPTED": the connection lock is poisoned.
AppError connection_lock_error();
// The database error of a single-row query that found no row: "Query returned no rows".
AppError no_rows_error();

class Database {
 public:
  // Opens the file (created when missing), sets the connection pragmas and runs the
  // migration scripts, each in its own transaction.
  static Result<std::shared_ptr<Database>> open(const std::filesystem::path& db_path);
  static Result<std::shared_ptr<Database>> open(const std::filesystem::path& db_path,
                                                const MigrationOptions& options);

  // Waits for the connection. Poisoned lock: DATABASE_CORRUPTED. Already held by this
  // thread: DATABASE_WRITE_FAILED at once.
  Result<Connection> lock();
  const std::filesystem::path& path() const { return path_; }

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

 private:
  friend class Connection;
  Database(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}

  sqlite3* db_;
  std::filesystem::path path_;
  PoisonMutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

inline Result<std::shared_ptr<Database>> open_database(const std::filesystem::path& db_path) {
  return Database::open(db_path);
}
inline Result<Connection> lock_connection(Database& db);

// One row of a query, for mapping functions. A value of an unexpected storage type
// (or NULL where a value is required) records an error that fails the whole query;
// the read then returns an empty value.
class Row {
 public:
  explicit Row(const Statement& st) : st_(st) {}
  std::string text(int i);
  std::optional<std::string> opt_text(int i);
  std::int64_t i64(int i);
  std::optional<std::int64_t> opt_i64(int i);
  double f64(int i);  // REAL or INTEGER
  std::optional<double> opt_f64(int i);
  std::vector<std::uint8_t> blob(int i);
  // An INTEGER column read as a flag: true exactly when it holds 1.
  bool flag(int i) { return i64(i) == 1; }
  bool is_null(int i) const;
  const std::optional<AppError>& error() const { return error_; }

 private:
  template <class T>
  T take(Result<T> r);
  const Statement& st_;
  std::optional<AppError> error_;
};

class Statement {
 public:
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binds ?index (from 1). The first bind failure is reported by the next step().
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, std::int64_t v);
  Statement& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Statement& bind(int index, double v);
  Statement& bind(int index, bool v) { return bind(index, static_cast<std::int64_t>(v ? 1 : 0)); }
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::span<const std::uint8_t> blob);
  template <class T>
  Statement& bind(int index, const std::optional<T>& v) {
    if (v) return bind(index, *v);
    return bind(index, nullptr);
  }
  // Binds ?1, ?2, ... in order.
  template <class... A>
  Statement& bind_all(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // true: a row is ready; false: the statement has finished.
  Result<bool> step();
  // Makes the statement ready to run again (bindings kept).
  Status reset();

  // Columns of the current row (from 0); an unexpected storage type is an error.
  Result<std::string> column_text(int i) const;
  Result<std::optional<std::string>> column_opt_text(int i) const;
  Result<std::int64_t> column_i64(int i) const;
  Result<std::optional<std::int64_t>> column_opt_i64(int i) const;
  Result<double> column_double(int i) const;
  Result<std::optional<double>> column_opt_double(int i) const;
  Result<std::vector<std::uint8_t>> column_blob(int i) const;
  bool column_is_null(int i) const;
  int column_count() const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  AppError error_here() const;
  AppError type_error(int i, const char* wanted) const;
  void note_bind(int rc);

  sqlite3* db_;
  sqlite3_stmt* st_;
  std::optional<AppError> bind_error_;
};

namespace detail {
template <class T>
struct unwrap_result {
  using type = T;
};
template <class T>
struct unwrap_result<Result<T>> {
  using type = T;
};
template <class Map>
using mapped_t = typename unwrap_result<std::invoke_result_t<Map, Row&>>::type;
}  // namespace detail

// The locked connection. Dropping it releases the lock; a transaction still open
// then is rolled back.
class Connection {
 public:
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)), guard_(std::move(o.guard_)) {}
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  // Runs fixed SQL text of one or more statements without parameters.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // Prepares, binds ?1.. and runs a statement to its end; the number of rows changed.
  template <class... A>
  Result<std::int64_t> run(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    st->bind_all(args...);
    for (;;) {
      auto r = st->step();
      if (!r) return fail(r.error());
      if (!*r) break;
    }
    return changes();
  }

  // The first row mapped by `map(Row&)` (which returns T or Result<T>), none without a row.
  template <class Map, class... A>
  Result<std::optional<detail::mapped_t<Map>>> query_opt(std::string_view sql, Map&& map, const A&... args) {
    using T = detail::mapped_t<Map>;
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    st->bind_all(args...);
    auto r = st->step();
    if (!r) return fail(r.error());
    if (!*r) return std::optional<T>();
    auto v = map_row(*st, map);
    if (!v) return fail(v.error());
    return std::optional<T>(std::move(*v));
  }

  // Exactly one row expected; none is the error "Query returned no rows".
  template <class Map, class... A>
  Result<detail::mapped_t<Map>> query_one(std::string_view sql, Map&& map, const A&... args) {
    auto r = query_opt(sql, std::forward<Map>(map), args...);
    if (!r) return fail(r.error());
    if (!*r) return fail(no_rows_error());
    return std::move(**r);
  }

  // Every row; an error in any row fails the whole query.
  template <class Map, class... A>
  Result<std::vector<detail::mapped_t<Map>>> query_all(std::string_view sql, Map&& map, const A&... args) {
    using T = detail::mapped_t<Map>;
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    st->bind_all(args...);
    std::vector<T> out;
    for (;;) {
      auto r = st->step();
      if (!r) return fail(r.error());
      if (!*r) break;
      auto v = map_row(*st, map);
      if (!v) return fail(v.error());
      out.push_back(std::move(*v));
    }
    return out;
  }

  // Runs fn(Connection&) -> Status or Result<T> inside BEGIN (deferred) ... COMMIT.
  // A failure of fn, of BEGIN or of COMMIT rolls back (a failing ROLLBACK is ignored)
  // and is the result. Inside an open transaction it runs as a savepoint, so a helper
  // with its own transaction can be part of a larger one.
  template <class Fn>
  std::invoke_result_t<Fn, Connection&> transaction(Fn&& fn) {
    const bool nested = in_transaction();
    if (auto b = exec(nested ? "SAVEPOINT qv_nested" : "BEGIN"); !b) return fail(b.error());
    RollbackScope scope{this, nested};
    auto r = fn(*this);
    if (!r) return r;
    if (auto c = exec(nested ? "RELEASE qv_nested" : "COMMIT"); !c) return fail(c.error());
    scope.armed = false;
    return r;
  }

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  bool in_transaction() const;
  // The raw handle, for the online backup interface.
  sqlite3* handle() const { return db_->db_; }

 private:
  friend class Database;
  Connection(Database& db, PoisonMutex::Guard guard) : db_(&db), guard_(std::move(guard)) {}
  void rollback_quietly(bool savepoint = false);
  struct RollbackScope {
    Connection* c;
    bool savepoint;
    bool armed = true;
    ~RollbackScope() {
      if (armed) c->rollback_quietly(savepoint);
    }
  };
  // `map` returns T or Result<T>; a column read error recorded in the row wins.
  template <class Map>
  static Result<detail::mapped_t<Map>> map_row(const Statement& st, Map& map) {
    Row row(st);
    Result<detail::mapped_t<Map>> v = map(row);
    if (row.error()) return fail(*row.error());
    return v;
  }

  Database* db_;
  PoisonMutex::Guard guard_;
};

inline Result<Connection> lock_connection(Database& db) { return db.lock(); }

// Locks `db` for the run of fn(Connection&) -> Status or Result<T>.
template <class Fn>
std::invoke_result_t<Fn, Connection&> with_connection(Database& db, Fn&& fn) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  return fn(*c);
}

// True when `table` has a column named exactly `column` (names compared byte for byte).
Result<bool> has_column(Connection& c, std::string_view table, std::string_view column);

}  // namespace qv::storage

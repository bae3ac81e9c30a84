/*
 * Wraps one SQLite connection per database file behind a mutex. Database::open configures the
 * connection and runs the migrations; Database::lock hands out a Connection that holds the lock
 * until it is destroyed. Connection runs SQL text or prepares single statements. Statement binds
 * parameters, steps, and reads typed columns, failing on a type mismatch instead of converting.
 * Row records the first column error and returns default values, so row mappers can read every
 * field without checking each read. A Connection dropped inside a transaction is rolled back, and
 * if the rollback fails the mutex is marked poisoned.
 */
#include "storage/database.hpp"

#include <sqlite3.h>

#include "storage/migrations.hpp"

namespace qv::storage {

namespace {

// The connection's own message is preferred. When the connection's code is SQLITE_OK although rc
// is not, for example when rc came from a call that left no error on the handle, the generic text
// for rc is used instead.
AppError sqlite_error(sqlite3* db, int rc) {
  const char* text = db ? sqlite3_errmsg(db) : nullptr;
  if (!text || (rc != SQLITE_OK && sqlite3_errcode(db) == SQLITE_OK)) text = sqlite3_errstr(rc);
  return database_write_error(text ? text : "unknown database error");
}

// Type names used in mismatch messages; any unlisted type code reads as Null.
const char* storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Opens the file and sets the connection pragmas, in this order.
Result<sqlite3*> open_connection(const std::filesystem::path& db_path) {
  sqlite3* db = nullptr;
  // The program's own lock serialises all use, so the library needs no connection mutex.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  // On failure sqlite3_open_v2 may still return a handle, so it is closed; closing a null handle
  // does nothing.
  int rc = sqlite3_open_v2(db_path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    auto e = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  // Extended result codes give more specific codes and messages, for example telling kinds of
  // constraint failure apart.
  sqlite3_extended_result_codes(db, 1);
  rc = sqlite3_busy_timeout(db, 5000);
  // foreign_keys applies per connection, so it is set on every open. The WAL journal mode is kept
  // in the file itself.
  for (const char* pragma : {"PRAGMA main.foreign_keys = ON", "PRAGMA main.journal_mode = WAL",
                             "PRAGMA main.synchronous = FULL"}) {
    if (rc != SQLITE_OK) break;
    char* message = nullptr;
    rc = sqlite3_exec(db, pragma, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      auto e = database_write_error(message ? message : sqlite3_errstr(rc));
      sqlite3_free(message);
      sqlite3_close_v2(db);
      return fail(std::move(e));
    }
  }
  if (rc != SQLITE_OK) {
    auto e = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  return db;
}

}  // namespace

// Returned when the mutex guard cannot be obtained, for example after the mutex was marked
// poisoned.
AppError connection_lock_error() {
  return app_error("DATABASE_CORRUPTED", "数据库连接状态异常，未继续操作真实文件。", false);
}

AppError no_rows_error() { return database_write_error("Query returned no rows"); }

// ---- Database ----

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& db_path) {
  return open(db_path, MigrationOptions{});
}

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& db_path,
                                                 const MigrationOptions& options) {
  auto raw = open_connection(db_path);
  if (!raw) return fail(raw.error());
  // From here the handle owns the connection and closes it on every early return.
  std::shared_ptr<Database> db(new Database(*raw, db_path));
  {
    // Migrations run under the lock like any other use. The scope releases the lock before the
    // handle is returned, so the caller can lock at once.
    auto c = db->lock();
    if (!c) return fail(c.error());
    if (auto m = run_migrations(*c, options); !m) return fail(m.error());
  }
  return db;
}

Database::~Database() { sqlite3_close_v2(db_); }

Result<Connection> Database::lock() {
  // A second lock on the same thread would deadlock on the mutex, so it is refused up front.
  // owner_ is atomic because other threads read it while the holder writes it.
  if (owner_.load() == std::this_thread::get_id()) {
    return fail(database_write_error("the database connection is already locked by this thread"));
  }
  auto guard = mutex_.lock();
  if (!guard) return fail(connection_lock_error());
  // owner_ is set only once the guard is held; the Connection's destructor clears it.
  owner_.store(std::this_thread::get_id());
  return Connection(*this, std::move(*guard));
}

// ---- Connection ----

Connection::~Connection() {
  if (!db_) return;
  if (in_transaction()) {
    rollback_quietly();
    // A connection that stays inside a transaction would carry half a change into the
    // next holder's work: nobody may use it any more.
    if (in_transaction()) db_->mutex_.mark_poisoned();
  }
  // The destructor body runs before the members are destroyed, so owner_ is cleared before the
  // guard releases the mutex.
  db_->owner_.store(std::thread::id{});
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs NUL-terminated text, hence the copy. Unlike prepare, it runs every
  // statement in the text.
  std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_->db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    auto e = message ? database_write_error(message) : sqlite_error(db_->db_, rc);
    sqlite3_free(message);
    return fail(std::move(e));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_->db_, sql.data(), static_cast<int>(sql.size()), &st, &tail);
  if (rc != SQLITE_OK) {
    // On error the statement pointer may be null, and finalising null does nothing.
    sqlite3_finalize(st);
    return fail(sqlite_error(db_->db_, rc));
  }
  // The statement is wrapped before the empty check, so it is finalised on every return path.
  Statement statement(db_->db_, st);
  // Text made only of whitespace or comments prepares to a null statement.
  if (!st) return fail(database_write_error("empty statement text"));
  // One statement per call: text left after it would silently never run.
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
      return fail(database_write_error("more than one statement in prepared text"));
    }
  }
  return statement;
}

// Errors are ignored here; callers check in_transaction afterwards. In savepoint form, only the
// work since qv_nested is undone and the savepoint is removed, so the outer transaction stays
// open.
void Connection::rollback_quietly(bool savepoint) {
  if (!in_transaction()) return;
  if (savepoint) {
    sqlite3_exec(db_->db_, "ROLLBACK TO qv_nested; RELEASE qv_nested", nullptr, nullptr, nullptr);
  } else {
    sqlite3_exec(db_->db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_->db_); }
// Counts the rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_->db_); }
// Autocommit is off exactly while a transaction is open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_->db_) == 0; }

Result<bool> has_column(Connection& c, std::string_view table, std::string_view column) {
  // The table-valued form of PRAGMA table_info takes the table name as a bound value;
  // `=` compares with the binary collation, so letter case matters.
  auto found = c.query_opt("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2 LIMIT 1",
                           [](Row& r) { return r.i64(0); }, table, column);
  if (!found) return fail(found.error());
  return found->has_value();
}

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept
    : db_(o.db_), st_(std::exchange(o.st_, nullptr)), bind_error_(std::move(o.bind_error_)) {}

// A moved-from Statement holds null, which sqlite3_finalize ignores.
Statement::~Statement() { sqlite3_finalize(st_); }

AppError Statement::error_here() const { return sqlite_error(db_, sqlite3_errcode(db_)); }

AppError Statement::type_error(int i, const char* wanted) const {
  const char* name = sqlite3_column_name(st_, i);
  std::string text = "Invalid column type ";
  text += storage_type_name(sqlite3_column_type(st_, i));
  text += " at index: " + std::to_string(i) + ", name: " + (name ? name : "?");
  text += " (expected ";
  text += wanted;
  text += ")";
  return database_write_error(std::move(text));
}

// Only the first bind failure is kept, and step reports it later, so chained binds need no checks
// of their own.
void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = sqlite_error(db_, rc);
}

Statement& Statement::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes the library copy the bytes, so the view may end before step runs.
  note_bind(sqlite3_bind_text64(st_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind(int index, std::int64_t v) {
  note_bind(sqlite3_bind_int64(st_, index, v));
  return *this;
}
Statement& Statement::bind(int index, double v) {
  note_bind(sqlite3_bind_double(st_, index, v));
  return *this;
}
Statement& Statement::bind(int index, std::nullptr_t) {
  note_bind(sqlite3_bind_null(st_, index));
  return *this;
}
Statement& Statement::bind(int index, std::span<const std::uint8_t> blob) {
  note_bind(sqlite3_bind_blob64(st_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
  return *this;
}

Result<bool> Statement::step() {
  // A pending bind error fails the step before anything runs.
  if (bind_error_) return fail(*bind_error_);
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(db_, rc));
}

Status Statement::reset() {
  const int rc = sqlite3_reset(st_);
  if (rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
  // The stored bind error is cleared only when the reset succeeds. The bound values themselves
  // stay in place, as sqlite3_reset leaves them.
  bind_error_.reset();
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(st_); }

bool Statement::column_is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }

Result<std::string> Statement::column_text(int i) const {
  if (i < 0 || i >= column_count()) return fail(database_write_error("Invalid column index: " + std::to_string(i)));
  // There is no implicit conversion: an integer or null column read as text fails with a type
  // error.
  if (sqlite3_column_type(st_, i) != SQLITE_TEXT) return fail(type_error(i, "Text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  // The byte count is taken after sqlite3_column_text, so it measures the same UTF-8 form as the
  // pointer returned.
  const int n = sqlite3_column_bytes(st_, i);
  if (!p) return fail(error_here());
  return std::string(p, static_cast<std::size_t>(n));
}

Result<std::optional<std::string>> Statement::column_opt_text(int i) const {
  // Null is tested only for a valid index; a bad index falls through to column_text, which reports
  // it.
  if (i >= 0 && i < column_count() && column_is_null(i)) return std::optional<std::string>();
  auto v = column_text(i);
  if (!v) return fail(v.error());
  return std::optional<std::string>(std::move(*v));
}

Result<std::int64_t> Statement::column_i64(int i) const {
  if (i < 0 || i >= column_count()) return fail(database_write_error("Invalid column index: " + std::to_string(i)));
  if (sqlite3_column_type(st_, i) != SQLITE_INTEGER) return fail(type_error(i, "Integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(st_, i));
}

Result<std::optional<std::int64_t>> Statement::column_opt_i64(int i) const {
  if (i >= 0 && i < column_count() && column_is_null(i)) return std::optional<std::int64_t>();
  auto v = column_i64(i);
  if (!v) return fail(v.error());
  return std::optional<std::int64_t>(*v);
}

Result<double> Statement::column_double(int i) const {
  if (i < 0 || i >= column_count()) return fail(database_write_error("Invalid column index: " + std::to_string(i)));
  const int type = sqlite3_column_type(st_, i);
  // Integer values are accepted and widened to double; text and blob values are not.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return fail(type_error(i, "Real"));
  return sqlite3_column_double(st_, i);
}

Result<std::optional<double>> Statement::column_opt_double(int i) const {
  if (i >= 0 && i < column_count() && column_is_null(i)) return std::optional<double>();
  auto v = column_double(i);
  if (!v) return fail(v.error());
  return std::optional<double>(*v);
}

Result<std::vector<std::uint8_t>> Statement::column_blob(int i) const {
  if (i < 0 || i >= column_count()) return fail(database_write_error("Invalid column index: " + std::to_string(i)));
  const int type = sqlite3_column_type(st_, i);
  // Text read as a blob gives its raw bytes. A zero-length value gives a null pointer, hence the
  // empty vector.
  if (type != SQLITE_BLOB && type != SQLITE_TEXT) return fail(type_error(i, "Blob"));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, i));
  const int n = sqlite3_column_bytes(st_, i);
  if (!p) return std::vector<std::uint8_t>();
  return std::vector<std::uint8_t>(p, p + n);
}

// ---- Row ----

template <class T>
T Row::take(Result<T> r) {
  // Only the first error is kept. Later reads still return default values, so a mapper finishes
  // the row and the row keeps the error for its caller.
  if (r) return std::move(*r);
  if (!error_) error_ = std::move(r.error());
  return T{};
}

std::string Row::text(int i) { return take(st_.column_text(i)); }
std::optional<std::string> Row::opt_text(int i) { return take(st_.column_opt_text(i)); }
std::int64_t Row::i64(int i) { return take(st_.column_i64(i)); }
std::optional<std::int64_t> Row::opt_i64(int i) { return take(st_.column_opt_i64(i)); }
double Row::f64(int i) { return take(st_.column_double(i)); }
std::optional<double> Row::opt_f64(int i) { return take(st_.column_opt_double(i)); }
std::vector<std::uint8_t> Row::blob(int i) { return take(st_.column_blob(i)); }
bool Row::is_null(int i) const { return st_.column_is_null(i); }

}  // namespace qv::storage

#include "workspace/file_records.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <span>
#include <unordered_map>

#include <sqlite3.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "storage/bound_directory_store.hpp"
#include "storage/bulk_load.hpp"
#include "storage/file_record_store.hpp"
#include "workspace/file_system.hpp"
#include "workspace/grants.hpp"
#include "workspace/names.hpp"
#include "workspace/path_policy.hpp"
#include "workspace/tree_walk.hpp"

namespace qv::workspace {

namespace {

// Where a path's record belongs: the workspace or one bound directory.
struct Container {
  fs::path root;
  std::string source_type;
  std::optional<std::string> workspace_id;
  std::optional<std::string> bound_directory_id;
};

Result<Container> container_of(const OpenWorkspace& ws, const fs::path& canonical) {
  if (is_same_or_descendant(canonical, ws.root)) {
    return Container{ws.root, "workspace", ws.record.id, std::nullopt};
  }
  auto bound = storage::list_bound_directories(*ws.database);
  if (!bound) return fail(bound.error());
  for (const auto& b : *bound) {
    if (is_same_or_descendant(canonical, fs::path(b.root_path))) {
      return Container{fs::path(b.root_path), "external", std::nullopt, b.id};
    }
  }
  return fail(app_error("PATH_NOT_AUTHORIZED", "文件不在已授权目录中，未建立记录。", false));
}

std::string file_name_text(const fs::path& canonical) {
  std::string_view s = canonical.native();
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  const auto slash = s.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (last.empty()) return normalize_path_text(canonical);
  return text::lossy_utf8(last);
}

// The disk's side of a record: every field but id, owner, status and stamps.
FileRecord disk_fields(const Container& c, const fs::path& canonical, const FileStat& st) {
  FileRecord r;
  r.source_type = c.source_type;
  r.workspace_id = c.workspace_id;
  r.bound_directory_id = c.bound_directory_id;
  r.absolute_path = normalize_path_text(canonical);
  if (auto rel = relative_path_under_root(canonical, c.root)) r.relative_path = normalize_path_text(*rel);
  r.file_name = file_name_text(canonical);
  r.extension = record_extension(canonical.filename().native());
  r.size_bytes = static_cast<std::int64_t>(st.size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : st.size);
  r.modified_at_fs = file_time_text(st.mtime);
  r.created_at_fs = file_time_text(st.btime);
  r.is_directory = st.kind == EntryKind::Directory;
  r.status = "active";
  return r;
}

void take_identity(FileRecord& r, const std::optional<FileRecord>& existing, std::string_view owner_type,
                   const std::optional<std::string>& owner_id, const std::string& now) {
  if (owner_type == "none") {
    r.owner_type = existing ? existing->owner_type : "none";
    r.owner_id = existing ? existing->owner_id : std::nullopt;
  } else {
    r.owner_type = std::string(owner_type);
    r.owner_id = owner_id;
  }
  r.id = existing ? existing->id : new_id();
  r.created_at = existing ? existing->created_at : now;
  r.updated_at = now;
  r.last_seen_at = now;
}

bool same_on_disk(const FileRecord& a, const FileRecord& b) {
  return a.source_type == b.source_type && a.workspace_id == b.workspace_id &&
         a.bound_directory_id == b.bound_directory_id && a.absolute_path == b.absolute_path &&
         a.relative_path == b.relative_path && a.file_name == b.file_name && a.extension == b.extension &&
         a.size_bytes == b.size_bytes && a.modified_at_fs == b.modified_at_fs && a.created_at_fs == b.created_at_fs &&
         a.is_directory == b.is_directory;
}

// Stores many records in batched transactions. The rows of a batch are first put in
// a temporary table of this connection and then stored by one statement: the search
// index is a virtual table that flushes its pending terms at the end of every
// statement, so a statement per row would cost a flush per row. Each row is stored
// with its own stamps, so the caller knows the stored row exactly.
class RecordBatch {
 public:
  explicit RecordBatch(storage::Database& db) : db_(db) {}
  // Stores the rows, kBatch to a transaction.
  void store(std::span<const FileRecord> rows) {
    for (std::size_t at = 0; at < rows.size(); at += kBatch) {
      pending_ = rows.subspan(at, std::min(kBatch, rows.size() - at));
      flush();
    }
  }
  // Rows whose ids are new to the table: by the bulk load when the batch is large
  // against the table, else as `store` does. A failed bulk load leaves nothing behind.
  void store_new(std::span<const FileRecord> rows) {
    if (bulk_store(rows)) return;
    store(rows);
  }
  bool lost() const { return lost_; }

 private:
  // A row that cannot be stored is dropped, as a single entry of a walk is; `lost`
  // turns true. When the one statement fails, the batch is stored row by row.
  void flush() {
    if (pending_.empty()) return;
    auto conn = db_.lock();
    if (!conn) {
      lost_ = true;
      return;
    }
    // A page cache large enough for the batch keeps SQLite from spilling pages to the
    // WAL mid-transaction; the connection's own size is put back afterwards.
    auto cache = conn->query_one("PRAGMA cache_size", [](storage::Row& r) { return r.i64(0); });
    (void)conn->exec("PRAGMA cache_size=-262144");
    auto done = conn->transaction([&](storage::Connection& c) -> Status {
      if (auto s = c.exec(kStaging); !s) return s;
      auto stage = c.prepare(
          "INSERT INTO temp.qv_record_batch VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)");
      if (!stage) return fail(stage.error());
      for (const auto& r : pending_) {
        bind_row(*stage, r);
        if (auto ok = stage->step(); !ok) return fail(ok.error());
        (void)stage->reset();
      }
      auto moved = c.run(std::string(kInsert).append(" SELECT * FROM temp.qv_record_batch WHERE true").append(kUpdate));
      (void)c.exec("DELETE FROM temp.qv_record_batch");
      if (moved) return {};
      // One row refused (a path already held by another active record, say): store the
      // others one by one.
      auto single = c.prepare(std::string(kInsert)
                                  .append(" VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)")
                                  .append(kUpdate));
      if (!single) return fail(single.error());
      for (const auto& r : pending_) {
        bind_row(*single, r);
        if (!single->step()) lost_ = true;
        (void)single->reset();
      }
      return {};
    });
    if (!done) lost_ = true;
    if (cache) (void)conn->exec("PRAGMA cache_size=" + std::to_string(*cache));
  }

  // True when the bulk load stored the rows; false (nothing stored) when the batch is
  // too small for it or the load failed.
  bool bulk_store(std::span<const FileRecord> rows) {
    if (!storage::bulk_load_pays(rows.size(), 0)) return false;  // too small, whatever the table holds
    auto conn = db_.lock();
    if (!conn) return false;
    auto extent = storage::file_records_extent(*conn);
    if (!extent || !storage::bulk_load_pays(rows.size(), *extent)) return false;
    auto loaded = storage::bulk_insert_file_records(*conn, rows);
    return loaded && *loaded;
  }

  static constexpr std::size_t kBatch = 50000;
  static constexpr std::string_view kStaging =
      "CREATE TEMP TABLE IF NOT EXISTS qv_record_batch(id, source_type, workspace_id, bound_directory_id, "
      "absolute_path, relative_path, file_name, extension, size_bytes, modified_at_fs, created_at_fs, owner_type, "
      "owner_id, is_directory, last_seen_at, created_at, updated_at)";
  static constexpr std::string_view kInsert =
      "INSERT INTO file_records(id, source_type, workspace_id, bound_directory_id, absolute_path, relative_path, "
      "file_name, extension, size_bytes, modified_at_fs, created_at_fs, owner_type, owner_id, is_directory, "
      "last_seen_at, created_at, updated_at)";
  static constexpr std::string_view kUpdate =
      " ON CONFLICT(id) DO UPDATE SET source_type=excluded.source_type, workspace_id=excluded.workspace_id, "
      "bound_directory_id=excluded.bound_directory_id, absolute_path=excluded.absolute_path, "
      "relative_path=excluded.relative_path, file_name=excluded.file_name, extension=excluded.extension, "
      "size_bytes=excluded.size_bytes, modified_at_fs=excluded.modified_at_fs, "
      "created_at_fs=excluded.created_at_fs, owner_type=excluded.owner_type, owner_id=excluded.owner_id, "
      "status='active', is_directory=excluded.is_directory, last_seen_at=excluded.last_seen_at, "
      "updated_at=excluded.updated_at";

  static void bind_row(storage::Statement& st, const FileRecord& r) {
    st.bind(1, r.id).bind(2, r.source_type).bind(3, r.workspace_id).bind(4, r.bound_directory_id);
    st.bind(5, r.absolute_path).bind(6, r.relative_path).bind(7, r.file_name).bind(8, r.extension);
    st.bind(9, r.size_bytes).bind(10, r.modified_at_fs).bind(11, r.created_at_fs);
    st.bind(12, r.owner_type).bind(13, r.owner_id).bind(14, r.is_directory);
    st.bind(15, r.last_seen_at).bind(16, r.created_at).bind(17, r.updated_at);
  }

  storage::Database& db_;
  std::span<const FileRecord> pending_;
  bool lost_ = false;
};

// Version-4 UUIDs from a buffer of kernel randomness: a walk makes one per new entry.
class IdSource {
 public:
  // `n` new ids in ascending order. Given out in the order rows are inserted, they keep
  // the primary key's B-tree growing at its end instead of at random places.
  std::vector<std::string> ascending(std::size_t n) {
    std::vector<Raw> raw(n);
    for (auto& r : raw) r = draw();
    std::sort(raw.begin(), raw.end());  // byte order is the order of the lower-case hex text
    std::vector<std::string> out;
    out.reserve(n);
    char text[36];
    for (const auto& r : raw) out.emplace_back(text, format(r, text));
    return out;
  }

 private:
  using Raw = std::array<unsigned char, 16>;
  Raw draw() {
    if (pos_ + 16 > sizeof buffer_) {
      random_bytes(buffer_, sizeof buffer_);
      pos_ = 0;
    }
    Raw b;
    std::memcpy(b.data(), buffer_ + pos_, 16);
    pos_ += 16;
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return b;
  }
  // The 36-character text form into `out`; its length.
  static std::size_t format(const Raw& b, char (&out)[36]) {
    static constexpr char hex[] = "0123456789abcdef";
    int o = 0;
    for (int i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
      out[o++] = hex[b[i] >> 4];
      out[o++] = hex[b[i] & 0xF];
    }
    return sizeof out;
  }

  unsigned char buffer_[4096];
  std::size_t pos_ = sizeof buffer_;
};

std::string lossy(std::string_view s) { return text::is_valid_utf8(s) ? std::string(s) : text::lossy_utf8(s); }

// One entry a walk met, in the form the comparison needs. Its path is canonical: no
// link below a canonical root is entered.
using Found = TreeEntry;

// The walk of one tree: entries to record and links to resolve.
struct TreeWalk {
  std::vector<Found> entries;
  std::vector<std::string> links;
};

TreeWalk walk_for_records(const fs::path& root, bool skip_data_folder) {
  std::vector<Found> kept;
  collect_tree(root, [skip_data_folder](const WalkEntry& e, bool& keep) {
    if (e.error) return WalkStep::Continue;
    // The hidden data folder directly inside the root, and all below it.
    if (skip_data_folder && e.depth == 1 && e.name == ".quorvane") return WalkStep::SkipChildren;
    keep = !is_transient_file_name(e.name);
    return WalkStep::Continue;
  }, kept);
  TreeWalk out;
  const auto is_link = [](const Found& f) { return f.stat.kind == EntryKind::Symlink; };
  if (std::none_of(kept.begin(), kept.end(), is_link)) {
    out.entries = std::move(kept);
    return out;
  }
  out.entries.reserve(kept.size());
  for (auto& f : kept) {
    if (is_link(f)) out.links.push_back(std::move(f.path));
    else out.entries.push_back(std::move(f));
  }
  return out;
}

// What a pass compares of a record with the disk, kept apart from the record so the
// comparison of a large tree stays in a few cache lines per entry.
struct Signature {
  std::uint64_t path_hash = 0;
  std::uint64_t derived = 0;  // source, workspace, bound folder, relative path and name
  std::int64_t size = -1;
  std::int64_t mtime_ms = INT64_MIN;
  std::int64_t btime_ms = INT64_MIN;
  bool dir = false;
};

std::uint64_t path_hash(std::string_view path) { return std::hash<std::string_view>{}(path); }

class Fnv {
 public:
  Fnv& add(std::string_view s) {
    for (const unsigned char c : s) h_ = (h_ ^ c) * 1099511628211ull;
    return *this;
  }
  Fnv& add_opt(const std::optional<std::string>& s) {
    return s ? add(std::string_view(*s)).sep() : add(std::string_view("\x01")).sep();
  }
  Fnv& sep() { return add(std::string_view("\0", 1)); }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 14695981039346656037ull;
};

// Milliseconds since 1970 of a time text in the form file_time_text writes.
std::int64_t time_text_ms(const std::optional<std::string>& text) {
  if (!text || text->size() != 24 || (*text)[23] != 'Z') return INT64_MIN;
  const char* p = text->data();
  const auto num = [&](int at, int len) {
    long long v = 0;
    for (int i = 0; i < len; ++i) {
      const char c = p[at + i];
      if (c < '0' || c > '9') return -1LL;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  const long long y0 = num(0, 4), m = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), sec = num(17, 2),
                  ms = num(20, 3);
  if (y0 < 0 || m < 1 || m > 12 || d < 1 || h < 0 || mi < 0 || sec < 0 || ms < 0) return INT64_MIN;
  const long long y = y0 - (m <= 2 ? 1 : 0);
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days = era * 146097 + doe - 719468;
  return ((days * 24 + h) * 60 + mi) * 60000 + sec * 1000 + ms;
}

std::int64_t stat_ms(const timespec& t) {
  long long ms = static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  return ms;
}

Signature signature_of(const FileRecord& r) {
  Signature s;
  s.path_hash = path_hash(r.absolute_path);
  s.derived = Fnv()
                  .add(r.source_type)
                  .sep()
                  .add_opt(r.workspace_id)
                  .add_opt(r.bound_directory_id)
                  .add_opt(r.relative_path)
                  .add(std::string_view(r.file_name))
                  .value();
  s.size = r.size_bytes.value_or(-1);
  s.mtime_ms = time_text_ms(r.modified_at_fs);
  s.btime_ms = time_text_ms(r.created_at_fs);
  s.dir = r.is_directory;
  return s;
}

// The live records of the catalogue a pass compares the disk with.
struct Catalog {
  std::vector<FileRecord> records;
  std::vector<Signature> signatures;  // one per record
  std::vector<std::uint32_t> slots;   // open addressing over the active records' paths: index + 1
  std::vector<char> seen;             // walked and found on disk
  std::vector<FileRecord> added;      // stored by this pass
  bool exact = true;                  // records + added are what is stored

  void take(std::vector<FileRecord> loaded, std::vector<Signature> sigs = {}) {
    records = std::move(loaded);
    signatures = std::move(sigs);
    if (signatures.size() != records.size()) {
      signatures.clear();
      signatures.reserve(records.size());
      for (const auto& r : records) signatures.push_back(signature_of(r));
    }
    std::size_t capacity = 16;
    while (capacity < records.size() * 2) capacity <<= 1;
    slots.assign(capacity, 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].status != "active") continue;
      std::size_t at = signatures[i].path_hash & (capacity - 1);
      while (slots[at]) at = (at + 1) & (capacity - 1);
      slots[at] = static_cast<std::uint32_t>(i + 1);
    }
    seen.assign(records.size(), 0);
  }

  // The index of the active record of a path, or SIZE_MAX.
  std::size_t find(std::string_view path, std::uint64_t hash) const {
    if (slots.empty()) return SIZE_MAX;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = hash & mask; slots[at]; at = (at + 1) & mask) {
      const std::size_t i = slots[at] - 1;
      if (signatures[i].path_hash == hash && records[i].absolute_path == path) return i;
    }
    return SIZE_MAX;
  }
};

// Reads records straight from the library: a rescan reads every live record, and the
// per-column checks of the statement wrapper would cost as much as the tree walk.
Result<std::vector<FileRecord>> read_records(sqlite3* h, std::string_view where,
                                            const std::function<void(sqlite3_stmt*)>& bind) {
  std::string sql(storage::kFileRecordSelect);
  sql.append(where);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    return fail(database_write_error(sqlite3_errmsg(h)));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
  bind(raw);
  bool bad_type = false;
  const auto text = [&](int i) {
    if (sqlite3_column_type(raw, i) != SQLITE_TEXT) bad_type = true;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(raw, i))) : std::string();
  };
  const auto opt_text = [&](int i) -> std::optional<std::string> {
    if (sqlite3_column_type(raw, i) == SQLITE_NULL) return std::nullopt;
    return text(i);
  };
  std::vector<FileRecord> out;
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(database_write_error(sqlite3_errmsg(h)));
    FileRecord& r = out.emplace_back();
    r.id = text(0);
    r.source_type = text(1);
    r.workspace_id = opt_text(2);
    r.bound_directory_id = opt_text(3);
    r.absolute_path = text(4);
    r.relative_path = opt_text(5);
    r.file_name = text(6);
    r.extension = opt_text(7);
    const int size_type = sqlite3_column_type(raw, 8);
    if (size_type == SQLITE_INTEGER) r.size_bytes = sqlite3_column_int64(raw, 8);
    else if (size_type != SQLITE_NULL) bad_type = true;
    r.modified_at_fs = opt_text(9);
    r.created_at_fs = opt_text(10);
    r.owner_type = text(11);
    r.owner_id = opt_text(12);
    r.status = text(13);
    if (sqlite3_column_type(raw, 14) != SQLITE_INTEGER) bad_type = true;
    r.is_directory = sqlite3_column_int64(raw, 14) == 1;
    r.last_seen_at = opt_text(15);
    r.created_at = text(16);
    r.updated_at = text(17);
    if (bad_type) return fail(database_write_error("Invalid column type in file_records"));
  }
  return out;
}

Result<std::vector<FileRecord>> load_records(storage::Database& db, std::string_view where,
                                            const std::vector<std::string>& args) {
  auto conn = db.lock();
  if (!conn) return fail(conn.error());
  return read_records(conn->handle(), where, [&](sqlite3_stmt* st) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].data(), static_cast<int>(args[i].size()),
                        SQLITE_TRANSIENT);
    }
  });
}

// The file name's sort key: the letters A to Z folded, as the catalogue orders by name.
std::string name_key(const std::string& name) {
  std::string k = name;
  for (auto& c : k) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return k;
}

// Records in name order with their sort keys.
struct SortedRecords {
  std::vector<FileRecord> records;
  std::vector<std::string> keys;
  std::vector<Signature> signatures;
};

SortedRecords sort_by_name(std::vector<FileRecord> records) {
  std::vector<std::string> keys(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) keys[i] = name_key(records[i].file_name);
  std::vector<std::uint32_t> order(records.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  SortedRecords out;
  out.records.reserve(records.size());
  out.keys.reserve(records.size());
  out.signatures.reserve(records.size());
  for (const auto i : order) {
    out.signatures.push_back(signature_of(records[i]));
    out.records.push_back(std::move(records[i]));
    out.keys.push_back(std::move(keys[i]));
  }
  return out;
}

// One part of the live records, by rowid, read on a read-only connection of its own
// (the database runs in WAL mode, so readers never wait for the shared connection) and
// put in name order on the same thread.
Result<SortedRecords> load_live_part(const fs::path& db_path, std::int64_t from, std::int64_t to) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const std::string message = h ? sqlite3_errmsg(h) : "open failed";
    sqlite3_close(h);
    return fail(database_write_error(message));
  }
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(h, sqlite3_close);
  sqlite3_busy_timeout(h, 5000);
  auto rows = read_records(h, " NOT INDEXED WHERE rowid BETWEEN ?1 AND ?2 AND status IN ('active','missing','offline')",
                           [&](sqlite3_stmt* st) {
                             sqlite3_bind_int64(st, 1, from);
                             sqlite3_bind_int64(st, 2, to);
                           });
  if (!rows) return fail(rows.error());
  return sort_by_name(std::move(*rows));
}

// Every live record in name order, read in two parts side by side; on the shared
// connection when a second one cannot be opened.
Result<SortedRecords> load_live_records(storage::Database& db) {
  std::int64_t last = 0;
  {
    auto conn = db.lock();
    if (!conn) return fail(conn.error());
    auto max = conn->query_one("SELECT coalesce(max(rowid), 0) FROM file_records",
                               [](storage::Row& r) { return r.i64(0); });
    if (!max) return fail(max.error());
    last = *max;
  }
  constexpr int kParts = 4;
  std::vector<std::future<Result<SortedRecords>>> parts;
  for (int p = 0; p < kParts; ++p) {
    const std::int64_t from = p == 0 ? INT64_MIN : last / kParts * p + 1;
    const std::int64_t to = p == kParts - 1 ? INT64_MAX : last / kParts * (p + 1);
    parts.push_back(std::async(std::launch::async, [&db, from, to] { return load_live_part(db.path(), from, to); }));
  }
  std::vector<SortedRecords> runs;
  bool ok = true;
  for (auto& p : parts) {
    auto r = p.get();
    if (!r) ok = false;
    else runs.push_back(std::move(*r));
  }
  if (!ok) {
    auto all = load_records(db, " NOT INDEXED WHERE status IN ('active','missing','offline')", {});
    if (!all) return fail(all.error());
    return sort_by_name(std::move(*all));
  }
  // Merge the runs; on equal names the earlier run goes first, as one stable sort would.
  // The merge settles the order only; the records then move to their places side by side.
  std::size_t n = 0;
  for (const auto& r : runs) n += r.records.size();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> order;  // (run, index)
  order.reserve(n);
  std::vector<std::size_t> at(runs.size(), 0);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t best = runs.size();
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (at[r] == runs[r].records.size()) continue;
      if (best == runs.size() || runs[r].keys[at[r]] < runs[best].keys[at[best]]) best = r;
    }
    order.emplace_back(static_cast<std::uint32_t>(best), static_cast<std::uint32_t>(at[best]++));
  }
  SortedRecords out;
  out.records.resize(n);
  out.signatures.resize(n);
  const auto place = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      const auto [r, i] = order[k];
      out.records[k] = std::move(runs[r].records[i]);
      out.signatures[k] = runs[r].signatures[i];
    }
  };
  std::vector<std::future<void>> movers;
  for (int t = 1; t < kParts; ++t) movers.push_back(std::async(std::launch::async, place, n * t / kParts, n * (t + 1) / kParts));
  place(0, n / kParts);
  for (auto& m : movers) m.get();
  return out;
}

// The active records at or below a folder.
Result<std::vector<FileRecord>> active_records_below(storage::Database& db, const std::string& folder_text) {
  std::string low = folder_text;
  if (low.empty() || low.back() != '/') low.push_back('/');
  std::string high = low;
  high.back() = '0';  // the byte after '/'
  return load_records(db, " WHERE status='active' AND absolute_path >= ?1 AND absolute_path < ?2", {low, high});
}

// Runs fn(from, to) over [0, n): in four slices side by side for large counts.
template <class Fn>
void in_slices(std::size_t n, const Fn& fn) {
  if (n < 16384) {
    fn(0, n);
    return;
  }
  constexpr std::size_t kSlices = 4;
  std::vector<std::future<void>> slices;
  for (std::size_t t = 1; t < kSlices; ++t) {
    slices.push_back(std::async(std::launch::async, [&fn, n, t] { fn(n * t / kSlices, n * (t + 1) / kSlices); }));
  }
  fn(0, n / kSlices);
  for (auto& sl : slices) sl.get();
}

// Brings the catalogue in line with one walked tree: changed and new entries are
// stored, unchanged ones only marked seen.
void apply_walk(const OpenWorkspace& ws, const fs::path& root, TreeWalk walk, Catalog& catalog) {
  auto container = container_of(ws, root);
  if (!container) return;  // nothing below an unauthorised root gets a record
  std::string prefix;
  if (auto rel = relative_path_under_root(root, container->root); rel && !rel->empty()) {
    prefix = normalize_path_text(*rel) + "/";
  }
  Fnv container_hash;
  container_hash.add(container->source_type).sep().add_opt(container->workspace_id).add_opt(container->bound_directory_id);

  // The comparison: which entries changed or are new (SIZE_MAX), in slices side by side
  // for large trees. Each entry meets at most one record, so the slices never share one.
  struct Change {
    const Found* entry;
    std::size_t record;
  };
  const auto compare = [&](std::size_t from, std::size_t to) {
    std::vector<Change> changes;
    for (std::size_t k = from; k < to; ++k) {
      const Found& f = walk.entries[k];
      const std::size_t i = catalog.find(f.path, path_hash(f.path));
      if (i != SIZE_MAX) {
        catalog.seen[i] = 1;
        const Signature& s = catalog.signatures[i];
        const std::int64_t size = static_cast<std::int64_t>(std::min<std::uint64_t>(f.stat.size, INT64_MAX));
        if (s.size == size && s.dir == (f.stat.kind == EntryKind::Directory) && s.mtime_ms == stat_ms(f.stat.mtime) &&
            s.btime_ms == stat_ms(f.stat.btime)) {
          Fnv h = container_hash;
          h.add(prefix).add(f.relative()).sep().add(f.name());
          if (h.value() == s.derived) continue;  // unchanged: left as it is, stamps included
        }
      }
      changes.push_back(Change{&f, i});
    }
    return changes;
  };
  std::vector<Change> changes;
  const std::size_t n = walk.entries.size();
  if (n < 16384) {
    changes = compare(0, n);
  } else {
    constexpr std::size_t kSlices = 4;
    std::vector<std::future<std::vector<Change>>> slices;
    for (std::size_t t = 1; t < kSlices; ++t) {
      slices.push_back(std::async(std::launch::async, compare, n * t / kSlices, n * (t + 1) / kSlices));
    }
    changes = compare(0, n / kSlices);
    for (auto& sl : slices) {
      auto part = sl.get();
      changes.insert(changes.end(), part.begin(), part.end());
    }
  }

  // The records of the changed and new entries, built in slices side by side for large
  // trees. An existing record that is already what the disk shows is dropped.
  const std::string now = now_timestamp();
  std::vector<const Change*> olds, news;
  for (const auto& c : changes) (c.record == SIZE_MAX ? news : olds).push_back(&c);
  // The new ids of a large tree are drawn and put in order while the records are built.
  auto fresh = std::async(news.size() >= 16384 ? std::launch::async : std::launch::deferred,
                          [n = news.size()] { return IdSource().ascending(n); });
  std::vector<FileRecord> updated(olds.size());
  std::vector<FileRecord> inserted(news.size());
  std::vector<char> same(olds.size(), 0);
  const auto disk_side = [&](const Found& f, FileRecord& r, std::string& relative) {
    r.source_type = container->source_type;
    r.workspace_id = container->workspace_id;
    r.bound_directory_id = container->bound_directory_id;
    r.absolute_path = lossy(f.path);
    relative.assign(prefix).append(f.relative());
    r.relative_path = lossy(relative);
    r.file_name = lossy(f.name());
    r.extension = record_extension(f.name());
    r.size_bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(f.stat.size, INT64_MAX));
    r.modified_at_fs = file_time_text(f.stat.mtime);
    r.created_at_fs = file_time_text(f.stat.btime);
    r.is_directory = f.stat.kind == EntryKind::Directory;
    r.status = "active";
    r.updated_at = now;
    r.last_seen_at = now;
  };
  in_slices(olds.size(), [&](std::size_t from, std::size_t to) {
    std::string relative;
    for (std::size_t k = from; k < to; ++k) {
      const FileRecord& existing = catalog.records[olds[k]->record];
      FileRecord& r = updated[k];
      disk_side(*olds[k]->entry, r, relative);
      if (same_on_disk(r, existing)) {
        same[k] = 1;
        continue;
      }
      r.owner_type = existing.owner_type;
      r.owner_id = existing.owner_id;
      r.id = existing.id;
      r.created_at = existing.created_at;
    }
  });
  in_slices(news.size(), [&](std::size_t from, std::size_t to) {
    std::string relative;
    for (std::size_t k = from; k < to; ++k) {
      disk_side(*news[k]->entry, inserted[k], relative);
      inserted[k].created_at = now;
    }
  });
  std::vector<std::size_t> updated_at;
  std::size_t kept = 0;
  for (std::size_t k = 0; k < olds.size(); ++k) {
    if (same[k]) continue;
    updated_at.push_back(olds[k]->record);
    if (kept != k) updated[kept] = std::move(updated[k]);
    ++kept;
  }
  updated.resize(kept);
  auto ids = fresh.get();
  for (std::size_t k = 0; k < inserted.size(); ++k) inserted[k].id = std::move(ids[k]);
  RecordBatch batch(*ws.database);
  batch.store(updated);
  batch.store_new(inserted);
  for (std::size_t k = 0; k < updated.size(); ++k) {
    catalog.signatures[updated_at[k]] = signature_of(updated[k]);
    catalog.records[updated_at[k]] = std::move(updated[k]);
  }
  if (catalog.added.empty()) catalog.added = std::move(inserted);
  else catalog.added.insert(catalog.added.end(), std::make_move_iterator(inserted.begin()),
                            std::make_move_iterator(inserted.end()));
  if (batch.lost()) catalog.exact = false;
  // A link stands for whatever it leads to, when that lies in an authorised root.
  for (const auto& link : walk.links) {
    if (upsert_file_record(ws, fs::path(link), std::nullopt, "none", std::nullopt)) catalog.exact = false;
  }
}

// Indexes one tree against `catalog` (already loaded) and stamps a bound directory's scan.
Status index_into(const OpenWorkspace& ws, const fs::path& canonical_root,
                  const std::optional<BoundDirectoryRecord>& bound, TreeWalk walk, Catalog& catalog) {
  apply_walk(ws, canonical_root, std::move(walk), catalog);
  if (bound) return storage::mark_bound_directory_scanned(*ws.database, bound->id);
  return {};
}

// Sets many statuses in one transaction with one stamp, so the catalogue can follow.
Status set_statuses(storage::Database& db, const std::vector<std::pair<std::string, std::string>>& changes,
                    const std::string& now) {
  if (changes.empty()) return {};
  auto conn = db.lock();
  if (!conn) return fail(conn.error());
  return conn->transaction([&](storage::Connection& c) -> Status {
    auto st = c.prepare("UPDATE file_records SET status=?2, updated_at=?3 WHERE id=?1");
    if (!st) return fail(st.error());
    for (const auto& [id, status] : changes) {
      st->bind(1, id).bind(2, status).bind(3, now);
      if (auto r = st->step(); !r) return fail(r.error());
      (void)st->reset();
    }
    return {};
  });
}

}  // namespace

Result<FileRecord> build_file_record(const OpenWorkspace& ws, const fs::path& path,
                                     const std::optional<std::string>& existing_id, std::string_view owner_type,
                                     const std::optional<std::string>& owner_id) {
  auto canonical = canonicalize_path(path);
  if (!canonical) return fail(canonical.error());
  FileStat st;
  if (const int err = file_system().stat(*canonical, st, true); err) {
    return fail(app_error_from_errno("FILE_NOT_FOUND", "无法读取文件基础信息。", err, true));
  }
  auto container = container_of(ws, *canonical);
  if (!container) return fail(container.error());
  FileRecord r = disk_fields(*container, *canonical, st);

  std::optional<FileRecord> existing;
  if (existing_id) {
    auto found = storage::get_file_record(*ws.database, *existing_id);
    if (!found) return fail(found.error());
    existing = std::move(*found);
  } else {
    auto found = storage::find_active_file_record_by_path(*ws.database, r.absolute_path);
    if (!found) return fail(found.error());
    existing = std::move(*found);
  }
  take_identity(r, existing, owner_type, owner_id, now_timestamp());
  return r;
}

Result<FileRecord> upsert_file_record(const OpenWorkspace& ws, const fs::path& path,
                                      const std::optional<std::string>& existing_id, std::string_view owner_type,
                                      const std::optional<std::string>& owner_id) {
  auto built = build_file_record(ws, path, existing_id, owner_type, owner_id);
  if (!built) return fail(built.error());
  return storage::insert_file_record(*ws.database, *built);
}

Result<std::vector<FileRecord>> upsert_file_records(const OpenWorkspace& ws, const std::vector<fs::path>& paths) {
  std::vector<FileRecord> built;
  built.reserve(paths.size());
  for (const auto& p : paths) {
    auto r = build_file_record(ws, p, std::nullopt, "none", std::nullopt);
    if (!r) return fail(r.error());
    built.push_back(std::move(*r));
  }
  RecordBatch(*ws.database).store(built);
  std::vector<FileRecord> stored;
  stored.reserve(built.size());
  for (const auto& r : built) {
    auto again = storage::get_file_record(*ws.database, r.id);
    if (!again) return fail(again.error());
    if (!*again) return fail(database_write_error("file record not stored: " + r.absolute_path));
    stored.push_back(std::move(**again));
  }
  return stored;
}

Result<std::vector<FileRecord>> mark_records_missing(const OpenWorkspace& ws, const std::vector<std::string>& ids) {
  std::vector<std::pair<std::string, std::string>> changes;
  changes.reserve(ids.size());
  for (const auto& id : ids) changes.emplace_back(id, "missing");
  if (auto s = set_statuses(*ws.database, changes, now_timestamp()); !s) return fail(s.error());
  std::vector<FileRecord> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    auto again = storage::get_file_record(*ws.database, id);
    if (!again) return fail(again.error());
    if (*again) out.push_back(std::move(**again));
  }
  return out;
}

Status index_directory_tree(const OpenWorkspace& ws, const fs::path& folder,
                            const std::optional<BoundDirectoryRecord>& bound) {
  auto root = canonicalize_path(folder);
  if (!root) return fail(root.error());
  // The records below the root are read while the tree is walked.
  auto loading = std::async(std::launch::async, [&ws, text = normalize_path_text(*root)] {
    return active_records_below(*ws.database, text);
  });
  TreeWalk walk = walk_for_records(*root, !bound);
  auto loaded = loading.get();
  if (!loaded) return fail(loaded.error());
  Catalog catalog;
  catalog.take(std::move(*loaded));
  return index_into(ws, *root, bound, std::move(walk), catalog);
}

Result<std::vector<FileRecord>> rescan_catalog(const OpenWorkspace& ws) {
  // Every live record is read once, while the workspace tree is walked.
  auto loading = std::async(std::launch::async, [&ws] { return load_live_records(*ws.database); });
  TreeWalk walk = walk_for_records(ws.root, true);
  auto loaded = loading.get();
  if (!loaded) return fail(loaded.error());
  Catalog catalog;
  catalog.take(std::move(loaded->records), std::move(loaded->signatures));
  if (auto s = index_into(ws, ws.root, std::nullopt, std::move(walk), catalog); !s) return fail(s.error());

  auto bound = storage::list_bound_directories(*ws.database);
  if (!bound) return fail(bound.error());
  for (const auto& b : *bound) {
    const fs::path root(b.root_path);
    FileStat st;
    if (file_system().stat(root, st, true) == 0) {
      if (auto s = storage::set_bound_directory_available(*ws.database, b.id, true); !s) return fail(s.error());
      auto canonical = canonicalize_path(root);
      if (!canonical) return fail(canonical.error());
      if (auto s = index_into(ws, *canonical, b, walk_for_records(*canonical, false), catalog); !s) {
        return fail(s.error());
      }
      continue;
    }
    if (auto s = storage::set_bound_directory_available(*ws.database, b.id, false); !s) return fail(s.error());
    std::vector<std::pair<std::string, std::string>> offline;
    const std::string now = now_timestamp();
    for (auto& r : catalog.records) {
      if (r.bound_directory_id != b.id) continue;
      offline.emplace_back(r.id, "offline");
      r.status = "offline";
      r.updated_at = now;
    }
    for (auto& r : catalog.added) {
      if (r.bound_directory_id != b.id) continue;
      offline.emplace_back(r.id, "offline");
      r.status = "offline";
      r.updated_at = now;
    }
    if (auto s = set_statuses(*ws.database, offline, now); !s) return fail(s.error());
  }

  // Active records the walks did not meet: gone when their path no longer reads.
  std::vector<std::pair<std::string, std::string>> missing;
  const std::string now = now_timestamp();
  for (std::size_t i = 0; i < catalog.records.size(); ++i) {
    auto& r = catalog.records[i];
    if (r.status != "active" || catalog.seen[i]) continue;
    FileStat st;
    if (file_system().stat(r.absolute_path, st, true) == 0) continue;
    missing.emplace_back(r.id, "missing");
    r.status = "missing";
    r.updated_at = now;
  }
  if (auto s = set_statuses(*ws.database, missing, now); !s) return fail(s.error());

  if (!catalog.exact) return storage::list_file_records(*ws.database);
  // The catalogue is in name order already; records this pass added are merged in.
  if (catalog.added.empty()) return std::move(catalog.records);
  SortedRecords added = sort_by_name(std::move(catalog.added));
  std::vector<FileRecord> out;
  out.reserve(catalog.records.size() + added.records.size());
  std::size_t a = 0, b = 0;
  while (a < catalog.records.size() || b < added.records.size()) {
    const bool take_old = b == added.records.size() ||
                          (a < catalog.records.size() && !(added.keys[b] < name_key(catalog.records[a].file_name)));
    if (take_old) out.push_back(std::move(catalog.records[a++]));
    else out.push_back(std::move(added.records[b++]));
  }
  return out;
}

Result<std::vector<FileRecord>> index_workspace_path(const OpenWorkspace& ws, const fs::path& path) {
  auto canonical = canonicalize_path(path);
  if (!canonical) return fail(canonical.error());
  if (auto stored = upsert_file_record(ws, *canonical, std::nullopt, "none", std::nullopt); !stored) {
    return fail(stored.error());
  }
  FileStat st;
  if (file_system().stat(*canonical, st, true) == 0 && st.kind == EntryKind::Directory) {
    if (auto indexed = index_directory_tree(ws, *canonical, std::nullopt); !indexed) return fail(indexed.error());
  }
  fs::path listed = *canonical;
  const fs::path parent = canonical->parent_path();
  if (!parent.empty() && parent != *canonical && file_system().stat(parent, st, true) == 0) listed = parent;
  return list_child_records(ws, listed);
}

Result<std::vector<FileRecord>> list_child_records(const OpenWorkspace& ws, const fs::path& folder) {
  fs::path listed = folder;
  FileStat st;
  if (file_system().stat(folder, st, true) == 0) {
    auto canonical = canonicalize_path(folder);
    if (!canonical) return fail(canonical.error());
    listed = *canonical;
  }
  return storage::list_file_records_under(*ws.database, normalize_path_text(listed));
}

Result<FileRecord> load_operable_record(const OpenWorkspace& ws, std::string_view record_id) {
  auto found = storage::get_file_record(*ws.database, record_id);
  if (!found) return fail(found.error());
  if (!*found) return fail(app_error("FILE_NOT_FOUND", "文件记录不存在。", false));
  if ((*found)->status != "active") return fail(app_error("FILE_NOT_FOUND", "文件当前不是可操作状态。", false));
  return std::move(**found);
}

Result<std::vector<fs::path>> load_authorized_roots(const OpenWorkspace& ws) {
  std::vector<fs::path> roots{ws.root};
  auto bound = storage::list_bound_directories(*ws.database);
  if (!bound) return fail(bound.error());
  for (const auto& b : *bound) {
    if (auto canonical = canonicalize_path(fs::path(b.root_path))) roots.push_back(std::move(*canonical));
  }
  return roots;
}

Result<fs::path> authorize_existing_path(const OpenWorkspace& ws, const fs::path& path) {
  auto roots = load_authorized_roots(ws);
  if (!roots) return fail(roots.error());
  return authorize_path(*roots, path);
}

}  // namespace qv::workspace

/*
 * Checks a caller-named output folder against the authorised roots and an optional grant callback,
 * creates it one component at a time, and writes the newest 2,000 local log events into it as an
 * indented JSON file. The path check rejects relative paths, NUL bytes and ".." first. It then
 * canonicalises the nearest existing ancestor, so the comparison with the roots runs on resolved
 * paths. export_diagnostics holds the connection only while it reads the rows, then formats the
 * file and writes it with the lock released, through a temporary file, fsync, rename and a folder
 * fsync.
 */
#include "storage/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/clock.hpp"
#include "core/fd_io.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "storage/bound_directory_store.hpp"

namespace qv::storage {

namespace {

AppError bad_directory_error() {
  return app_error("INVALID_ARGUMENT", "诊断目录必须是绝对路径，且不能包含“..”。", false);
}
AppError create_error(int err) { return app_error_from_errno("PERMISSION_DENIED", "无法创建诊断目录。", err, true); }
AppError write_error(int err) { return app_error_from_errno("PERMISSION_DENIED", "无法导出诊断日志。", err, true); }

std::string path_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

// Whole components, exact bytes; both paths canonical.
bool same_or_below(const fs::path& path, const fs::path& root) {
  // p walks the path in step with the root, and each root component must equal the path component
  // at the same position. So "/a/bc" is not below "/a/b", because "bc" differs from "b".
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // Iterating a root such as "/a/b/" yields a final empty element, and skipping it lets the root
    // also match "/a/b" itself.
    if (r->empty()) continue;  // a trailing "/" of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The details carry the normalised target and every root, so the caller can show why the path was
// refused.
AppError outside_roots_error(const fs::path& target, const std::vector<fs::path>& roots) {
  Json details = Json::object();
  details["rejectedBecause"] = "target_is_not_same_as_or_descendant_of_any_authorized_root";
  details["targetNormalized"] = path_text(target);
  Json list = Json::array();
  for (const auto& r : roots) list.push_back(path_text(r));
  details["authorizedRootsNormalized"] = std::move(list);
  return set_error_details(
      app_error("PATH_NOT_AUTHORIZED", "该路径不在主工作区或已绑定目录中，未执行操作。", false), std::move(details));
}

// realpath with a null buffer allocates the result, which is copied into a path and freed. errno
// goes to err, and every failure is reported as create_error.
Result<fs::path> real_path(const fs::path& p, int& err) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) {
    err = errno;
    return fail(create_error(err));
  }
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// Creates each missing component below an existing canonical folder. An existing entry
// must be a real folder: a link put in place meanwhile is not followed.
Status make_directories(const fs::path& dir) {
  // at rebuilds the path one component at a time; the root and the empty element of a trailing
  // slash are skipped.
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (part.empty() || at == at.root_path()) continue;
    // A successful mkdir moves on to the next component; the 0777 mode is still reduced by the
    // process umask.
    if (::mkdir(at.c_str(), 0777) == 0) continue;
    const int err = errno;
    if (err != EEXIST) return fail(create_error(err));
    // lstat, not stat, so a symbolic link at this component is refused with ENOTDIR instead of
    // being followed.
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return fail(create_error(errno));
    if (!S_ISDIR(st.st_mode)) return fail(create_error(ENOTDIR));
  }
  return {};
}

// Writes the whole buffer to a new temporary file beside `target`, flushes and checks
// its size, renames it over `target` and flushes the folder.
Status write_file_atomically(const fs::path& target, std::string_view bytes) {
  // The temporary file sits in the target's own folder, so the rename stays on one filesystem. The
  // leading dot hides it and new_id keeps its name distinct.
  const fs::path temp = target.parent_path() / (".qv-tmp-" + new_id());
  // O_EXCL with O_NOFOLLOW fails if anything, a link included, already exists at the temporary
  // name.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(write_error(errno));
  // Every failure before the close removes the temporary file, so a failed export leaves no
  // partial file behind.
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(write_error(err));
  };
  if (const int err = write_all(fd, bytes.data(), bytes.size())) return abandon(err);
  if (::fsync(fd) != 0) return abandon(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return abandon(errno);
  // Comparing the size after fsync catches a short file that write_all did not report.
  if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return abandon(EIO);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(write_error(err));
  }
  // rename replaces any existing target in one step, so a reader sees either the old file or the
  // whole new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(write_error(err));
  }
  // Syncing the folder makes the rename durable; a failure here is returned even though the file
  // is already in place.
  const int dir_fd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail(write_error(errno));
  const int synced = ::fsync(dir_fd);
  const int err = errno;
  ::close(dir_fd);
  if (synced != 0) return fail(write_error(err));
  return {};
}

// Writes one member at four spaces, and a missing value becomes null. For example, key "level",
// value "warn" and last false give `    "level": "warn",` plus a newline.
void write_indented_member(std::string& out, std::string_view key, const std::optional<std::string>& value,
                           bool last) {
  out += "    ";
  json::append_string(out, key);
  out += ": ";
  if (value) {
    json::append_string(out, *value);
  } else {
    out += "null";
  }
  if (!last) out.push_back(',');
  out.push_back('\n');
}

}  // namespace

// The workspace root is taken as given, while bound folders are canonicalised. A bound folder
// whose realpath fails is dropped without an error.
Result<std::vector<fs::path>> load_output_roots(Database& db, const fs::path& workspace_root) {
  auto bound = list_bound_directories(db);
  if (!bound) return fail(bound.error());
  std::vector<fs::path> roots{workspace_root};
  for (const auto& b : *bound) {
    int err = 0;
    if (auto canonical = real_path(b.root_path, err)) roots.push_back(std::move(*canonical));
  }
  return roots;
}

Result<fs::path> authorize_output_directory(std::string_view target_directory, const std::vector<fs::path>& roots,
                                            const OutputGrantCheck& granted) {
  // These checks run on the raw text before any filesystem call.
  if (target_directory.empty() || target_directory.front() != '/' ||
      target_directory.find('\0') != std::string_view::npos) {
    return fail(bad_directory_error());
  }
  const fs::path given{std::string(target_directory)};
  // Only a whole ".." component is refused, so a name like "..x" passes.
  for (const auto& part : given) {
    if (part == "..") return fail(bad_directory_error());
  }
  fs::path wanted = given.lexically_normal();
  // A trailing slash leaves an empty filename after normalising, and parent_path strips it:
  // "/a/b/" becomes "/a/b".
  if (!wanted.has_filename() && wanted != wanted.root_path()) wanted = wanted.parent_path();

  // The nearest existing ancestor is canonicalised; the rest is created below it.
  fs::path existing = wanted;
  std::vector<fs::path> missing;
  // Climbs until lstat finds an entry, collecting the missing names deepest first. Any error other
  // than ENOENT, or reaching the root, fails. Example: "/r/x/y" with only /r present gives missing
  // [y, x] and existing /r.
  for (;;) {
    struct stat st {};
    if (::lstat(existing.c_str(), &st) == 0) break;
    const int err = errno;
    if (err != ENOENT || existing == existing.root_path()) return fail(create_error(err));
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  int err = 0;
  auto canonical = real_path(existing, err);
  if (!canonical) return fail(canonical.error());
  fs::path dir = std::move(*canonical);
  // The names are appended in reverse, so canonical /r becomes /r/x/y.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) dir /= *it;

  // Roots are tried before the grant callback, and an empty callback is never called.
  for (const auto& root : roots) {
    if (same_or_below(dir, root)) return dir;
  }
  if (granted && granted(dir)) return dir;
  return fail(outside_roots_error(dir, roots));
}

std::string write_diagnostic_events(const std::vector<LocalLogEvent>& events) {
  // An empty list gives "[]" with no newlines; otherwise each object is indented two spaces, and a
  // comma follows every object except the last.
  if (events.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < events.size(); ++i) {
    const LocalLogEvent& e = events[i];
    out += "  {\n";
    write_indented_member(out, "time", e.time, false);
    write_indented_member(out, "module", e.module, false);
    write_indented_member(out, "level", e.level, false);
    write_indented_member(out, "errorCode", e.error_code, false);
    write_indented_member(out, "operation", e.operation, false);
    write_indented_member(out, "result", e.result, true);
    out += i + 1 < events.size() ? "  },\n" : "  }\n";
  }
  out.push_back(']');
  return out;
}

Result<std::string> export_diagnostics(Database& db, std::string_view target_directory,
                                       const std::vector<fs::path>& roots, const OutputGrantCheck& granted) {
  auto dir = authorize_output_directory(target_directory, roots, granted);
  if (!dir) return fail(dir.error());
  // The folder is created only after authorisation, because authorize_output_directory creates
  // nothing.
  if (auto made = make_directories(*dir); !made) return fail(made.error());

  const std::string name = "quorvane-diagnostics-" + new_id() + ".json";
  std::vector<LocalLogEvent> events;
  {
    auto c = db.lock();
    if (!c) return fail(c.error());
    auto rows = c->query_all(
        "SELECT occurred_at,module,level,error_code,operation_type,result FROM local_log_events "
        "ORDER BY occurred_at DESC LIMIT 2000",
        [](Row& r) {
          LocalLogEvent e;
          e.time = r.text(0);
          e.module = r.text(1);
          e.level = r.text(2);
          e.error_code = r.opt_text(3);
          e.operation = r.opt_text(4);
          e.result = r.text(5);
          return e;
        });
    if (!rows) return fail(rows.error());
    events = std::move(*rows);
  }
  if (auto written = write_file_atomically(*dir / name, write_diagnostic_events(events)); !written) {
    return fail(written.error());
  }
  // The reply uses the caller's text, not the canonical folder. "/tmp/out" gains a slash before
  // the name, while "/tmp/out/" does not.
  std::string reply(target_directory);
  if (reply.back() != '/') reply.push_back('/');
  reply += name;
  return reply;
}

// One DELETE removes every row of the table.
Status clear_local_log_events(Database& db) {
  auto c = db.lock();
  if (!c) return fail(c.error());
  if (auto r = c->run("DELETE FROM local_log_events"); !r) return fail(r.error());
  return {};
}

}  // namespace qv::storage

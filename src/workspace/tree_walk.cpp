/*
 * Walks, lists, compares and removes folder trees through directory descriptors without following
 * links. Walker and Collector recurse from a descriptor on the root, opening each subfolder
 * relative to its parent and closing it when that subtree is done. Walker hands entries to a
 * callback as it goes, while Collector gathers the kept entries into lists and joins them.
 * same_content compares two trees through walk_tree, and remove_path_nofollow empties folders
 * depth first through remove_children before removing them.
 */
#include "workspace/tree_walk.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace qv::workspace {

namespace {

// State of one walk_tree call. stopped is shared by every level of the recursion, so a Stop from
// any visit unwinds the whole walk.
struct Walker {
  const std::function<WalkStep(const WalkEntry&)>& visit;
  unsigned max_depth;
  bool stopped = false;

  void folder(int fd, const std::string& path, const std::string& relative, int depth) {
    std::vector<DirEntry> names;
    // The unlistable folder is reported as itself, with an empty name and the depth its entries
    // would have. Entries listed before the failure are still walked unless the visitor stops.
    if (const int err = file_system().list_directory(fd, names); err) {
      WalkEntry e;
      e.path = path;
      e.relative = relative;
      e.depth = depth;
      e.error = err;
      if (visit(e) == WalkStep::Stop) stopped = true;
      if (names.empty() || stopped) return;
    }
    WalkEntry e;
    // One WalkEntry is reused for every entry here, so a visitor must copy whatever it keeps.
    for (auto& n : names) {
      if (stopped) return;
      e.name = std::move(n.name);
      e.path.assign(path).append("/").append(e.name);
      if (relative.empty()) e.relative = e.name;
      else e.relative.assign(relative).append("/").append(e.name);
      e.depth = depth;
      e.error = file_system().stat_at(fd, e.name.c_str(), e.stat);
      const WalkStep step = visit(e);
      if (step == WalkStep::Stop) {
        stopped = true;
        return;
      }
      if (e.error || step == WalkStep::SkipChildren || e.stat.kind != EntryKind::Directory) continue;
      // With max_depth 2, the root's children (depth 1) are entered, and their children (depth 2)
      // are visited but not entered.
      if (max_depth != 0 && static_cast<unsigned>(depth) >= max_depth) continue;
      int child = -1;
      // A subfolder that fails to open is reported at its entries' depth, and its siblings are
      // still walked.
      if (const int err = file_system().open_directory(fd, e.name.c_str(), child); err) {
        WalkEntry failure;
        failure.path = e.path;
        failure.relative = e.relative;
        failure.name = e.name;
        failure.depth = depth + 1;
        failure.error = err;
        if (visit(failure) == WalkStep::Stop) stopped = true;
        continue;
      }
      FdGuard guard(child);
      const std::string child_path = e.path;
      const std::string child_relative = e.relative;
      folder(child, child_path, child_relative, depth + 1);
    }
  }
};

// The collecting walk. A folder with at least kWide subfolders to enter has them walked
// by up to kThreads threads in all, each subtree into a list of its own; the lists are
// joined in listing order. Subfolders are opened relative to their parent's descriptor,
// as walk_tree does, and only while they are walked, so a wide folder never holds more
// than a few descriptors open.
class Collector {
 public:
  explicit Collector(const std::function<WalkStep(const WalkEntry&, bool&)>& decide) : decide_(decide) {}

  void folder(int fd, const std::string& path, std::size_t root_size, int depth, std::vector<TreeEntry>& out) {
    std::vector<DirEntry> names;
    if (const int err = file_system().list_directory(fd, names); err) {
      WalkEntry e;
      e.path = path;
      e.relative = relative_of(path, root_size);
      e.depth = depth;
      e.error = err;
      bool keep = false;
      // The answer for an error entry is ignored: the entry is never kept, and a Stop does not end
      // the walk.
      decide_(e, keep);
      if (names.empty()) return;
    }
    // The entries of this folder first; the subtrees to walk are noted by position.
    struct Sub {
      std::size_t after;  // entries of this folder kept before it
      std::string name;
      std::string path;
    };
    std::vector<TreeEntry> here;
    std::vector<Sub> subs;
    WalkEntry e;
    for (auto& n : names) {
      e.name = std::move(n.name);
      e.path.assign(path).append("/").append(e.name);
      e.relative = relative_of(e.path, root_size);
      e.depth = depth;
      e.error = file_system().stat_at(fd, e.name.c_str(), e.stat);
      bool keep = false;
      const WalkStep step = decide_(e, keep);
      if (keep && !e.error) {
        // Example: root "/data" gives root_size 6, so "/data/a/b.txt" gets relative_at 6
        // ("a/b.txt") and name_at 13 - 5 = 8 ("b.txt").
        here.push_back(TreeEntry{e.path, static_cast<std::uint32_t>(root_size),
                                 static_cast<std::uint32_t>(e.path.size() - e.name.size()), e.stat});
      }
      // Stop ends only this folder's listing: subfolders noted before it are still walked, and the
      // folders above carry on.
      if (step == WalkStep::Stop) break;
      if (e.error || step == WalkStep::SkipChildren || e.stat.kind != EntryKind::Directory) continue;
      // after includes the subfolder's own entry when it is kept, so the join places its subtree
      // right behind that entry.
      subs.push_back(Sub{here.size(), e.name, e.path});
    }
    std::vector<std::vector<TreeEntry>> below(subs.size());
    // Each call writes only below[k]; subtrees on different threads share just decide_, the parent
    // descriptor and the helper pool.
    const auto walk_sub = [&](std::size_t k) {
      int child = -1;
      if (const int err = file_system().open_directory(fd, subs[k].name.c_str(), child); err) {
        WalkEntry failure;
        failure.path = subs[k].path;
        failure.relative = relative_of(failure.path, root_size);
        failure.name = subs[k].name;
        failure.depth = depth + 1;
        failure.error = err;
        bool keep = false;
        decide_(failure, keep);
        return;
      }
      FdGuard guard(child);
      folder(child, subs[k].path, root_size, depth + 1, below[k]);
    };
    // With fewer than kWide subfolders, or with the pool already empty, the subfolders are walked
    // one after another on this thread.
    const int helpers = subs.size() >= kWide ? take_helpers() : 0;
    if (helpers == 0) {
      for (std::size_t k = 0; k < subs.size(); ++k) walk_sub(k);
    } else {
      std::atomic<std::size_t> next{0};
      const auto work = [&] {
        // Each thread claims the next unwalked index from the shared counter until all are taken;
        // the calling thread works as well.
        for (std::size_t k = next++; k < subs.size(); k = next++) walk_sub(k);
      };
      std::vector<std::thread> threads;
      for (int t = 0; t < helpers; ++t) threads.emplace_back(work);
      work();
      for (auto& t : threads) t.join();
      // Helpers return to the pool only after every thread has joined, so a later wide folder can
      // use them.
      free_helpers_ += helpers;
    }
    // Join: each subtree right after the entry of its folder.
    std::size_t total = here.size();
    for (const auto& b : below) total += b.size();
    out.reserve(out.size() + total);
    std::size_t taken = 0;
    for (std::size_t k = 0; k < subs.size(); ++k) {
      for (; taken < subs[k].after; ++taken) out.push_back(std::move(here[taken]));
      for (auto& b : below[k]) out.push_back(std::move(b));
    }
    for (; taken < here.size(); ++taken) out.push_back(std::move(here[taken]));
  }

 private:
  static constexpr std::size_t kWide = 16;
  static constexpr int kThreads = 4;

  static std::string relative_of(const std::string& path, std::size_t root_size) {
    return path.size() > root_size ? path.substr(root_size) : std::string();
  }
  // All the threads still free, for this folder; a wide folder inside it walks alone.
  int take_helpers() { return free_helpers_.exchange(0); }

  const std::function<WalkStep(const WalkEntry&, bool&)>& decide_;
  std::atomic<int> free_helpers_{kThreads - 1};
};

// Empties the folder open on fd depth first and keeps removing all it can. It returns the first
// errno met, a listing error included; entries that vanished meanwhile (ENOENT) are not failures.
int remove_children(int fd) {
  std::vector<DirEntry> names;
  int first = file_system().list_directory(fd, names);
  for (const auto& n : names) {
    FileStat st;
    if (const int err = file_system().stat_at(fd, n.name.c_str(), st); err) {
      if (err != ENOENT && !first) first = err;
      continue;
    }
    // stat_at reports a link as a link, so links take the unlink branch and their targets are
    // never entered.
    if (st.kind == EntryKind::Directory) {
      int child = -1;
      if (const int err = file_system().open_directory(fd, n.name.c_str(), child); err) {
        if (!first) first = err;
        continue;
      }
      FdGuard guard(child);
      if (const int err = remove_children(child); err && !first) first = err;
      guard.reset();
      if (const int err = file_system().remove_at(fd, n.name.c_str(), true); err && err != ENOENT && !first) {
        first = err;
      }
    } else if (const int err = file_system().remove_at(fd, n.name.c_str(), false); err && err != ENOENT && !first) {
      first = err;
    }
  }
  return first;
}

bool same_file_bytes(const fs::path& a, const fs::path& b) {
  int fa = -1, fb = -1;
  if (file_system().open(a, O_RDONLY | O_NOFOLLOW, 0, fa) != 0) return false;
  FdGuard ga(fa);
  if (file_system().open(b, O_RDONLY | O_NOFOLLOW, 0, fb) != 0) return false;
  FdGuard gb(fb);
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    std::size_t na = 0, nb = 0;
    if (file_system().read(fa, x.data(), x.size(), na) != 0) return false;
    // Fill the second buffer to the same length (reads may come back short).
    while (nb < na) {
      std::size_t got = 0;
      if (file_system().read(fb, y.data() + nb, na - nb, got) != 0) return false;
      if (got == 0) break;
      nb += got;
    }
    if (na != nb || std::memcmp(x.data(), y.data(), na) != 0) return false;
    // The loop ends when a runs out, and b is not read further, so equality relies on the sizes
    // having been compared first, as same_entry does.
    if (na == 0) return true;
  }
}

bool same_entry(const fs::path& a, const fs::path& b) {
  FileStat sa, sb;
  if (file_system().stat(a, sa, false) != 0 || file_system().stat(b, sb, false) != 0) return false;
  if (sa.kind != sb.kind) return false;
  switch (sa.kind) {
    case EntryKind::Symlink: {
      std::string ta, tb;
      return file_system().read_link(a, ta) == 0 && file_system().read_link(b, tb) == 0 && ta == tb;
    }
    case EntryKind::File:
      return sa.size == sb.size && same_file_bytes(a, b);
    case EntryKind::Directory:
      // Folders match by kind here, since their contents are compared by same_content. Other
      // entries never match, not even with themselves.
      return true;
    case EntryKind::Other:
      return false;
  }
  return false;
}

}  // namespace

bool same_content(const fs::path& a, const fs::path& b) {
  if (!same_entry(a, b)) return false;
  FileStat st;
  if (file_system().stat(a, st, false) != 0 || st.kind != EntryKind::Directory) return true;
  std::size_t count_a = 0;
  bool same = true;
  walk_tree(a, [&](const WalkEntry& e) {
    ++count_a;
    // Each entry of a needs an equal counterpart at the same relative path in b.
    if (e.error || !same_entry(e.path, b / fs::path(e.relative))) {
      same = false;
      return WalkStep::Stop;
    }
    return WalkStep::Continue;
  });
  if (!same) return false;
  std::size_t count_b = 0;
  walk_tree(b, [&](const WalkEntry& e) {
    ++count_b;
    return e.error ? WalkStep::Stop : WalkStep::Continue;
  });
  // Each entry of a matched a distinct entry of b, so equal counts mean b holds nothing extra.
  return count_a == count_b;
}

int walk_tree(const fs::path& root, const std::function<WalkStep(const WalkEntry&)>& visit, unsigned max_depth) {
  int fd = -1;
  if (const int err = file_system().open_directory(AT_FDCWD, root.c_str(), fd); err) return err;
  FdGuard guard(fd);
  Walker w{visit, max_depth};
  std::string top = root.native();
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  // Trailing slashes are dropped and "/" becomes empty, so children join as "/etc" rather than
  // "//etc".
  w.folder(fd, top == "/" ? std::string() : top, std::string(), 1);
  return 0;
}

int collect_tree(const fs::path& root, const std::function<WalkStep(const WalkEntry&, bool& keep)>& decide,
                 std::vector<TreeEntry>& out) {
  int fd = -1;
  if (const int err = file_system().open_directory(AT_FDCWD, root.c_str(), fd); err) return err;
  FdGuard guard(fd);
  std::string top = root.native();
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  if (top == "/") top.clear();
  Collector(decide).folder(fd, top, top.size() + 1, 1, out);
  return 0;
}

int remove_path_nofollow(const fs::path& path) {
  FileStat st;
  // A link is removed as itself, and a path already gone counts as removed.
  if (const int err = file_system().stat(path, st, false); err) return err == ENOENT ? 0 : err;
  if (st.kind != EntryKind::Directory) {
    const int err = file_system().remove_at(AT_FDCWD, path.c_str(), false);
    return err == ENOENT ? 0 : err;
  }
  int fd = -1;
  if (const int err = file_system().open_directory(AT_FDCWD, path.c_str(), fd); err) return err;
  FdGuard guard(fd);
  int first = remove_children(fd);
  // Closed before the folder is removed; an error from emptying it outranks one from the removal.
  guard.reset();
  if (const int err = file_system().remove_at(AT_FDCWD, path.c_str(), true); err && err != ENOENT && !first) {
    first = err;
  }
  return first;
}

}  // namespace qv::workspace

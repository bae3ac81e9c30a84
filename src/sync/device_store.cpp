/*
 * Reads and writes the phone sync store as JSON text. parse_sync_config first runs the text
 * through a SAX pass that only rejects repeated keys and bad syntax. It then parses the text into
 * a tree and converts each device and upload through read_device and read_upload, refusing the
 * whole file on any malformed element. serialize_sync_config builds the text by hand with member,
 * array_block and the block helpers, so keys keep their declared order and the indentation stays
 * fixed. save_sync_config writes that text to a temporary file, syncs it and renames it over the
 * store, while load_sync_config falls back to a fresh store on any read or parse failure.
 */
#include "sync/device_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/fd_io.hpp"
#include "storage/open_workspace.hpp"

namespace qv::sync {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Refuses objects that name one key twice, which the tree parser would let pass.
class DuplicateKeyCheck : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Each object that opens pushes its own key set, so the same key in two different objects, such
  // as "deviceId" in two devices, is not a repeat; end_object pops the set again.
  bool start_object(std::size_t) override { keys_.emplace_back(); return true; }
  // insert reports false for a key already in the innermost set, and returning false makes
  // sax_parse stop and return false.
  bool key(string_t& k) override { return keys_.back().insert(k).second; }
  bool end_object() override { keys_.pop_back(); return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Syntax errors also make the check fail, so the tree parse below sees only text that passed
  // this pass.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> keys_;
};

std::optional<std::string> text_of(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<PairedDevice> read_device(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto id = text_of(v, "deviceId"), name = text_of(v, "name"), secret = text_of(v, "secret"),
       paired = text_of(v, "pairedAt");
  if (!id || !name || !secret || !paired) return std::nullopt;
  PairedDevice d{*id, *name, *secret, *paired, std::nullopt};
  // An absent or null lastSeenAt means never seen; any other non-text value rejects the whole
  // device.
  if (auto it = v.find("lastSeenAt"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    d.last_seen_at = it->get<std::string>();
  }
  return d;
}

std::optional<UploadedFile> read_upload(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto key = text_of(v, "key"), id = text_of(v, "id"), name = text_of(v, "name"), path = text_of(v, "path"),
       sha = text_of(v, "sha256");
  auto size = v.find("size");
  // size must be a non-negative JSON integer; a negative number or one with a fraction rejects the
  // upload.
  if (!key || !id || !name || !path || !sha || size == v.end() || !size->is_number_unsigned()) return std::nullopt;
  return UploadedFile{*key, *id, *name, *path, size->get<std::uint64_t>(), *sha};
}

std::string json_string(std::string_view text) {
  // Non-ASCII characters are written as they are, and invalid UTF-8 is replaced instead of making
  // dump throw, so serializing does not fail on odd text.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// One line of a member: indent, "key": value, with the comma unless it is the last.
void member(std::string& out, int depth, std::string_view key, const std::string& value, bool last) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += json_string(key);
  out += ": ";
  out += value;
  if (!last) out += ',';
  out += '\n';
}

template <class Range, class Fn>
std::string array_block(const Range& items, int depth, Fn&& element) {
  // An empty list stays on the key's line as [], which parse_sync_config reads back as an empty
  // array.
  if (items.empty()) return "[]";
  std::string out = "[\n";
  std::size_t i = 0;
  for (const auto& item : items) {
    // Elements sit one step deeper than the bracket: for devices at depth 1, each object opens at
    // four spaces, its members sit at six and its closing brace at four.
    out.append(static_cast<std::size_t>(depth + 1) * 2, ' ');
    out += element(item, depth + 1);
    if (++i != items.size()) out += ',';
    out += '\n';
  }
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += ']';
  return out;
}

std::string closing(int depth) { return std::string(static_cast<std::size_t>(depth) * 2, ' ') + "}"; }

std::string device_block(const PairedDevice& d, int depth) {
  std::string out = "{\n";
  member(out, depth + 1, "deviceId", json_string(d.device_id), false);
  member(out, depth + 1, "name", json_string(d.name), false);
  member(out, depth + 1, "secret", json_string(d.secret), false);
  member(out, depth + 1, "pairedAt", json_string(d.paired_at), false);
  member(out, depth + 1, "lastSeenAt", d.last_seen_at ? json_string(*d.last_seen_at) : "null", true);
  return out + closing(depth);
}

std::string upload_block(const UploadedFile& u, int depth) {
  std::string out = "{\n";
  member(out, depth + 1, "key", json_string(u.key), false);
  member(out, depth + 1, "id", json_string(u.id), false);
  member(out, depth + 1, "name", json_string(u.name), false);
  member(out, depth + 1, "path", json_string(u.path), false);
  member(out, depth + 1, "size", std::to_string(u.size), false);
  member(out, depth + 1, "sha256", json_string(u.sha256), true);
  return out + closing(depth);
}

}  // namespace

SyncConfig fresh_sync_config() { return SyncConfig{new_id(), {}, {}, {}}; }

fs::path sync_config_path(const storage::OpenWorkspace& workspace) {
  return fs::path(workspace.record.root_path) / ".quorvane" / std::string(kSyncConfigFileName);
}

std::optional<SyncConfig> parse_sync_config(std::string_view text) {
  DuplicateKeyCheck check;
  // The text is parsed twice: the SAX pass only judges repeated keys and syntax, and the tree
  // parse below builds the values.
  if (!json::sax_parse(text, &check)) return std::nullopt;
  json top = json::parse(text, nullptr, false);
  if (top.is_discarded() || !top.is_object()) return std::nullopt;

  SyncConfig store;
  auto id = text_of(top, "desktopDeviceId");
  auto devices = top.find("devices");
  auto messages = top.find("processedMessages");
  // desktopDeviceId, devices and processedMessages are required; unknown top-level keys are
  // ignored.
  if (!id || devices == top.end() || !devices->is_array() || messages == top.end() || !messages->is_array())
    return std::nullopt;
  store.desktop_device_id = *id;
  for (const auto& d : *devices) {
    auto device = read_device(d);
    if (!device) return std::nullopt;
    store.devices.push_back(std::move(*device));
  }
  for (const auto& m : *messages) {
    if (!m.is_string()) return std::nullopt;
    store.processed_messages.push_back(m.get<std::string>());
  }
  // uploadedFiles may be absent, which gives an empty list, but when present every element must
  // read as an upload.
  if (auto uploads = top.find("uploadedFiles"); uploads != top.end()) {
    if (!uploads->is_array()) return std::nullopt;
    for (const auto& u : *uploads) {
      auto upload = read_upload(u);
      if (!upload) return std::nullopt;
      store.uploaded_files.push_back(std::move(*upload));
    }
  }
  return store;
}

SyncConfig load_sync_config(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error, or a text that fails parse_sync_config, lands on a fresh store with a new
    // desktop id and no paired devices; the file itself is left untouched.
    if (!in.bad()) {
      if (auto store = parse_sync_config(bytes)) return std::move(*store);
    }
  }
  return fresh_sync_config();
}

std::string serialize_sync_config(const SyncConfig& store) {
  std::string out = "{\n";
  member(out, 1, "desktopDeviceId", json_string(store.desktop_device_id), false);
  member(out, 1, "devices", array_block(store.devices, 1, device_block), false);
  member(out, 1, "processedMessages",
         array_block(store.processed_messages, 1, [](const std::string& m, int) { return json_string(m); }), false);
  // uploadedFiles is written even when empty, so a saved store always carries all four keys.
  member(out, 1, "uploadedFiles", array_block(store.uploaded_files, 1, upload_block), true);
  out += '}';
  return out;
}

Status save_sync_config(const fs::path& path, const SyncConfig& store) {
  const fs::path folder = path.parent_path();
  // A bare file name with no folder is refused, because the temporary file must go beside the
  // target.
  if (folder.empty() || !path.has_filename())
    return fail(app_error("SYNC_CONFIG_INVALID", "手机联动配置路径无效。", false));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(app_error_from_io("PERMISSION_DENIED", "无法建立手机联动配置目录。", IoError::from_error_code(ec), true));

  // The temporary file sits in the same folder as the store so that rename replaces the store in
  // one step.
  const fs::path temp = folder / (".mobile-sync-" + new_id() + ".tmp");
  const std::string bytes = serialize_sync_config(store);

  // Mode 0600 keeps the paired devices' secrets readable only by the owning user.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(app_error_from_errno("PERMISSION_DENIED", "无法写入手机联动配置。", errno, true));
  int err = write_all(fd, bytes);
  // fsync runs before the rename so the new name never points at bytes held only in memory; the
  // first error among write, fsync and close is the one reported.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return fail(app_error_from_errno("PERMISSION_DENIED", "无法写入手机联动配置。", err, true));

  // When rename fails, the old store stays as it was and the temporary copy is removed.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int rename_err = errno;
    ::unlink(temp.c_str());
    return fail(app_error_from_errno("PERMISSION_DENIED", "无法保存手机联动配置。", rename_err, true));
  }
  return {};
}

}  // namespace qv::sync

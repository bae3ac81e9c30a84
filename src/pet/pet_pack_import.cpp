/*
 * Imports a ZIP pet pack as a custom pet. import_pet_pack checks the archive's extension,
 * authorisation and size. It reads every entry into a table of name and bytes, checking each
 * entry's path, type and size. It then parses manifest.json and picks an install plan by its
 * format: a still-image pack or a video pack. The planned files and a normalised pet.json are
 * written into a dot-named temporary folder under the custom root, and that folder is renamed to
 * the new pet's folder. Finally the pet is selected and read back as its catalogue record.
 */
#include "pet/pet_pack_import.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <zip.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "pet/pet_files.hpp"
#include "pet/pet_json.hpp"
#include "platform/zip_handles.hpp"

namespace qv::pet {

namespace {

// Pack faults use PET_PACK_INVALID or PET_PACK_TOO_LARGE; write failures during installation use
// PET_IMPORT_FAILED with the I/O error attached.
AppError invalid(std::string message) { return app_error_with_message("PET_PACK_INVALID", std::move(message), false); }
AppError too_large(std::string message) { return app_error_with_message("PET_PACK_TOO_LARGE", std::move(message), false); }
AppError import_failed(std::string_view message, const IoError& io) {
  return app_error_from_io("PET_IMPORT_FAILED", message, io, false);
}

// Every name an entry may have, whatever the format. The per-format lists below narrow this set
// once the manifest has been read.
constexpr std::array<std::string_view, 12> kAllowedNames = {
    "manifest.json", "base.png",      "idle.png",      "reminder.png",   "celebrate.png", "rest.png",
    "preview.png",   "fallback.png",  "idle.webm",     "reminder.webm",  "celebrate.webm", "rest.webm"};
constexpr std::array<std::string_view, 6> kImageNames = {"manifest.json", "base.png", "idle.png",
                                                         "reminder.png",  "celebrate.png", "rest.png"};
constexpr std::array<std::string_view, 7> kVideoNames = {"manifest.json", "preview.png",    "fallback.png", "idle.webm",
                                                         "reminder.webm", "celebrate.webm", "rest.webm"};
// The four images a still pack must contain. preview.png and fallback.png are not needed, since
// both point at idle.png.
constexpr std::array<std::string_view, 4> kImageMedia = {"idle.png", "reminder.png", "celebrate.png", "rest.png"};
constexpr std::array<std::string_view, 4> kVideoMedia = {"idle.webm", "reminder.webm", "celebrate.webm", "rest.webm"};
// State name and the media name stem that shows it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kStateMedia = {
    {{"idle", "idle"}, {"waving", "reminder"}, {"celebrating", "celebrate"}, {"resting", "rest"}}};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

using platform::zip_code_text;
using platform::zip_io_error;
using Archive = platform::ZipArchive;
using Entry = platform::ZipEntryFile;

// An entry whose name ends in a separator is a folder entry and is skipped without further checks.
bool is_folder_name(std::string_view name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text after the last "." of the file name; none for a name that only starts with ".".
std::optional<std::string> last_extension(const std::filesystem::path& path) {
  // For "pack.ZIP" this gives "ZIP" and for "a.tar.zip" it gives "zip". For ".zip" the only dot is
  // at index 0, so the result is nullopt.
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_zip_extension(const std::filesystem::path& path) {
  auto ext = last_extension(path);
  // Requiring exactly three code points means only ASCII letters can lower-case to "zip"; an
  // extension that is not UTF-8 is refused outright.
  if (!ext || !text::is_valid_utf8(*ext) || text::scalar_length(*ext) != 3) return false;
  std::string lower;
  for (char c : *ext) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return lower == "zip";
}

bool has_png_signature(std::string_view b) {
  static constexpr unsigned char sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // More than 28 bytes are required, so the width, height and colour byte read later are always
  // within the data.
  return b.size() > 28 && std::equal(sig, sig + 8, b.begin(), [](unsigned char a, char c) {
           return a == static_cast<unsigned char>(c);
         });
}

std::uint32_t be32(std::string_view b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  // Big-endian: the bytes 00 00 01 00 give 256.
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

pjson::Read<PackManifest> read_manifest(std::string_view text) {
  // Any parse or field error returns the reader's message; nothing is stored in the manifest until
  // all top-level fields have been read.
  auto parsed = pjson::parse_noting_repeats(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto object = pjson::record(*parsed);
  if (!object) return std::unexpected(object.error());
  PackManifest m;
  auto format = pjson::required_text(**object, "format");
  if (!format) return std::unexpected(format.error());
  auto name = pjson::required_text(**object, "name");
  if (!name) return std::unexpected(name.error());
  auto renderer = pjson::optional_nullable_text(**object, "renderer");
  if (!renderer) return std::unexpected(renderer.error());
  auto states = pjson::optional_object(**object, "states");
  if (!states) return std::unexpected(states.error());
  m.format = std::move(*format);
  m.name = std::move(*name);
  m.renderer = std::move(*renderer);
  if (*states) {
    for (const auto& [state_name, value] : (*states)->items()) {
      // The repeat note is not a state. Keys of a state object other than playbackRate are
      // ignored.
      if (pjson::is_repeat_note(state_name)) continue;
      auto state = pjson::record(value);
      if (!state) return std::unexpected(state.error());
      // The rate is not range-checked here; pack_state_rate does that, and only for video packs.
      auto rate = pjson::number_or(**state, "playbackRate", 1.0);
      if (!rate) return std::unexpected(rate.error());
      m.states[state_name] = PackState{*rate};
    }
  }
  return m;
}

// Reads every entry of the archive into the pack table, checking each before its
// content is read.
Result<PackTable> read_pack_entries(zip_t* za) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  // A negative count means libzip could not count the entries, and it is refused in the same way
  // as too many.
  if (count < 0 || static_cast<std::uint64_t>(count) > kMaxPackEntries) return fail(invalid("桌宠包包含过多文件。"));
  PackTable table;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    Entry entry;
    entry.zf = zip_fopen_index(za, i, 0);
    if (!entry.zf) return fail(invalid(zip_error_strerror(zip_get_error(za))));
    // ZIP_FL_ENC_GUESS lets libzip choose how to decode the stored name; the checks below work on
    // the resulting text.
    const char* raw_name = zip_get_name(za, i, ZIP_FL_ENC_GUESS);
    if (!raw_name) return fail(invalid(zip_error_strerror(zip_get_error(za))));
    const std::string name = raw_name;
    if (is_folder_name(name)) continue;
    // Path checks run before the allowed-name test, so a name that climbs out of the root or nests
    // gets the path error rather than the not-allowed error.
    if (auto refused = check_entry_path(name)) return fail(*refused);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // For archives made on Unix, the high 16 bits of the external attributes hold the file mode,
    // and the file type 0xA000 (S_IFLNK) marks a symbolic link. Zero attributes or another origin
    // system skip the test.
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) == 0 && attributes != 0 &&
        opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0xF000u) == 0xA000u)
      return fail(invalid("桌宠包不能包含符号链接。"));
    if (!listed(kAllowedNames, name)) return fail(invalid("桌宠包包含不允许的文件：" + name));
    zip_stat_t st;
    zip_stat_init(&st);
    // The declared uncompressed size must be known, because the limits and the read guard below
    // rely on it.
    if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      return fail(invalid(zip_error_strerror(zip_get_error(za))));
    const std::uint64_t limit = name.ends_with(".webm") ? kMaxVideoEntryBytes : kMaxOtherEntryBytes;
    if (st.size > limit) return fail(too_large(name + " 超过单文件大小限制。"));
    // Limits apply to declared sizes before any byte is read. The running total covers all earlier
    // entries, so the pack fails at the entry whose size crosses kMaxPackBytes.
    total += st.size;
    if (total > kMaxPackBytes) return fail(too_large("桌宠包解压后超过 60MB。"));

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.size));
    char buf[65536];
    for (;;) {
      const zip_int64_t n = zip_fread(entry.zf, buf, sizeof buf);
      if (n < 0)
        return fail(app_error_from_io("PET_PACK_READ_FAILED", "读取桌宠包内容失败。",
                                      zip_io_error(zip_file_get_error(entry.zf)), false));
      if (n == 0) break;
      // An entry that yields more than it declared is damaged; stop before it grows.
      if (bytes.size() + static_cast<std::uint64_t>(n) > st.size)
        return fail(app_error_from_io("PET_PACK_READ_FAILED", "读取桌宠包内容失败。",
                                      IoError::made("InvalidData", "entry larger than declared"), false));
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    // A second entry with the same name fails the import instead of replacing the first.
    if (!table.emplace(name, std::move(bytes)).second) return fail(invalid("桌宠包包含重复文件：" + name));
  }
  return table;
}

// Everything installation needs: the renderer and the preview and fallback names for pet.json, the
// states, the media files to copy in order, and whether the optional base.png goes along.
struct InstallPlan {
  std::string renderer;
  std::string preview_file;
  std::string fallback_file;
  InstalledStates states;
  std::vector<std::string> files;
  bool with_base = false;
};

Result<InstallPlan> plan_image_pack(const PackTable& table) {
  for (const auto& [name, bytes] : table)
    if (!listed(kImageNames, name)) return fail(invalid("静态桌宠包包含额外文件：" + name));
  // Fields are in declaration order: renderer "image", preview and fallback both idle.png, the
  // fixed image states, files filled in below, and with_base set when the pack has base.png.
  InstallPlan plan{"image", "idle.png", "idle.png", default_image_states(), {}, table.contains("base.png")};
  for (auto name : kImageMedia) {
    const auto it = table.find(std::string(name));
    if (it == table.end()) return fail(invalid("桌宠包缺少 " + std::string(name) + "。"));
    if (auto ok = check_pack_png(name, it->second); !ok) return fail(ok.error());
    // Only the four media files are listed. base.png is written separately through with_base, and
    // manifest.json is never copied.
    plan.files.emplace_back(name);
  }
  return plan;
}

Result<InstallPlan> plan_video_pack(const PackTable& table, const PackManifest& manifest) {
  for (const auto& [name, bytes] : table)
    if (!listed(kVideoNames, name)) return fail(invalid("动态桌宠包包含额外文件：" + name));
  // Comparing with an optional that holds "video" fails for an absent or null renderer as well as
  // for any other text.
  if (manifest.renderer != std::optional<std::string>("video")) return fail(invalid("动态桌宠包 renderer 必须为 video。"));
  InstallPlan plan{"video", "preview.png", "fallback.png", {}, {}, false};
  for (std::string_view name : {std::string_view("preview.png"), std::string_view("fallback.png")}) {
    const auto it = table.find(std::string(name));
    if (it == table.end()) return fail(invalid("桌宠包缺少 " + std::string(name) + "。"));
    if (auto ok = check_pack_png(name, it->second); !ok) return fail(ok.error());
    plan.files.emplace_back(name);
  }
  for (auto name : kVideoMedia) {
    const auto it = table.find(std::string(name));
    if (it == table.end()) return fail(invalid("桌宠包缺少 " + std::string(name) + "。"));
    if (auto ok = check_pack_webm(name, it->second); !ok) return fail(ok.error());
    plan.files.emplace_back(name);
  }
  // Rates are taken from the manifest only after every file has passed its check.
  auto states = video_states_from_manifest(manifest);
  if (!states) return fail(states.error());
  plan.states = std::move(*states);
  return plan;
}

}  // namespace

std::optional<AppError> check_entry_path(std::string_view name) {
  const AppError unsafe = invalid("桌宠包包含不安全路径。");
  if (name.find('\0') != std::string_view::npos) return unsafe;
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return unsafe;
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return unsafe;
  // The walk splits the name on "/" or "\" and skips empty parts. "idle.png" is one component and
  // passes. "a/../idle.png" counts three and is refused as a subfolder. "../idle.png" drives the
  // depth below zero. "./idle.png" counts two, because a leading "." counts.
  int depth = 0;
  int components = 0;
  bool first = true;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = name.find_first_of("/\\", start);
    const auto part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) {
      if (part == "..") {
        // A ".." that climbs above the archive root is refused whatever follows it.
        if (--depth < 0) return unsafe;
        ++components;
      } else if (part == ".") {
        if (first) ++components;  // only a leading "." stands as a component of its own
      } else {
        ++depth;
        ++components;
      }
      first = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // An empty name, or one made only of separators, has zero components and also gets this error.
  if (components != 1) return invalid("桌宠包不能包含子目录。");
  return std::nullopt;
}

Status check_pack_png(std::string_view name, std::string_view bytes) {
  const std::string n(name);
  if (!has_png_signature(bytes)) return fail(invalid(n + " 不是有效 PNG。"));
  const auto height = be32(bytes, 20);
  const auto width = be32(bytes, 16);
  // Width and height must each lie in 128–2048 inclusive: 2048 passes and 2049 fails.
  if (height < 128 || height > 2048 || width < 128 || width > 2048)
    return fail(invalid(n + " 尺寸必须在 128–2048 像素之间。"));
  const auto colour = static_cast<unsigned char>(bytes[25]);
  // Colour types 4 and 6 are the PNG types with an alpha channel; any other value is refused.
  if (colour != 4 && colour != 6) return fail(invalid(n + " 必须包含透明通道。"));
  return {};
}

Status check_pack_webm(std::string_view name, std::string_view bytes) {
  // Only the first four bytes are compared with a fixed signature; the rest of the video is not
  // examined.
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0x1A || static_cast<unsigned char>(bytes[1]) != 0x45 ||
      static_cast<unsigned char>(bytes[2]) != 0xDF || static_cast<unsigned char>(bytes[3]) != 0xA3)
    return fail(invalid(std::string(name) + " 不是有效 WebM。"));
  return {};
}

std::optional<PackManifest> parse_pack_manifest(std::string_view text) {
  auto m = read_manifest(text);
  // The reader's message is dropped; the importer reports its own.
  if (!m) return std::nullopt;
  return std::move(*m);
}

Status install_pet_files(const std::filesystem::path& temp_dir, const std::filesystem::path& final_dir,
                         const PackTable& table, const std::vector<std::string>& files, bool with_base,
                         const InstalledManifest& manifest) {
  // Every step runs inside one attempt, so any failure, from a file write up to the rename, leads
  // to the same cleanup.
  auto attempt = [&]() -> Status {
    for (const auto& name : files)
      if (auto err = write_whole_file(temp_dir / name, table.at(name))) return fail(import_failed("写入桌宠资源失败。", *err));
    if (with_base)
      if (auto err = write_whole_file(temp_dir / "base.png", table.at("base.png")))
        return fail(import_failed("写入基础角色失败。", *err));
    if (auto err = write_whole_file(temp_dir / "pet.json", installed_manifest_text(manifest)))
      return fail(import_failed("写入桌宠清单失败。", *err));
    sync_folder(temp_dir);
    // The final name is fresh, but the rename must never replace a folder that has it.
    if (::renameat2(AT_FDCWD, temp_dir.c_str(), AT_FDCWD, final_dir.c_str(), RENAME_NOREPLACE) != 0)
      return fail(import_failed("安装桌宠包失败。", IoError::from_errno(errno)));
    sync_folder(final_dir.parent_path());
    return {};
  };
  auto done = attempt();
  if (!done) {
    std::error_code ec;
    // Errors while removing the folder are ignored; the failure that stopped the attempt is what
    // is returned.
    std::filesystem::remove_all(temp_dir, ec);
  }
  return done;
}

Result<double> pack_state_rate(const PackManifest& manifest, std::string_view state) {
  const auto it = manifest.states.find(std::string(state));
  // A state the manifest omits plays at 1.0. A given rate must lie in 0.5–2.0, and the negated
  // test also refuses NaN.
  const double rate = it == manifest.states.end() ? 1.0 : it->second.playback_rate;
  if (!(rate >= 0.5 && rate <= 2.0)) return fail(invalid(std::string(state) + " 的 playbackRate 必须在 0.5–2.0 之间。"));
  return rate;
}

Result<InstalledStates> video_states_from_manifest(const PackManifest& manifest) {
  InstalledStates states;
  for (const auto& [state, stem] : kStateMedia) {
    auto rate = pack_state_rate(manifest, state);
    if (!rate) return fail(rate.error());
    // For example, "waving" becomes reminder.webm, shown as video at the rate given for "waving".
    // State names in the manifest other than these four are ignored.
    states[std::string(state)] = InstalledState{std::string(stem) + ".webm", "video", *rate};
  }
  return states;
}

Result<PetCatalogItem> import_pet_pack(AppHandle& app, const std::filesystem::path& archive_path,
                                       const ArchiveAuthorizer& authorize) {
  namespace fs = std::filesystem;
  // Archive.
  if (!is_zip_extension(archive_path)) return fail(invalid("请选择灵绘台导出的 ZIP 桌宠包。"));
  struct stat st{};
  if (::stat(archive_path.c_str(), &st) != 0)
    return fail(app_error_from_io("PET_PACK_READ_FAILED", "无法读取桌宠包。", IoError::from_errno(errno), false));
  auto granted = authorize(archive_path);
  if (!granted) return fail(granted.error());
  // This first size test uses the stat of the path as given, before anything is opened.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPackBytes) return fail(too_large("桌宠包不能超过 60MB。"));
  // The file opened is the path returned by the authoriser, not the one passed in.
  const int fd = ::open(granted->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return fail(app_error_from_io("PET_PACK_READ_FAILED", "无法打开桌宠包。", IoError::from_errno(errno), false));
  // The size is tested again on what was opened, in case the file changed meanwhile.
  struct stat opened{};
  if (::fstat(fd, &opened) == 0 && static_cast<std::uint64_t>(opened.st_size) > kMaxPackBytes) {
    ::close(fd);
    return fail(too_large("桌宠包不能超过 60MB。"));
  }
  int zip_err = 0;
  Archive archive;
  // On success the archive holds the descriptor, so it is closed here only on failure.
  archive.za = zip_fdopen(fd, 0, &zip_err);
  if (!archive.za) {
    ::close(fd);
    return fail(invalid("桌宠包 ZIP 无效：" + zip_code_text(zip_err)));
  }
  auto table = read_pack_entries(archive.za);
  if (!table) return fail(table.error());

  // Manifest and name.
  const auto manifest_it = table->find("manifest.json");
  if (manifest_it == table->end()) return fail(invalid("桌宠包缺少 manifest.json。"));
  auto manifest = parse_pack_manifest(manifest_it->second);
  if (!manifest) return fail(invalid("manifest.json 格式不正确。"));
  // The name is trimmed before it is measured, so "  Mimi  " is stored as "Mimi" with length 4.
  // The length counts Unicode scalars, not bytes.
  const std::string name(text::trim(manifest->name));
  const auto name_length = text::scalar_length(name);
  if (name_length < 1 || name_length > 40) return fail(invalid("桌宠名称必须为 1–40 个字符。"));
  auto catalog = load_official_catalog();
  if (!catalog) return fail(catalog.error());
  // The trimmed name must differ exactly from every trimmed official name; the set lookup makes no
  // other comparison.
  if (official_display_names(catalog->pets).contains(name))
    return fail(invalid("「" + name + "」是官方桌宠名称，请改用其他名字后再导入。"));
  // The plan starts as the unsupported-format error, so any format other than the two known
  // strings ends here.
  Result<InstallPlan> plan = fail(invalid("桌宠包格式版本不受支持。"));
  if (manifest->format == "quorvane-pet-pack-v1")
    plan = plan_image_pack(*table);
  else if (manifest->format == "quorvane-pet-pack-v2")
    plan = plan_video_pack(*table, *manifest);
  if (!plan) return fail(plan.error());

  // Installation.
  auto pets_dir = ensure_pets_dir(app);
  if (!pets_dir) return fail(pets_dir.error());
  const fs::path root = custom_root(*pets_dir);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(import_failed("无法创建自定义桌宠目录。", IoError::from_error_code(ec)));
  // A fresh id from new_id, after the custom prefix, names both the final folder and the
  // dot-prefixed temporary folder ".<id>.importing".
  const std::string id = std::string(kCustomPrefix) + new_id();
  const fs::path temp_dir = root / ("." + id + ".importing");
  const fs::path final_dir = root / id;
  // mkdir fails when the temporary folder already exists, so an import never writes into an
  // existing folder.
  if (::mkdir(temp_dir.c_str(), 0755) != 0)
    return fail(import_failed("无法创建桌宠临时目录。", IoError::from_errno(errno)));
  InstalledManifest installed{id,
                              name,
                              plan->renderer == "video" ? "教师导入的个人动态桌宠" : "教师导入的个人静态桌宠",
                              plan->renderer,
                              plan->preview_file,
                              plan->fallback_file,
                              plan->states};
  if (auto done = install_pet_files(temp_dir, final_dir, *table, plan->files, plan->with_base, installed); !done) return fail(done.error());
  // The imported pet is selected right away, before it is read back.
  if (auto selected = select_pet(app, id); !selected) return fail(selected.error());
  // The new id is passed as the selected id, and the record is read from the installed folder, so
  // it reflects the files just written.
  auto item = load_custom_pet_item(final_dir, id);
  if (!item) return fail(app_error("PET_IMPORT_FAILED", "导入后无法读取桌宠。", false));
  return std::move(*item);
}

}  // namespace qv::pet

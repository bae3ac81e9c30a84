/*
 * Finds the office programs on the computer through a replaceable platform object, or builds one
 * of four fixed simulated environments, and writes either one as JSON. discover_office_environment
 * walks known_office_programs and keeps the first candidate location that is an existing regular
 * file, then the executables named by the program's open commands. After that it asks the platform
 * for each extension's default program. Each application's id is a hash of its kind and path, so
 * add_office_application merges a program found twice into one entry. The platform sits in a
 * mutex-guarded slot that is created on first use and can be replaced by
 * set_office_discovery_platform.
 */
#include "office/office_apps.hpp"

#include <sys/stat.h>

#include <openssl/evp.h>

#include <algorithm>
#include <mutex>

#include "core/json.hpp"
#include "core/text.hpp"

namespace qv::office {

namespace {

// Every discovered environment carries kRealNote as its note, and every simulated one carries
// kSimulatedNote.
constexpr std::string_view kRealNote =
    "真实检测：通过 Windows 注册表 App Paths/Applications 与系统文件关联发现；未使用固定安装目录。";
constexpr std::string_view kSimulatedNote =
    "自动化注入模拟，仅验证程序发现与分支逻辑，不代表真实 WPS/Office 已安装或已通过人工操作。";

// Only A to Z are folded; every other byte, including the bytes of UTF-8 sequences, passes through
// unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Hex text of the first `bytes` bytes of the SHA-256 digest, two characters per byte, so bytes = 8
// gives 16 characters; the `i < length` test caps the output at the digest's 32 bytes.
std::string hex_prefix_of_sha256(std::string_view data, std::size_t bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes && i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

// The last path component and its stem (the component without its last extension).
std::string_view last_component(std::string_view path) {
  // Only '/' separates components: "a/b.c" gives "b.c", and a path without a slash comes back
  // whole.
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Examples: "/usr/bin/soffice" gives "soffice", "/x/a.tar.gz" gives "a.tar" and ".hidden" stays
// whole. An empty path, ".", ".." or a path ending in "/" gives none.
std::optional<std::string> file_stem(std::string_view path) {
  const std::string_view name = last_component(path);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// What an association's executable is, by its file name.
struct AssociationKind {
  OfficeAppId kind;
  std::optional<std::string> display_name;
};

// The whole lower-cased file name must match, so "/opt/x/WPS" maps to wps_writer while "wps.exe"
// or "wps2" fall through to windows_other. The returned display name is always set, which is why
// callers may dereference it.
AssociationKind association_kind(std::string_view path, const std::optional<std::string>& handler_name) {
  const std::string name = ascii_lower(last_component(path));
  if (name == "wps") return {OfficeAppId::wps_writer, "WPS Writer"};
  if (name == "wpp") return {OfficeAppId::wps_presentation, "WPS Presentation"};
  if (name == "et") return {OfficeAppId::wps_spreadsheets, "WPS Spreadsheets"};
  return {OfficeAppId::windows_other, handler_name ? *handler_name : std::string("Windows 可用程序")};
}

// Only applications with is_available set count. Kinds that neither is_wps_kind nor
// is_microsoft_kind accepts, such as windows_other, never change the result.
std::string summary_of(const std::vector<OfficeApplication>& applications) {
  bool wps = false;
  bool microsoft = false;
  for (const auto& app : applications) {
    if (!app.is_available) continue;
    wps = wps || is_wps_kind(app.kind);
    microsoft = microsoft || is_microsoft_kind(app.kind);
  }
  if (wps && microsoft) return "both";
  if (wps) return "wps_only";
  if (microsoft) return "office_only";
  return "neither";
}

// Held both when reading and when replacing the slot; platform_slot keeps the pointer in a
// function-local static.
std::mutex platform_mutex;
std::shared_ptr<const OfficeDiscoveryPlatform>& platform_slot() {
  static std::shared_ptr<const OfficeDiscoveryPlatform> slot;
  return slot;
}

}  // namespace

// Defined with the computer's platform layer.
std::shared_ptr<const OfficeDiscoveryPlatform> make_system_office_discovery_platform();

// The trailing return covers a value outside the listed enumerators.
std::string_view office_app_id_text(OfficeAppId kind) {
  switch (kind) {
    case OfficeAppId::wps_writer: return "wps_writer";
    case OfficeAppId::wps_presentation: return "wps_presentation";
    case OfficeAppId::wps_spreadsheets: return "wps_spreadsheets";
    case OfficeAppId::microsoft_word: return "microsoft_word";
    case OfficeAppId::microsoft_power_point: return "microsoft_power_point";
    case OfficeAppId::microsoft_excel: return "microsoft_excel";
    case OfficeAppId::windows_other: return "windows_other";
    case OfficeAppId::mac_other: return "mac_other";
  }
  return "windows_other";
}

// These names are hashed into every application id, so renaming one changes every id of that kind.
std::string_view office_app_id_kind_name(OfficeAppId kind) {
  switch (kind) {
    case OfficeAppId::wps_writer: return "WpsWriter";
    case OfficeAppId::wps_presentation: return "WpsPresentation";
    case OfficeAppId::wps_spreadsheets: return "WpsSpreadsheets";
    case OfficeAppId::microsoft_word: return "MicrosoftWord";
    case OfficeAppId::microsoft_power_point: return "MicrosoftPowerPoint";
    case OfficeAppId::microsoft_excel: return "MicrosoftExcel";
    case OfficeAppId::windows_other: return "WindowsOther";
    case OfficeAppId::mac_other: return "MacOther";
  }
  return "WindowsOther";
}

bool is_wps_kind(OfficeAppId kind) {
  return kind == OfficeAppId::wps_writer || kind == OfficeAppId::wps_presentation ||
         kind == OfficeAppId::wps_spreadsheets;
}

bool is_microsoft_kind(OfficeAppId kind) {
  return kind == OfficeAppId::microsoft_word || kind == OfficeAppId::microsoft_power_point ||
         kind == OfficeAppId::microsoft_excel;
}

const std::vector<std::string>& office_extensions() {
  // This order is the order of DefaultHandler entries in every environment, and
  // normalize_office_extension accepts only these seven.
  static const std::vector<std::string> list{"docx", "pptx", "xlsx", "doc", "ppt", "xls", "pdf"};
  return list;
}

// Rows are searched in this order. A later row whose chosen executable gives an id already present
// only adds its extensions to that entry.
const std::vector<KnownOfficeProgram>& known_office_programs() {
  // Microsoft Office has no build for this system; its kinds come only from the
  // injected environments.
  static const std::vector<KnownOfficeProgram> table{
      {{"wps"}, {"wps-office-wps.desktop"}, "WPS Writer", OfficeAppId::wps_writer, {"docx", "doc", "pdf"}},
      {{"wpp"}, {"wps-office-wpp.desktop"}, "WPS Presentation", OfficeAppId::wps_presentation, {"pptx", "ppt", "pdf"}},
      {{"et"}, {"wps-office-et.desktop"}, "WPS Spreadsheets", OfficeAppId::wps_spreadsheets, {"xlsx", "xls"}},
      {{"libreoffice", "soffice"},
       {"libreoffice-startcenter.desktop"},
       "LibreOffice",
       OfficeAppId::windows_other,
       {"docx", "pptx", "xlsx", "doc", "ppt", "xls", "pdf"}},
      {{"onlyoffice-desktopeditors", "DesktopEditors"},
       {"onlyoffice-desktopeditors.desktop"},
       "ONLYOFFICE",
       OfficeAppId::windows_other,
       {"docx", "pptx", "xlsx", "doc", "ppt", "xls", "pdf"}},
  };
  return table;
}

// The first call made before any set creates the system platform. The returned shared_ptr keeps
// the platform alive even if another one replaces it during use.
std::shared_ptr<const OfficeDiscoveryPlatform> office_discovery_platform() {
  std::lock_guard lock(platform_mutex);
  auto& slot = platform_slot();
  if (!slot) slot = make_system_office_discovery_platform();
  return slot;
}

// Passing nullptr empties the slot, so the next office_discovery_platform call creates a fresh
// system platform.
std::shared_ptr<const OfficeDiscoveryPlatform> set_office_discovery_platform(
    std::shared_ptr<const OfficeDiscoveryPlatform> platform) {
  std::lock_guard lock(platform_mutex);
  auto previous = std::move(platform_slot());
  platform_slot() = std::move(platform);
  return previous;
}

// Examples: "\"/opt/a b/x\" %F" gives "/opt/a b/x", "soffice --writer %U" gives "soffice", and an
// unclosed quote or "\"\"" gives none. The text is trimmed first, so leading spaces never make the
// first word empty.
std::optional<std::string> executable_from_command_line(std::string_view command_line) {
  const std::string_view text = text::trim(command_line);
  if (text.empty()) return std::nullopt;
  if (text.front() == '"') {
    const auto close = text.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inner = text.substr(1, close - 1);
    if (inner.empty()) return std::nullopt;
    return std::string(inner);
  }
  std::size_t end = 0;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
  return std::string(text.substr(0, end));
}

// Copies the text into a std::string because stat needs a NUL-terminated path.
bool is_existing_regular_file(std::string_view path) {
  if (path.empty()) return false;
  struct stat st{};
  const std::string p(path);
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The id is "office-app-" plus 16 hex characters of SHA-256 over "<KindName>:<path>". A program
// reached by two routes with the same kind and path therefore gets the same id, and the two
// entries merge.
OfficeApplication build_office_application(std::string display_name, OfficeAppId kind, std::string executable_path,
                                           std::vector<std::string> extensions, std::string discovery_source) {
  OfficeApplication app;
  app.executable_path = text::lossy_utf8(executable_path);
  // Paths on this system differ by letter case, so the path enters the id exactly.
  const std::string identifier = std::string(office_app_id_kind_name(kind)) + ":" + app.executable_path;
  app.id = "office-app-" + hex_prefix_of_sha256(identifier, 8);
  app.display_name = std::move(display_name);
  app.kind = kind;
  app.supported_extensions = std::move(extensions);
  app.discovery_source = std::move(discovery_source);
  // The raw path is checked, not the lossy UTF-8 text, so a path with invalid UTF-8 is still
  // tested as it exists on disk.
  app.is_available = is_existing_regular_file(executable_path);
  return app;
}

// Searches linearly by id. On a match, only the missing extensions are appended in order, and the
// first entry keeps its display name, source and availability; without a match the application is
// appended at the end.
void add_office_application(std::vector<OfficeApplication>& applications, OfficeApplication application) {
  for (auto& existing : applications) {
    if (existing.id != application.id) continue;
    for (auto& ext : application.supported_extensions) {
      if (std::find(existing.supported_extensions.begin(), existing.supported_extensions.end(), ext) ==
          existing.supported_extensions.end()) {
        existing.supported_extensions.push_back(ext);
      }
    }
    return;
  }
  applications.push_back(std::move(application));
}

// The temporary shared_ptr keeps the platform alive for the whole discovery.
OfficeEnvironment discover_office_environment() { return discover_office_environment(*office_discovery_platform()); }

OfficeEnvironment discover_office_environment(const OfficeDiscoveryPlatform& platform) {
  OfficeEnvironment env;
  for (const auto& program : known_office_programs()) {
    std::optional<std::string> found;
    // Locations are tried in the platform's order, and the first existing regular file wins;
    // executability is not checked here.
    for (const auto& candidate : platform.program_locations(program)) {
      if (is_existing_regular_file(candidate)) {
        found = candidate;
        break;
      }
    }
    if (!found) {
      // Consulted only when no location matched. Each command is reduced to its executable before
      // the same file check.
      for (const auto& command : platform.program_open_commands(program)) {
        auto candidate = executable_from_command_line(command);
        if (candidate && is_existing_regular_file(*candidate)) {
          found = std::move(candidate);
          break;
        }
      }
    }
    // A program found by neither route is left out entirely rather than listed as unavailable.
    if (!found) continue;
    add_office_application(env.applications,
                           build_office_application(program.display_name, program.kind, *found,
                                                    program.supported_extensions, "windows_registry"));
  }

  // Second pass: one DefaultHandler per extension, pushed even when the platform names no program.
  for (const auto& extension : office_extensions()) {
    DefaultHandler handler;
    handler.extension = extension;
    // A blank answer counts as none: executable_path and display_name stay empty and available
    // stays false.
    if (auto exe = platform.default_handler_executable(extension); exe && !text::is_blank(*exe)) {
      handler.executable_path = text::lossy_utf8(*exe);
      handler.display_name = file_stem(*handler.executable_path);
      handler.available = is_existing_regular_file(*exe);
    }
    // Only a handler that exists becomes an application, listed with just this extension. When it
    // matches a program found above by kind and path, the extension merges into that entry.
    if (handler.available) {
      // When handler.display_name is none, association_kind falls back to its fixed name.
      auto kind = association_kind(*handler.executable_path, handler.display_name);
      add_office_application(env.applications,
                             build_office_application(*kind.display_name, kind.kind, *handler.executable_path,
                                                      {extension}, "windows_association"));
    }
    env.default_handlers.push_back(std::move(handler));
  }

  // stable_sort keeps discovery order among applications whose display names are equal.
  std::stable_sort(env.applications.begin(), env.applications.end(),
                   [](const OfficeApplication& a, const OfficeApplication& b) {
                     return a.display_name < b.display_name;  // byte order of the UTF-8 texts
                   });
  // Neither the table above nor association_kind yields a kind that is_microsoft_kind accepts, so
  // a discovered environment is only ever "wps_only" or "neither".
  env.environment = summary_of(env.applications);
  env.simulated = false;
  env.note = std::string(kRealNote);
  return env;
}

// Any mode other than "wps_only", "office_only" or "both", including "neither" and unknown text,
// gives no applications and the summary "neither".
OfficeEnvironment simulated_office_environment(std::string_view mode) {
  struct Row {
    std::string_view key;
    std::string_view display_name;
    OfficeAppId kind;
    std::vector<std::string> extensions;
  };
  static const std::vector<Row> wps{
      {"wps", "WPS Writer（模拟）", OfficeAppId::wps_writer, {"docx", "doc"}},
      {"wpp", "WPS Presentation（模拟）", OfficeAppId::wps_presentation, {"pptx", "ppt"}},
      {"et", "WPS Spreadsheets（模拟）", OfficeAppId::wps_spreadsheets, {"xlsx", "xls"}},
  };
  static const std::vector<Row> microsoft{
      {"word", "Microsoft Word（模拟）", OfficeAppId::microsoft_word, {"docx", "doc"}},
      {"powerpoint", "Microsoft PowerPoint（模拟）", OfficeAppId::microsoft_power_point, {"pptx", "ppt"}},
      {"excel", "Microsoft Excel（模拟）", OfficeAppId::microsoft_excel, {"xlsx", "xls"}},
  };
  // Points into the static tables, which outlive this call.
  std::vector<const Row*> rows;
  if (mode == "wps_only" || mode == "both") {
    for (const auto& r : wps) rows.push_back(&r);
  }
  if (mode == "office_only" || mode == "both") {
    for (const auto& r : microsoft) rows.push_back(&r);
  }

  OfficeEnvironment env;
  for (const Row* r : rows) {
    OfficeApplication app;
    // The ids are fixed and the executable paths are made up. No file is checked, so is_available
    // is set to true directly.
    app.id = "simulated-" + std::string(r->key);
    app.display_name = std::string(r->display_name);
    app.kind = r->kind;
    app.executable_path = "C:\\QuorvaneSimulation\\" + std::string(r->key) + ".exe";
    app.supported_extensions = r->extensions;
    app.discovery_source = "injected_simulation";
    app.is_available = true;
    env.applications.push_back(std::move(app));
  }
  // In a simulation every default handler is empty and unavailable.
  for (const auto& extension : office_extensions()) env.default_handlers.push_back(DefaultHandler{extension, {}, {}, false});
  env.environment = summary_of(env.applications);
  env.simulated = true;
  env.note = std::string(kSimulatedNote);
  return env;
}

// Example: " ..DOCX " becomes "docx", while "" or "txt" fails with FILE_UNSUPPORTED.
Result<std::string> normalize_office_extension(std::string_view extension) {
  std::string_view rest = text::trim(extension);
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  std::string lower = ascii_lower(rest);
  const auto& known = office_extensions();
  if (std::find(known.begin(), known.end(), lower) == known.end()) {
    return fail(app_error("FILE_UNSUPPORTED", "该文件类型不在 P0-2 Office/WPS 原型支持范围内。", false));
  }
  return lower;
}

// The JSON keys follow this order, and kind is written as its snake_case text.
void write_office_application(std::string& out, const OfficeApplication& app) {
  json::ObjectWriter w(out);
  w.str("id", app.id)
      .str("displayName", app.display_name)
      .str("kind", office_app_id_text(app.kind))
      .str("executablePath", app.executable_path)
      .str_list("supportedExtensions", app.supported_extensions)
      .str("discoverySource", app.discovery_source)
      .boolean("isAvailable", app.is_available);
  w.end();
}

// Keys are written in the order environment, applications, defaultHandlers, simulated, note.
// Applications go through write_office_application, and handlers are written inline.
void write_office_environment(std::string& out, const OfficeEnvironment& env) {
  json::ObjectWriter w(out);
  w.str("environment", env.environment);
  json::append_list(w.value("applications"), env.applications, write_office_application);
  json::append_list(w.value("defaultHandlers"), env.default_handlers, [](std::string& o, const DefaultHandler& h) {
    json::ObjectWriter hw(o);
    hw.str("extension", h.extension)
        .opt_str("executablePath", h.executable_path)
        .opt_str("displayName", h.display_name)
        .boolean("available", h.available);
    hw.end();
  });
  w.boolean("simulated", env.simulated).str("note", env.note);
  w.end();
}

}  // namespace qv::office

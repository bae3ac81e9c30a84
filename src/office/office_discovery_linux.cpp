// The computer's side of Office discovery on this system: programs on PATH and in
// the folders their packages install to, their desktop entries' start commands,
// and the freedesktop default application of each file type (mimeapps.list, then
// the older defaults.list, then the desktop database's cache).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "core/text.hpp"
#include "office/office_apps.hpp"

namespace qv::office {

namespace {

// An unset variable and an empty one both give the fallback.
std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::move(fallback);
}

// Empty pieces are dropped: "a::b:" split on ':' gives {"a", "b"}, and "" gives nothing.
std::vector<std::string> split_list(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find(sep, start);
    const auto part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) out.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// With HOME unset or empty the home is "/", so the defaults become "//.local/share" and
// "//.config".
std::string home() { return env_or("HOME", "/"); }

// The default list is used only when PATH is unset or empty.
std::vector<std::string> path_dirs() {
  std::vector<std::string> out;
  for (auto& d : split_list(env_or("PATH", "/usr/local/bin:/usr/bin:/bin"), ':')) {
    if (d.starts_with("/")) out.push_back(std::move(d));  // a relative entry would depend on the working folder
  }
  return out;
}

// A name containing a slash that is not absolute gives none, and an absolute name is returned
// without checking that it exists. Unlike program_locations, a PATH hit must also be executable.
std::optional<std::string> find_on_path(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.starts_with("/")) return std::string(name);
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  for (const auto& dir : path_dirs()) {
    std::string candidate = dir + "/" + std::string(name);
    if (is_existing_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// XDG_DATA_HOME comes first, so the user's own files outrank the system's. Entries from
// XDG_DATA_DIRS are not filtered to absolute paths.
std::vector<std::string> data_dirs() {
  std::vector<std::string> out{env_or("XDG_DATA_HOME", home() + "/.local/share")};
  for (auto& d : split_list(env_or("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':')) out.push_back(std::move(d));
  return out;
}

// Same order for configuration folders: the user's folder first, then XDG_CONFIG_DIRS.
std::vector<std::string> config_dirs() {
  std::vector<std::string> out{env_or("XDG_CONFIG_HOME", home() + "/.config")};
  for (auto& d : split_list(env_or("XDG_CONFIG_DIRS", "/etc/xdg"), ':')) out.push_back(std::move(d));
  return out;
}

// The key-value pairs of one group of a desktop-entry style file; the first value of
// a key wins.
std::map<std::string, std::string> read_group(const std::string& file, std::string_view group) {
  // Lines before the first header and lines in other groups are ignored, and a later header with
  // the same name resumes the group. A value keeps everything after the first '=', and localized
  // keys such as "Name[de]" stay separate keys.
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  if (!in) return values;
  std::string line;
  bool inside = false;
  const std::string header = "[" + std::string(group) + "]";
  while (std::getline(in, line)) {
    const std::string_view l = text::trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      inside = l == header;
      continue;
    }
    if (!inside) continue;
    const auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    values.emplace(std::string(text::trim(l.substr(0, eq))), std::string(text::trim(l.substr(eq + 1))));
  }
  return values;
}

// Ids containing '/' are refused, so an id only names a file directly inside an applications
// folder. The first folder in data_dirs order that holds the file wins.
std::optional<std::string> desktop_entry_path(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  for (const auto& dir : data_dirs()) {
    std::string candidate = dir + "/applications/" + std::string(id);
    if (is_existing_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// The desktop entry's start command with its program resolved against PATH.
std::optional<std::string> resolved_exec_line(std::string_view id) {
  // Only the program of the Exec line is kept, so field codes such as %U are dropped.
  auto file = desktop_entry_path(id);
  if (!file) return std::nullopt;
  auto group = read_group(*file, "Desktop Entry");
  auto exec = group.find("Exec");
  if (exec == group.end()) return std::nullopt;
  const std::string_view line = text::trim(exec->second);
  auto program = executable_from_command_line(line);
  if (!program) return std::nullopt;
  auto resolved = find_on_path(*program);
  if (!resolved) return std::nullopt;
  // The quotes let executable_from_command_line return the whole resolved path, spaces included.
  return "\"" + *resolved + "\"";
}

// The desktop entry files of one folder, by name.
std::vector<std::string> desktop_entries_in(const std::string& folder) {
  // Sorting makes the fallback scan independent of readdir's order.
  std::vector<std::string> out;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.ends_with(".desktop")) out.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Empty for any extension outside the seven, which makes default_handler_executable give none.
std::string_view mime_type_of(std::string_view extension) {
  if (extension == "docx") return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  if (extension == "pptx") return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  if (extension == "xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  if (extension == "doc") return "application/msword";
  if (extension == "ppt") return "application/vnd.ms-powerpoint";
  if (extension == "xls") return "application/vnd.ms-excel";
  if (extension == "pdf") return "application/pdf";
  return {};
}

// Install folders of the packages, by the program's own executable name.
std::vector<std::string> install_locations(std::string_view name) {
  // The snap path is added for every name, and an unknown name gets only that. For libreoffice,
  // folders in /opt whose names start with "libreoffice" follow the package path in sorted order.
  std::vector<std::string> out;
  if (name == "wps" || name == "wpp" || name == "et") {
    out.push_back("/opt/kingsoft/wps-office/office6/" + std::string(name));
  } else if (name == "libreoffice") {
    out.push_back("/usr/lib/libreoffice/program/soffice");
    if (DIR* d = ::opendir("/opt")) {
      std::vector<std::string> found;
      while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.starts_with("libreoffice")) found.push_back("/opt/" + n + "/program/soffice");
      }
      ::closedir(d);
      std::sort(found.begin(), found.end());
      out.insert(out.end(), found.begin(), found.end());
    }
  } else if (name == "onlyoffice-desktopeditors") {
    out.push_back("/opt/onlyoffice/desktopeditors/DesktopEditors");
  }
  out.push_back("/snap/bin/" + std::string(name));
  return out;
}

class SystemOfficeDiscoveryPlatform final : public OfficeDiscoveryPlatform {
 public:
  // First the PATH candidates for every executable name, then install folders for the first name
  // only. Nothing is checked here; discovery tests each candidate.
  std::vector<std::string> program_locations(const KnownOfficeProgram& program) const override {
    std::vector<std::string> out;
    for (const auto& name : program.executable_names) {
      for (const auto& dir : path_dirs()) out.push_back(dir + "/" + name);
    }
    if (!program.executable_names.empty()) {
      for (auto& p : install_locations(program.executable_names.front())) out.push_back(std::move(p));
    }
    return out;
  }

  // Entries that are missing, lack an Exec key, or whose program is not on PATH are skipped.
  std::vector<std::string> program_open_commands(const KnownOfficeProgram& program) const override {
    std::vector<std::string> out;
    for (const auto& id : program.desktop_entries) {
      if (auto line = resolved_exec_line(id)) out.push_back(std::move(*line));
    }
    return out;
  }

  // Files are read in order: user and system mimeapps.list, the applications folders'
  // mimeapps.list, then defaults.list, then mimeinfo.cache. A type's value is a ';' list of
  // desktop ids, and the first id that resolves wins. An id that does not resolve moves on to the
  // next id, then to the next file.
  std::optional<std::string> default_handler_executable(std::string_view extension) const override {
    const std::string mime(mime_type_of(extension));
    if (mime.empty()) return std::nullopt;
    std::vector<std::pair<std::string, std::string_view>> lists;
    for (const auto& d : config_dirs()) lists.emplace_back(d + "/mimeapps.list", "Default Applications");
    for (const auto& d : data_dirs()) lists.emplace_back(d + "/applications/mimeapps.list", "Default Applications");
    for (const auto& d : data_dirs()) lists.emplace_back(d + "/applications/defaults.list", "Default Applications");
    for (const auto& d : data_dirs()) lists.emplace_back(d + "/applications/mimeinfo.cache", "MIME Cache");
    for (const auto& [file, group] : lists) {
      auto values = read_group(file, group);
      auto it = values.find(mime);
      if (it == values.end()) continue;
      for (const auto& id : split_list(it->second, ';')) {
        auto line = resolved_exec_line(id);
        if (!line) continue;
        // Unquotes the line built by resolved_exec_line, giving the absolute path.
        return executable_from_command_line(*line);
      }
    }
    // No list names one: the first desktop entry that declares the type, as the
    // desktop tools themselves fall back to.
    for (const auto& d : data_dirs()) {
      // Folders are taken in data_dirs order and entries in sorted name order; an entry whose Exec
      // does not resolve moves on to the next one.
      for (const auto& id : desktop_entries_in(d + "/applications")) {
        auto group = read_group(d + "/applications/" + id, "Desktop Entry");
        auto types = group.find("MimeType");
        if (types == group.end()) continue;
        const auto listed = split_list(types->second, ';');
        if (std::find(listed.begin(), listed.end(), mime) == listed.end()) continue;
        if (auto line = resolved_exec_line(id)) return executable_from_command_line(*line);
      }
    }
    return std::nullopt;
  }
};

}  // namespace

// Each call makes a new instance; office_discovery_platform keeps the one it uses.
std::shared_ptr<const OfficeDiscoveryPlatform> make_system_office_discovery_platform() {
  return std::make_shared<SystemOfficeDiscoveryPlatform>();
}

}  // namespace qv::office

#pragma once
// The Office and WPS programs of this computer and the default program of each
// Office and PDF file type. Discovery never changes anything and never fails: a
// program that is not found is simply absent. Four injected environments stand in
// for a computer with or without these programs, so that every branch of the
// program choice can be exercised anywhere.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace qv::office {

enum class OfficeAppId {
  wps_writer,
  wps_presentation,
  wps_spreadsheets,
  microsoft_word,
  microsoft_power_point,
  microsoft_excel,
  windows_other,
  mac_other,
};

// "wps_writer", … (the JSON text).
std::string_view office_app_id_text(OfficeAppId kind);
// "WpsWriter", … (the kind name inside the identifier text).
std::string_view office_app_id_kind_name(OfficeAppId kind);
bool is_wps_kind(OfficeAppId kind);
bool is_microsoft_kind(OfficeAppId kind);

struct OfficeApplication {
  std::string id;
  std::string display_name;
  OfficeAppId kind = OfficeAppId::windows_other;
  std::string executable_path;
  std::vector<std::string> supported_extensions;
  std::string discovery_source;
  bool is_available = false;
};

struct DefaultHandler {
  std::string extension;
  std::optional<std::string> executable_path;
  std::optional<std::string> display_name;
  bool available = false;
};

struct OfficeEnvironment {
  std::string environment;  // "wps_only", "office_only", "both", "neither"
  std::vector<OfficeApplication> applications;
  std::vector<DefaultHandler> default_handlers;
  bool simulated = false;
  std::string note;
};

// docx, pptx, xlsx, doc, ppt, xls, pdf: the file types this subsystem deals with.
const std::vector<std::string>& office_extensions();

// One program the discovery looks for: the executable names it may go by (the
// first is its own name), what it is shown as and which types it is offered for.
struct KnownOfficeProgram {
  std::vector<std::string> executable_names;
  // Desktop entries whose start command names the program.
  std::vector<std::string> desktop_entries;
  std::string display_name;
  OfficeAppId kind;
  std::vector<std::string> supported_extensions;
};
const std::vector<KnownOfficeProgram>& known_office_programs();

// The computer's side of discovery. The program's own rules (which candidate is
// accepted, ids, merging, order, summary) stay in `discover_office_environment`.
class OfficeDiscoveryPlatform {
 public:
  virtual ~OfficeDiscoveryPlatform() = default;
  // Where the computer says a known program is installed, most specific first.
  virtual std::vector<std::string> program_locations(const KnownOfficeProgram& program) const = 0;
  // The command line the computer keeps for starting the program, when it keeps one.
  virtual std::vector<std::string> program_open_commands(const KnownOfficeProgram& program) const = 0;
  // The executable of the default program of an extension (lower case, no dot).
  virtual std::optional<std::string> default_handler_executable(std::string_view extension) const = 0;
};

// The platform discovery uses: the computer's, unless a test put another in place.
std::shared_ptr<const OfficeDiscoveryPlatform> office_discovery_platform();
// Replaces it (nullptr restores the computer's); returns the previous one.
std::shared_ptr<const OfficeDiscoveryPlatform> set_office_discovery_platform(
    std::shared_ptr<const OfficeDiscoveryPlatform> platform);

// The executable named by a command line: the text between the first two quotes
// when it starts with one, else its first word. None when nothing is named.
std::optional<std::string> executable_from_command_line(std::string_view command_line);

// True when the path names an existing regular file (links followed).
bool is_existing_regular_file(std::string_view path);

OfficeApplication build_office_application(std::string display_name, OfficeAppId kind, std::string executable_path,
                                           std::vector<std::string> extensions, std::string discovery_source);
// Adds the application, or merges its extensions into the entry with the same id.
void add_office_application(std::vector<OfficeApplication>& applications, OfficeApplication application);

OfficeEnvironment discover_office_environment();
OfficeEnvironment discover_office_environment(const OfficeDiscoveryPlatform& platform);
// mode: "wps_only", "office_only", "both" or "neither".
OfficeEnvironment simulated_office_environment(std::string_view mode);

// Trimmed, leading dots dropped, ASCII lower case; one of the seven types or
// FILE_UNSUPPORTED.
Result<std::string> normalize_office_extension(std::string_view extension);

void write_office_application(std::string& out, const OfficeApplication& app);
void write_office_environment(std::string& out, const OfficeEnvironment& env);

}  // namespace qv::office

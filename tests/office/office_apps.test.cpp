/*
 * Tests for discovering office programs: normalizing extensions, taking the program out of a start
 * command, simulated environments, application ids, and discovery through a scripted backend and
 * through the real system. ScriptedDiscovery supplies three maps for discover_office_environment:
 * candidate locations per program name, open commands, and default handlers per extension. The
 * result lists applications ordered by display name, plus seven default_handlers entries, one per
 * extension. The system test switches to the built-in backend with
 * set_office_discovery_platform(nullptr), sets PATH and the XDG variables to a scratch tree, and
 * restores both the backend and the variables afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "office/office_apps.hpp"
#include "office/support/opening_fixture.hpp"

namespace qv::office {
namespace {

using opening_testing::ScratchDir;
using opening_testing::ScriptedDiscovery;
using opening_testing::write_executable;

// Whitespace at both ends and leading dots are removed and the case is lowered, so "  .DOCX \t"
// gives "docx".
TEST(NormalizeOfficeExtension, TrimsDotsAndCaseAndRefusesOtherTypes) {
  EXPECT_EQ(normalize_office_extension("  .DOCX \t").value(), "docx");
  EXPECT_EQ(normalize_office_extension("..pdf").value(), "pdf");
  EXPECT_EQ(normalize_office_extension("Xls").value(), "xls");
  // A trailing dot, inner characters, blank text and extensions outside the accepted set are all
  // refused with the same error, which has no details.
  for (const char* bad : {"docx.", "x.docx", "", "   ", "wps", "txt", "d ocx"}) {
    auto r = normalize_office_extension(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, "FILE_UNSUPPORTED");
    EXPECT_EQ(r.error().message, "该文件类型不在 P0-2 Office/WPS 原型支持范围内。");
    EXPECT_FALSE(r.error().retryable);
    EXPECT_FALSE(r.error().details);
  }
}

// A quoted program runs to the closing quote and may contain spaces; an unquoted one runs from the
// first non-blank to the next whitespace. An unclosed quote, an empty line or empty quotes give
// nullopt.
TEST(ExecutableFromCommandLine, CutsTheProgramOutOfAStartCommand) {
  struct Case {
    const char* line;
    std::optional<std::string> program;
  } cases[] = {
      {"\"/opt/WPS Office/wps\" /n \"%1\"", "/opt/WPS Office/wps"},
      {"  /opt/wps/ET %U", "/opt/wps/ET"},
      {"\"/opt/wps/wps /n %1", std::nullopt},
      {"", std::nullopt},
      {"\"\" %1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(executable_from_command_line(c.line), c.program) << c.line;
}

// The order of the ids is fixed per mode, and every mode has seven empty, unavailable default
// handlers, so simulation never claims default programs.
TEST(SimulatedOfficeEnvironment, EachModeListsItsRowsAndNoDefaultPrograms) {
  struct Case {
    const char* mode;
    std::vector<std::string> ids;
  } cases[] = {
      {"wps_only", {"simulated-wps", "simulated-wpp", "simulated-et"}},
      {"office_only", {"simulated-word", "simulated-powerpoint", "simulated-excel"}},
      {"both",
       {"simulated-wps", "simulated-wpp", "simulated-et", "simulated-word", "simulated-powerpoint", "simulated-excel"}},
      {"neither", {}},
  };
  for (const auto& c : cases) {
    const auto env = simulated_office_environment(c.mode);
    EXPECT_EQ(env.environment, c.mode);
    EXPECT_TRUE(env.simulated);
    EXPECT_EQ(env.note, "自动化注入模拟，仅验证程序发现与分支逻辑，不代表真实 WPS/Office 已安装或已通过人工操作。");
    std::vector<std::string> ids;
    for (const auto& app : env.applications) {
      ids.push_back(app.id);
      EXPECT_TRUE(app.is_available);
      EXPECT_EQ(app.discovery_source, "injected_simulation");
      // substr(10) removes the ten characters of "simulated-", so "simulated-wps" gives wps.exe.
      EXPECT_EQ(app.executable_path, "C:\\QuorvaneSimulation\\" + app.id.substr(10) + ".exe");
      // Simulated programs never list pdf among their extensions.
      EXPECT_EQ(std::count(app.supported_extensions.begin(), app.supported_extensions.end(), "pdf"), 0);
    }
    EXPECT_EQ(ids, c.ids) << c.mode;
    ASSERT_EQ(env.default_handlers.size(), 7u);
    for (const auto& h : env.default_handlers) {
      EXPECT_FALSE(h.executable_path);
      EXPECT_FALSE(h.display_name);
      EXPECT_FALSE(h.available);
    }
  }
  std::string text;
  // Serialized with camelCase keys and backslashes doubled; unset handler fields are written as
  // null.
  write_office_environment(text, simulated_office_environment("wps_only"));
  EXPECT_TRUE(text.starts_with(
      "{\"environment\":\"wps_only\",\"applications\":[{\"id\":\"simulated-wps\",\"displayName\":\"WPS Writer（模拟）\","
      "\"kind\":\"wps_writer\",\"executablePath\":\"C:\\\\QuorvaneSimulation\\\\wps.exe\","
      "\"supportedExtensions\":[\"docx\",\"doc\"],\"discoverySource\":\"injected_simulation\",\"isAvailable\":true}"))
      << text;
  EXPECT_NE(text.find("\"defaultHandlers\":[{\"extension\":\"docx\",\"executablePath\":null,\"displayName\":null,"
                      "\"available\":false},"),
            std::string::npos);
}

// exe creates an executable file under the scratch folder and returns its path; platform is the
// scripted backend the discovery reads from.
class Discovery : public ::testing::Test {
 protected:
  std::string exe(const std::string& relative) {
    const auto p = dir.path() / relative;
    write_executable(p);
    return p.string();
  }
  ScratchDir dir;
  ScriptedDiscovery platform;
};

// An id is "office-app-" plus 16 hex digits. Paths that differ only in case, or entries that
// differ in kind, get different ids.
TEST_F(Discovery, IdsAreStableDigestsOfKindAndExactPath) {
  const auto a = build_office_application("WPS Writer", OfficeAppId::wps_writer, "/opt/wps/wps", {}, "windows_registry");
  EXPECT_EQ(a.id, "office-app-ba340c441d6eb12b");
  EXPECT_FALSE(a.is_available);
  const auto upper = build_office_application("WPS Writer", OfficeAppId::wps_writer, "/opt/WPS/wps", {}, "x");
  EXPECT_NE(upper.id, a.id);  // two different files on this system
  const auto other_kind = build_office_application("WPS Writer", OfficeAppId::windows_other, "/opt/wps/wps", {}, "x");
  EXPECT_NE(other_kind.id, a.id);
}

// wps has three candidates: a missing path, a folder and a real file, and only the real file is
// accepted. et's only candidate is a folder, so it falls back to the open commands. The first
// command has an unclosed quote and gives nothing, so the second, quoted one is used. wpp's
// command names a file that does not exist, so wpp gets no entry.
TEST_F(Discovery, PassesOverCandidatesThatAreNotFilesAndFallsBackToTheStartCommand) {
  const std::string wps = exe("wps/wps");
  const std::string et = exe("wps/et");
  std::filesystem::create_directories(dir.path() / "folder");
  platform.locations["wps"] = {(dir.path() / "missing").string(), (dir.path() / "folder").string(), wps};
  platform.locations["et"] = {(dir.path() / "folder").string()};
  platform.open_commands["et"] = {"\"" + et + " %U", "\"" + et + "\" --calc %U"};
  platform.open_commands["wpp"] = {"\"" + (dir.path() / "nothing").string() + "\""};

  const auto env = discover_office_environment(platform);
  ASSERT_EQ(env.applications.size(), 2u);
  // Sorted by display name, so "WPS Spreadsheets" comes before "WPS Writer".
  EXPECT_EQ(env.applications[0].display_name, "WPS Spreadsheets");
  EXPECT_EQ(env.applications[0].executable_path, et);
  // A program found through its start command is still reported with the "windows_registry"
  // source.
  EXPECT_EQ(env.applications[0].discovery_source, "windows_registry");
  EXPECT_EQ(env.applications[1].display_name, "WPS Writer");
  EXPECT_EQ(env.applications[1].executable_path, wps);
  EXPECT_EQ(env.applications[1].supported_extensions, (std::vector<std::string>{"docx", "doc", "pdf"}));
  EXPECT_EQ(env.environment, "wps_only");
  EXPECT_FALSE(env.simulated);
  EXPECT_EQ(env.note, "真实检测：通过 Windows 注册表 App Paths/Applications 与系统文件关联发现；未使用固定安装目录。");
}

// xlsx, pdf and xls default to the program already found, so they merge into its entry. The viewer
// is found only as a handler and gets its own windows_other entry named after its file. A handler
// pointing to a missing file and a blank handler add no program.
TEST_F(Discovery, DefaultProgramsMergeIntoFoundProgramsOrBecomeEntriesOfTheirOwn) {
  const std::string et = exe("wps/et");
  const std::string viewer = exe("bin/evince");
  platform.locations["et"] = {et};
  platform.handlers["xlsx"] = et;
  platform.handlers["pdf"] = et;
  platform.handlers["xls"] = et;
  platform.handlers["pptx"] = viewer;
  platform.handlers["doc"] = (dir.path() / "gone/wps").string();
  platform.handlers["ppt"] = "   ";

  const auto env = discover_office_environment(platform);
  ASSERT_EQ(env.applications.size(), 2u);
  EXPECT_EQ(env.applications[0].display_name, "WPS Spreadsheets");
  // The merged list ends up as xlsx, xls, pdf, not in the order in which the handlers were
  // assigned.
  EXPECT_EQ(env.applications[0].supported_extensions, (std::vector<std::string>{"xlsx", "xls", "pdf"}));
  EXPECT_EQ(env.applications[0].discovery_source, "windows_registry");
  EXPECT_EQ(env.applications[1].display_name, "evince");
  EXPECT_EQ(env.applications[1].kind, OfficeAppId::windows_other);
  EXPECT_EQ(env.applications[1].discovery_source, "windows_association");
  EXPECT_EQ(env.applications[1].supported_extensions, (std::vector<std::string>{"pptx"}));

  ASSERT_EQ(env.default_handlers.size(), 7u);
  // docx has no handler, so its path stays unset and it is not available.
  const auto& docx = env.default_handlers[0];
  EXPECT_EQ(docx.extension, "docx");
  EXPECT_FALSE(docx.executable_path);
  EXPECT_FALSE(docx.available);
  const auto& doc = env.default_handlers[3];
  EXPECT_EQ(doc.extension, "doc");
  EXPECT_EQ(doc.display_name, "wps");
  EXPECT_FALSE(doc.available);  // named, but gone: no program entry
  EXPECT_FALSE(env.default_handlers[4].executable_path);  // blank text
  EXPECT_EQ(env.default_handlers[6].display_name, "et");
  EXPECT_TRUE(env.default_handlers[6].available);
  EXPECT_EQ(env.environment, "wps_only");
}

// A handler whose file is named wps becomes a second wps_writer entry named "WPS Writer", not
// windows_other. With equal names, the located program stays ahead of the associated one.
TEST_F(Discovery, AnAssociatedWpsProgramIsNamedByItsFileAndOrderIsStableByName) {
  const std::string first = exe("a/wps");
  const std::string second = exe("b/wps");
  platform.locations["wps"] = {first};
  platform.handlers["docx"] = second;
  const auto env = discover_office_environment(platform);
  ASSERT_EQ(env.applications.size(), 2u);
  EXPECT_EQ(env.applications[0].executable_path, first);
  EXPECT_EQ(env.applications[1].executable_path, second);
  EXPECT_EQ(env.applications[1].display_name, "WPS Writer");
  EXPECT_EQ(env.applications[1].kind, OfficeAppId::wps_writer);
}

// viewer.desktop declares no types, but mimeapps.list makes it the pdf default; missing.desktop is
// skipped, and the Added Associations line does not set a default. a-broken declares the doc type,
// but its program is not installed.
TEST(SystemOfficeDiscovery, FindsProgramsOnPathAndDefaultsFromMimeLists) {
  ScratchDir dir;
  const auto bin = dir.path() / "bin";
  write_executable(bin / "wpp");
  write_executable(bin / "viewer");
  opening_testing::write_bytes(dir.path() / "data/applications/viewer.desktop",
                               "[Desktop Entry]\nName=Viewer\nExec=viewer --open %U\n");
  write_executable(bin / "writer");
  opening_testing::write_bytes(dir.path() / "data/applications/b-writer.desktop",
                               "[Desktop Entry]\nExec=writer %U\n"
                               "MimeType=application/msword;application/vnd.ms-excel;\n");
  opening_testing::write_bytes(dir.path() / "data/applications/a-broken.desktop",
                               "[Desktop Entry]\nExec=not-installed %U\nMimeType=application/msword;\n");
  opening_testing::write_bytes(dir.path() / "config/mimeapps.list",
                               "[Added Associations]\napplication/pdf=nothing.desktop\n"
                               "[Default Applications]\napplication/pdf=missing.desktop;viewer.desktop;\n");
  // The values before the test, or nullopt where a variable was unset, so each variable can be
  // restored or removed afterwards.
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  // The *_DIRS variables point to a folder that does not exist, so system-wide desktop entries and
  // lists stay out of the result.
  const auto set = [&](const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    ::setenv(name, value.c_str(), 1);
  };
  set("PATH", bin.string());
  set("XDG_CONFIG_HOME", (dir.path() / "config").string());
  set("XDG_CONFIG_DIRS", (dir.path() / "none").string());
  set("XDG_DATA_HOME", (dir.path() / "data").string());
  set("XDG_DATA_DIRS", (dir.path() / "none").string());
  // nullptr selects the built-in system backend; the previous backend is kept so it can be put
  // back.
  auto previous = set_office_discovery_platform(nullptr);

  const auto env = discover_office_environment();

  // Restoring happens before any assertion, so a failing ASSERT below cannot leave the backend or
  // the environment changed.
  set_office_discovery_platform(previous);
  // Restoring in reverse order means that a variable set twice would end with its first saved
  // value.
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (it->value) ::setenv(it->name, it->value->c_str(), 1);
    else ::unsetenv(it->name);
  }

  // Looks up an application by display name and returns null when there is none.
  const auto find = [&](std::string_view name) -> const OfficeApplication* {
    for (const auto& a : env.applications) {
      if (a.display_name == name) return &a;
    }
    return nullptr;
  };
  const auto* wpp = find("WPS Presentation");
  ASSERT_TRUE(wpp);
  EXPECT_EQ(wpp->executable_path, (bin / "wpp").string());
  EXPECT_TRUE(wpp->is_available);
  const auto* viewer = find("viewer");
  ASSERT_TRUE(viewer);
  // An application found through a desktop file and the MIME lists still reports the
  // "windows_association" source.
  EXPECT_EQ(viewer->discovery_source, "windows_association");
  EXPECT_EQ(viewer->supported_extensions, (std::vector<std::string>{"pdf"}));
  // Index 6 is the pdf default, resolved from viewer.desktop to the viewer's path on PATH.
  EXPECT_EQ(env.default_handlers[6].executable_path, (bin / "viewer").string());
  EXPECT_FALSE(env.default_handlers[0].executable_path);
  // Without a list entry, the first installed program whose entry declares the type.
  EXPECT_EQ(env.default_handlers[3].executable_path, (bin / "writer").string());
  // Index 5 is xls, declared through application/vnd.ms-excel by the same writer entry.
  EXPECT_EQ(env.default_handlers[5].executable_path, (bin / "writer").string());
  EXPECT_EQ(env.environment, "wps_only");
}

}  // namespace
}  // namespace qv::office

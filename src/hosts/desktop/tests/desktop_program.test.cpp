// The desktop program itself, on a virtual screen of 1920 x 1080.
#include <sys/stat.h>

#include <thread>

#include "hosts/desktop/update_signature.hpp"
#include "support/crypto_fixtures.hpp"
#include "support/program_fixture.hpp"
#include "support/update_service.hpp"
#include "support/zip_fixture.hpp"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using testing::call_js;
using testing::ProgramTest;

// Records every push a page receives (besides handing it on to the page's bridge).
constexpr const char* kRecordPushes = R"(
  const H = window.__QV_HOST__;
  if (!window.__qvPushes) {
    window.__qvPushes = [];
    const pageHandler = H.onmessage;
    H.onmessage = (t) => { if (!t.includes('\n')) window.__qvPushes.push(JSON.parse(t)); if (pageHandler) pageHandler(t); };
  }
)";

// Installs the recorder once per page load; the __qvPushes guard stops it wrapping the handler
// twice. It then subscribes to the event. Messages containing a newline are command replies
// (header line, then body), so only single-line pushes are parsed and kept, and every message
// still reaches the page's own handler.
std::string listen_js(const std::string& event) {
  return std::string(kRecordPushes) + call_js("plugin:event|listen", "{event: " + Json(event).dump() + "}");
}

// Returns the recorded pushes of one event in arrival order, or an empty array when nothing was
// recorded.
Json pushes_of(ProgramTest& t, const std::string& label, const std::string& event) {
  return t.js(label, "return (window.__qvPushes || []).filter(p => p.event === " + Json(event).dump() + ");")["value"];
}

class DesktopProgram : public ProgramTest {};

TEST_F(DesktopProgram, StartsWithAFreshDataFolderAndShowsTheInterface) {
  ASSERT_TRUE(start()) << output();
  Json s = state();
  const Json& main = s["main"];
  EXPECT_EQ(main["title"], "Quorvane · 教师工作台");
  EXPECT_TRUE(main["visible"].get<bool>());
  EXPECT_TRUE(main["maximized"].get<bool>());
  EXPECT_EQ(main["minSize"], Json::array({1400, 880}));
  EXPECT_FALSE(main["frameless"].get<bool>());
  EXPECT_FALSE(main["onTop"].get<bool>());
  EXPECT_EQ(main["url"], "quorvane://localhost/index.html");

  const Json& pet = s["pet"];
  EXPECT_EQ(pet["title"], "Quorvane 桌宠助手");
  EXPECT_TRUE(pet["visible"].get<bool>());
  // The pet starts compact in the screen's bottom-right corner: 1902 − 148 = 1754 and 1062 − 148 =
  // 914, the same corner the layout test computes for every size.
  EXPECT_EQ(pet["outer"], Json::array({1754, 914, 148, 148}));
  EXPECT_EQ(pet["minSize"], Json::array({148, 148}));
  EXPECT_EQ(pet["maxSize"], Json::array({280, 380}));
  for (const char* flag : {"frameless", "onTop", "skipTaskbar", "translucent"}) EXPECT_TRUE(pet[flag].get<bool>()) << flag;
  EXPECT_EQ(pet["url"], "quorvane://localhost/index.html?window=pet");

  const Json& tray = s["tray"];
  EXPECT_EQ(tray["tooltip"], "Quorvane · 教师工作台");
  EXPECT_TRUE(tray["hasIcon"].get<bool>());
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& i : tray["items"]) items.emplace_back(i["id"], i["label"]);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"tray-open-main", "打开主窗口"},
                                                                      {"tray-show-pet", "显示桌宠"},
                                                                      {"tray-hide-pet", "隐藏桌宠"},
                                                                      {"tray-pause-pet-today", "暂停今日提醒"},
                                                                      {"tray-pet-settings", "桌宠设置"},
                                                                      {"tray-quit-app", "退出软件"}}));

  // The page runs as the program's own: secure, one shared storage for both windows.
  Json page = js("main", R"(localStorage.setItem('quorvane-test', '共享');
      return [document.title, typeof crypto.randomUUID(), window.isSecureContext];)");
  EXPECT_EQ(page["value"], Json::array({"Quorvane · 教师工作台", "string", true})) << page.dump();
  // Reading in the pet what main wrote shows the two windows share one localStorage.
  EXPECT_EQ(js("pet", "return localStorage.getItem('quorvane-test');")["value"], "共享");

  // The policy travels with the page and holds: an inline script does not run.
  Json policy = js("main", R"(
      const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
      window.__inline = 0;
      const s = document.createElement('script'); s.textContent = 'window.__inline = 1'; document.head.appendChild(s);
      await new Promise((r) => setTimeout(r, 50));
      return [meta ? meta.content : '', window.__inline, document.characterSet];)");
  const std::string csp = policy["value"][0];
  EXPECT_NE(csp.find("connect-src ipc: http://ipc.localhost https:"), std::string::npos) << csp;
  EXPECT_NE(csp.find("'sha256-"), std::string::npos) << csp;
  EXPECT_EQ(policy["value"][1], 0);
  EXPECT_EQ(policy["value"][2], "UTF-8");

  // Its first command was answered, and the screen shows the page.
  EXPECT_TRUE(wait_for_state([](const Json& st) { return st.contains("firstAnswerMs"); })) << output();
  // Waits up to 100 × 50 ms for the status line to change, then 500 ms more before the screenshot.
  // The PNG is then expected to be over 5000 bytes.
  for (int i = 0; i < 100; ++i) {  // the page shows the answer (no longer its first status line)
    if (js("main", "const s = document.querySelector('[role=status]'); return !s || s.textContent !== '正在读取本地数据…';")["value"] == true)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const fs::path shot = fs::path(QV_BUILD_DIR) / "desktop-main.png";
  Json taken = hook({{"op", "screenshot"}, {"label", "main"}, {"path", shot.string()}});
  EXPECT_TRUE(taken["ok"].get<bool>());
  EXPECT_GT(fs::file_size(shot), 5000u);
  // The data folder is created under data_home on first start.
  EXPECT_TRUE(fs::exists(data_home / "app.quorvane.desktop"));

  // Quitting through the tray must end the process with status 0, which every test checks at its
  // end.
  EXPECT_TRUE(hook({{"op", "tray"}, {"id", "tray-quit-app"}})["ok"].get<bool>());
  EXPECT_EQ(wait_exit(), 0);
}

TEST_F(DesktopProgram, ASecondStartHandsOverAndBringsTheMainWindowBack) {
  ASSERT_TRUE(start()) << output();
  // The main window is closed first, so that the hand-over visibly brings it back.
  hook({{"op", "close"}, {"label", "main"}});
  ASSERT_TRUE(wait_for_state([](const Json& s) { return !s["main"]["visible"].get<bool>(); }));
  // Without a display: the second start must end before it would need a window.
  EXPECT_EQ(run_again({"/tmp/some-file.docx"}, false), 0);
  EXPECT_TRUE(wait_for_state([](const Json& s) { return s["main"]["visible"].get<bool>(); }));
  EXPECT_EQ(state()["main"]["url"], "quorvane://localhost/index.html");  // the same page, not a new one
  hook({{"op", "tray"}, {"id", "tray-quit-app"}});
  EXPECT_EQ(wait_exit(), 0);
}

TEST_F(DesktopProgram, ClosingHidesAndTheTrayBringsWindowsBack) {
  ASSERT_TRUE(start()) << output();
  // Recorders go in before any tray action so that every push is captured. The pet's recorder must
  // catch pause-today while the pet is hidden.
  ASSERT_TRUE(js("main", listen_js("pet://navigate"))["ok"].get<bool>());
  ASSERT_TRUE(js("pet", listen_js("pet://pause-today"))["ok"].get<bool>());

  hook({{"op", "close"}, {"label", "pet"}});
  ASSERT_TRUE(wait_for_state([](const Json& s) { return !s["pet"]["visible"].get<bool>(); }));
  hook({{"op", "tray"}, {"id", "tray-show-pet"}});
  ASSERT_TRUE(wait_for_state([](const Json& s) { return s["pet"]["visible"].get<bool>(); }));
  EXPECT_EQ(state()["pet"]["outer"], Json::array({1754, 914, 148, 148}));  // where it was
  hook({{"op", "tray"}, {"id", "tray-hide-pet"}});
  // Hiding twice must leave the pet hidden rather than toggle it back.
  hook({{"op", "tray"}, {"id", "tray-hide-pet"}});
  EXPECT_TRUE(wait_for_state([](const Json& s) { return !s["pet"]["visible"].get<bool>(); }));

  hook({{"op", "close"}, {"label", "main"}});
  ASSERT_TRUE(wait_for_state([](const Json& s) { return !s["main"]["visible"].get<bool>(); }));
  hook({{"op", "tray-activate"}, {"reason", "context"}});  // the right button only opens the menu
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(state()["main"]["visible"].get<bool>());
  // A plain click (Trigger) restores the main window, unlike the context click before it.
  hook({{"op", "tray-activate"}, {"reason", "trigger"}});
  ASSERT_TRUE(wait_for_state([](const Json& s) { return s["main"]["visible"].get<bool>(); }));

  hook({{"op", "close"}, {"label", "main"}});
  hook({{"op", "tray"}, {"id", "tray-pet-settings"}});
  ASSERT_TRUE(wait_for_state([](const Json& s) { return s["main"]["visible"].get<bool>(); }));
  hook({{"op", "tray"}, {"id", "tray-pause-pet-today"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pushes_of(*this, "main", "pet://navigate"),
            Json::parse(R"([{"event":"pet://navigate","payload":{"section":"settings","targetId":null}}])"));
  EXPECT_EQ(pushes_of(*this, "pet", "pet://pause-today"),
            Json::parse(R"([{"event":"pet://pause-today","payload":null}])"));  // reached while hidden

  hook({{"op", "tray"}, {"id", "tray-quit-app"}});
  EXPECT_EQ(wait_exit(), 0);
}

// Each layout sets the pet's logical size and moves it so its bottom-right corner stays at (1902,
// 1062). For chat, 280 x 380 gives outer (1622, 682). "Chat" in the wrong case and "compact" both
// end at 148 x 148.
TEST_F(DesktopProgram, PetLayoutsGiveTheirSizesKeepingTheBottomRightCorner) {
  ASSERT_TRUE(start()) << output();
  const std::pair<const char*, std::pair<int, int>> layouts[] = {
      {"chat", {280, 380}}, {"menu", {176, 318}}, {"bubble", {272, 248}}, {"composer", {280, 248}},
      {"Chat", {148, 148}}, {"compact", {148, 148}}};
  for (const auto& [layout, size] : layouts) {
    SCOPED_TRACE(layout);
    Json r = js("pet", call_js("pet_window_set_layout", "{layout: " + Json(layout).dump() + "}"));
    // The layout command resolves with null each time.
    EXPECT_EQ(r["value"], Json::parse(R"({"resolved":true,"value":null})"));
    const int w = size.first, h = size.second;
    EXPECT_TRUE(wait_for_state([&](const Json& s) {
      return s["pet"]["logical"] == Json::array({w, h}) && s["pet"]["outer"] == Json::array({1902 - w, 1062 - h, w, h});
    })) << state()["pet"].dump();
  }
  // The pet is moved away and then hidden, so reset_position must both show it and put it back at
  // (1754, 914).
  hook({{"op", "move"}, {"label", "pet"}, {"x", 100}, {"y", 100}});
  js("pet", call_js("pet_window_hide"));
  ASSERT_TRUE(wait_for_state([](const Json& s) { return !s["pet"]["visible"].get<bool>(); }));
  EXPECT_EQ(js("pet", call_js("pet_window_reset_position"))["value"]["value"], nullptr);
  EXPECT_TRUE(wait_for_state([](const Json& s) {
    return s["pet"]["visible"].get<bool>() && s["pet"]["outer"] == Json::array({1754, 914, 148, 148});
  })) << state()["pet"].dump();

  // From the pet, the main window opens on a section; "copilot" does nothing.
  ASSERT_TRUE(js("main", listen_js("pet://navigate"))["ok"].get<bool>());
  // Only one navigate push is expected: 'copilot' produces none, and 'grades' arrives as section
  // "today" with its targetId kept.
  js("pet", call_js("pet_open_main", "{section: 'copilot'}"));
  js("pet", call_js("pet_open_main", "{section: 'grades', targetId: 'g-1'}"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pushes_of(*this, "main", "pet://navigate"),
            Json::parse(R"([{"event":"pet://navigate","payload":{"section":"today","targetId":"g-1"}}])"));
  hook({{"op", "tray"}, {"id", "tray-quit-app"}});
  EXPECT_EQ(wait_exit(), 0);
}

// An allowed command must resolve, and a refused one must reject with the exact ACL text.
// start_dragging is the pet's alone. Only main may set its minimum size, here to the 1400 x 880 it
// already has. Dialog, exit, hide and updater calls are refused to these windows.
TEST_F(DesktopProgram, EachWindowMayCallOnlyItsFrameworkCommands) {
  ASSERT_TRUE(start()) << output();
  struct Case {
    const char* label;
    const char* cmd;
    const char* args;
    bool allowed;
  } cases[] = {
      {"pet", "plugin:window|start_dragging", "{}", true},
      {"main", "plugin:window|start_dragging", "{}", false},
      {"pet", "plugin:window|maximize", "{}", false},
      {"pet", "plugin:window|set_size", "{width: 300, height: 300}", false},
      {"pet", "plugin:window|set_min_size", "{width: 300, height: 300}", false},
      {"main", "plugin:window|set_min_size", "{width: 1400, height: 880}", true},
      {"pet", "plugin:window|set_position", "{x: 1754, y: 914}", true},
      {"main", "plugin:window|outer_position", "{}", true},
      {"pet", "plugin:dialog|open", "{}", false},
      {"main", "plugin:dialog|message", "{}", false},
      {"main", "plugin:process|exit", "{}", false},
      {"main", "plugin:window|hide", "{}", false},
      {"pet", "plugin:updater|check", "{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.cmd);
    Json r = js(c.label, call_js(c.cmd, c.args))["value"];
    if (c.allowed) {
      EXPECT_TRUE(r["resolved"].get<bool>()) << r.dump();
    } else {
      EXPECT_EQ(r, Json({{"resolved", false}, {"text", "Command " + std::string(c.cmd) + " not allowed by ACL"}}));
    }
  }
  // The main window reports itself maximized, as the start test also expects.
  EXPECT_EQ(js("main", call_js("plugin:window|is_maximized"))["value"]["value"], true);
  hook({{"op", "tray"}, {"id", "tray-quit-app"}});
  EXPECT_EQ(wait_exit(), 0);
}

TEST_F(DesktopProgram, DroppedAndPickedPathsBecomeGrants) {
  // Non-ASCII folder and file names check that paths pass unchanged through the drop, the dialog
  // and the grant list.
  const fs::path dropped = tmp.path() / "投放" / "教案.docx";
  const fs::path picked = tmp.path() / "picked" / "成绩.xlsx";
  testing::write_file(dropped, "d");
  testing::write_file(picked, "p");
  ASSERT_TRUE(start()) << output();
  ASSERT_TRUE(js("main", listen_js("window://drag-enter"))["ok"].get<bool>());
  ASSERT_TRUE(js("main", listen_js("window://drag-drop"))["ok"].get<bool>());
  ASSERT_TRUE(js("pet", listen_js("window://drag-drop"))["ok"].get<bool>());
  // After the drop, main must hold exactly one drag-enter and one drag-drop, each listing the
  // dropped path; the drop also carries a position object.
  hook({{"op", "drop"}, {"label", "main"}, {"paths", {dropped.string()}}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Json enters = pushes_of(*this, "main", "window://drag-enter");
  ASSERT_EQ(enters.size(), 1u) << enters.dump();
  EXPECT_EQ(enters[0]["payload"]["paths"], Json::array({dropped.string()}));
  Json drops = pushes_of(*this, "main", "window://drag-drop");
  ASSERT_EQ(drops.size(), 1u) << drops.dump();
  EXPECT_EQ(drops[0]["payload"]["paths"], Json::array({dropped.string()}));
  EXPECT_TRUE(drops[0]["payload"]["position"].is_object());
  // The drop is this window's own: the pet window hears nothing of it.
  EXPECT_TRUE(pushes_of(*this, "pet", "window://drag-drop").empty());

  // The queued answer is returned by the next dialog call: open gives the single path as a string,
  // and a null answer makes save return null.
  hook({{"op", "dialog"}, {"paths", {picked.string()}}});
  EXPECT_EQ(js("main", call_js("plugin:dialog|open", "{title: '选择文件'}"))["value"]["value"], picked.string());
  hook({{"op", "dialog"}, {"paths", nullptr}});
  EXPECT_EQ(js("main", call_js("plugin:dialog|save", "{}"))["value"]["value"], nullptr);

  // Both the dropped and the picked path must now be in the grant list.
  Json grants = hook({{"op", "grants"}})["grants"];
  EXPECT_NE(std::find(grants.begin(), grants.end(), Json(dropped.string())), grants.end()) << grants.dump();
  EXPECT_NE(std::find(grants.begin(), grants.end(), Json(picked.string())), grants.end()) << grants.dump();
  hook({{"op", "tray"}, {"id", "tray-quit-app"}});
  EXPECT_EQ(wait_exit(), 0);
}

TEST_F(DesktopProgram, LargeArgumentsAndRepliesKeepTheirJsonMeaning) {
  const fs::path root = tmp.path() / "ws";
  const fs::path out = tmp.path() / "exports" / "班级.xlsx";
  fs::create_directories(root);
  fs::create_directories(out.parent_path());
  ASSERT_TRUE(start()) << output();
  Json init = js("main", call_js("workspace_initialize", "{rootPath: " + Json(root.string()).dump() + ", reopenExisting: false}"));
  ASSERT_TRUE(init["value"]["value"]["ok"].get<bool>()) << init.dump();
  // The export target is chosen through the save dialog first, the same way picked paths become
  // grants in the previous test.
  hook({{"op", "dialog"}, {"paths", {out.string()}}});
  ASSERT_EQ(js("main", call_js("plugin:dialog|save", "{}"))["value"]["value"], out.string());

  // 3 MiB through the binary path, back as a Uint8Array; and through the text path.
  const std::string body = R"(
    const n = 3 << 20; const bytes = new Uint8Array(n); for (let i = 0; i < n; i++) bytes[i] = (i * 7) & 255;
    const path = )" + Json(out.string()).dump() + R"(;
    const H = window.__QV_HOST__;
    const wrote = await H.call(900001, 'homeroom_export_file', {filePath: path, bytes});
    const read = await H.call(900002, 'homeroom_read_file_bytes', {filePath: path});
    let same = read.value.data instanceof Uint8Array && read.value.data.length === n;
    for (let i = 0; same && i < n; i++) same = read.value.data[i] === bytes[i];
    const text = await new Promise((resolve) => {
      const page = H.onmessage;
      H.onmessage = (t) => { if (t.startsWith('{"id":900003,')) { H.onmessage = page; resolve(t); } else if (page) page(t); };
      H.postMessage(JSON.stringify({id: 900003, cmd: 'homeroom_read_file_bytes', token: H.token}) + '\n' + JSON.stringify({filePath: path}));
    });
    const envelope = JSON.parse(text.slice(text.indexOf('\n') + 1));
    let sameText = envelope.ok && envelope.data.length === n;
    for (let i = 0; sameText && i < n; i++) sameText = envelope.data[i] === bytes[i];
    const tooBig = await H.call(900004, 'homeroom_export_file', {filePath: path, bytes: new Uint8Array((80 << 20) + 1)});
    const notBytes = await H.call(900005, 'homeroom_export_file', {filePath: path, bytes: new Array(70000).fill(300)});
    return [wrote.value, same, sameText, tooBig.value.error.code, notBytes];
  )";
  // The script sends a 3 MiB Uint8Array out and back through H.call. It also reads the file
  // through a raw postMessage, whose reply is a header line followed by the envelope with data as
  // numbers. (80 << 20) + 1 bytes must be refused with FILE_TOO_LARGE, and an array of 300s must
  // fail argument checking because 300 is not a byte.
  Json r = js("main", body);
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["value"][0], Json({{"ok", true}, {"data", out.string()}}));
  EXPECT_TRUE(r["value"][1].get<bool>());
  EXPECT_TRUE(r["value"][2].get<bool>());
  EXPECT_EQ(r["value"][3], "FILE_TOO_LARGE");
  EXPECT_FALSE(r["value"][4]["resolved"].get<bool>());
  EXPECT_NE(r["value"][4]["text"].get<std::string>().find("invalid args `bytes` for command `homeroom_export_file`"),
            std::string::npos)
      << r["value"][4].dump();
  // 3 << 20 is 3145728 bytes, the size written by the export.
  EXPECT_EQ(fs::file_size(out), 3u << 20);
  hook({{"op", "tray"}, {"id", "tray-quit-app"}});
  EXPECT_EQ(wait_exit(), 0);
}

TEST_F(DesktopProgram, EachPageLoadHasItsOwnToken) {
  ASSERT_TRUE(start()) << output();
  const std::string first = js("main", "return window.__QV_HOST__.token;")["value"];
  // The reload is deferred with setTimeout so this eval can return before the page goes away.
  js("main", "setTimeout(() => location.reload(), 0); return 0;");
  std::string second;
  // Polls up to 100 × 100 ms for a token different from the first. During the reload __QV_HOST__
  // may be missing, so '' stands in until it is back.
  for (int i = 0; i < 100 && (second.empty() || second == first); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Json v = js("main", "return window.__QV_HOST__ ? window.__QV_HOST__.token : '';");
    if (v["value"].is_string()) second = v["value"];
  }
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  // A message carrying the old token is refused as not allowed, which shows that a token is valid
  // only for its own page load.
  Json stale = js("main", R"(
    const H = window.__QV_HOST__;
    return await new Promise((resolve) => {
      const page = H.onmessage;
      H.onmessage = (t) => { if (t.startsWith('{"id":800001,')) { H.onmessage = page; resolve(t); } else if (page) page(t); };
      H.postMessage(JSON.stringify({id: 800001, cmd: 'workspace_get', token: )" + Json(first).dump() + R"(}) + '\n{}');
    });)");
  EXPECT_EQ(stale["value"], "{\"id\":800001,\"resolved\":false}\nCommand workspace_get not allowed by ACL");
  hook({{"op", "tray"}, {"id", "tray-quit-app"}});
  EXPECT_EQ(wait_exit(), 0);
}

// A short silent WAV file.
std::string wav_file() {
  // Builds a 44-byte header followed by 8000 samples of mono 8-bit PCM at 8000 Hz. The byte rate
  // therefore equals the rate, the block align is 1, and the clip lasts exactly one second. The
  // RIFF size is 36 + 8000 = 8036, and 128 is the silent midpoint of unsigned 8-bit samples.
  const std::uint32_t rate = 8000, samples = 8000;
  std::string w = "RIFF";
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(char(v >> (8 * i))); };
  auto u16 = [&](std::uint16_t v) { w.push_back(char(v)); w.push_back(char(v >> 8)); };
  u32(36 + samples);
  w += "WAVEfmt ";
  // fmt chunk in order: chunk size 16, format 1 (PCM), 1 channel, sample rate, byte rate, block
  // align 1, 8 bits per sample.
  u32(16); u16(1); u16(1); u32(rate); u32(rate); u16(1); u16(8);
  w += "data";
  u32(samples);
  w.append(samples, char(128));
  return w;
}

TEST_F(DesktopProgram, TheAssetProtocolServesOnlyItsScope) {
  const fs::path pets = data_home / "app.quorvane.desktop" / "pets" / "custom";
  const fs::path root = tmp.path() / "ws";
  const fs::path outside = tmp.path() / "outside";
  std::string png;  // one pixel
  ASSERT_TRUE(base64_decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", png));
  testing::write_file(pets / "preview.png", png);
  const fs::path lesson = root / "Quorvane Work" / "lesson";  // the workspace is made inside the chosen folder
  testing::write_file(outside / "photo.png", png);
  ASSERT_TRUE(start()) << output();
  const std::string loader = R"(
    const load = (p) => new Promise((r) => { const i = new Image(); i.onload = () => r(i.naturalWidth);
      i.onerror = () => r('refused'); i.src = 'asset://localhost/' + encodeURIComponent(p) + '?' + Math.random(); });
    const play = (p) => new Promise((r) => { const a = new Audio(); a.onloadedmetadata = () => r(a.duration);
      a.onerror = () => r('refused'); a.src = 'asset://localhost/' + encodeURIComponent(p); });
  )";
  // load appends a random query so each check fetches the image again instead of reusing a cached
  // result.
  auto shown = [&](const fs::path& p) { return js("main", loader + "return await load(" + Json(p.string()).dump() + ");")["value"]; };
  // Before any workspace exists, the pets folder is served and the outside folder is refused.
  EXPECT_EQ(shown(pets / "preview.png"), 1);
  EXPECT_EQ(shown(outside / "photo.png"), "refused");
  fs::create_directories(root);
  Json init = js("main", call_js("workspace_initialize", "{rootPath: " + Json(root.string()).dump() + ", reopenExisting: false}"));
  ASSERT_TRUE(init["value"]["value"]["ok"].get<bool>()) << init.dump();
  testing::write_file(lesson / "photo.png", png);
  testing::write_file(lesson / "voice.wav", wav_file());
  // After workspace_initialize, files inside the workspace are served, but the outside folder
  // stays refused; the audio must report its one-second duration.
  EXPECT_EQ(shown(lesson / "photo.png"), 1);
  EXPECT_EQ(shown(outside / "photo.png"), "refused");
  EXPECT_EQ(js("main", loader + "return await play(" + Json((lesson / "voice.wav").string()).dump() + ");")["value"], 1.0);
  hook({{"op", "tray"}, {"id", "tray-quit-app"}});
  EXPECT_EQ(wait_exit(), 0);
}

// Each test starts the program beside an "old program" file. The hook then points the updater at
// the local service, with this test's signing key, the service's CA file and that install folder.
class DesktopUpdates : public ProgramTest {
 protected:
  DesktopUpdates() : service(tmp.path()) {}
  void SetUp() override {
    install_dir = tmp.path() / "opt" / "quorvane";
    testing::write_file(install_dir / "quorvane", "old program");
    ASSERT_TRUE(start()) << output();
    hook({{"op", "updater"},
          {"endpoint", service.endpoint()},
          {"pubkey", key.public_key_b64()},
          {"caFile", service.ca_file},
          {"installDir", install_dir.string()},
          {"requiredEntry", "quorvane"}});
  }
  // check, then download and install with progress; the refusal text or "".
  Json update() {
    // Returns just the check result when nothing is offered. Progress arrives as channel messages
    // tagged with the id passed as onEvent. They are collected while download_and_install runs,
    // and the page's handler is restored afterwards.
    return js("main", R"(
      const H = window.__QV_HOST__;
      const check = await H.call(700001, 'plugin:updater|check', {});
      if (!check.resolved || !check.value) return {check};
      const events = [];
      const ch = { __qvChannel: 424242 };
      const page = H.onmessage;
      H.onmessage = (t) => { if (t.startsWith('{"channel":424242')) events.push(JSON.parse(t).message); else if (page) page(t); };
      const done = await H.call(700002, 'plugin:updater|download_and_install', {rid: check.value.rid, onEvent: ch});
      H.onmessage = page;
      return {check, done, events};)");
  }

  testing::MinisignKey key;
  testing::UpdateService service;
  fs::path install_dir;
};

TEST_F(DesktopUpdates, AGoodSignatureInstallsWithProgress) {
  // 0100755 marks the entry as a regular file with mode 755.
  const auto archive = testing::make_zip({{"quorvane", "new program", 0100755}});
  service.offer("1.2.21", archive, key.sign_b64(archive));
  Json r = update()["value"];
  EXPECT_EQ(r["check"]["value"]["version"], "1.2.21");
  EXPECT_EQ(r["check"]["value"]["currentVersion"], "1.2.20");
  EXPECT_EQ(r["check"]["value"]["body"], "修复若干问题");
  EXPECT_EQ(r["done"], Json({{"resolved", true}, {"value", nullptr}})) << r.dump();
  // There must be at least Started and Finished, and the Progress chunk lengths must add up to the
  // archive size.
  ASSERT_GE(r["events"].size(), 2u) << r.dump();
  EXPECT_EQ(r["events"].front()["event"], "Started");
  EXPECT_EQ(r["events"].front()["data"]["contentLength"], archive.size());
  EXPECT_EQ(r["events"].back()["event"], "Finished");
  std::uint64_t received = 0;
  for (const auto& e : r["events"])
    if (e["event"] == "Progress") received += e["data"]["chunkLength"].get<std::uint64_t>();
  EXPECT_EQ(received, archive.size());
  EXPECT_EQ(testing::read_file(install_dir / "quorvane"), "new program");
  // The first request names the platform, the architecture and the current version 1.2.20.
  EXPECT_EQ(service.requests().front(), "/api/updates/linux/x86_64/1.2.20");
  hook({{"op", "tray"}, {"id", "tray-quit-app"}});
  EXPECT_EQ(wait_exit(), 0);
}

TEST_F(DesktopUpdates, AFlippedByteIsRefusedAndNothingChanges) {
  const auto archive = testing::make_zip({{"quorvane", "new program", 0100755}});
  auto flipped = archive;
  // One bit is flipped a third of the way in, while the signature still covers the unchanged
  // archive.
  flipped[flipped.size() / 3] ^= 0x01;
  service.offer("1.2.21", flipped, key.sign_b64(archive));
  Json r = update()["value"];
  ASSERT_FALSE(r["done"]["resolved"].get<bool>()) << r.dump();
  EXPECT_NE(r["done"]["text"].get<std::string>().find("signature"), std::string::npos) << r.dump();
  EXPECT_EQ(testing::read_file(install_dir / "quorvane"), "old program");
  // Only the install folder remains in its parent, so nothing from the refused download was left
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir.parent_path()), fs::directory_iterator{}), 1);
  hook({{"op", "tray"}, {"id", "tray-quit-app"}});
  EXPECT_EQ(wait_exit(), 0);
}

TEST_F(DesktopUpdates, RestartReleasesTheLockAndStartsAgain) {
  const int first_pid = state()["pid"];
  hook({{"op", "eval"}, {"label", "main"}, {"js", "window.__QV_HOST__.call(600001, 'plugin:process|restart', {}); return 0;"}});
  EXPECT_EQ(wait_exit(), 0);
  // The new process takes the lock and opens its hook again.
  ProgramTest::program = -1;
  Json s;
  // Waits up to 200 × 100 ms for the new socket to appear. It then waits for a state reply that
  // includes a pet window.
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!fs::exists(hook_path)) continue;
    if (connect_hook(std::chrono::seconds(10))) {
      s = state();
      if (s.value("ok", false) && s["pet"].is_object()) break;
    }
  }
  ASSERT_TRUE(s.value("ok", false)) << output();
  const pid_t second_pid = s["pid"];
  // Added to strays because program no longer refers to this process.
  strays.push_back(second_pid);
  EXPECT_NE(second_pid, first_pid);
  hook({{"op", "tray"}, {"id", "tray-quit-app"}});
  // Waits up to 100 × 100 ms for the restarted process to end after quitting.
  for (int i = 0; i < 100 && testing::process_alive(second_pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(testing::process_alive(second_pid));
}

}  // namespace
}  // namespace qv::desktop

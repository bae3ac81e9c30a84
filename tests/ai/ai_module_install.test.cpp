// Download, verification and installation of the AI runtime module against a package
// server on 127.0.0.1.
#include <netinet/in.h>
#include <sys/socket.h>

#include "ai/ai_module_install.hpp"
#include "ai/support/ai_module_fixture.hpp"

namespace qv::ai::testing {
namespace {

namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, std::string>>;

// The fixture starts with the host script in place and serves packages from its own local server,
// so each install depends only on what the server replies.
class AiModuleInstall : public ModuleFixture {
 public:
  AiModuleInstall() { place_host_script(); }

  // The expected digest is the SHA-256 of the body, so a source built from a body always matches
  // that body when it is served unchanged.
  AiModuleDownloadSource source_for(const std::string& body) const {
    return AiModuleDownloadSource{server_.origin() + kRuntimePackagePath, sha256_hex(body), "http"};
  }
  Result<AiModuleStatus> install(const AiModuleDownloadSource& source) {
    return install_ai_module(config_, *app_, source);
  }
  // The digest has to be taken before reply is moved into the server, because after the move
  // reply.body is no longer valid to read.
  Result<AiModuleStatus> install_served(PackageReply reply) {
    const auto source = source_for(reply.body);
    server_.reply(std::move(reply));
    return install(source);
  }
  // A run that fails or succeeds must remove both its partial download in the config folder and
  // its installing marker in the install root.
  void expect_no_leftovers() const {
    EXPECT_FALSE(fs::exists(config_ / "ai-runtime-download.zip.part"));
    EXPECT_FALSE(fs::exists(install_root_ / ".agent-runtime-installing"));
  }
  std::vector<Json> events_of(const std::string& phase) const {
    std::vector<Json> out;
    for (auto& e : progress_events())
      if (e["phase"] == phase) out.push_back(e);
    return out;
  }

  PackageServer server_;
};

// The old runtime folder is replaced as a whole, so old.txt is gone afterwards. A successful
// install also records "install" as the choice.
TEST_F(AiModuleInstall, InstallsTheVerifiedPackageAndEnablesTheModule) {
  write_file(install_root_ / "agent-runtime" / "old.txt", "old");
  const std::string package = make_zip({{"python.exe", "MZ-new"}, {"Lib/", ""}, {"Lib/os.py", "# os"}});
  auto status = install_served({200, package});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(status->enabled);
  EXPECT_EQ(status->message, "AI 模块已安装并启用。");
  EXPECT_EQ(read_file(install_root_ / "agent-runtime" / "python.exe"), "MZ-new");
  EXPECT_EQ(read_file(install_root_ / "agent-runtime" / "Lib" / "os.py"), "# os");
  EXPECT_FALSE(fs::exists(install_root_ / "agent-runtime" / "old.txt"));
  EXPECT_EQ(server_.paths(), std::vector<std::string>{kRuntimePackagePath});
  expect_no_leftovers();
  EXPECT_EQ(read_file(config_ / "ai-install-choice.txt"), "install");

  // The percentages fall into bands: downloading from 0 to 70, verifying at 72, installing from 75
  // to 99, and completed at 100.
  const std::uint64_t size = package.size();
  const auto events = progress_events();
  ASSERT_GE(events.size(), 5u);
  // The first event comes before any response is seen, so its total is null and both counters are
  // 0.
  EXPECT_EQ(events.front(), Json({{"phase", "downloading"},
                                  {"percent", 0},
                                  {"downloadedBytes", 0},
                                  {"totalBytes", nullptr},
                                  {"message", "正在下载 AI 运行库…"}}));
  // The piece that completes the announced length reports 70 at once.
  const auto downloading = events_of("downloading");
  EXPECT_EQ(downloading.back()["percent"], 70);
  EXPECT_EQ(downloading.back()["downloadedBytes"], size);
  EXPECT_EQ(downloading.back()["totalBytes"], size);
  const auto verifying = events_of("verifying");
  ASSERT_EQ(verifying.size(), 1u);
  EXPECT_EQ(verifying[0], Json({{"phase", "verifying"},
                                {"percent", 72},
                                {"downloadedBytes", size},
                                {"totalBytes", size},
                                {"message", "正在校验组件完整性…"}}));
  const auto installing = events_of("installing");
  // After entry i of n the percent is (i+1)*24/n+75, and the last entry reports 99. With 3
  // entries, the event after entry 0 gives 1*24/3+75 = 83.
  ASSERT_EQ(installing.size(), 2u);  // after entries 0 and 2 of 3
  EXPECT_EQ(installing[0]["percent"], 24 / 3 + 75);
  EXPECT_EQ(installing[1]["percent"], 99);
  EXPECT_EQ(events.back(), Json({{"phase", "completed"},
                                 {"percent", 100},
                                 {"downloadedBytes", size},
                                 {"totalBytes", size},
                                 {"message", "AI 助手安装完成。"}}));
  // The event payload keeps the insertion order phase, percent, downloadedBytes, totalBytes,
  // message, and not alphabetical order.
  const std::string first = app_->events().front().payload;
  EXPECT_EQ(first, R"({"phase":"downloading","percent":0,"downloadedBytes":0,"totalBytes":null,"message":"正在下载 AI 运行库…"})");
}

// A chunked reply announces no length. After the first event, every downloading event then reports
// 35 with a null total. The 700 KiB of varying filler bytes make the package body large.
TEST_F(AiModuleInstall, DownloadWithoutAnnouncedLengthReportsThirtyFivePercent) {
  std::string filler(700 * 1024, '\0');
  for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 7919) >> 3);
  const std::string package = make_zip({{"python.exe", "MZ"}, {"data.bin", filler}});
  auto status = install_served({200, package, /*chunked=*/true});
  ASSERT_TRUE(status) << status.error().message;
  const auto downloading = events_of("downloading");
  ASSERT_GE(downloading.size(), 1u);
  // The loop starts at 1 because event 0 is the initial 0% event.
  for (std::size_t i = 1; i < downloading.size(); ++i) {
    EXPECT_EQ(downloading[i]["percent"], 35);
    EXPECT_EQ(downloading[i]["totalBytes"], nullptr);
  }
  // Even when no length was announced, completion reports the bytes actually received, while the
  // total stays null.
  EXPECT_EQ(events_of("completed").at(0)["downloadedBytes"], package.size());
  EXPECT_EQ(events_of("completed").at(0)["totalBytes"], nullptr);
}

// When the interpreter is already in place, the install command enables the module without any
// request or progress event, and it still records "install".
TEST_F(AiModuleInstall, AlreadyInstalledRuntimeIsEnabledWithoutDownload) {
  place_python();
  const Json reply = call("ai_module_install");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["enabled"], true);
  EXPECT_EQ(reply["data"]["message"], "AI 模块已安装并启用。");
  EXPECT_TRUE(progress_events().empty());
  EXPECT_TRUE(server_.paths().empty());
  EXPECT_EQ(read_file(config_ / "ai-install-choice.txt"), "install");
}

TEST_F(AiModuleInstall, RefusedDownloadsLeaveNothingBehind) {
  write_file(install_root_ / "agent-runtime" / "keep.txt", "keep");
  {
    // A non-2xx status fails as retryable, with only the status in the details. The same holds for
    // the 500 reply below with an empty body.
    auto status = install_served({404, "missing"});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, "AI_MODULE_DOWNLOAD_FAILED");
    EXPECT_EQ(status.error().message, "AI 组件暂时无法下载，请稍后重试。");
    EXPECT_TRUE(status.error().retryable);
    EXPECT_EQ(status.error().details, Json({{"status", 404}}));
    expect_no_leftovers();
  }
  {
    auto status = install_served({500, ""});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().details, Json({{"status", 500}}));
  }
  {
    // A package that differs from the expected digest is never unpacked.
    const std::string package = make_zip({{"python.exe", "MZ"}});
    // The server adds bytes to the package, so the digest no longer matches. The error reports the
    // digest actually received, and no installing events are sent.
    server_.reply({200, package + "tampered"});
    auto status = install(source_for(package));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, "AI_MODULE_VERIFY_FAILED");
    EXPECT_EQ(status.error().message, "AI 组件完整性校验失败，已停止安装。");
    EXPECT_TRUE(status.error().retryable);
    EXPECT_EQ(status.error().details, Json({{"actualSha256", sha256_hex(package + "tampered")}}));
    EXPECT_TRUE(events_of("installing").empty());
    expect_no_leftovers();
  }
  {
    // The body is cut off during the transfer. The download fails with an I/O kind of "Other" and
    // leaves no partial file.
    auto status = install_served({200, make_zip({{"python.exe", "MZ"}}), false, /*break_body=*/true});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, "AI_MODULE_DOWNLOAD_FAILED");
    EXPECT_EQ(status.error().message, "AI 组件下载中断。");
    EXPECT_EQ(status.error().details->at("kind"), "Other");
    expect_no_leftovers();
  }
  // None of the four failures touched the existing runtime, and none wrote a preference file.
  EXPECT_EQ(read_file(install_root_ / "agent-runtime" / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(config_ / "ai-module.json"));
}

// Binding to port 0 gets a free loopback port, and the socket is closed at once, so connecting to
// that port is refused. Only the initial downloading event is sent before the failure.
TEST_F(AiModuleInstall, UnreachableServerIsAConnectionFailure) {
  // A port that was just free: nothing listens there.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(s);
  auto status = install({"http://127.0.0.1:" + std::to_string(port) + kRuntimePackagePath, std::string(64, '0'), "http"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, "AI_MODULE_DOWNLOAD_FAILED");
  EXPECT_EQ(status.error().message, "无法连接 AI 组件下载服务器。");
  EXPECT_TRUE(status.error().details->contains("cause"));
  ASSERT_EQ(progress_events().size(), 1u);  // only the first "downloading"
}

// When the source allows only https, an http URL is refused before any request reaches the server.
TEST_F(AiModuleInstall, PlainHttpIsRefusedWhereOnlyHttpsIsAllowed) {
  const std::string package = make_zip({{"python.exe", "MZ"}});
  server_.reply({200, package});
  auto source = source_for(package);
  source.protocols = "https";
  auto status = install(source);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, "AI_MODULE_DOWNLOAD_FAILED");
  EXPECT_TRUE(server_.paths().empty());
}

TEST_F(AiModuleInstall, UnsafeEntryNamesStopTheRunAndLeaveNothing) {
  write_file(install_root_ / "agent-runtime" / "keep.txt", "keep");
  // The names cover parent escapes, with / and with \, drive-qualified paths and absolute paths.
  // Each one stops the install with a non-retryable error that has no details, before anything is
  // written outside the runtime folder or over the kept file.
  for (const std::string name :
       {"../escape.txt", "Lib/../../escape.txt", "..\\escape.txt", "C:/escape.txt", "c:escape.txt", "/tmp/escape.txt",
        "\\escape.txt"}) {
    SCOPED_TRACE(name);
    auto status = install_served({200, make_zip({{"python.exe", "MZ"}, {name, "x"}})});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, "AI_MODULE_VERIFY_FAILED");
    EXPECT_EQ(status.error().message, "AI 组件包包含不安全路径。");
    EXPECT_FALSE(status.error().retryable);
    EXPECT_FALSE(status.error().details);
    expect_no_leftovers();
    EXPECT_FALSE(fs::exists(dir_.path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(install_root_ / "escape.txt"));
  }
  EXPECT_EQ(read_file(install_root_ / "agent-runtime" / "keep.txt"), "keep");
  // ".." that stays inside and "." parts are fine.
  auto status = install_served({200, make_zip({{"./Lib/../python.exe", "MZ"}})});
  // "./Lib/../python.exe" resolves inside the archive to the top-level python.exe, so it is
  // accepted and installed there.
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(read_file(install_root_ / "agent-runtime" / "python.exe"), "MZ");
}

// Only a python.exe at the top of the archive counts, so bin/python.exe fails the check after
// unpacking and the old runtime is kept.
TEST_F(AiModuleInstall, PackageWithoutTopLevelInterpreterKeepsTheOldRuntime) {
  write_file(install_root_ / "agent-runtime" / "keep.txt", "keep");
  auto status = install_served({200, make_zip({{"bin/python.exe", "MZ"}})});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, "AI_MODULE_VERIFY_FAILED");
  EXPECT_EQ(status.error().message, "AI 组件安装后缺少运行文件，已停止启用。");
  EXPECT_TRUE(status.error().retryable);
  expect_no_leftovers();
  EXPECT_EQ(read_file(install_root_ / "agent-runtime" / "keep.txt"), "keep");

  // A body that is not a zip archive still passes the digest check, because the digest is built
  // from the same body; it fails afterwards as an install error that has a cause.
  auto broken = install_served({200, "this is not a zip archive"});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, "AI_MODULE_INSTALL_FAILED");
  EXPECT_EQ(broken.error().message, "AI 组件包格式无效。");
  EXPECT_TRUE(broken.error().details->contains("cause"));
  expect_no_leftovers();
}

TEST_F(AiModuleInstall, InstallingEventsComeEveryHundredEntriesAndAfterTheLast) {
  Entries entries{{"python.exe", "MZ"}};
  for (int i = 1; i < 250; ++i) entries.emplace_back("Lib/m" + std::to_string(i) + ".py", std::to_string(i));
  auto status = install_served({200, make_zip(entries)});
  ASSERT_TRUE(status) << status.error().message;
  const auto installing = events_of("installing");
  std::vector<int> percents;
  for (const auto& e : installing) percents.push_back(e["percent"].get<int>());
  // There are 250 entries and events follow entries 0, 100 and 200, with integer division:
  // 1*24/250+75 = 75, 101*24/250+75 = 84, 201*24/250+75 = 94, and the last entry gives 99.
  EXPECT_EQ(percents, (std::vector<int>{1 * 24 / 250 + 75, 101 * 24 / 250 + 75, 201 * 24 / 250 + 75, 99}));
}

}  // namespace
}  // namespace qv::ai::testing

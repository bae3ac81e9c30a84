#pragma once
// The AI runtime module on temporary folders: an install root named by
// QUORVANE_INSTALL_ROOT, a program folder for the staged "_up_" copies, a per-user
// configuration folder, the module commands behind the command entry, and a package
// server on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ai/support/ai_fixture.hpp"
#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "core/json.hpp"

namespace httplib {
class Server;
}

namespace qv::ai::testing {

// A handle whose configuration folder can be made unresolvable.
class ModuleAppHandle : public RecordingAppHandle {
 public:
  using RecordingAppHandle::RecordingAppHandle;
  Result<std::filesystem::path> app_data_dir() override;
  bool fail_data_dir = false;
};

// How the package server answers the package path.
struct PackageReply {
  int status = 200;
  std::string body;
  bool chunked = false;     // no Content-Length
  bool break_body = false;  // announce the length, send half, close
};

class PackageServer {
 public:
  PackageServer();
  ~PackageServer();
  std::string origin() const;
  void reply(PackageReply r);
  std::vector<std::string> paths() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  PackageReply next_;
  std::vector<std::string> paths_;
};

// A ZIP archive of (name, content) entries, stored in order; a name ending in "/" is a folder.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);
std::string sha256_hex(const std::string& bytes);
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

class ModuleFixture : public ::testing::Test {
 public:
  ModuleFixture();
  ~ModuleFixture() override;

  Json call(std::string_view name, const Json& args = Json::object());
  std::string raw(std::string_view name, const Json& args = Json::object());
  // A complete runtime (interpreter and host script) under `base` of the install root.
  void place_runtime(const std::string& base = "");
  void place_host_script(const std::string& base = "");
  void place_python(const std::string& base = "");
  std::vector<Json> progress_events() const;

  TempDir dir_;
  std::filesystem::path install_root_;
  std::filesystem::path program_dir_;
  std::filesystem::path config_;
  std::unique_ptr<ModuleAppHandle> app_;
  std::unique_ptr<commands::CommandEntry> entry_;

 private:
  std::optional<std::string> saved_root_;
};

}  // namespace qv::ai::testing

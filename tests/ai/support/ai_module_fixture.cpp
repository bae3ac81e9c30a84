/*
 * Supports the AI module tests with five pieces: an app handle whose data folder lookup can be
 * made to fail, a local HTTP server that answers every GET with a scripted package reply and
 * records the paths asked for, ZIP building, SHA-256 hex hashing, and binary file read and write
 * helpers. `ModuleFixture` redirects the install root through the `QUORVANE_INSTALL_ROOT`
 * environment variable and the executable folder through an override, then builds the handle and
 * the entry and binds the module commands. Its destructor undoes the overrides, restoring or
 * removing the variable. The server's handler runs on its own thread, so the reply and the path
 * log are shared with the test thread only under `mutex_`.
 */
#include "ai/support/ai_module_fixture.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ai/agent_host.hpp"
#include "ai/ai_module_commands.hpp"

namespace qv::ai::testing {

namespace fs = std::filesystem;

Result<fs::path> ModuleAppHandle::app_data_dir() {
  // With `fail_data_dir` set, callers get the `APP_DATA_DIR_UNAVAILABLE` error; otherwise the
  // recording handle's folder is used.
  if (fail_data_dir) return fail(app_error("APP_DATA_DIR_UNAVAILABLE", "无法确定应用数据目录。", false));
  return RecordingAppHandle::app_data_dir();
}

PackageServer::PackageServer() : server_(std::make_unique<httplib::Server>()) {
  // The `.*` pattern sends every GET path to this handler, whatever package path the code under
  // test builds.
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    PackageReply r;
    {
      // The path is recorded and the current reply copied under the lock, so a test thread calling
      // `reply` never races the server thread.
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(req.path);
      r = next_;
    }
    res.status = r.status;
    if (r.chunked) {
      // The body is copied into the lambda because `r` is gone by the time httplib pulls the
      // chunks.
      const std::string body = r.body;
      res.set_chunked_content_provider("application/zip", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset < body.size()) {
          // Sends at most 64 KiB per call, each at the given offset; a 150 KiB body goes out as
          // 64, 64 and 22 KiB, and the next call marks it done.
          const std::size_t n = std::min<std::size_t>(body.size() - offset, 64 * 1024);
          sink.write(body.data() + offset, n);
        } else {
          sink.done();
        }
        return true;
      });
    } else if (r.break_body) {
      // Only the first half is sent, but the full size is announced; with a 10-byte body, 10 is
      // announced and 5 are written.
      const std::string half = r.body.substr(0, r.body.size() / 2);
      res.set_content_provider(r.body.size(), "application/zip",
                               [half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(half.data(), half.size());
                                 // Returning false aborts the response, so the client sees the
                                 // connection close before the announced length arrives.
                                 return false;
                               });
    } else {
      res.set_content(r.body, "application/zip");
    }
  });
  // The OS picks a free port on loopback, and `origin()` reports it.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

PackageServer::~PackageServer() {
  // `stop` must come first; otherwise `listen_after_bind` never returns and the join would hang.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string PackageServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void PackageServer::reply(PackageReply r) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_ = std::move(r);
}

std::vector<std::string> PackageServer::paths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paths_;
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  char pattern[] = "/tmp/qv-ai-zip-XXXXXX";
  // `mkstemp` fills in the `XXXXXX` part of `pattern` in place and creates the file; the
  // descriptor is closed because libzip reopens the file by path.
  const int fd = ::mkstemp(pattern);
  if (fd < 0) std::abort();
  ::close(fd);
  int err = 0;
  // `ZIP_TRUNCATE` makes libzip write a new archive over the empty temp file.
  zip_t* za = zip_open(pattern, ZIP_TRUNCATE, &err);
  if (!za) std::abort();
  for (const auto& [name, content] : entries) {
    if (!name.empty() && name.back() == '/') {
      // A trailing slash makes a directory entry, with no content.
      zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // With `freep` 0, libzip does not own the buffer and reads it at `zip_close`, so `entries`
    // must stay alive until then, which holds inside this call.
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    if (!src || zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) std::abort();
  }
  // Any libzip failure aborts the test binary instead of returning a partial archive.
  if (zip_close(za) != 0) std::abort();
  std::string bytes = read_file(pattern);
  // The temp file is removed once its bytes are read, so only the returned string remains.
  fs::remove(pattern);
  return bytes;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, lowercase; the byte 0xA5 becomes "a5", so a SHA-256 digest gives 64
    // characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& content) {
  // Creates missing parent folders, so tests can write deep paths in one step.
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

ModuleFixture::ModuleFixture()
    : install_root_(dir_.path() / "install"), program_dir_(dir_.path() / "program"), config_(dir_.path() / "config") {
  // Keeps any earlier value, so the destructor can put it back.
  if (const char* v = std::getenv("QUORVANE_INSTALL_ROOT")) saved_root_ = v;
  fs::create_directories(install_root_);
  fs::create_directories(program_dir_);
  ::setenv("QUORVANE_INSTALL_ROOT", install_root_.c_str(), 1);
  set_executable_directory_override(program_dir_);
  app_ = std::make_unique<ModuleAppHandle>(config_);
  entry_ = std::make_unique<commands::CommandEntry>(*app_);
  // Bound for each fixture, after the entry exists.
  bind_ai_module_commands();
}

ModuleFixture::~ModuleFixture() {
  entry_.reset();
  set_executable_directory_override(std::nullopt);
  // Restores the saved value, or removes the variable if there was none before.
  if (saved_root_) ::setenv("QUORVANE_INSTALL_ROOT", saved_root_->c_str(), 1);
  else ::unsetenv("QUORVANE_INSTALL_ROOT");
}

std::string ModuleFixture::raw(std::string_view name, const Json& args) {
  auto answer = entry_->call(name, args.dump());
  // `EXPECT`, not `ASSERT`, so the text still comes back for the caller to inspect after a
  // failure.
  EXPECT_TRUE(answer.resolved) << answer.text;
  return answer.text;
}

// `Json::parse` throws if the entry's text is not JSON.
Json ModuleFixture::call(std::string_view name, const Json& args) { return Json::parse(raw(name, args)); }

void ModuleFixture::place_python(const std::string& base) {
  // An empty `base` means the install root itself; only the file's presence matters, not what it
  // holds.
  write_file((base.empty() ? install_root_ : install_root_ / base) / "agent-runtime" / "python.exe", "MZ");
}

void ModuleFixture::place_host_script(const std::string& base) {
  write_file((base.empty() ? install_root_ : install_root_ / base) / "agent-host" / "agent_host.py", "# host\n");
}

void ModuleFixture::place_runtime(const std::string& base) {
  place_python(base);
  place_host_script(base);
}

std::vector<Json> ModuleFixture::progress_events() const {
  std::vector<Json> out;
  for (const auto& e : app_->events()) {
    // Keeps only install progress events and parses each payload in recording order.
    if (e.event == "ai-module-install-progress") out.push_back(Json::parse(e.payload));
  }
  return out;
}

}  // namespace qv::ai::testing

#pragma once
// A loopback update service over HTTPS, with a certificate made for the test: it answers
// the release of its choice (or 204) and serves the archive.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace qv::desktop::testing {

class UpdateService {
 public:
  explicit UpdateService(const std::filesystem::path& dir);
  ~UpdateService();
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }
  std::string endpoint() const { return origin() + "/api/updates/{{target}}/{{arch}}/{{current_version}}"; }
  std::vector<std::string> requests();
  // The release JSON for `version`, its archive at /download/update.zip.
  void offer(const std::string& version, const std::vector<std::uint8_t>& archive, const std::string& signature);

  std::string ca_file;
  int port = 0;
  std::string release;  // empty: 204
  std::vector<std::uint8_t> archive;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

}  // namespace qv::desktop::testing

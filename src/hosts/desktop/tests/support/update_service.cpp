/*
 * Serves a fake update endpoint over HTTPS on a free loopback port, using a self-signed
 * certificate written into the given folder; its PEM path is ca_file. Every path under
 * /api/updates/ is recorded under a mutex and answered with `release`, or with 204 while that is
 * empty. offer() fills `release` and `archive`. The server listens on its own thread, and the
 * constructor returns only once it is running.
 */
#include "update_service.hpp"

#include <httplib.h>

#include <chrono>

#include "core/json.hpp"
#include "crypto_fixtures.hpp"

namespace qv::desktop::testing {

UpdateService::UpdateService(const std::filesystem::path& dir) {
  write_self_signed_certificate(dir);
  ca_file = (dir / "cert.pem").string();
  server_ = std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  server_->Get(R"(/api/updates/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard l(mutex_);
      asked_.push_back(req.path);
    }
    if (release.empty()) {
      res.status = 204;
      return;
    }
    res.set_content(release, "application/json");
  });
  server_->Get("/download/update.zip", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(archive.begin(), archive.end()), "application/zip");
  });
  port = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

UpdateService::~UpdateService() {
  server_->stop();
  thread_.join();
}

std::vector<std::string> UpdateService::requests() {
  std::lock_guard l(mutex_);
  return asked_;
}

void UpdateService::offer(const std::string& version, const std::vector<std::uint8_t>& bytes,
                          const std::string& signature) {
  archive = bytes;
  // The notes carry surrounding spaces so that tests can check they are trimmed.
  Json r = {{"version", version},
            {"notes", "  修复若干问题  "},
            {"pub_date", "2024-05-01T08:00:00Z"},
            {"url", origin() + "/download/update.zip"},
            {"signature", signature}};
  release = r.dump();
}

}  // namespace qv::desktop::testing

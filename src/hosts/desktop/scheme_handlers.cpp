/*
 * Registers the application, asset and ipc schemes and answers their requests for the web engine.
 * Each handler refuses any request whose host is not localhost or whose method is not GET. It then
 * builds the reply: AppSchemeHandler serves the embedded interface from memory, AssetSchemeHandler
 * serves files in the asset scope, and IpcSchemeHandler hands out staged answers that a token
 * unlocks. Each reply body goes out as a read-only QIODevice parented to the job, so Qt deletes it
 * together with the job. SharedBytesDevice reads bytes that are already in memory, and
 * AssetFileDevice reads from the file only as the engine asks for data.
 */
#include "hosts/desktop/scheme_handlers.hpp"

#include <QBuffer>
#include <QMap>
#include <QIODevice>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/asset_protocol.hpp"
#include "app/assets.hpp"
#include "hosts/desktop/bridge.hpp"

namespace qv::desktop {

namespace {

// A read-only device over bytes that are shared, not copied.
class SharedBytesDevice : public QIODevice {
 public:
  // Opened at once, because the device is handed to the job ready to be read.
  SharedBytesDevice(SharedBytes bytes, QObject* parent) : QIODevice(parent), bytes_(std::move(bytes)) {
    open(QIODevice::ReadOnly);
  }
  qint64 size() const override { return qint64(bytes_.size); }
  bool isSequential() const override { return false; }

 protected:
  // Copies from the current position up to max bytes. For example, with size 10, position 8 and
  // max 4096, n is 2. At the end n is 0, and returning 0 signals end of data.
  qint64 readData(char* data, qint64 max) override {
    const qint64 at = pos();
    const qint64 n = std::min<qint64>(max, size() - at);
    if (n <= 0) return 0;
    std::memcpy(data, bytes_.data + at, std::size_t(n));
    return n;
  }
  // Returning -1 refuses every write.
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  SharedBytes bytes_;
};

// A file of the asset protocol read as it is consumed; seekable, so the engine answers
// range requests of media players by itself.
class AssetFileDevice : public QIODevice {
 public:
  AssetFileDevice(app::AssetFileResponse response, QObject* parent) : QIODevice(parent), response_(std::move(response)) {
    open(QIODevice::ReadOnly);
  }
  qint64 size() const override { return qint64(response_.content_length); }
  bool isSequential() const override { return false; }

 protected:
  // The file offset is the first body piece's offset plus the device position, so a seek by the
  // engine becomes a seek in the file. With offset 100, length 1000, position 50 and max 4096, it
  // reads 950 bytes starting at byte 150. A failed read returns -1, which is an error. An empty
  // body or a missing file reads as the end of data.
  qint64 readData(char* data, qint64 max) override {
    const qint64 at = pos();
    const qint64 n = std::min<qint64>(max, size() - at);
    if (n <= 0 || response_.body.empty() || !response_.file) return 0;
    const auto& piece = response_.body.front();
    auto chunk = response_.file->read(piece.offset + std::uint64_t(at), std::uint64_t(n));
    if (!chunk) return -1;
    std::memcpy(data, chunk->data(), chunk->size());
    return qint64(chunk->size());
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  app::AssetFileResponse response_;
};

// Errors always go to stderr; other levels go there only when the variable is set. The variable is
// read once, on the first call.
void log_asset(app::LogLevel level, const std::string& text) {
  static const bool debug = std::getenv("QV_DESKTOP_DEBUG") != nullptr;
  if (level == app::LogLevel::Error || debug) std::fprintf(stderr, "%s\n", text.c_str());
}

// Names match case-insensitively and must have the same length; the first match wins. A missing
// header and an empty value both give an empty string.
std::string header_of(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.c_str(), name.data(), name.size()) == 0) return v;
  return {};
}

// Escapes text for a double-quoted attribute value. '&' must be escaped too, or an existing entity
// in the policy would be decoded by the parser.
std::string html_attribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Host syntax puts the localhost part of each URL into url.host(), which every handler checks.
void register_schemes() {
  const auto flags = QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                     QWebEngineUrlScheme::CorsEnabled;
  for (const char* name : {kAppScheme, kAssetScheme, kIpcScheme}) {
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(flags);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
}

// Matches the first "<head" followed by '>' or whitespace, which skips tags like "<header". The
// meta element goes right after that tag's '>'. If no such tag or no '>' is found, at stays 0 and
// the meta element is prepended. The search is case-sensitive, so "<HEAD>" is not matched.
std::string with_policy_meta(std::string html, const std::string& policy) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + html_attribute(policy) + "\">";
  std::size_t at = 0;
  for (std::size_t pos = 0; (pos = html.find("<head", pos)) != std::string::npos; pos += 5) {
    const char next = pos + 5 < html.size() ? html[pos + 5] : '\0';
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
      const std::size_t close = html.find('>', pos);
      if (close != std::string::npos) at = close + 1;
      break;
    }
  }
  html.insert(at, meta);
  return html;
}

AppSchemeHandler::AppSchemeHandler(const app::EmbeddedAssetTable& table, std::string policy, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), table_(table), policy_(std::move(policy)) {}

// The path is passed still percent-encoded. Any status other than 200, including denials from
// serve_embedded_asset, reaches the engine as UrlNotFound.
void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QStringLiteral("localhost") || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  app::ServeOptions options;
  options.policy = policy_;
  options.origin = kAppOrigin;
  options.log = log_asset;
  const std::string path = url.path(QUrl::FullyEncoded).toStdString();
  app::AssetResponse r = app::serve_embedded_asset(table_, path, options);
  if (r.status != 200) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The value embedded is the header that serve_embedded_asset returned, not policy_ directly.
  if (const std::string csp = header_of(r.headers, "Content-Security-Policy"); !csp.empty())
    r.body = with_policy_meta(std::move(r.body), csp);
  // The body is moved into shared bytes, so the device reads it without another copy.
  auto* device = new SharedBytesDevice(SharedBytes::of(std::move(r.body)), job);
  job->reply(QByteArray::fromStdString(r.mime), device);
}

AssetSchemeHandler::AssetSchemeHandler(const app::AssetScope& scope, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), scope_(scope) {}

// Failures are logged at Debug level, so they print only when the debug variable is set. A 404
// becomes UrlNotFound; every other failure becomes RequestDenied.
void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QStringLiteral("localhost") || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::string path = url.path(QUrl::FullyEncoded).toStdString();
  app::AssetRequest request;
  request.path = path;  // ranges are answered by the engine from the seekable device
  app::AssetFileResponse r = app::serve_asset_protocol(scope_, request);
  if (r.status != 200) {
    log_asset(app::LogLevel::Debug, r.error);
    job->fail(r.status == 404 ? QWebEngineUrlRequestJob::UrlNotFound : QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // Read before the next line moves r into the device.
  const std::string mime = r.header("Content-Type");
  job->reply(QByteArray::fromStdString(mime), new AssetFileDevice(std::move(r), job));
}

IpcSchemeHandler::IpcSchemeHandler(StageStore& stage, QObject* parent) : QWebEngineUrlSchemeHandler(parent), stage_(stage) {}

// The stage id is everything after "/stage/" (7 characters): "/stage/ab12" gives "ab12". The entry
// is handed out only if take accepts the id and token together. A request without the token header
// is refused before the store is asked.
void IpcSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  const QString path = url.path();
  const QByteArray token = job->requestHeaders().value("X-Quorvane-Token");
  if (url.host() != QStringLiteral("localhost") || job->requestMethod() != "GET" ||
      !path.startsWith(QStringLiteral("/stage/")) || token.isEmpty()) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  auto entry = stage_.take(path.mid(7).toStdString(), token.toStdString());
  if (!entry) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  job->reply("application/octet-stream", new SharedBytesDevice(std::move(entry->data), job));
}

}  // namespace qv::desktop

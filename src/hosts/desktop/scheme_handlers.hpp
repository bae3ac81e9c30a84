#pragma once
// The three schemes of the desktop host, all registered as secure:
//   quorvane://localhost/...  the application's own origin (the embedded interface)
//   asset://localhost/<path>  files outside the program, inside the asset scope
//   ipc://localhost/stage/<id> one-time large answers of the command bridge
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <memory>
#include <string>

namespace qv::app {
struct EmbeddedAssetTable;
class AssetScope;
}  // namespace qv::app

namespace qv::desktop {

class StageStore;

inline constexpr char kAppScheme[] = "quorvane";
inline constexpr char kAssetScheme[] = "asset";
inline constexpr char kIpcScheme[] = "ipc";
inline constexpr char kAppOrigin[] = "quorvane://localhost";

// Before the application object exists.
void register_schemes();

// The page's policy as a meta element at the top of its head: the scheme handler of
// this engine cannot set response headers.
std::string with_policy_meta(std::string html, const std::string& policy);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AppSchemeHandler(const app::EmbeddedAssetTable& table, std::string policy, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const app::EmbeddedAssetTable& table_;
  std::string policy_;
};

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AssetSchemeHandler(const app::AssetScope& scope, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const app::AssetScope& scope_;
};

class IpcSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  IpcSchemeHandler(StageStore& stage, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  StageStore& stage_;
};

}  // namespace qv::desktop

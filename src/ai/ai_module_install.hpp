#pragma once
// Download and installation of the AI runtime module: the package is streamed to
// "ai-runtime-download.zip.part" while its SHA-256 is computed, checked against the
// expected digest, and only then unpacked into ".agent-runtime-installing", which is
// renamed to "agent-runtime". Progress goes to every window as
// "ai-module-install-progress".
#include <filesystem>
#include <string>
#include <string_view>

#include "ai/ai_module_state.hpp"
#include "core/app_error.hpp"

namespace qv {
class EventSink;
}

namespace qv::ai {

inline constexpr const char* kRuntimePackagePath = "/releases/Quorvane-AI-Runtime-windows-x64-1.2.3.zip";

// Where the package comes from and the digest it must have.
struct AiModuleDownloadSource {
  std::string url;
  std::string expected_sha256;      // 64 hexadecimal characters
  std::string protocols = "https";  // the schemes the client may use
};

// The build settings: the maker's download server and the package's digest.
AiModuleDownloadSource default_ai_module_download_source();

// Compares a computed digest with the built-in one, ignoring ASCII case.
bool matches_expected_runtime_digest(std::string_view sha256_hex);

void emit_install_progress(EventSink& events, const AiModuleInstallProgress& progress);

Result<AiModuleStatus> install_ai_module(const std::filesystem::path& folder, EventSink& events);
Result<AiModuleStatus> install_ai_module(const std::filesystem::path& folder, EventSink& events,
                                         const AiModuleDownloadSource& source);

}  // namespace qv::ai

#pragma once
// The AI service as the rest of the program holds it: the active chat adapter and,
// when that is the DeepSeek adapter, the provider's base address, the model in use and
// the API key in use.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "core/poison_lock.hpp"

namespace qv::app {
class AppState;
}

namespace qv::ai {

inline constexpr const char* kDefaultModel = "deepseek-v4-flash";
inline constexpr const char* kDefaultBaseUrl = "https://api.deepseek.com";
inline constexpr const char* kVisionModel = "deepseek-v4-flash-vision-exp";

struct AiPrototypeRequest;

// One chat provider as the AI service sees it.
class AiAdapter {
 public:
  virtual ~AiAdapter() = default;
  virtual std::string adapter_id() const = 0;
  // The answer text, or the failure.
  virtual Result<std::string> send_chat_request(const AiPrototypeRequest& request) = 0;
};

class DeepSeekAdapter : public AiAdapter {
 public:
  DeepSeekAdapter(std::string base_url, std::optional<std::string> api_key, std::string model);

  std::string adapter_id() const override { return "deepseek"; }
  Result<std::string> send_chat_request(const AiPrototypeRequest& request) override;

  const std::string& base_url() const { return base_url_; }
  Result<std::optional<std::string>> read_api_key() const;
  Result<std::string> read_model() const;
  // A key that is blank after trimming is no key.
  Status set_api_key(std::optional<std::string> key);
  Status set_model(std::string model);

  // The key the environment gave at start-up: what a workspace without a stored key uses.
  const std::optional<std::string>& environment_key() const { return environment_key_; }

  // Marks the key's lock as failed, as a holder that died inside it would.
  void poison_key_lock_for_test() { key_lock_.mark_poisoned(); }

 private:
  const std::string base_url_;
  const std::optional<std::string> environment_key_;
  mutable PoisonSharedMutex key_lock_;
  std::optional<std::string> api_key_;
  mutable PoisonSharedMutex model_lock_;
  std::string model_;
};

// Both handles are set when the state is built and never replaced; `deepseek` is the
// same object as `adapter` when the active adapter is the DeepSeek one, else empty.
struct AiServiceState {
  std::shared_ptr<AiAdapter> adapter;
  std::shared_ptr<DeepSeekAdapter> deepseek;
};

// "AI 会话状态暂时不可用。": a lock of the key or the model failed.
AppError ai_state_unavailable();
// "尚未配置 DeepSeek API Key。…"
AppError api_key_missing();

// Canonical model name, or AI_MODEL_INVALID.
Result<std::string> validate_model(std::string_view model);
// Built from DEEPSEEK_MODEL, DEEPSEEK_API_KEY and DEEPSEEK_BASE_URL.
std::shared_ptr<AiServiceState> deepseek_config_from_env();

// A copy of the held key; AI_API_KEY_MISSING without one.
Result<std::string> require_api_key(const DeepSeekAdapter& adapter);
// The key held now; AI_SERVICE_UNAVAILABLE when the active adapter is not DeepSeek.
Result<std::optional<std::string>> deepseek_runtime_api_key(const AiServiceState& ai);

// The configuration view {"provider","model","configured","maskedApiKey"} as JSON text.
Result<JsonText> ai_configuration_view(const DeepSeekAdapter& adapter);
// The view of whichever adapter is active.
Result<JsonText> ai_configuration(const AiServiceState& ai);
// Replaces the held key (absent or blank: no key) and answers the view.
Result<JsonText> set_deepseek_runtime_api_key(const AiServiceState& ai, std::optional<std::string> key);
Result<JsonText> ai_select_model(const AiServiceState& ai, std::string_view model);
Result<JsonText> ai_configure_deepseek(const AiServiceState& ai, std::string_view api_key);

// On opening or switching the main workspace: the AI service holds the key stored for
// the workspace, or no key at all (not even the environment's), so the previous
// workspace's key never stays in use. Never fails.
void restore_ai_credential(AiServiceState& ai, const std::optional<std::string>& stored_key);
// The same with the key read from the key store of `state` for the workspace id; a key
// that cannot be read counts as none. Never fails.
void restore_ai_credential(app::AppState& state, std::string_view workspace_id);
// At start-up, for the reopened workspace: its stored key, when there is one, replaces
// the environment's; otherwise the environment's key stays. Never fails.
void apply_stored_ai_credential(app::AppState& state, std::string_view workspace_id);

}  // namespace qv::ai

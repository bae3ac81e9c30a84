#pragma once
// The AI service as the rest of the program holds it: the DeepSeek-compatible
// provider's base address, the model in use and the API key in use.
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "core/poison_lock.hpp"

namespace qv::ai {

inline constexpr const char* kDefaultModel = "deepseek-v4-flash";
inline constexpr const char* kDefaultBaseUrl = "https://api.deepseek.com";

class DeepSeekAdapter {
 public:
  DeepSeekAdapter(std::string base_url, std::optional<std::string> api_key, std::string model);

  const std::string& base_url() const { return base_url_; }
  Result<std::optional<std::string>> read_api_key() const;
  Result<std::string> read_model() const;
  // A key that is blank after trimming is no key.
  Status set_api_key(std::optional<std::string> key);
  Status set_model(std::string model);

  // The key the environment gave at start-up: what a workspace without a stored key uses.
  const std::optional<std::string>& environment_key() const { return environment_key_; }

 private:
  const std::string base_url_;
  const std::optional<std::string> environment_key_;
  mutable PoisonSharedMutex key_lock_;
  std::optional<std::string> api_key_;
  mutable PoisonSharedMutex model_lock_;
  std::string model_;
};

struct AiServiceState {
  std::shared_ptr<DeepSeekAdapter> deepseek;
};

// Gives the AI service the key stored for a workspace; a workspace without one falls
// back to the environment's key, so the previous workspace's key never stays in use.
// Never fails.
void restore_ai_credential(AiServiceState& ai, const std::optional<std::string>& stored_key);

// Canonical model name, or AI_MODEL_INVALID.
Result<std::string> validate_model(std::string_view model);
// Built from DEEPSEEK_MODEL, DEEPSEEK_API_KEY and DEEPSEEK_BASE_URL.
std::shared_ptr<AiServiceState> deepseek_config_from_env();

}  // namespace qv::ai

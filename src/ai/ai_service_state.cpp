#include "ai/ai_service_state.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace qv::ai {

namespace {
AppError state_unavailable() { return app_error("AI_SERVICE_UNAVAILABLE", "AI 会话状态暂时不可用。", true); }

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}
}  // namespace

DeepSeekAdapter::DeepSeekAdapter(std::string base_url, std::optional<std::string> api_key, std::string model)
    : base_url_(std::move(base_url)), environment_key_(api_key), api_key_(std::move(api_key)),
      model_(std::move(model)) {}

Result<std::optional<std::string>> DeepSeekAdapter::read_api_key() const {
  auto g = key_lock_.read();
  if (!g) return fail(state_unavailable());
  return api_key_;
}

Result<std::string> DeepSeekAdapter::read_model() const {
  auto g = model_lock_.read();
  if (!g) return fail(state_unavailable());
  return model_;
}

Status DeepSeekAdapter::set_api_key(std::optional<std::string> key) {
  auto g = key_lock_.write();
  if (!g) return fail(state_unavailable());
  if (key && text::is_blank(*key)) key.reset();
  api_key_ = std::move(key);
  return {};
}

Status DeepSeekAdapter::set_model(std::string model) {
  auto g = model_lock_.write();
  if (!g) return fail(state_unavailable());
  model_ = std::move(model);
  return {};
}

void restore_ai_credential(AiServiceState& ai, const std::optional<std::string>& stored_key) {
  if (!ai.deepseek) return;
  const bool usable = stored_key && !text::is_blank(*stored_key);
  (void)ai.deepseek->set_api_key(usable ? stored_key : ai.deepseek->environment_key());
}

Result<std::string> validate_model(std::string_view model) {
  const auto t = text::trim(model);
  for (const char* allowed : {"deepseek-v4-flash", "deepseek-v4-pro", "deepseek-v4-flash-vision-exp"}) {
    if (t == allowed) return std::string(allowed);
  }
  return fail(app_error("AI_MODEL_INVALID", "仅支持 DeepSeek V4 Flash、V4 Pro 或 V4 Flash Vision。", false));
}

std::shared_ptr<AiServiceState> deepseek_config_from_env() {
  std::string model = kDefaultModel;
  if (auto m = env_text("DEEPSEEK_MODEL")) {
    if (auto v = validate_model(*m)) model = *v;
  }
  std::optional<std::string> key = env_text("DEEPSEEK_API_KEY");
  if (key && text::is_blank(*key)) key.reset();
  std::string base = env_text("DEEPSEEK_BASE_URL").value_or(kDefaultBaseUrl);
  auto state = std::make_shared<AiServiceState>();
  state->deepseek = std::make_shared<DeepSeekAdapter>(std::move(base), std::move(key), std::move(model));
  return state;
}

}  // namespace qv::ai

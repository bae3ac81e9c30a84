/*
 * Builds the AI service state from environment variables and holds the DeepSeek adapter's API key
 * and model behind two separate poisonable shared locks. Every read or write of the key or model
 * goes through a guard, and a guard that tests false turns into AI_SERVICE_UNAVAILABLE. The
 * runtime commands (key, model, configuration view) work only when `deepseek` is set; otherwise
 * they fail, or answer a fixed view for another adapter. The restore functions replace the live
 * key on a workspace switch, while the start-up variant only overrides the environment key when
 * the workspace has a usable stored key.
 */
#include "ai/ai_service_state.hpp"

#include <cstdlib>

#include "ai/credential_store.hpp"
#include "core/text.hpp"
#include "state/app_state.hpp"

namespace qv::ai {

namespace {
// An unset variable and one whose value is not valid UTF-8 are both treated as unset.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

AppError no_runtime_configuration() {
  return app_error("AI_SERVICE_UNAVAILABLE", "当前 AI 适配器不支持运行时配置。", false);
}
}  // namespace

AppError ai_state_unavailable() { return app_error("AI_SERVICE_UNAVAILABLE", "AI 会话状态暂时不可用。", true); }

AppError api_key_missing() {
  return app_error("AI_API_KEY_MISSING", "尚未配置 DeepSeek API Key。请在设置的“AI 服务”中检测并保存后再发送。", false);
}

// `environment_key_` copies `api_key` before `api_key_` moves from it. This works because members
// initialise in declaration order, and `environment_key_` is declared before `api_key_`; swapping
// those declarations would copy a moved-from value.
DeepSeekAdapter::DeepSeekAdapter(std::string base_url, std::optional<std::string> api_key, std::string model)
    : base_url_(std::move(base_url)), environment_key_(api_key), api_key_(std::move(api_key)),
      model_(std::move(model)) {}

Result<std::optional<std::string>> DeepSeekAdapter::read_api_key() const {
  // A guard that tests false, as after the lock has been marked poisoned, yields
  // ai_state_unavailable instead of a value.
  auto g = key_lock_.read();
  if (!g) return fail(ai_state_unavailable());
  // Returns a copy of the optional key, taken while the shared lock is held.
  return api_key_;
}

Result<std::string> DeepSeekAdapter::read_model() const {
  auto g = model_lock_.read();
  if (!g) return fail(ai_state_unavailable());
  return model_;
}

Status DeepSeekAdapter::set_api_key(std::optional<std::string> key) {
  auto g = key_lock_.write();
  if (!g) return fail(ai_state_unavailable());
  // Blank keys are stored as no key, so readers only ever see a non-blank key or none.
  if (key && text::is_blank(*key)) key.reset();
  api_key_ = std::move(key);
  return {};
}

// The name is not checked here; ai_select_model passes it through validate_model first.
Status DeepSeekAdapter::set_model(std::string model) {
  auto g = model_lock_.write();
  if (!g) return fail(ai_state_unavailable());
  model_ = std::move(model);
  return {};
}

// The match is exact and case-sensitive after trimming, and the returned value is the allowed
// literal. For example, " deepseek-v4-pro " gives "deepseek-v4-pro", while "DeepSeek-V4-Pro"
// fails.
Result<std::string> validate_model(std::string_view model) {
  const auto t = text::trim(model);
  for (const char* allowed : {"deepseek-v4-flash", "deepseek-v4-pro", "deepseek-v4-flash-vision-exp"}) {
    if (t == allowed) return std::string(allowed);
  }
  return fail(app_error("AI_MODEL_INVALID", "仅支持 DeepSeek V4 Flash、V4 Pro 或 V4 Flash Vision。", false));
}

// An invalid DEEPSEEK_MODEL falls back to kDefaultModel without an error. A blank key becomes no
// key, and an unset base address uses kDefaultBaseUrl. Both handles end up pointing at the same
// adapter object.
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
  state->adapter = state->deepseek;
  return state;
}

// There are two failure layers: a failed lock passes its error through, and a readable but absent
// key gives api_key_missing.
Result<std::string> require_api_key(const DeepSeekAdapter& adapter) {
  auto key = adapter.read_api_key();
  if (!key) return fail(key.error());
  if (!*key) return fail(api_key_missing());
  return std::move(**key);
}

Result<std::optional<std::string>> deepseek_runtime_api_key(const AiServiceState& ai) {
  if (!ai.deepseek) return fail(no_runtime_configuration());
  return ai.deepseek->read_api_key();
}

// `configured` is true only for a non-blank key. maskedApiKey is written as absent when there is
// no key, and otherwise comes from mask_api_key, so the full key never appears in the view.
Result<JsonText> ai_configuration_view(const DeepSeekAdapter& adapter) {
  auto key = adapter.read_api_key();
  if (!key) return fail(key.error());
  const bool configured = *key && !text::is_blank(**key);
  auto model = adapter.read_model();
  if (!model) return fail(model.error());
  JsonText out;
  json::ObjectWriter w(out.text);
  w.str("provider", "deepseek").str("model", *model).boolean("configured", configured);
  w.opt_str("maskedApiKey", *key ? std::optional<std::string>(mask_api_key(**key)) : std::nullopt);
  w.end();
  return out;
}

// For a non-DeepSeek adapter the view is fixed: the adapter's id (empty when no adapter), model
// "test-adapter", configured true and a null masked key.
Result<JsonText> ai_configuration(const AiServiceState& ai) {
  if (ai.deepseek) return ai_configuration_view(*ai.deepseek);
  JsonText out;
  json::ObjectWriter w(out.text);
  w.str("provider", ai.adapter ? ai.adapter->adapter_id() : std::string()).str("model", "test-adapter");
  w.boolean("configured", true).null("maskedApiKey");
  w.end();
  return out;
}

// An absent or blank key clears the live key through set_api_key's normalisation.
Result<JsonText> set_deepseek_runtime_api_key(const AiServiceState& ai, std::optional<std::string> key) {
  if (!ai.deepseek) return fail(no_runtime_configuration());
  if (auto s = ai.deepseek->set_api_key(std::move(key)); !s) return fail(s.error());
  return ai_configuration_view(*ai.deepseek);
}

Result<JsonText> ai_select_model(const AiServiceState& ai, std::string_view model) {
  if (!ai.deepseek) return fail(app_error("AI_SERVICE_UNAVAILABLE", "当前 AI 适配器不支持运行时选择模型。", false));
  auto canonical = validate_model(model);
  if (!canonical) return fail(canonical.error());
  if (auto s = ai.deepseek->set_model(std::move(*canonical)); !s) return fail(s.error());
  return ai_configuration_view(*ai.deepseek);
}

// Unlike set_deepseek_runtime_api_key, a blank input is rejected with AI_API_KEY_INVALID instead
// of clearing the key; the trimmed text is what gets stored.
Result<JsonText> ai_configure_deepseek(const AiServiceState& ai, std::string_view api_key) {
  if (!ai.deepseek) return fail(no_runtime_configuration());
  const std::string_view trimmed = text::trim(api_key);
  if (trimmed.empty()) return fail(app_error("AI_API_KEY_INVALID", "DeepSeek API Key 不能为空。", false));
  if (auto s = ai.deepseek->set_api_key(std::string(trimmed)); !s) return fail(s.error());
  return ai_configuration_view(*ai.deepseek);
}

// The environment key is deliberately not used as a fallback here. The status of set_api_key is
// discarded, which is what lets this function never fail.
void restore_ai_credential(AiServiceState& ai, const std::optional<std::string>& stored_key) {
  if (!ai.deepseek) return;
  const bool usable = stored_key && !text::is_blank(*stored_key);
  (void)ai.deepseek->set_api_key(usable ? stored_key : std::nullopt);
}

void restore_ai_credential(app::AppState& state, std::string_view workspace_id) {
  if (!state.ai) return;
  auto stored = load_deepseek_api_key(state.credential_dir, workspace_id);
  // A load error (`stored` testing false) counts the same as no stored key, so the live key is
  // cleared.
  restore_ai_credential(*state.ai, stored ? *stored : std::nullopt);
}

// Absence, a load error or a blank stored key all leave the current key, usually the
// environment's, untouched.
void apply_stored_ai_credential(app::AppState& state, std::string_view workspace_id) {
  if (!state.ai || !state.ai->deepseek) return;
  auto stored = load_deepseek_api_key(state.credential_dir, workspace_id);
  if (stored && *stored && !text::is_blank(**stored)) (void)state.ai->deepseek->set_api_key(*stored);
}

}  // namespace qv::ai

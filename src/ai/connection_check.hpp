#pragma once
// The provider's balance endpoint as a check of the key: the key in use, or a
// candidate that becomes the live and the stored key when it works.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_service_state.hpp"
#include "core/json.hpp"

namespace qv::ai {

struct DeepSeekBalance {
  std::string currency;
  std::string total_balance;
  std::string granted_balance;
  std::string topped_up_balance;
};

struct DeepSeekConnectionStatus {
  bool connected = true;
  bool is_available = false;
  std::vector<DeepSeekBalance> balances;
  std::string checked_at;
};

JsonText write_connection_status(const DeepSeekConnectionStatus& status);

// One element of "balance_infos"; none when it lacks the currency or the total.
std::optional<DeepSeekBalance> parse_balance_info(const Json& element);
// RFC 3339 in UTC with "+00:00" and 0, 3, 6 or 9 fraction digits, the fewest that are exact.
std::string rfc3339_offset_text(std::chrono::system_clock::time_point t);

AppError connection_check_error(std::string_view message, std::string_view cause);

// Checks the live key.
Result<DeepSeekConnectionStatus> check_deepseek_balance(const AiServiceState& ai);

// The command body: a candidate (non-blank after trimming) becomes the live key, and
// after a working check the stored key of the workspace; any failure puts the earlier
// key back. Without a candidate the live key is checked and nothing changes.
Result<DeepSeekConnectionStatus> ai_check_deepseek_connection(const AiServiceState& ai,
                                                              const std::filesystem::path& credential_dir,
                                                              std::string_view workspace_id,
                                                              const std::optional<std::string>& api_key);

}  // namespace qv::ai

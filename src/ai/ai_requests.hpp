#pragma once
// The records three AI commands take under "request". The command layer reads the
// argument (object or array form, refusal texts) into an object holding every field;
// these functions turn that object into the typed record.
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qv::ai {

struct AiPrototypeRequest {
  std::string prompt;
  std::optional<std::string> attachment_text;
  std::string mode;
  bool simulate_failure = false;
  bool simulate_cancel = false;
};

struct AiAgentMessage {
  std::string role;
  std::string content;
};

struct AiAgentRequest {
  std::string prompt;
  std::string mode;
  std::optional<std::string> attachment_path;
  std::optional<std::string> specialist_id;
  std::vector<AiAgentMessage> conversation;
  bool simulate_failure = false;
  bool simulate_cancel = false;
  std::optional<std::string> current_section;
  bool confirmed = false;
  std::optional<std::vector<Json>> confirmed_mutations;
};

struct AiWordFormatConfig {
  std::string title_font;
  double title_size = 0;
  bool title_bold = false;
  std::string title_alignment;
  std::string body_font;
  double body_size = 0;
  std::string body_alignment;
  double line_spacing = 0;
  double first_line_indent = 0;
  double paragraph_after = 0;
  double margin_top = 0;
  double margin_bottom = 0;
  double margin_left = 0;
  double margin_right = 0;
};

struct AiWordFormatRequest {
  std::string attachment_path;
  AiWordFormatConfig config;
};

// From the object the command layer read (every field present, nulls for absent options).
AiPrototypeRequest ai_prototype_request_from(const Json& record);
AiAgentRequest ai_agent_request_from(const Json& record);
AiWordFormatRequest ai_word_format_request_from(const Json& record);

}  // namespace qv::ai

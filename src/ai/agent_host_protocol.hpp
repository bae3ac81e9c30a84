#pragma once
// One request to the local agent host: the interpreter is started with the host
// script, one compact JSON object goes to its standard input, and one JSON reply is
// read from its standard output once it has exited. Standard error only feeds error
// reports.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_requests.hpp"
#include "core/app_error.hpp"
#include "core/json.hpp"

namespace qv::ai {

// A file the host wrote or changed.
struct AiAgentOutputFile {
  std::string file_name;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string item_type = "file";
};

void write_agent_output_file(std::string& out, const AiAgentOutputFile& file);

struct AgentHostOutcome {
  std::string content;
  std::string model;
  std::vector<AiAgentOutputFile> executed_files;
  std::vector<Json> platform_mutations;
};

// The request text: {"directAction":"formatWord","workspaceRoot","attachmentPath","wordFormat"}.
std::string agent_host_request_text(std::string_view workspace_root, std::string_view attachment_path,
                                    const AiWordFormatConfig& config);

// The host's reply as read from its trimmed standard output.
struct HostReply {
  bool ok = false;
  std::vector<AiAgentOutputFile> executed_files;
  std::vector<Json> platform_mutations;
  std::optional<std::string> content;
  std::optional<std::string> model;
  bool has_error = false;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::optional<Json> error_details;
};

// Object or array form; unknown keys ignored; a listed key given twice, a wrong type
// or a missing "ok" is refused with the reader's reason.
std::expected<HostReply, std::string> read_host_reply(std::string_view text);

// Blocks until the child has exited or a step failed.
Result<AgentHostOutcome> run_agent_host_request(const AiWordFormatRequest& request,
                                                const std::filesystem::path& workspace_root);

}  // namespace qv::ai

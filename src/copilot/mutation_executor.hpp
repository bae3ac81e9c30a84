#pragma once
// The one place where the copilot's changes reach stored data: the mutations the tools
// recorded (or the teacher confirmed) are applied one after another, each through the
// store that owns the record or document. There is no transaction around the list:
// what was applied before a failure stays applied.
#include <string>
#include <string_view>
#include <vector>

#include "copilot/platform_tools.hpp"
#include "core/app_error.hpp"
#include "storage/open_workspace.hpp"

namespace qv::copilot {

struct PlatformMutationOutcome {
  bool applied = false;              // false only for an empty list
  std::vector<std::string> summary;  // one fixed line per mutation, in list order
};

// One of "meeting", "training", "teaching_research", "competition", "normal".
std::string normalize_notification_type(std::string_view text);

// A due text the tools write in local wall-clock time ("YYYY-MM-DDTHH:MM" with optional
// ":SS") as the UTC reminder time "YYYY-MM-DDTHH:MM:SS.mmmZ"; a text already in that
// UTC form, or of any other form, comes back unchanged.
std::string reminder_time_from_due_text(std::string_view due_at);

Result<PlatformMutationOutcome> apply_platform_mutations(const storage::OpenWorkspace& workspace,
                                                         const std::vector<PlatformMutation>& mutations);

}  // namespace qv::copilot

#pragma once
// Helpers of the file-operation tests: a workspace with an outside folder the user
// granted, journal and record look-ups, database refusals by trigger, and another
// process that holds a file with a lock.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.hpp"
#include "workspace/support/workspace_fixture.hpp"

namespace qv::workspace::testing {

struct JournalRow {
  std::string id;
  std::string type;
  std::string state;
  std::optional<std::string> error_code;
  std::optional<std::string> source;
  std::optional<std::string> target;
  std::optional<std::string> temp;
  bool closed = false;
};

class FileOpsTest : public WorkspaceTest {
 protected:
  void SetUp() override;

  // A file written and recorded.
  storage::FileRecord add(const fs::path& path, std::string_view content, std::string_view owner = "none",
                          std::optional<std::string> owner_id = std::nullopt);
  storage::FileRecord record(const std::string& id);
  std::optional<storage::FileRecord> active_at(const fs::path& path);
  std::vector<JournalRow> journal();
  std::size_t recycle_entries();
  // Makes the statements of `sql_event` fail ("INSERT ON file_records", optionally
  // with "WHEN ..." to pick the rows).
  void refuse(std::string_view name, std::string_view sql_event);
  void allow(std::string_view name);
  // Every ".qv-tmp-" item below a folder.
  std::vector<std::string> temporaries(const fs::path& folder);

  fs::path outside;  // granted
};

enum class HoldKind { OfdWrite, FlockExclusive };

// Another process that opens the file, holds it and waits to be released.
class HeldFile {
 public:
  HeldFile(const fs::path& path, HoldKind kind);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

}  // namespace qv::workspace::testing

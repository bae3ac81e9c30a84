#pragma once
// Fixtures of the extraction and preview tests: small Office packages, workbooks and
// PDF files written in the test, and a real workspace on a temporary folder behind the
// command entry with the preview commands bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "core/json.hpp"
#include "office/support/office_test_support.hpp"
#include "state/app_state.hpp"
#include "storage/open_workspace.hpp"

namespace qv::office::testing {

using Parts = std::vector<std::pair<std::string, std::string>>;

// A ZIP package of the parts in the given order (deflated).
void write_zip(const fs::path& path, const Parts& parts);
// A docx whose word/document.xml holds `body` inside <w:document><w:body>.
void write_docx(const fs::path& path, std::string_view body);
// The raw document part as given, for malformed-XML cases.
void write_docx_part(const fs::path& path, std::string_view document_xml);
// A pptx with the slide parts in the given order: {part name, slide XML}.
void write_pptx(const fs::path& path, const Parts& slides);
// The XML of a slide with one text shape per text.
std::string slide_xml(const std::vector<std::string>& texts);

// One cell of a fixture sheet: inline string, number, boolean, error or shared string.
struct Cell {
  enum Kind { inline_text, number, boolean, error, shared } kind = inline_text;
  std::string value;
};
Cell text_cell(std::string v);
Cell number_cell(std::string v);
struct Sheet {
  std::string name;
  std::vector<std::vector<Cell>> rows;  // rows from A1 down, cells from column A
};
// An xlsx workbook; shared-string cells index `shared_strings`.
void write_xlsx(const fs::path& path, const std::vector<Sheet>& sheets,
                const std::vector<std::string>& shared_strings = {});
// A grid of inline-text cells "r{row}c{col}".
Sheet grid_sheet(std::string name, std::size_t rows, std::size_t cells);

// A legacy BIFF8 workbook in a compound file: text cells go to the shared-string
// table, number cells are NUMBER records.
void write_xls(const fs::path& path, const std::vector<Sheet>& sheets);

// A PDF with one page per text (Helvetica, ASCII; each LF starts a new line), with a
// valid cross-reference table.
std::string pdf_bytes(const std::vector<std::string>& pages, std::string_view extra_trailer = {});

class PreviewWorkspace : public ::testing::Test {
 public:
  PreviewWorkspace();
  ~PreviewWorkspace() override;

  Json call(std::string_view name, const Json& args);
  Json ok(std::string_view name, const Json& args);
  Json err(std::string_view name, const Json& args);

  const fs::path& root() const { return workspace_->root; }
  // A file in the workspace (folders created).
  fs::path put(std::string_view relative, std::string_view bytes);
  // The same outside the workspace, below the temporary folder.
  fs::path put_outside(std::string_view relative, std::string_view bytes);

  TempDir dir_;
  std::shared_ptr<storage::OpenWorkspace> workspace_;
  std::shared_ptr<app::AppState> state_;
  std::unique_ptr<RecordingAppHandle> app_;
  std::unique_ptr<commands::CommandEntry> entry_;
};

}  // namespace qv::office::testing

// Writes the three blank packages and a Word document of an AI answer into a folder,
// for the round trip through LibreOffice in scripts/check-office.
#include <cstdio>
#include <filesystem>

#include "office/ai_result_docx.hpp"
#include "office/office_package.hpp"

// Takes exactly one argument, the output folder, and exits with 2 when it is missing or extra.
int main(int argc, char** argv) {
  using namespace qv::office;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  int failures = 0;
  // Prints each good path on stdout and each failure with its code and message on stderr, and
  // counts the failures.
  auto report = [&](const std::filesystem::path& path, const qv::Status& s) {
    if (s) {
      std::printf("%s\n", path.c_str());
    } else {
      std::fprintf(stderr, "%s: %s %s\n", path.c_str(), s.error().code.c_str(), s.error().message.c_str());
      ++failures;
    }
  };
  for (const auto kind : {OfficeKind::document, OfficeKind::spreadsheet, OfficeKind::presentation}) {
    const auto path = folder / (std::string("blank-") + std::string(office_kind_name(kind)) + "." +
                                std::string(office_extension_tag(kind)));
    auto s = write_blank_office_package(path, kind);
    // Verification runs only when the write succeeded, so the reported status is the first step
    // that failed.
    if (s) s = verify_office_package(path, office_extension_tag(kind));
    report(path, s);
  }
  const auto word = folder / "ai-result.docx";
  // The text mixes CRLF, a blank line, quotes, an ampersand, angle brackets, control bytes with an
  // escape sequence, and a tab, so the document must escape or drop each of them.
  report(word, write_ai_result_docx(word,
                                    "教学反思：\r\n"
                                    "  学生对\"春晓\"的理解 & 朗读 <良好>\n"
                                    "\n"
                                    "控制字符\x01\x1b[0m 已去掉\t制表符保留\n"));
  // Exits with 1 if any of the four files failed.
  return failures == 0 ? 0 : 1;
}

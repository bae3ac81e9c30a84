/*
 * Tests for writing blank Office packages and for verifying packages. expected_packages fixes, for
 * each kind, the entry names in archive order with their byte counts and digests.
 * expect_package_layout checks the ZIP metadata that zip_dump reports, so every archive has fixed
 * methods, dates and attributes. The remaining tests check how failures are mapped: file steps
 * report a kind and osCode, ZIP writer failures report a zipError, and verification separates a
 * file it cannot open from an archive whose contents are wrong.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "office/office_package.hpp"
#include "office/support/office_test_support.hpp"

namespace qv::office {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::unzip_test_passes;
using testing::write_file;
using testing::zip_dump;

// One row per archive entry; rows are compared with the archive by index, so their order is part
// of the expectation.
struct ExpectedEntry {
  const char* name;
  std::size_t size;
  const char* sha256;
};

struct ExpectedPackage {
  OfficeKind kind;
  std::vector<ExpectedEntry> entries;
};

// Names, byte counts and SHA-256 digests of the fixed part texts.
const std::vector<ExpectedPackage>& expected_packages() {
  // Built once, on first call, and shared by every test that asks for it.
  static const std::vector<ExpectedPackage> packages = {
      {OfficeKind::document,
       {
           {"[Content_Types].xml", 440, "65f0aa0a9809f4d24ba68f43e0866dadc1e8f16e5410ee3067ddcf646775381c"},
           {"_rels/.rels", 302, "e9369a2425724259c87f4b280c2466ca505ff37212fdb8daeccdfd73ffb27101"},
           {"word/document.xml", 186, "2d90319a42eea7647587f475f4e90231464d86f71fd6e09d974fa94f5265c27f"},
       }},
      {OfficeKind::spreadsheet,
       {
           {"[Content_Types].xml", 571, "23b08bef82f4efaa66a8de941d5aff7f5d7033043fdb284e7a71f519940b597f"},
           {"_rels/.rels", 300, "0f1a595970d369fa6b683d76ca7fb977bd6cb64e7d8fd890722532683b765125"},
           {"xl/workbook.xml", 284, "1a138bba48b85e719f6495623ad797dd5a1dca7b4198e865928bde804726f797"},
           {"xl/_rels/workbook.xml.rels", 301, "c68f98454f7e57a9ae4f8796cfec58bcc9a8c16b34064e460c130a3dceb10618"},
           {"xl/worksheets/sheet1.xml", 157, "cec20be57447cb9dfeb4331f00f55dba0e6280e68f53569df25334eaaa0d2272"},
       }},
      {OfficeKind::presentation,
       {
           {"[Content_Types].xml", 1644, "be017935ec4df363380fcf6d989d54b980f433503896edba085a4f5f95b5b834"},
           {"_rels/.rels", 602, "bea258aad21858187473e07a43198fa638dbcc7a294e7948a536dfdebbe44d7a"},
           {"docProps/core.xml", 476, "6606e30508b98254adf5161c7fef66267f65485da3d0376e316fa66eb42fb24c"},
           {"docProps/app.xml", 436, "c9ff6d21a5143b409f2b7cdd3102e754da43fb5c81b8386f27e5186104fa60f6"},
           {"ppt/presentation.xml", 551, "6cf34e44ae0408d3b135129a2ad272a9becf0ba40c77632116eb32ceb7aae8e1"},
           {"ppt/_rels/presentation.xml.rels", 859, "d8ca902b3c23d81b4ebced8314874a47bf09375b8fae29304acdd3d2ea2884d9"},
           {"ppt/slides/slide1.xml", 456, "cb668b0b96afd10825bf10e475a5b139247e028771f43d9c2917515e7a8e730d"},
           {"ppt/slides/_rels/slide1.xml.rels", 309, "c7d48b1e3d2ebf07e0ca612b7d677e3e7e81769d020b0411b580e5f1cd8f268c"},
           {"ppt/slideMasters/slideMaster1.xml", 783, "cf07e7de98df7539ea812f85b807877aebfa2c650785a29bab7def4754def920"},
           {"ppt/slideMasters/_rels/slideMaster1.xml.rels", 444, "d96b772ebc700dbba5facc22e41f4873e7e7a61bf06c6314a18248165ca8e140"},
           {"ppt/slideLayouts/slideLayout1.xml", 507, "23c966001ddd37175c7923519f4307e39eb124cb4a18b690c4e2bdf15a1275c8"},
           {"ppt/slideLayouts/_rels/slideLayout1.xml.rels", 309, "d870e5b1929e28c09916452072c7cbe08ef6ec528c3cf95727dae087693a730a"},
           {"ppt/theme/theme1.xml", 2182, "adc24d42fb6b7f2668aea916bf732b5306afe4f7d12fb8877cb5e410dc3fa607"},
           {"ppt/presProps.xml", 285, "5d9c2103ba081ee7148c43c3f94e076c39fd422954e8f655c6dd39bf878f71a5"},
           {"ppt/viewProps.xml", 403, "26386dc10111f0f09b33bf79e200c687b2cffc49a6afde15280e2262eb4262b5"},
           {"ppt/tableStyles.xml", 180, "eeab2b2783c9f2d1cb550147000113548dcf41147afd9c795ab5e566159eefce"},
       }},
  };
  return packages;
}

// Every entry: Deflate, 1980-01-01 00:00:00 in both headers, no extra fields, not a
// folder, a regular file's attributes; the archive: no comment, no ZIP64 records.
void expect_package_layout(const nlohmann::json& dump) {
  // Checks the archive itself before its entries; a dump that is not an object ends this helper.
  ASSERT_TRUE(dump.is_object());
  EXPECT_EQ(dump["comment"], "");
  EXPECT_EQ(dump["zip64"], false);
  for (const auto& e : dump["entries"]) {
    SCOPED_TRACE(e["name"].get<std::string>());
    // Method 8 is Deflate, checked in both the central and the local header.
    EXPECT_EQ(e["method"], 8);
    EXPECT_EQ(e["localMethod"], 8);
    // 1980-01-01 is the earliest MS-DOS date. Packed as (year-1980)<<9 | month<<5 | day, it gives
    // 0<<9 | 1<<5 | 1 = 0x0021 for the local header.
    EXPECT_EQ(e["date"], nlohmann::json::array({1980, 1, 1, 0, 0, 0}));
    EXPECT_EQ(e["localDate"], 0x0021);
    EXPECT_EQ(e["localTime"], 0);
    EXPECT_EQ(e["extra"], "");
    EXPECT_EQ(e["localExtraLength"], 0);
    EXPECT_EQ(e["isDir"], false);
    // The top 16 bits of the external attributes hold the Unix mode; 0100644 is a regular file
    // with rw-r--r-- permissions.
    EXPECT_EQ(e["externalAttr"].get<unsigned>() >> 16, 0100644u);
    EXPECT_EQ(e["wellFormed"], true);
  }
}

// Each kind is written to blank.<tag>, compared entry by entry with the table, then checked with
// unzip's test mode and with verify_office_package.
TEST(BlankOfficePackage, EachKindHoldsExactlyTheFixedPartsInOrder) {
  TempDir dir;
  for (const auto& expected : expected_packages()) {
    SCOPED_TRACE(std::string(office_kind_name(expected.kind)));
    const auto path = dir / (std::string("blank.") + std::string(office_extension_tag(expected.kind)));
    ASSERT_TRUE(write_blank_office_package(path, expected.kind));
    const auto dump = zip_dump(path);
    expect_package_layout(dump);
    const auto& entries = dump["entries"];
    ASSERT_EQ(entries.size(), expected.entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i]["name"], expected.entries[i].name);
      EXPECT_EQ(entries[i]["size"], expected.entries[i].size);
      EXPECT_EQ(entries[i]["sha256"], expected.entries[i].sha256);
    }
    EXPECT_TRUE(unzip_test_passes(path));
    EXPECT_TRUE(verify_office_package(path, office_extension_tag(expected.kind)));
  }
}

TEST(BlankOfficePackage, PresentationHasOneEmptyWideSlideAndItsTitle) {
  TempDir dir;
  const auto path = dir / "新建课件.pptx";
  ASSERT_TRUE(write_blank_office_package(path, OfficeKind::presentation));
  const auto dump = zip_dump(path);
  std::map<std::string, std::string> text;
  for (const auto& e : dump["entries"]) text[e["name"]] = e["text"];
  // The title is the file name without its extension: "新建课件.pptx" gives "新建课件".
  EXPECT_NE(text["docProps/core.xml"].find("<dc:title>新建课件</dc:title>"), std::string::npos);
  // 12192000 by 6858000 EMU, at 914400 EMU per inch, is 13.333 by 7.5 inches, a 16:9 slide.
  EXPECT_NE(text["ppt/presentation.xml"].find(R"(<p:sldSz cx="12192000" cy="6858000" type="screen16x9"/>)"),
            std::string::npos);
  EXPECT_NE(text["ppt/presentation.xml"].find(R"(<p:sldIdLst><p:sldId id="256" r:id="rId2"/></p:sldIdLst>)"),
            std::string::npos);
  // The slide has no shape element, so it is empty.
  EXPECT_EQ(text["ppt/slides/slide1.xml"].find("<p:sp>"), std::string::npos);
}

TEST(BlankOfficePackage, KindNamesAndDefaults) {
  EXPECT_EQ(parse_office_kind("presentation"), OfficeKind::presentation);
  EXPECT_EQ(parse_office_kind("document"), OfficeKind::document);
  EXPECT_EQ(parse_office_kind("spreadsheet"), OfficeKind::spreadsheet);
  // Parsing is case-sensitive, so "Document" is refused.
  EXPECT_EQ(parse_office_kind("Document"), std::nullopt);
  EXPECT_EQ(office_default_file_name(OfficeKind::presentation), "新建课件.pptx");
  EXPECT_EQ(office_default_file_name(OfficeKind::document), "新建文档.docx");
  EXPECT_EQ(office_default_file_name(OfficeKind::spreadsheet), "新建表格.xlsx");
}

// Writing over an existing 100000-byte file must truncate it to a complete archive of under 2000
// bytes.
TEST(BlankOfficePackage, TruncatesAnExistingFile) {
  TempDir dir;
  const auto path = dir / ".qv-tmp-x";
  write_file(path, std::string(100000, 'x'));
  ASSERT_TRUE(write_blank_office_package(path, OfficeKind::document));
  EXPECT_LT(read_file(path).size(), 2000u);
  EXPECT_TRUE(unzip_test_passes(path));
}

// Each step reports its own message: creating the file, and then writing to it when the device
// refuses the bytes. Both use TEMP_WRITE_FAILED, and the details carry the error kind and errno.
TEST(BlankOfficePackage, FileStepFailuresCarryTheirMessagesAndOsCodes) {
  TempDir dir;
  // No such folder: the file cannot be created.
  auto missing = write_blank_office_package(dir / "absent" / "x.docx", OfficeKind::document);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "TEMP_WRITE_FAILED");
  EXPECT_EQ(missing.error().message, "无法创建 Office 临时文件，未生成正式文件。");
  EXPECT_TRUE(missing.error().retryable);
  EXPECT_EQ(missing.error().details, (nlohmann::json{{"kind", "NotFound"}, {"osCode", ENOENT}}));

  // A link planted under the temporary name is not written through.
  const auto victim = dir / "victim.txt";
  write_file(victim, "keep me");
  // The link sits at the target path itself, so the write must fail without changing the file the
  // link points to.
  ASSERT_EQ(::symlink(victim.c_str(), (dir / "link.docx").c_str()), 0);
  auto linked = write_blank_office_package(dir / "link.docx", OfficeKind::document);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, "无法创建 Office 临时文件，未生成正式文件。");
  EXPECT_EQ(read_file(victim), "keep me");

  // A device that refuses the bytes.
  if (::access("/dev/full", W_OK) == 0) {
    auto full = write_blank_office_package("/dev/full", OfficeKind::presentation);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, "TEMP_WRITE_FAILED");
    EXPECT_EQ(full.error().message, "写入 Office 文件包失败。");
    EXPECT_EQ(full.error().details, (nlohmann::json{{"kind", "StorageFull"}, {"osCode", ENOSPC}}));
  }
}

TEST(BlankOfficePackage, ZipWriterFailuresMapToTheTempWriteError) {
  TempDir dir;
  // Two entries with the same name make the ZIP writer fail, and its non-empty reason is kept
  // under zipError.
  const PackagePart twice[] = {{"a.xml", "<a/>"}, {"a.xml", "<b/>"}};
  auto r = write_package_file(dir / "dup.zip", twice, {"create", "sync"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "TEMP_WRITE_FAILED");
  EXPECT_EQ(r.error().message, "创建 Office 文件包失败，未生成正式文件。");
  EXPECT_TRUE(r.error().retryable);
  ASSERT_TRUE(r.error().details);
  EXPECT_TRUE((*r.error().details)["zipError"].is_string());
  EXPECT_FALSE((*r.error().details)["zipError"].get<std::string>().empty());
}

// A missing main part, a file that is not an archive and a missing common part all report
// TEMP_WRITE_FAILED with a zipError. An unknown tag reports FILE_UNSUPPORTED, and a file that
// cannot be opened reports VERIFY_FAILED.
TEST(VerifyOfficePackage, ChecksTheCommonPartsAndTheMainPartOfTheTag) {
  TempDir dir;
  const auto docx = dir / "a.docx";
  ASSERT_TRUE(write_blank_office_package(docx, OfficeKind::document));

  // A document package checked as xlsx lacks the main part for that tag.
  auto wrong = verify_office_package(docx, "xlsx");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, "TEMP_WRITE_FAILED");
  EXPECT_EQ(wrong.error().message, "创建 Office 文件包失败，未生成正式文件。");
  EXPECT_TRUE(wrong.error().details->contains("zipError"));

  auto other = verify_office_package(docx, "odt");
  ASSERT_FALSE(other);
  // The unsupported-tag error is not retryable, unlike the package errors around it.
  EXPECT_EQ(other.error(), app_error("FILE_UNSUPPORTED", "不支持的 Office 文件类型。", false));

  // The tag is looked at only after the two common parts were found.
  const auto bare = dir / "bare.zip";
  const PackagePart only_types[] = {{"[Content_Types].xml", "<Types/>"}};
  ASSERT_TRUE(write_package_file(bare, only_types, {"c", "s"}));
  auto missing_rels = verify_office_package(bare, "odt");
  ASSERT_FALSE(missing_rels);
  EXPECT_EQ(missing_rels.error().code, "TEMP_WRITE_FAILED");

  const auto not_zip = dir / "text.docx";
  write_file(not_zip, "just text");
  auto unreadable = verify_office_package(not_zip, "docx");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, "TEMP_WRITE_FAILED");
  EXPECT_TRUE(unreadable.error().details->contains("zipError"));

  // A file that cannot be opened reports VERIFY_FAILED with kind NotFound and is retryable, unlike
  // a file that opens but does not parse as an archive.
  auto absent = verify_office_package(dir / "absent.docx", "docx");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, "VERIFY_FAILED");
  EXPECT_EQ(absent.error().message, "无法重新读取 Office 文件进行校验。");
  EXPECT_TRUE(absent.error().retryable);
  EXPECT_EQ((*absent.error().details)["kind"], "NotFound");
}

}  // namespace
}  // namespace qv::office

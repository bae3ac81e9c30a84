/*
 * Exercises the pet-pack import command end to end through PetFixture, which writes ZIP archives
 * built in memory into a granted packs folder and calls pet_catalog_import on them. Successful
 * cases check the reply item, the installed folder's file list, its pet.json and the selection
 * file. Refusal cases go through expect_refused, which also requires that no custom folder and no
 * selection were left behind. The helpers with, replacing and without derive variants from the
 * stock image_pack and video_pack entry lists, so each case differs from a valid pack by one
 * change. The last tests call install_pet_files and check_entry_path directly.
 */
#include "pet/pet_pack_import.hpp"

#include <gtest/gtest.h>

#include "pet/support/pet_fixture.hpp"

namespace qv::pet {
namespace {

using testing::PetFixture;
using testing::ZipEntry;
using testing::folder_names;
using testing::image_pack;
using testing::png;
using testing::read_file;
using testing::video_manifest;
using testing::video_pack;
using testing::webm;

// Both lists are taken by value so callers can pass temporaries; entries from more go after the
// originals, so a name already present becomes a second entry with that name in the archive.
std::vector<ZipEntry> with(std::vector<ZipEntry> entries, std::vector<ZipEntry> more) {
  for (auto& e : more) entries.push_back(std::move(e));
  return entries;
}

// Every entry with that name gets the new data; if none matches, the list comes back unchanged.
std::vector<ZipEntry> replacing(std::vector<ZipEntry> entries, const std::string& name, std::string data) {
  for (auto& e : entries)
    if (e.name == name) e.data = std::move(data);
  return entries;
}

std::vector<ZipEntry> without(std::vector<ZipEntry> entries, const std::string& name) {
  std::erase_if(entries, [&](const ZipEntry& e) { return e.name == name; });
  return entries;
}

// Still-pack manifest with only format and name, so cases can vary the name alone.
std::string image_manifest(const std::string& name) {
  return json::free_text(Json{{"format", "quorvane-pet-pack-v1"}, {"name", name}});
}

// An entry of exactly size zero bytes, used to land on or just past a size limit.
ZipEntry zeros(const std::string& name, std::size_t size) { return ZipEntry{name, std::string(size, '\0'), true}; }

// Expects a refusal and that nothing was installed.
void expect_refused(PetFixture& f, const Json& reply, const std::string& code, const std::string& message) {
  ASSERT_FALSE(reply.at("ok").get<bool>()) << reply.dump();
  EXPECT_EQ(reply.at("error").at("code"), code);
  // The ellipsis is three bytes in UTF-8, so dropping them leaves a prefix to match; a message
  // that is only the ellipsis accepts any text.
  if (message.ends_with("…"))
    EXPECT_TRUE(reply.at("error").at("message").get<std::string>().starts_with(message.substr(0, message.size() - 3)))
        << reply.at("error").at("message");
  else
    EXPECT_EQ(reply.at("error").at("message"), message);
  EXPECT_EQ(reply.at("error").at("retryable"), false);
  // folder_names also gives an empty list when the custom folder does not exist, and "<absent>"
  // means no selection file was written.
  EXPECT_TRUE(folder_names(f.custom_dir()).empty());
  EXPECT_EQ(f.selected_json(), "<absent>");
}

TEST(PetPackImport, StillImagePackBecomesTheSelectedPet) {
  PetFixture f;
  // The padded name checks trimming; base.png holds non-PNG bytes and is still installed byte for
  // byte, and the "assets/" folder entry is accepted without appearing in the installed folder.
  const auto reply = f.import_pack(with(image_pack("  小橘  "), {{"base.png", "not even a png"}, {"assets/", ""}}));
  ASSERT_TRUE(reply.at("ok").get<bool>()) << reply.dump();
  const auto& item = reply.at("data");
  const std::string id = item.at("id");
  EXPECT_TRUE(id.starts_with("custom-"));
  // "custom-" is 7 characters, followed by a 36-character generated suffix.
  EXPECT_EQ(id.size(), 7u + 36u);
  const auto folder = f.custom_dir() / id;
  EXPECT_EQ(item, (Json{{"id", id},
                        {"displayName", "小橘"},
                        {"description", "教师导入的个人静态桌宠"},
                        {"custom", true},
                        {"preview", (folder / "idle.png").string()},
                        {"selected", true}}));
  EXPECT_EQ(folder_names(f.custom_dir()), std::vector<std::string>{id});
  // manifest.json is not copied; pet.json is written in its place, and base.png sits beside the
  // four state images.
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"base.png", "celebrate.png", "idle.png", "pet.json",
                                                            "reminder.png", "rest.png"}));
  EXPECT_EQ(read_file(folder / "base.png"), "not even a png");
  EXPECT_EQ(read_file(folder / "pet.json"),
            installed_manifest_text({id, "小橘", "教师导入的个人静态桌宠", "image", "idle.png", "idle.png",
                                     default_image_states()}));
  EXPECT_EQ(f.selected_json(), R"({"id":")" + id + R"("})");
  // The waving state is served from reminder.png.
  EXPECT_EQ(f.call("pet_catalog_current").at("data").at("states").at("waving").at("src"),
            (folder / "reminder.png").string());

  // The same pack again is a second pet.
  const auto again = f.import_pack(image_pack("小橘"));
  ASSERT_TRUE(again.at("ok").get<bool>());
  EXPECT_NE(again.at("data").at("id"), id);
  EXPECT_EQ(folder_names(f.custom_dir()).size(), 2u);
}

TEST(PetPackImport, VideoPackRates) {
  PetFixture f;
  // "x" is no known state and is dropped; resting has no rate and celebrating is absent, so both
  // default to 1.0. The archive name "pet.Zip" shows the extension check ignores letter case.
  const auto reply = f.import_pack(
      video_pack(video_manifest(R"({"idle":{"playbackRate":0.5},"waving":{"playbackRate":2.0},"resting":{},"x":{"playbackRate":9}})")),
      "pet.Zip");
  ASSERT_TRUE(reply.at("ok").get<bool>()) << reply.dump();
  const std::string id = reply.at("data").at("id");
  EXPECT_EQ(reply.at("data").at("description"), "教师导入的个人动态桌宠");
  EXPECT_EQ(reply.at("data").at("preview"), (f.custom_dir() / id / "preview.png").string());
  auto manifest = parse_installed_manifest(read_file(f.custom_dir() / id / "pet.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->renderer, "video");
  EXPECT_EQ(manifest->fallback_file, "fallback.png");
  EXPECT_EQ(manifest->states, (InstalledStates{{"idle", {"idle.webm", "video", 0.5}},
                                               {"waving", {"reminder.webm", "video", 2.0}},
                                               {"celebrating", {"celebrate.webm", "video", 1.0}},
                                               {"resting", {"rest.webm", "video", 1.0}}}));
  // preview.png becomes the preview, but the pack's manifest.json is not kept.
  EXPECT_FALSE(fs::exists(f.custom_dir() / id / "manifest.json"));
}

TEST(PetPackImport, ArchiveFileRefusals) {
  PetFixture f;
  // The first three fail the file-name check; "pet.ZIP" passes it, but no such file exists, so
  // reading fails instead.
  const std::pair<std::string, std::string> names[] = {{"pet.zip.part", "PET_PACK_INVALID"},
                                                       {"pet", "PET_PACK_INVALID"},
                                                       {".zip", "PET_PACK_INVALID"},
                                                       {"pet.ZIP", "PET_PACK_READ_FAILED"}};
  for (const auto& [name, code] : names) {
    SCOPED_TRACE(name);
    const auto reply = f.call("pet_catalog_import", json::free_text(Json{{"archivePath", (f.packs_dir() / name).string()}}));
    expect_refused(f, reply, code, code == "PET_PACK_INVALID" ? "请选择灵绘台导出的 ZIP 桌宠包。" : "无法读取桌宠包。");
  }

  // Exactly 60 MiB passes the size test (and then is no ZIP); one byte more does not.
  const auto big = f.packs_dir() / "big.zip";
  testing::write_file(big, "");
  // resize_file fills the empty file with zero bytes up to the limit without writing them from the
  // test.
  fs::resize_file(big, kMaxPackBytes);
  auto path_args = json::free_text(Json{{"archivePath", big.string()}});
  // At exactly kMaxPackBytes the size check passes and ZIP parsing then fails; only the message
  // prefix is compared.
  expect_refused(f, f.call("pet_catalog_import", path_args), "PET_PACK_INVALID", "桌宠包 ZIP 无效：…");
  fs::resize_file(big, kMaxPackBytes + 1);
  expect_refused(f, f.call("pet_catalog_import", path_args), "PET_PACK_TOO_LARGE", "桌宠包不能超过 60MB。");

  // A pack that the teacher did not pick (no grant, no workspace) is not read.
  testing::TempDir elsewhere;
  const auto foreign = elsewhere.path() / "pet.zip";
  testing::write_file(foreign, testing::build_zip(image_pack()));
  const auto reply = f.call("pet_catalog_import", json::free_text(Json{{"archivePath", foreign.string()}}));
  expect_refused(f, reply, "PATH_NOT_AUTHORIZED", "该路径不在主工作区或已绑定目录中，未执行操作。");
}

TEST(PetPackImport, EntryRefusals) {
  std::vector<ZipEntry> seventeen = image_pack();
  // Five stock entries plus twelve folder entries make seventeen, showing folder entries count
  // toward the entry limit.
  for (int i = 0; i < 12; ++i) seventeen.push_back({"d" + std::to_string(i) + "/", ""});
  // Only the encryption flag is set in the headers; the stored data stays plain.
  ZipEntry encrypted{"idle.png", png()};
  encrypted.encrypted = true;
  ZipEntry damaged{"idle.png", png()};
  // build_zip then stores the bitwise-inverted checksum.
  damaged.bad_crc = true;
  // Each case is a label, entries, code and message. Six 11 MiB entries total 66 MiB; since that
  // case expects the total-size message, each entry must pass the per-file check. The
  // symbolic-link, checksum and encrypted cases drop the named file first so the replacement is
  // not also a duplicate. Only a bad checksum yields READ_FAILED, and the encrypted case accepts
  // any message.
  const std::tuple<std::string, std::vector<ZipEntry>, std::string, std::string> cases[] = {
      {"17 entries", seventeen, "PET_PACK_INVALID", "桌宠包包含过多文件。"},
      {"sub-folder", with(image_pack(), {{"assets/idle.png", png()}}), "PET_PACK_INVALID", "桌宠包不能包含子目录。"},
      {"dot folder", with(image_pack(), {{"./idle.png", png()}}), "PET_PACK_INVALID", "桌宠包不能包含子目录。"},
      {"parent", with(image_pack(), {{"../idle.png", png()}}), "PET_PACK_INVALID", "桌宠包包含不安全路径。"},
      {"parent by backslash", with(image_pack(), {{"a\\..\\..\\idle.png", png()}}), "PET_PACK_INVALID", "桌宠包包含不安全路径。"},
      {"absolute", with(image_pack(), {{"/idle.png", png()}}), "PET_PACK_INVALID", "桌宠包包含不安全路径。"},
      {"drive", with(image_pack(), {{"C:idle.png", png()}}), "PET_PACK_INVALID", "桌宠包包含不安全路径。"},
      {"letter case", with(image_pack(), {{"Idle.png", png()}}), "PET_PACK_INVALID", "桌宠包包含不允许的文件：Idle.png"},
      {"symbolic link", with(without(image_pack(), "rest.png"), {testing::symlink_entry("rest.png", "/etc/passwd")}),
       "PET_PACK_INVALID", "桌宠包不能包含符号链接。"},
      {"duplicate", with(image_pack(), {{"idle.png", png()}}), "PET_PACK_INVALID", "桌宠包包含重复文件：idle.png"},
      {"one file too large", with(image_pack(), {zeros("base.png", kMaxOtherEntryBytes + 1)}), "PET_PACK_TOO_LARGE",
       "base.png 超过单文件大小限制。"},
      {"all too large",
       {zeros("idle.png", 11 << 20), zeros("reminder.png", 11 << 20), zeros("celebrate.png", 11 << 20),
        zeros("rest.png", 11 << 20), zeros("base.png", 11 << 20), zeros("preview.png", 11 << 20)},
       "PET_PACK_TOO_LARGE", "桌宠包解压后超过 60MB。"},
      {"checksum", with(without(image_pack(), "idle.png"), {damaged}), "PET_PACK_READ_FAILED", "读取桌宠包内容失败。"},
      {"encrypted", with(without(image_pack(), "idle.png"), {encrypted}), "PET_PACK_INVALID", "…"},
  };
  for (const auto& [what, entries, code, message] : cases) {
    SCOPED_TRACE(what);
    // A fresh fixture per case keeps one case's state out of the next.
    PetFixture f;
    expect_refused(f, f.import_pack(entries), code, message);
  }
}

TEST(PetPackImport, LimitsAdmitTheirOwnValue) {
  PetFixture f;
  // Sizes at their limits pass the entry checks; the pack then fails for its manifest.
  expect_refused(f, f.import_pack({zeros("idle.webm", kMaxVideoEntryBytes), zeros("idle.png", kMaxOtherEntryBytes)}),
                 "PET_PACK_INVALID", "桌宠包缺少 manifest.json。");
  std::vector<ZipEntry> sixteen = image_pack();
  // Five stock entries plus eleven folder entries make sixteen, the highest count that imports.
  for (int i = 0; i < 11; ++i) sixteen.push_back({"d" + std::to_string(i) + "/", ""});
  EXPECT_TRUE(f.import_pack(sixteen).at("ok").get<bool>());
}

TEST(PetPackImport, ManifestAndMediaRefusals) {
  std::string forty_one_chars;
  // Each 猫 is three bytes in UTF-8, so 41 of them are 123 bytes; the name limit counts characters,
  // as the accepted 40-character case shows.
  for (int i = 0; i < 41; ++i) forty_one_chars += "猫";
  // Every case expects PET_PACK_INVALID and differs only in message. A repeated key and a rate
  // given as text count as bad syntax. Names are trimmed, ideographic space U+3000 included,
  // before the 1–40 check and the official-name check. Format strings match with case. PNG sides
  // must lie in 128–2048, colour types 2 and 3 (no alpha) are refused, and 28 truncated bytes are
  // not a valid PNG. The renderer must be exactly "video", and 2.01 exceeds the 0.5–2.0 rate
  // range.
  const std::tuple<std::string, std::vector<ZipEntry>, std::string> cases[] = {
      {"no manifest", without(image_pack(), "manifest.json"), "桌宠包缺少 manifest.json。"},
      {"manifest syntax", replacing(image_pack(), "manifest.json", "{"), "manifest.json 格式不正确。"},
      {"manifest name twice",
       replacing(image_pack(), "manifest.json", R"({"format":"quorvane-pet-pack-v1","name":"a","name":"b"})"),
       "manifest.json 格式不正确。"},
      {"rate as text",
       replacing(image_pack(), "manifest.json",
                 R"({"format":"quorvane-pet-pack-v1","name":"a","states":{"idle":{"playbackRate":"1"}}})"),
       "manifest.json 格式不正确。"},
      {"41 characters", replacing(image_pack(), "manifest.json", image_manifest(forty_one_chars)), "桌宠名称必须为 1–40 个字符。"},
      {"empty name", replacing(image_pack(), "manifest.json", image_manifest("")), "桌宠名称必须为 1–40 个字符。"},
      {"spaces only", replacing(image_pack(), "manifest.json", image_manifest(" \u3000 ")), "桌宠名称必须为 1–40 个字符。"},
      {"official name", replacing(image_pack(), "manifest.json", image_manifest(" 哈哈 ")),
       "「哈哈」是官方桌宠名称，请改用其他名字后再导入。"},
      {"format v3",
       replacing(image_pack(), "manifest.json", R"({"format":"quorvane-pet-pack-v3","name":"a"})"), "桌宠包格式版本不受支持。"},
      {"format case",
       replacing(image_pack(), "manifest.json", R"({"format":"Quorvane-pet-pack-v1","name":"a"})"), "桌宠包格式版本不受支持。"},
      {"still pack with a preview", with(image_pack(), {{"preview.png", png()}}), "静态桌宠包包含额外文件：preview.png"},
      {"still pack without rest.png", without(image_pack(), "rest.png"), "桌宠包缺少 rest.png。"},
      {"narrow png", replacing(image_pack(), "reminder.png", png(127, 256)), "reminder.png 尺寸必须在 128–2048 像素之间。"},
      {"tall png", replacing(image_pack(), "reminder.png", png(256, 2049)), "reminder.png 尺寸必须在 128–2048 像素之间。"},
      {"rgb png", replacing(image_pack(), "idle.png", png(256, 256, 2)), "idle.png 必须包含透明通道。"},
      {"palette png", replacing(image_pack(), "idle.png", png(256, 256, 3)), "idle.png 必须包含透明通道。"},
      {"28 bytes", replacing(image_pack(), "celebrate.png", png().substr(0, 28)), "celebrate.png 不是有效 PNG。"},
      {"video pack with base.png", with(video_pack(video_manifest("")), {{"base.png", png()}}),
       "动态桌宠包包含额外文件：base.png"},
      {"no renderer", video_pack(R"({"format":"quorvane-pet-pack-v2","name":"a"})"), "动态桌宠包 renderer 必须为 video。"},
      {"null renderer", video_pack(R"({"format":"quorvane-pet-pack-v2","name":"a","renderer":null})"),
       "动态桌宠包 renderer 必须为 video。"},
      {"Video", video_pack(R"({"format":"quorvane-pet-pack-v2","name":"a","renderer":"Video"})"),
       "动态桌宠包 renderer 必须为 video。"},
      {"no fallback", without(video_pack(video_manifest("")), "fallback.png"), "桌宠包缺少 fallback.png。"},
      {"not webm", replacing(video_pack(video_manifest("")), "rest.webm", "RIFF"), "rest.webm 不是有效 WebM。"},
      {"waving too fast", video_pack(video_manifest(R"({"waving":{"playbackRate":2.01}})")),
       "waving 的 playbackRate 必须在 0.5–2.0 之间。"},
  };
  for (const auto& [what, entries, message] : cases) {
    SCOPED_TRACE(what);
    PetFixture f;
    expect_refused(f, f.import_pack(entries), "PET_PACK_INVALID", message);
  }
}

TEST(PetPackImport, NamesAndKindsThatAreAccepted) {
  std::string forty_chars;
  for (int i = 0; i < 40; ++i) forty_chars += "猫";
  // A v1 pack ignores its renderer and states fields, so it installs as an image pet with every
  // rate at 1.0; a v2 pack without states also gets 1.0 everywhere, and 40 characters is the
  // inclusive name limit.
  const std::tuple<std::string, std::vector<ZipEntry>, std::string, std::string> cases[] = {
      {"40 characters", replacing(image_pack(), "manifest.json", image_manifest(forty_chars)), forty_chars, "image"},
      {"still pack that claims video",
       replacing(image_pack(), "manifest.json",
                 R"({"format":"quorvane-pet-pack-v1","name":"小白","renderer":"video","states":{"idle":{"playbackRate":2}}})"),
       "小白", "image"},
      {"video pack without states", video_pack(video_manifest("")), "跳跳", "video"},
  };
  for (const auto& [what, entries, name, renderer] : cases) {
    SCOPED_TRACE(what);
    PetFixture f;
    const auto reply = f.import_pack(entries);
    ASSERT_TRUE(reply.at("ok").get<bool>()) << reply.dump();
    EXPECT_EQ(reply.at("data").at("displayName"), name);
    const auto current = f.call("pet_catalog_current").at("data");
    EXPECT_EQ(current.at("renderer"), renderer);
    for (const auto& [state, asset] : current.at("states").items()) EXPECT_EQ(asset.at("playbackRate"), 1.0) << state;
  }
}

TEST(PetPackImport, FailedInstallLeavesNoFolderBehind) {
  testing::TempDir dir;
  const auto root = dir.path() / "custom";
  // PackTable maps entry names to contents; files lists what to write, in that order.
  const PackTable table{{"idle.png", "a"}, {"reminder.png", "b"}, {"celebrate.png", "c"}, {"rest.png", "d"}};
  const std::vector<std::string> files{"idle.png", "reminder.png", "celebrate.png", "rest.png"};
  const InstalledManifest manifest{"custom-1", "n", "d", "image", "idle.png", "idle.png", default_image_states()};

  // A write that fails part-way.
  fs::create_directories(root / ".custom-1.importing" / "rest.png");
  auto done = install_pet_files(root / ".custom-1.importing", root / "custom-1", table, files, false, manifest);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "PET_IMPORT_FAILED");
  EXPECT_EQ(done.error().message, "写入桌宠资源失败。");
  // The operating-system error code travels in the error details.
  EXPECT_TRUE(done.error().details->contains("osCode"));
  EXPECT_TRUE(folder_names(root).empty());

  // The rename never replaces a folder that already has the final name.
  fs::create_directories(root / ".custom-2.importing");
  testing::write_file(root / "custom-2" / "keep", "k");
  done = install_pet_files(root / ".custom-2.importing", root / "custom-2", table, files, false, manifest);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "安装桌宠包失败。");
  EXPECT_EQ(folder_names(root), std::vector<std::string>{"custom-2"});
  EXPECT_EQ(read_file(root / "custom-2" / "keep"), "k");
}

TEST(PetPackImport, CustomRootThatCannotBeMade) {
  PetFixture f;
  // A plain file at the custom folder path makes creating that folder fail before any pack content
  // is installed.
  testing::write_file(f.custom_dir(), "a file where the custom folder belongs");
  const auto reply = f.import_pack(image_pack());
  ASSERT_FALSE(reply.at("ok").get<bool>());
  EXPECT_EQ(reply.at("error").at("code"), "PET_IMPORT_FAILED");
  EXPECT_EQ(reply.at("error").at("message"), "无法创建自定义桌宠目录。");
  EXPECT_TRUE(reply.at("error").at("details").contains("kind"));
  EXPECT_EQ(f.selected_json(), "<absent>");
}

TEST(PetPackImport, EntryPathRules) {
  // nullptr marks an accepted path. "a/../idle.png" counts as a sub-folder while a leading ".." is
  // unsafe; a leading backslash and a lower-case drive prefix are unsafe; an empty name counts as
  // a sub-folder.
  const std::pair<const char*, const char*> cases[] = {
      {"idle.png", nullptr},
      {"a/../idle.png", "桌宠包不能包含子目录。"},
      {"..", "桌宠包包含不安全路径。"},
      {"\\idle.png", "桌宠包包含不安全路径。"},
      {"z:/idle.png", "桌宠包包含不安全路径。"},
      {"", "桌宠包不能包含子目录。"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    // check_entry_path yields an error only for a refused path.
    const auto refused = check_entry_path(name);
    if (!message) {
      EXPECT_FALSE(refused);
      continue;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, message);
  }
}

}  // namespace
}  // namespace qv::pet

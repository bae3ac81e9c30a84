/*
 * Tests the official pet catalogue embedded in the app and the pet catalogue commands that merge
 * it with custom pets kept under the app's data folder. PetFixture gives each case a fresh data
 * folder, calls commands by name and reads back selected.json, which list, current, select and
 * delete all read or rewrite. The helpers build pet.json texts for video pets and official
 * catalogue entries, so each case changes one field. The last test drives ensure_pets_dir and
 * list_pet_catalog directly, with app handles whose data folder cannot be found or created.
 */
#include "pet/pet_catalog.hpp"

#include <gtest/gtest.h>

#include "pet/official_catalog.hpp"
#include "pet/support/pet_fixture.hpp"

namespace qv::pet {
namespace {

using testing::PetFixture;
using testing::image_pet_json;
using testing::read_file;
using testing::write_file;

// Keeps the order of the reply's data array, which the listing tests rely on.
std::vector<std::string> ids_of(const Json& reply) {
  std::vector<std::string> ids;
  for (const auto& item : reply.at("data")) ids.push_back(item.at("id").get<std::string>());
  return ids;
}

std::string video_pet_json(const std::string& id, const std::string& name, const std::string& states) {
  return R"({"id":")" + id + R"(","displayName":")" + name +
         R"(","description":"d","renderer":"video","previewFile":"p.png","fallbackFile":"f.png","states":)" + states +
         "}";
}

// std::to_string prints six decimals, so 2.01 becomes 2.010000; extra is appended inside the
// states object and must begin with a comma.
std::string video_states(double idle_rate, const std::string& extra = "") {
  return R"({"idle":{"file":"i.webm","mediaType":"video","playbackRate":)" + std::to_string(idle_rate) +
         R"(},"waving":{"file":"w.webm","mediaType":"video"},"celebrating":{"file":"c.webm","mediaType":"video"},)"
         R"("resting":{"file":"r.webm","mediaType":"video"})" +
         extra + "}";
}

// These are all the files that video_pet_json and video_states name, so a custom video pet built
// from them has no missing file.
const std::vector<std::string> kVideoFiles = {"p.png", "f.png", "i.webm", "w.webm", "c.webm", "r.webm"};

// Only facts fixed by the shipped catalogue are checked: three pets with haha first, one rate, one
// state path, the display names, and the leading format line with two-space indentation.
TEST(OfficialCatalog, EmbeddedCatalogueIsValid) {
  auto catalog = load_official_catalog();
  ASSERT_TRUE(catalog) << catalog.error().message;
  ASSERT_EQ(catalog->pets.size(), 3u);
  EXPECT_EQ(catalog->pets[0].id, "haha");
  EXPECT_EQ(catalog->pets[1].states.at("celebrating").playback_rate, 1.4);
  EXPECT_EQ(catalog->pets[2].states.at("resting").src, "/pets/xiaolong/resting.webm");
  EXPECT_EQ(official_display_names(catalog->pets), (std::set<std::string>{"哈哈", "发财", "小龙"}));
  EXPECT_TRUE(std::string(official_catalog_text()).starts_with("{\n  \"format\": \"quorvane-official-pet-catalog-v1\""));
}

std::string catalogue_with(const std::string& pets) {
  return R"({"format":"quorvane-official-pet-catalog-v1","pets":[)" + pets + "]}";
}

// fields is spliced in before states, and idle_rate is text so that a rate such as 2.01 appears
// exactly as written.
std::string official_pet(const std::string& id, const std::string& fields = "", const std::string& idle_rate = "1") {
  return R"({"format":"quorvane-pet-pack-v2","id":")" + id +
         R"(","displayName":"n","description":"d","renderer":"video","preview":"/pets/p.png","fallback":"/pets/f.png")" +
         fields + R"(,"states":{"idle":{"src":"/pets/i.webm","mediaType":"video","playbackRate":)" + idle_rate +
         R"(},"waving":{"src":"/pets/w.webm","mediaType":"image","playbackRate":0.5},)"
         R"("celebrating":{"src":"/pets/c.webm","mediaType":"video","playbackRate":2.0},)"
         R"("resting":{"src":"/pets/r.webm","mediaType":"video","playbackRate":1}}})";
}

// An empty message means the catalogue must load. The cases cover a wrong format version, an empty
// pet list, a duplicated id, and ids that start with a dash, hold capitals, or are one or forty
// characters long. They also cover a missing idle state, an idle rate of 2.01, a catalogue without
// haha, and a key repeated inside one object. An unknown key of any type, here license as a
// number, is accepted.
TEST(OfficialCatalog, ValidationRefusesEachFault) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"format":"quorvane-official-pet-catalog-v2","pets":[)" + official_pet("haha") + "]}", "官方桌宠目录格式无效。"},
      {catalogue_with(""), "官方桌宠目录格式无效。"},
      {catalogue_with(official_pet("haha") + "," + official_pet("haha")), "官方桌宠条目格式无效。"},
      {catalogue_with(official_pet("-haha")), "官方桌宠条目格式无效。"},
      {catalogue_with(official_pet("Haha")), "官方桌宠条目格式无效。"},
      {catalogue_with(official_pet("h")), "官方桌宠条目格式无效。"},
      {catalogue_with(official_pet(std::string(40, 'a'))), "官方桌宠条目格式无效。"},
      {catalogue_with(R"({"format":"quorvane-pet-pack-v2","id":"haha","displayName":"n","description":"d",)"
                      R"("renderer":"video","preview":"/pets/p.png","fallback":"/pets/f.png","states":{}})"),
       "haha 缺少 idle 状态。"},
      {catalogue_with(official_pet("haha", "", "2.01")), "haha 的 idle 状态无效。"},
      {catalogue_with(official_pet("facai")), "官方目录缺少默认桌宠。"},
      {catalogue_with(official_pet("haha", R"(,"id":"haha")")), "官方桌宠目录无法解析："},
      {catalogue_with(official_pet("haha", R"(,"license":7)")), ""},
      {"{", "官方桌宠目录无法解析："},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto catalog = parse_official_catalog(text);
    if (message.empty()) {
      EXPECT_TRUE(catalog);
      continue;
    }
    ASSERT_FALSE(catalog);
    EXPECT_EQ(catalog.error().code, "PET_CATALOG_INVALID");
    EXPECT_FALSE(catalog.error().retryable);
    // The message ends in the full-width colon when the parser's own reason follows it, so only
    // the fixed part is compared.
    if (message.ends_with("："))
      EXPECT_TRUE(catalog.error().message.starts_with(message)) << catalog.error().message;
    else
      EXPECT_EQ(catalog.error().message, message);
  }
}

// The raw reply text is compared so that key order is fixed: ok before data, then id, displayName,
// description, custom, preview and selected in each item. With no selection file haha is selected,
// listed first, and nothing is written; the pets folder is made but the custom folder is not.
TEST(PetCatalog, DefaultListingAndAppearance) {
  PetFixture f;
  const auto list = f.call_text("pet_catalog_list");
  EXPECT_TRUE(list.starts_with(
      R"({"ok":true,"data":[{"id":"haha","displayName":"哈哈","description":"Quorvane 官方 3D 写实动态博美桌宠","custom":false,"preview":"/pets/haha/preview.png","selected":true},)"))
      << list;
  EXPECT_EQ(ids_of(Json::parse(list)), (std::vector<std::string>{"haha", "facai", "xiaolong"}));
  // "haha" is official, so nothing is written.
  EXPECT_EQ(f.selected_json(), "<absent>");
  EXPECT_TRUE(fs::is_directory(f.pets_dir()));
  EXPECT_FALSE(fs::exists(f.custom_dir()));

  // States come out in name order, carrying the catalogue's paths and rates for haha.
  EXPECT_EQ(f.call_text("pet_catalog_current"),
            R"({"ok":true,"data":{"id":"haha","displayName":"哈哈","custom":false,"renderer":"video",)"
            R"("preview":"/pets/haha/preview.png","fallback":"/pets/haha/fallback.png","states":{)"
            R"("celebrating":{"src":"/pets/haha/celebrating.webm","mediaType":"video","playbackRate":1.5},)"
            R"("idle":{"src":"/pets/haha/idle.webm","mediaType":"video","playbackRate":1.5},)"
            R"("resting":{"src":"/pets/haha/resting.webm","mediaType":"video","playbackRate":1.25},)"
            R"("waving":{"src":"/pets/haha/waving.webm","mediaType":"video","playbackRate":1.45}}}})");
}

// Only a readable object whose string id names no pet, an empty id included, is rewritten to haha.
// A wrong type, a non-object and truncated text stay on disk untouched, yet the listing still
// treats haha as selected. A valid facai selection is kept and listed first.
TEST(PetCatalog, UnusableSelectionFilesAreRepairedOnlyWhenTheyNameNoPet) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id":"nobody"})", R"({"id":"haha"})"},
      {R"({"id":""})", R"({"id":"haha"})"},
      {R"({"id":5})", R"({"id":5})"},
      {R"(["facai"])", R"(["facai"])"},
      {R"({"id":"fac)", R"({"id":"fac)"},
      {R"({"id":"facai"})", R"({"id":"facai"})"},
  };
  for (const auto& [stored, after] : cases) {
    SCOPED_TRACE(stored);
    PetFixture f;
    write_file(f.pets_dir() / "selected.json", stored);
    const auto list = f.call("pet_catalog_list");
    EXPECT_EQ(f.selected_json(), after);
    const std::string expected_first = after == R"({"id":"facai"})" ? "facai" : "haha";
    EXPECT_EQ(ids_of(list).front(), expected_first);
    EXPECT_TRUE(list.at("data").front().at("selected").get<bool>());
  }
  // pet_catalog_current repairs an unknown selection in the same way list does.
  PetFixture f;
  write_file(f.pets_dir() / "selected.json", R"({"id":"nobody"})");
  EXPECT_EQ(f.call("pet_catalog_current").at("data").at("id"), "haha");
  EXPECT_EQ(f.selected_json(), R"({"id":"haha"})");
}

TEST(PetCatalog, CustomPetsSortWithOfficialOnesAndSelectionFirst) {
  PetFixture f;
  // 齐天 (E9 BD 90) sorts after every official name, 一号 (E4 B8 80) before them.
  f.add_custom_pet("custom-a", image_pet_json("custom-a", "齐天"));
  f.add_custom_pet("custom-b", image_pet_json("custom-b", "一号"));
  f.add_custom_pet("custom-c", image_pet_json("custom-c", "一号"));
  // The listing takes the id from inside pet.json, not from the folder name any-name.
  f.add_custom_pet("any-name", image_pet_json("custom-from-json", "安安"));
  // Selecting a custom pet writes the selection and replies with null data.
  ASSERT_EQ(f.call("pet_catalog_select", R"({"id":"custom-a"})").dump(), R"({"data":null,"ok":true})");
  const auto list = f.call("pet_catalog_list");
  auto ids = ids_of(list);
  ASSERT_EQ(ids.size(), 7u);
  EXPECT_EQ(ids[0], "custom-a");
  // The rest by display name bytes: 一号 (E4 B8 80) ×2, 发财 (E5 8F 91), 哈哈 (E5 93 88), 安安 (E5 AE 89), 小龙 (E5 B0 8F).
  EXPECT_EQ((std::vector<std::string>(ids.begin() + 3, ids.end())),
            (std::vector<std::string>{"facai", "haha", "custom-from-json", "xiaolong"}));
  // The two 一号 pets tie on name, so only the pair is checked, not its order.
  EXPECT_EQ((std::set<std::string>{ids[1], ids[2]}), (std::set<std::string>{"custom-b", "custom-c"}));
  const auto& first = list.at("data").front();
  EXPECT_EQ(first.at("custom"), true);
  // A custom pet's preview is an absolute path into its own folder.
  EXPECT_EQ(first.at("preview"), (f.custom_dir() / "custom-a" / "idle.png").string());
  EXPECT_EQ(first.at("description"), "教师导入的个人静态桌宠");
}

// Display names are trimmed, the ideographic space included, before being compared with official
// names. The matching custom pet is hidden, and a selection pointing at it is rewritten to haha.
TEST(PetCatalog, CustomPetWithAnOfficialNameIsHiddenAndLosesTheSelection) {
  PetFixture f;
  f.add_custom_pet("custom-x", image_pet_json("custom-x", " 哈哈\u3000"));
  write_file(f.pets_dir() / "selected.json", R"({"id":"custom-x"})");
  EXPECT_EQ(ids_of(f.call("pet_catalog_list")), (std::vector<std::string>{"haha", "facai", "xiaolong"}));
  EXPECT_EQ(f.selected_json(), R"({"id":"haha"})");
}

// Each case writes the image files, a folder named dir and sub/idle.png, so the only fault lies in
// pet.json. The faults are a video renderer with no states, a preview that is not a single file
// name in the folder, an idle rate outside 0.5 to 2.0, a capitalised renderer, and truncated text.
TEST(PetCatalog, CustomFoldersThatAreNotListed) {
  const std::pair<std::string, std::string> cases[] = {
      {"video renderer with the image defaults", video_pet_json("custom-v", "v", "{}")},
      {"preview of two components",
       R"({"id":"custom-v","displayName":"v","description":"d","previewFile":"sub/idle.png"})"},
      {"absolute preview", R"({"id":"custom-v","displayName":"v","description":"d","previewFile":"/etc/hostname"})"},
      {"preview is a folder", R"({"id":"custom-v","displayName":"v","description":"d","previewFile":"dir"})"},
      {"rate above 2.0", video_pet_json("custom-v", "v", video_states(2.01))},
      {"rate below 0.5", video_pet_json("custom-v", "v", video_states(0.49))},
      {"renderer in capitals", R"({"id":"custom-v","displayName":"v","description":"d","renderer":"Image"})"},
      {"damaged pet.json", R"({"id":"custom-v")"},
  };
  for (const auto& [what, pet_json] : cases) {
    SCOPED_TRACE(what);
    PetFixture f;
    const auto dir = f.add_custom_pet("custom-v", pet_json, kVideoFiles);
    for (const char* name : {"idle.png", "reminder.png", "celebrate.png", "rest.png"}) write_file(dir / name, "x");
    fs::create_directories(dir / "dir");
    write_file(dir / "sub" / "idle.png", "x");
    EXPECT_EQ(ids_of(f.call("pet_catalog_list")).size(), 3u);
    // A pet that is not listed cannot be selected either, and the reply uses the not-found
    // message.
    EXPECT_EQ(f.call("pet_catalog_select", R"({"id":"custom-v"})").at("error").at("message"), "所选桌宠不存在或已损坏。");
  }
}

// Paths are made absolute from the pet's folder. A fifth state, dance, is kept with its rate of
// 5.0, even though an idle rate above 2.0 hides a pet.
TEST(PetCatalog, CustomAppearanceCarriesAbsolutePathsAndEveryState) {
  PetFixture f;
  const auto dir = f.add_custom_pet(
      "custom-v",
      video_pet_json("custom-v", "跳跳", video_states(2.0, R"(,"dance":{"file":"d.webm","mediaType":"video","playbackRate":5.0})")),
      kVideoFiles);
  ASSERT_TRUE(f.call("pet_catalog_select", R"({"id":"custom-v"})").at("ok").get<bool>());
  EXPECT_EQ(f.selected_json(), R"({"id":"custom-v"})");
  const auto a = f.call("pet_catalog_current").at("data");
  EXPECT_EQ(a.at("custom"), true);
  EXPECT_EQ(a.at("renderer"), "video");
  EXPECT_EQ(a.at("preview"), (dir / "p.png").string());
  EXPECT_EQ(a.at("fallback"), (dir / "f.png").string());
  EXPECT_EQ(a.at("states").at("idle"), (Json{{"src", (dir / "i.webm").string()}, {"mediaType", "video"}, {"playbackRate", 2.0}}));
  EXPECT_EQ(a.at("states").at("dance").at("playbackRate"), 5.0);
  EXPECT_EQ(a.at("states").size(), 5u);
}

TEST(PetCatalog, SelectRefusesIdsThatNameNoPetFolder) {
  PetFixture f;
  // A valid pet outside the custom folder must not be reachable through the id.
  f.add_custom_pet("../../outside", image_pet_json("outside", "外面"));
  f.add_custom_pet("custom-d", R"({"id":"custom-d"})");
  // Ids that are paths, dots, empty, differently cased or unknown are refused, and so is custom-d,
  // whose pet.json holds only an id.
  for (const char* id : {"custom-d", "../../outside", "..", ".", "", "a/b", "c:\\x", "HAHA", "nobody"}) {
    SCOPED_TRACE(id);
    const auto reply = f.call("pet_catalog_select", json::free_text(Json{{"id", id}}));
    EXPECT_EQ(reply.at("error").at("code"), "PET_NOT_FOUND");
    EXPECT_EQ(reply.at("error").at("message"), "所选桌宠不存在或已损坏。");
  }
  // No refused call writes a selection file.
  EXPECT_EQ(f.selected_json(), "<absent>");
  // Selecting an official id does write selected.json, unlike the default case.
  EXPECT_EQ(f.call_text("pet_catalog_select", R"({"id":"facai"})"), R"({"ok":true,"data":null})");
  EXPECT_EQ(f.selected_json(), R"({"id":"facai"})");
  EXPECT_EQ(f.call("pet_catalog_current").at("data").at("id"), "facai");
}

// Official ids and a folder whose id lacks the custom- prefix are refused as denied. Ids that
// would climb out of the custom folder, or that name nothing, are reported as not found.
TEST(PetCatalog, DeleteCustomPets) {
  PetFixture f;
  f.add_custom_pet("custom-s", image_pet_json("custom-s", "选中的"));
  f.add_custom_pet("custom-d", "not json");
  f.add_custom_pet("outside", image_pet_json("outside", "外面"));
  ASSERT_TRUE(f.call("pet_catalog_select", R"({"id":"custom-s"})").at("ok").get<bool>());

  const std::tuple<std::string, std::string, std::string> refusals[] = {
      {"haha", "PET_DELETE_DENIED", "只能删除教师导入的自定义桌宠，官方桌宠不可删除。"},
      {"outside", "PET_DELETE_DENIED", "只能删除教师导入的自定义桌宠，官方桌宠不可删除。"},
      {"custom-/../outside", "PET_NOT_FOUND", "自定义桌宠不存在。"},
      {"custom-..", "PET_NOT_FOUND", "自定义桌宠不存在。"},
      {"custom-missing", "PET_NOT_FOUND", "自定义桌宠不存在。"},
  };
  for (const auto& [id, code, message] : refusals) {
    SCOPED_TRACE(id);
    const auto reply = f.call("pet_catalog_delete_custom", json::free_text(Json{{"id", id}}));
    EXPECT_EQ(reply.at("error").at("code"), code);
    EXPECT_EQ(reply.at("error").at("message"), message);
  }
  // The folder that custom-/../outside would reach is still there.
  EXPECT_TRUE(fs::exists(f.custom_dir() / "outside" / "pet.json"));

  // A damaged pet can still be deleted; the selection stays.
  EXPECT_EQ(f.call_text("pet_catalog_delete_custom", R"({"id":"custom-d"})"), R"({"ok":true,"data":null})");
  EXPECT_FALSE(fs::exists(f.custom_dir() / "custom-d"));
  EXPECT_EQ(f.selected_json(), R"({"id":"custom-s"})");
  // Deleting the selected pet hands the selection back to the default pet.
  EXPECT_TRUE(f.call("pet_catalog_delete_custom", R"({"id":"custom-s"})").at("ok").get<bool>());
  EXPECT_FALSE(fs::exists(f.custom_dir() / "custom-s"));
  EXPECT_EQ(f.selected_json(), R"({"id":"haha"})");
}

// This is an app handle whose data folder cannot be resolved, used to trigger the first failure of
// ensure_pets_dir.
class NoDataFolder : public RecordingAppHandle {
 public:
  NoDataFolder() : RecordingAppHandle("/nonexistent") {}
  Result<fs::path> app_data_dir() override { return fail(app_error("IO", "没有主目录", false)); }
};

TEST(PetCatalog, PetsFolderFailures) {
  NoDataFolder unresolved;
  auto r = ensure_pets_dir(unresolved);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "PET_PATH_FAILED");
  // The underlying reason is appended after the colon.
  EXPECT_EQ(r.error().message, "无法确定桌宠数据目录：没有主目录");

  // A file standing where the data folder should be makes folder creation fail with an OS code,
  // and listing the catalogue fails too.
  testing::TempDir dir;
  write_file(dir.path() / "data", "a file where the data folder should be");
  RecordingAppHandle blocked(dir.path() / "data");
  r = ensure_pets_dir(blocked);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "无法创建桌宠数据目录。");
  ASSERT_TRUE(r.error().details);
  EXPECT_TRUE(r.error().details->contains("osCode"));
  EXPECT_FALSE(list_pet_catalog(blocked));
}

}  // namespace
}  // namespace qv::pet

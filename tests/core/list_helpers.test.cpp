/*
 * Checks the sort and conversion helpers used for lists. Directory-first listings, pets, office
 * applications and countdowns each sort by their own key, with stable ties. It also covers removal
 * of JSON entries by id, collection of path keys with their resolved form, and turning spreadsheet
 * or JSON cells into display text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/list_helpers.hpp"

namespace qv::lists {
namespace {

// Minimal record types carrying just the fields each sort helper reads.
struct Entry {
  std::string kind, name;
};
struct Pet {
  bool selected;
  std::string display_name;
};
struct App {
  std::string display_name, id;
};
struct Countdown {
  std::string name, date;
};

TEST(ListHelpers, ResourceListingPutsDirectoriesFirst) {
  // Both groups compare names without regard to case. That gives A then c among directories, and
  // 0, a.txt, b.txt, Beta, beta among files, since '.' sorts before 'e'.
  std::vector<Entry> v{{"file", "b.txt"}, {"directory", "A"}, {"file", "a.txt"}, {"directory", "c"},
                       {"Directory", "0"}, {"file", "Beta"}, {"file", "beta"}};
  sort_directories_first(v);
  std::vector<std::string> names;
  for (auto& e : v) names.push_back(e.name);
  // "Directory" is not a directory; Beta and beta compare equal and keep their order.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "c", "0", "a.txt", "b.txt", "Beta", "beta"}));
}

TEST(ListHelpers, PetCatalogueSelectedFirst) {
  std::vector<Pet> v{{false, "A"}, {false, "C"}, {true, "Z"}, {false, "B"}};
  // Selected pets come first, then the rest by name, giving Z, A, B, C.
  sort_pet_catalog(v);
  EXPECT_EQ(v[0].display_name, "Z");
  EXPECT_EQ(v[1].display_name, "A");
  EXPECT_EQ(v[3].display_name, "C");
  std::vector<Pet> none{{false, "b"}, {false, "B"}, {false, "a"}};
  sort_pet_catalog(none);
  EXPECT_EQ(none[0].display_name, "B");  // code point order, upper case first
}

TEST(ListHelpers, OfficeApplicationsStableByName) {
  std::vector<App> v{{"WPS", "1"}, {"Excel", "2"}, {"WPS", "3"}};
  // Equal names keep their input order, so the two WPS entries stay 1 then 3 after Excel.
  sort_office_applications(v);
  EXPECT_EQ(v[0].id, "2");
  EXPECT_EQ(v[1].id, "1");
  EXPECT_EQ(v[2].id, "3");
}

TEST(ListHelpers, CountdownsByDateThenName) {
  std::vector<Countdown> v{{"B", "2027-01-01"}, {"A", "2027-01-01T08:00"}, {"C", " 2026-06-01"}};
  // A and B fall on the same day and are ordered by name, although comparing the whole date text
  // by byte would put B first. C's 2026 date puts it ahead of both.
  sort_countdowns(v);
  EXPECT_EQ(v[0].name, "C");
  EXPECT_EQ(v[1].name, "A");
  EXPECT_EQ(v[2].name, "B");
}

TEST(ListHelpers, RemoveEntriesById) {
  auto a = Json::parse(R"([{"id":"abc"},{"id":"ABC"},{"id":1},"abc",{"id":"abc","x":2},{"name":"n"}])");
  // Only objects whose id is exactly the string abc are removed, whatever else they hold. "ABC",
  // the numeric id, the bare string "abc" and the object without an id all stay.
  remove_entries_by_id(a, "abc");
  EXPECT_EQ(a, Json::parse(R"([{"id":"ABC"},{"id":1},"abc",{"name":"n"}])"));
  auto empty = Json::array();
  remove_entries_by_id(empty, "abc");
  EXPECT_TRUE(empty.empty());
}

TEST(ListHelpers, CollectPathKeysAddsCanonicalForm) {
  namespace fs = std::filesystem;
  const auto dir = fs::temp_directory_path() / ("qv-keys-" + std::to_string(::getpid()));
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  std::set<std::string> keys;
  // Each path is kept as given, and where it resolves its canonical form is added too. The link
  // adds the real directory, while the missing path adds nothing more.
  collect_path_keys(keys, {(dir / "link").string(), "/no/such/path"});
  EXPECT_TRUE(keys.count((dir / "link").string()));
  EXPECT_TRUE(keys.count(fs::canonical(dir / "real").string()));
  EXPECT_TRUE(keys.count("/no/such/path"));
  EXPECT_EQ(keys.size(), 3u);
  fs::remove_all(dir);
}

TEST(ListHelpers, CellsToTexts) {
  std::vector<SpreadsheetCell> row{CellInt{-3},        CellFloat{160.0},          CellFloat{0.1},
                                   CellText{" x "},    CellBool{true},            CellDateTime{45000.5},
                                   CellDateText{"P1D"}, CellError{"#N/A"},        CellEmpty{},
                                   CellFloat{1e21}};
  // Integral floats lose their fraction and 1e21 is written out in full digits. Text keeps its
  // spaces, a date-time cell gives its serial number, and an empty cell gives an empty string.
  EXPECT_EQ(cells_to_texts(row), (std::vector<std::string>{"-3", "160", "0.1", " x ", "true", "45000.5", "P1D",
                                                           "#N/A", "", "1000000000000000000000"}));
}

TEST(ListHelpers, JsonCellsToTexts) {
  auto row = Json::parse(R"(["\u3000 语文 ", 3, null, "数学", [1], {"a":1}])");
  // Strings are trimmed of Unicode white space, including U+3000; numbers, null, arrays and
  // objects all become empty strings.
  EXPECT_EQ(json_cells_to_texts(row), (std::vector<std::string>{"语文", "", "", "数学", "", ""}));
}

}  // namespace
}  // namespace qv::lists

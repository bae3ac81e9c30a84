/*
 * Tests the desktop pet window's layout, placement and navigation helpers against a fake window
 * that records each call and applies a monitor and scale factor. `App` maps the "pet" and "main"
 * labels to two `FakeWindow` instances, so the helpers under test can look up windows by label.
 * Sizes are checked in logical pixels and positions in physical ones. The last test drives the
 * registered pet commands through `commands::CommandEntry` and checks that they answer the bare
 * JSON `null` whether or not windows exist.
 */
#include "pet/pet_window.hpp"

#include <gtest/gtest.h>

#include "commands/entry.hpp"
#include "commands/recording_app_handle.hpp"
#include "pet/pet_commands.hpp"

namespace qv::pet {
namespace {

// A window with a monitor and a scale factor, recording what it was asked.
class FakeWindow : public WindowControl {
 public:
  // The comma operator logs the call first, then yields the assignment's value, so `show` returns
  // true and `hide` returns `!(false)`, also true.
  bool show() override { return log.push_back("show"), visible = true; }
  bool hide() override { return log.push_back("hide"), !(visible = false); }
  bool unminimize() override { return log.push_back("unminimize"), true; }
  bool set_focus() override { return log.push_back("focus"), true; }
  bool is_visible() override { return visible; }
  bool set_position(int x, int y) override {
    log.push_back("position");
    outer.x = x;
    outer.y = y;
    return true;
  }
  bool set_size(int w, int h) override {
    log.push_back("size");
    logical = {w, h};
    // Physical size is the logical size times the scale, rounded, or unchanged when no scale is
    // known, as `resize_pet_window` on a real window would see it.
    outer.width = int(std::lround(w * scale.value_or(1.0)));
    outer.height = int(std::lround(h * scale.value_or(1.0)));
    return true;
  }
  std::optional<WindowGeometry> outer_geometry() override { return outer; }
  std::optional<WindowGeometry> monitor_work_area() override { return monitor; }
  // Both monitor queries return the same rectangle, so work area and full monitor cannot be told
  // apart in these tests.
  std::optional<WindowGeometry> monitor_rect() override { return monitor; }
  std::optional<double> scale_factor() override { return scale; }
  bool set_max_size(int w, int h) override {
    log.push_back("max");
    max = {w, h};
    return true;
  }

  WindowGeometry outer{0, 0, 148, 148};
  std::optional<WindowGeometry> monitor = WindowGeometry{0, 0, 1920, 1080};
  std::optional<double> scale = 1.0;
  LogicalSize logical{148, 148};
  LogicalSize max{};
  bool visible = false;
  std::vector<std::string> log;
};

class App : public RecordingAppHandle {
 public:
  App() : RecordingAppHandle("/nonexistent") {}
  // Any other label yields nullptr, standing for a window that does not exist.
  WindowControl* window(std::string_view label) override {
    if (label == "pet") return pet.get();
    if (label == "main") return main.get();
    return nullptr;
  }
  std::unique_ptr<FakeWindow> pet = std::make_unique<FakeWindow>();
  std::unique_ptr<FakeWindow> main = std::make_unique<FakeWindow>();
};

TEST(PetLayout, SizesByExactName) {
  const std::pair<const char*, LogicalSize> cases[] = {
      {"compact", {148, 148}}, {"menu", {176, 318}},   {"chat", {280, 380}}, {"bubble", {272, 248}},
      {"composer", {280, 248}}, {"CHAT", {148, 148}}, {"", {148, 148}},     {"unknown", {148, 148}}};
  // Matching is exact and case-sensitive: "CHAT", "" and unknown names all fall back to the
  // compact 148x148.
  for (const auto& [name, size] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pet_layout_size(name), size);
  }
}

TEST(PetLayout, ResizeKeepsTheBottomRightCornerAtAnyScale) {
  App app;
  app.pet->scale = 1.5;
  app.pet->outer = {1000, 600, 222, 222};
  resize_pet_window(app, "chat");
  EXPECT_EQ(app.pet->logical, (LogicalSize{280, 380}));
  EXPECT_EQ(app.pet->outer.width, 420);
  EXPECT_EQ(app.pet->outer.height, 570);
  // At scale 1.5 "chat" becomes 420x570 physical; the old right edge 1000+222=1222 gives
  // x=1222-420=802, and bottom 600+222=822 gives y=822-570=252.
  EXPECT_EQ(app.pet->outer.x, 802);
  EXPECT_EQ(app.pet->outer.y, 252);
  EXPECT_EQ(app.pet->max, (LogicalSize{280, 380}));
  // The maximum size is set before any resizing, so the larger target size is not held back by an
  // earlier, smaller limit.
  EXPECT_EQ(app.pet->log.front(), "max");  // before any resizing

  // Compact is 148*1.5=222 physical, so x=1222-222=1000 and y=822-222=600, and the right and
  // bottom edges stay at 1222 and 822.
  resize_pet_window(app, "compact");  // shrinks towards the bottom right
  EXPECT_EQ(app.pet->outer.x + app.pet->outer.width, 1222);
  EXPECT_EQ(app.pet->outer.y + app.pet->outer.height, 822);
}

TEST(PetLayout, WithoutAScaleOnlyTheSizeChanges) {
  App app;
  app.pet->scale.reset();
  app.pet->outer = {500, 500, 148, 148};
  // Without a scale factor, physical sizes cannot be converted, so the corner is not preserved and
  // the position is left alone.
  resize_pet_window(app, "menu");
  EXPECT_EQ(app.pet->logical, (LogicalSize{176, 318}));
  EXPECT_EQ(app.pet->outer.x, 500);
  EXPECT_EQ(app.pet->outer.y, 500);
}

TEST(PetPosition, SitsEighteenPixelsFromTheMonitorsCorner) {
  App app;
  reset_pet_position(app);
  // 1920-148-18=1754 and 1080-148-18=914, counted from the monitor's origin.
  EXPECT_EQ(app.pet->outer.x, 1754);
  EXPECT_EQ(app.pet->outer.y, 914);

  app.pet->monitor = WindowGeometry{1920, 0, 2560, 1440};
  app.pet->outer = {0, 0, 222, 222};
  reset_pet_position(app);
  // The monitor starts at x=1920, so 1920+2560-222-18=4240 and 1440-222-18=1200.
  EXPECT_EQ(app.pet->outer.x, 4240);
  EXPECT_EQ(app.pet->outer.y, 1200);

  app.pet->monitor.reset();  // no monitor at all: the window stays
  app.pet->outer = {7, 8, 148, 148};
  reset_pet_position(app);
  EXPECT_EQ(app.pet->outer.x, 7);
  // The expected x is the 32-bit wrapped result: 2147483000+2000-10-18 = 2147484972, minus 2^32.
  EXPECT_EQ(bottom_right_position({2147483000, 0, 2000, 100}, 10, 10).x, int(2147483000ll + 2000 - 10 - 18 - 4294967296ll));
}

TEST(PetNavigation, OpensTheMainWindowOnASection) {
  struct Case {
    const char* section;
    std::optional<std::string> target;
    std::string payload;
  } cases[] = {
      {"transactions", "task-1", R"({"section":"transactions","targetId":"task-1"})"},
      {"settings", std::nullopt, R"({"section":"settings","targetId":null})"},
      {"grades", "x", R"({"section":"today","targetId":"x"})"},
  };
  // An unrecognised section such as "grades" is sent as "today" with its target kept, and a
  // missing target becomes JSON null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    App app;
    navigate_main_from_pet(app, c.section, c.target);
    EXPECT_EQ(app.main->log, (std::vector<std::string>{"unminimize", "show", "focus"}));
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].label, "main");
    EXPECT_EQ(app.events()[0].event, "pet://navigate");
    EXPECT_EQ(app.events()[0].payload, c.payload);
  }
  App app;
  // "copilot" neither touches the main window nor emits an event.
  navigate_main_from_pet(app, "copilot", std::nullopt);
  EXPECT_TRUE(app.main->log.empty());
  EXPECT_TRUE(app.events().empty());
}

TEST(PetCommands, AnswerBareNullWhateverTheWindowsDo) {
  // Registers the pet commands before a `CommandEntry` can dispatch them by name.
  bind_pet_commands();
  App app;
  commands::CommandEntry entry(app);
  auto call = [&](const char* name, const char* args) { return entry.call(name, args); };
  EXPECT_EQ(call("pet_window_hide", "{}").text, "null");
  EXPECT_FALSE(app.pet->visible);
  EXPECT_EQ(call("pet_window_reset_position", "{}").text, "null");
  // Resetting the position also shows the hidden window and moves it to 1754 as in `PetPosition`.
  EXPECT_TRUE(app.pet->visible);
  EXPECT_EQ(app.pet->outer.x, 1754);
  EXPECT_EQ(call("pet_window_set_layout", R"({"layout":"bubble"})").text, "null");
  EXPECT_EQ(app.pet->logical, (LogicalSize{272, 248}));
  EXPECT_EQ(call("pet_open_main", R"({"section":"today"})").text, "null");

  // Without the required `layout` argument the call is not resolved, and its error text names the
  // field.
  auto missing = call("pet_window_set_layout", "{}");
  EXPECT_FALSE(missing.resolved);
  EXPECT_NE(missing.text.find("`layout`"), std::string::npos) << missing.text;

  // No windows at all: still null.
  RecordingAppHandle bare("/nonexistent");
  // A handle with no fake windows still answers null for every pet command.
  commands::CommandEntry bare_entry(bare);
  for (const char* name : {"pet_window_show", "pet_window_hide", "pet_window_reset_position"})
    EXPECT_EQ(bare_entry.call(name, "{}").text, "null") << name;
  EXPECT_EQ(bare_entry.call("pet_window_set_layout", R"({"layout":"chat"})").text, "null");
}

}  // namespace
}  // namespace qv::pet

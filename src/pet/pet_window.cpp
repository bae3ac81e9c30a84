/*
 * Computes where the desktop-pet window sits and how large it is for each page layout, and applies
 * that through the app's window controls. Position and size arithmetic is done in 64-bit, then
 * wrapped or clamped to 32-bit. The two pure helpers, `bottom_right_position` and
 * `pet_layout_size`, feed `reset_pet_position` and `resize_pet_window`. Each window call looks its
 * window up first and returns quietly when it is absent or when geometry cannot be read.
 */
#include "pet/pet_window.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/json.hpp"

namespace qv::pet {

namespace {

// Keeps only the low 32 bits and reads them as signed, so 2147483648 becomes -2147483648 instead
// of being undefined.
int wrap_i32(std::int64_t v) { return static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v))); }

int rounded_i32(double v) {
  const double r = std::round(v);  // halves away from zero
  // Written as a negated comparison so that NaN also fails it and clamps to the minimum.
  if (!(r >= std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<int>(r);
}

}  // namespace

// Any name not matched exactly, including an empty one, gets 148×148, the same as kPetMinSize.
LogicalSize pet_layout_size(std::string_view layout) {
  if (layout == "menu") return {176, 318};
  if (layout == "chat") return {280, 380};
  if (layout == "bubble") return {272, 248};
  if (layout == "composer") return {280, 248};
  return {148, 148};
}

// Example: a monitor at x=0 and 1920 wide with an outer width of 148 gives x = 1920 − 148 − 18 =
// 1754.
Point bottom_right_position(const WindowGeometry& monitor, int outer_width, int outer_height) {
  return {wrap_i32(std::int64_t{monitor.x} + monitor.width - outer_width - kPetEdgeMargin),
          wrap_i32(std::int64_t{monitor.y} + monitor.height - outer_height - kPetEdgeMargin)};
}

std::optional<std::string> pet_navigation_section(std::string_view section) {
  if (section == "copilot") return std::nullopt;
  // An unknown section opens "today" rather than being refused.
  if (section == "today" || section == "settings" || section == "transactions") return std::string(section);
  return std::string("today");
}

void show_main_window(AppHandle& app) {
  WindowControl* w = app.window(kMainLabel);
  if (!w) return;
  (void)w->unminimize();
  (void)w->show();
  (void)w->set_focus();
}

void show_pet_window(AppHandle& app) {
  if (WindowControl* w = app.window(kPetLabel)) (void)w->show();
}

void hide_pet_window(AppHandle& app) {
  if (WindowControl* w = app.window(kPetLabel)) (void)w->hide();
}

void reset_pet_position(AppHandle& app) {
  WindowControl* w = app.window(kPetLabel);
  if (!w) return;
  const auto monitor = w->monitor_rect();
  if (!monitor) return;
  const auto outer = w->outer_geometry();
  if (!outer) return;
  const Point p = bottom_right_position(*monitor, outer->width, outer->height);
  (void)w->set_position(p.x, p.y);
}

// Keeps the window's bottom-right corner where it was. The old outer rectangle is read before
// resizing, and the new top-left is the old bottom-right minus the new physical size.
void resize_pet_window(AppHandle& app, std::string_view layout) {
  WindowControl* w = app.window(kPetLabel);
  if (!w) return;
  const LogicalSize size = pet_layout_size(layout);
  (void)w->set_max_size(kPetMaxSize.width, kPetMaxSize.height);
  const auto outer = w->outer_geometry();
  if (!outer) return;
  const auto scale = w->scale_factor();
  // Without a scale factor the size changes but the window grows from its current top-left.
  if (!scale) {
    (void)w->set_size(size.width, size.height);
    return;
  }
  // Example: scale 2 and layout "chat" give 560×760 physical. An old outer x of 1000 and width of
  // 296 then give a new x = 1000 + 296 − 560 = 736.
  const int physical_width = rounded_i32(size.width * *scale);
  const int physical_height = rounded_i32(size.height * *scale);
  (void)w->set_size(size.width, size.height);
  (void)w->set_position(wrap_i32(std::int64_t{outer->x} + outer->width - physical_width),
                        wrap_i32(std::int64_t{outer->y} + outer->height - physical_height));
}

void navigate_main_from_pet(AppHandle& app, std::string_view section, const std::optional<std::string>& target_id) {
  const auto normalized = pet_navigation_section(section);
  if (!normalized) return;
  // The main window is brought up before the event is sent. A "copilot" request returns earlier
  // and does neither.
  show_main_window(app);
  std::string payload;
  json::ObjectWriter w(payload);
  w.str("section", *normalized).opt_str("targetId", target_id);
  w.end();
  app.emit_to(kMainLabel, "pet://navigate", payload);
}

}  // namespace qv::pet

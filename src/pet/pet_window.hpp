#pragma once
// The desktop-pet window: its fixed definition, where it sits, the size of each layout
// of the pet page, and the way back to the main window. Every operation looks the
// window up by label and does nothing when it is missing; window failures are ignored.
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"

namespace qv::pet {

struct LogicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const LogicalSize&) const = default;
};

inline constexpr std::string_view kPetLabel = "pet";
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kPetTitle = "Quorvane 桌宠助手";
inline constexpr std::string_view kPetPage = "index.html?window=pet";
inline constexpr LogicalSize kPetMinSize{148, 148};
inline constexpr LogicalSize kPetMaxSize{280, 380};
// Distance of the window's outer rectangle from the monitor's right and bottom edges.
inline constexpr int kPetEdgeMargin = 18;

// Logical inner size of a layout of the pet page; names are exact, others are "compact".
LogicalSize pet_layout_size(std::string_view layout);

// Physical top-left position that puts an outer size at the monitor's bottom-right
// corner, computed in wrapping signed 32-bit arithmetic.
struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};
Point bottom_right_position(const WindowGeometry& monitor, int outer_width, int outer_height);

// Section the main window opens for a request of the pet; nullopt for "copilot",
// which does nothing at all.
std::optional<std::string> pet_navigation_section(std::string_view section);

void show_main_window(AppHandle& app);
void show_pet_window(AppHandle& app);
void hide_pet_window(AppHandle& app);
void reset_pet_position(AppHandle& app);
void resize_pet_window(AppHandle& app, std::string_view layout);
void navigate_main_from_pet(AppHandle& app, std::string_view section, const std::optional<std::string>& target_id);

}  // namespace qv::pet

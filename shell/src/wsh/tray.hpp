// Tray icon and its menu, as the window shell offers them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wsh {

// One menu row. A separator carries no id or text, and separator() leaves both empty.
struct MenuEntry {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  // Aggregate initialization follows the field order kind, id, text, enabled, so every item built
  // here starts enabled.
  static MenuEntry item(std::string id, std::string text) { return {Kind::Item, std::move(id), std::move(text), true}; }
  static MenuEntry separator() { return {Kind::Separator, {}, {}, true}; }
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;  // Click only
  std::string id;                       // the tray icon's id
};

// A 16x16 image with four RGBA bytes per pixel takes 1024 bytes of rgba.
struct TrayIconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::optional<std::string> title;
  std::optional<TrayIconImage> icon;
  std::vector<MenuEntry> menu;
  bool show_menu_on_left_click = true;
  // on_menu_event receives the id of the chosen MenuEntry. on_tray_event receives the TrayEvent
  // kinds: clicks, double clicks, enter, move and leave.
  std::function<void(const std::string& menu_id)> on_menu_event;
  std::function<void(const TrayEvent&)> on_tray_event;
};

}  // namespace wsh

#pragma once
// What the menus and the menu bar share: the menu's items, and a menu text taken
// apart into its label, its mnemonic and its shortcut.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/controls/menu.h"

namespace platform::controls {

struct HMENU__ {
  struct Item {
    UINT flags = 0;         // MF_GRAYED, MF_POPUP, MF_SEPARATOR
    std::uintptr_t id = 0;  // a command's id
    std::string text;       // as written, UTF-8
    HMENU popup = nullptr;  // owned
  };
  bool bar = false;
  HMENU parent = nullptr;  // the menu a popup belongs to
  std::vector<Item> items;
};

namespace detail {

struct MenuText {
  std::u16string label;     // without the '&' marks
  std::u16string shortcut;  // after the tab
  int mnemonic = -1;        // the index of the mnemonic in the label
  char16_t key = 0;         // the mnemonic, upper-cased
};
MenuText parse_menu_text(std::u16string_view text);

}  // namespace detail
}  // namespace platform::controls

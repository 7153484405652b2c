// Menus and accelerator tables in process memory, and their resource texts.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/controls/linux/menu_support.h"
#include "platform/process.h"
#include "platform/resources.h"

namespace platform::controls {

// Menus and accelerator tables are heap objects whose addresses serve as handles, and one
// process-wide registry records each address with its type. Creation registers an object,
// destruction unregisters it before deleting it, and the other calls that take a handle ask the
// registry before they follow it. Loading cuts a resource text into lines, reads each with a small
// word reader and builds the result through the same create and append calls that a program would
// use. A key message is matched against a table and answered with a WM_COMMAND sent to the window.
struct HACCEL__ {
  std::vector<ACCEL> entries;
};

namespace {

// The menus and tables made and not yet destroyed, so that a stray handle is refused.
class Handles {
 public:
  // Files the address under its static type, so a menu passed where a table is expected fails the
  // later lookup. The registry does not own the object.
  template <class T>
  T* add(T* handle) {
    std::lock_guard lock(mutex_);
    known_.emplace(handle, &typeid(T));
    return handle;
  }
  template <class T>
  bool contains(const T* handle) {
    std::lock_guard lock(mutex_);
    auto it = known_.find(handle);
    // Types are compared with ==, not by address, because one type may have more than one
    // type_info object.
    return it != known_.end() && *it->second == typeid(T);
  }
  // False (ERROR_INVALID_HANDLE) for a handle that is not known as a T.
  template <class T>
  bool remove(const T* handle) {
    // Lookup and erasure share one lock, so of two threads destroying the same handle just one
    // gets true and goes on to delete.
    std::lock_guard lock(mutex_);
    auto it = known_.find(handle);
    if (it == known_.end() || *it->second != typeid(T)) {
      set_last_error(ERROR_INVALID_HANDLE);
      return false;
    }
    known_.erase(it);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const void*, const std::type_info*> known_;
};
Handles& handles() {
  static Handles* instance = new Handles;  // never destroyed: threads may outlive main
  return *instance;
}

// The flag decides what append_menu accepts later: a bar may hold popups, a popup may not.
HMENU make_menu(bool bar) {
  auto* menu = new HMENU__;
  menu->bar = bar;
  return handles().add(menu);
}

bool is_menu(HMENU menu) { return handles().contains(menu); }

// The item `item` names (by command: the first with the id, popups searched too).
HMENU__::Item* find_item(HMENU menu, UINT item, UINT flags) {
  if (!is_menu(menu)) return nullptr;
  // By position the search stays in this menu. The result points into the items vector, so an
  // append to that menu can leave it dangling.
  if (flags & MF_BYPOSITION) return item < menu->items.size() ? &menu->items[item] : nullptr;
  for (auto& entry : menu->items) {
    if (!(entry.flags & (MF_POPUP | MF_SEPARATOR)) && entry.id == item) return &entry;
    if (entry.popup) {
      if (auto* inner = find_item(entry.popup, item, flags)) return inner;
    }
  }
  return nullptr;
}

// --- Resource texts --------------------------------------------------------------

std::optional<std::string_view> resource_text(ui::HINSTANCE instance, std::string_view type, std::uint32_t id) {
  // Resources are served for the program's own module alone; a null instance is refused before the
  // comparison.
  if (instance == nullptr || instance != process::module_handle()) {
    set_last_error(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  auto data = resources::find(type, id);
  if (!data) {
    set_last_error(ERROR_RESOURCE_NAME_NOT_FOUND);
    return std::nullopt;
  }
  // The view refers to the resource bytes without copying them, and the lines cut from it do the
  // same.
  return std::string_view(reinterpret_cast<const char*>(data->data()), data->size());
}

// The lines of a resource text, without comments, blank lines and surrounding blanks.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may have no newline. The whole rest is then dropped, since npos + 1 wraps to 0
    // and the loop would never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    // Trimming comes first, so an indented # still starts a comment and a carriage return before
    // the newline is already gone.
    if (!line.empty() && line.front() != '#') lines.push_back(line);
  }
  return lines;
}

// Reads the words of a line: names, numbers, quoted texts and commas.
class Words {
 public:
  // Each reader skips blanks, then either takes its word off the front of the line or returns
  // nothing and leaves the word there, so a caller can test for another kind.
  explicit Words(std::string_view line) : line_(line) {}

  bool done() {
    skip();
    return line_.empty();
  }
  // The plus sign belongs to a name so that Ctrl+Shift+X comes back as one word, which
  // accelerator_of splits.
  std::optional<std::string> name() {
    skip();
    std::size_t n = 0;
    while (n < line_.size() &&
           (std::isalnum(static_cast<unsigned char>(line_[n])) || line_[n] == '+' || line_[n] == '_'))
      ++n;
    if (n == 0) return std::nullopt;
    std::string word(line_.substr(0, n));
    line_.remove_prefix(n);
    return word;
  }
  std::optional<std::string> quoted() {
    skip();
    if (line_.empty() || line_.front() != '"') return std::nullopt;
    std::string text;
    for (std::size_t i = 1; i < line_.size(); ++i) {
      char c = line_[i];
      if (c == '"') {
        line_.remove_prefix(i + 1);
        return text;
      }
      // A backslash keeps the next character as it is, so an escaped quote does not end the text;
      // only t turns into a tab, which later parts label and shortcut.
      if (c == '\\' && i + 1 < line_.size()) {
        char next = line_[++i];
        text += next == 't' ? '\t' : next;
      } else {
        text += c;
      }
    }
    return std::nullopt;
  }
  std::optional<std::uint32_t> number() {
    skip();
    std::uint32_t value = 0;
    // A value beyond 32 bits is an error here, so 4294967296 gives nothing rather than 0.
    auto [end, error] = std::from_chars(line_.data(), line_.data() + line_.size(), value);
    if (error != std::errc() || end == line_.data()) return std::nullopt;
    line_.remove_prefix(static_cast<std::size_t>(end - line_.data()));
    return value;
  }
  bool comma() {
    skip();
    if (line_.empty() || line_.front() != ',') return false;
    line_.remove_prefix(1);
    return true;
  }

 private:
  void skip() {
    while (!line_.empty() && std::isspace(static_cast<unsigned char>(line_.front()))) line_.remove_prefix(1);
  }
  std::string_view line_;
};

// Names must match in exact case. A single letter or digit then gives its upper-case code, which
// is also its virtual key code, so a lone F is the letter and not a function key.
std::optional<UINT> key_of(std::string_view name) {
  static const std::pair<std::string_view, UINT> names[] = {
      {"Insert", ui::VK_INSERT}, {"Delete", ui::VK_DELETE}, {"Home", ui::VK_HOME},     {"End", ui::VK_END},
      {"PageUp", ui::VK_PRIOR},  {"PageDown", ui::VK_NEXT}, {"Left", ui::VK_LEFT},     {"Right", ui::VK_RIGHT},
      {"Up", ui::VK_UP},         {"Down", ui::VK_DOWN},     {"Enter", ui::VK_RETURN},  {"Escape", ui::VK_ESCAPE},
      {"Space", ui::VK_SPACE},   {"Tab", ui::VK_TAB},       {"Backspace", ui::VK_BACK}};
  for (const auto& [text, key] : names)
    if (name == text) return key;
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
    return static_cast<UINT>(std::toupper(static_cast<unsigned char>(name[0])));
  if (name.size() >= 2 && name[0] == 'F') {
    unsigned number = 0;
    auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), number);
    // The digits must fill the rest of the name: F12 gives VK_F1 + 11, while F25 and F1x are
    // refused.
    if (error == std::errc() && end == name.data() + name.size() && number >= 1 && number <= 24)
      return ui::VK_F1 + number - 1;
  }
  return std::nullopt;
}

// "Ctrl+Shift+X" as an accelerator's modifiers and key.
std::optional<ACCEL> accelerator_of(std::string_view text) {
  ACCEL accel;
  for (;;) {
    std::size_t plus = text.find('+');
    // Each turn takes one modifier up to its plus sign. Ctrl+Shift+X sets FCONTROL, then FSHIFT,
    // and leaves X for key_of.
    if (plus == std::string_view::npos || plus + 1 == text.size()) break;
    std::string_view modifier = text.substr(0, plus);
    if (modifier == "Ctrl")
      accel.fVirt |= FCONTROL;
    else if (modifier == "Shift")
      accel.fVirt |= FSHIFT;
    else if (modifier == "Alt")
      accel.fVirt |= FALT;
    else
      return std::nullopt;
    text.remove_prefix(plus + 1);
  }
  auto key = key_of(text);
  if (!key) return std::nullopt;
  accel.key = static_cast<std::uint16_t>(*key);
  return accel;
}

// Destroying the bar also frees the popups appended so far. The error is set last, so nothing done
// in destroy_menu can replace it.
HMENU fail_menu(HMENU menu) {
  destroy_menu(menu);
  set_last_error(ERROR_INVALID_DATA);
  return nullptr;
}

}  // namespace

namespace detail {

// The text "Save &As", a tab and "F12" give the label "Save As", mnemonic 5, key A and shortcut
// "F12".
MenuText parse_menu_text(std::u16string_view text) {
  MenuText parsed;
  std::size_t tab = text.find(u'\t');
  std::u16string_view label = text.substr(0, tab);
  if (tab != std::u16string_view::npos) parsed.shortcut = std::u16string(text.substr(tab + 1));
  for (std::size_t i = 0; i < label.size(); ++i) {
    // A doubled ampersand yields one literal &, the first single one marks the mnemonic, and later
    // single ones are dropped. One at the very end marks nothing and stays in the label.
    if (label[i] == u'&' && i + 1 < label.size()) {
      ++i;
      if (label[i] != u'&' && parsed.mnemonic < 0) {
        parsed.mnemonic = static_cast<int>(parsed.label.size());
        char16_t c = label[i];
        parsed.key = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
      }
    }
    parsed.label += label[i];
  }
  return parsed;
}

}  // namespace detail

HMENU create_menu() { return make_menu(true); }
HMENU create_popup_menu() { return make_menu(false); }

bool destroy_menu(HMENU menu) noexcept {
  // The handle leaves the registry first, so a second call with it fails instead of deleting
  // twice. The popups belong to this menu and are destroyed with it.
  if (!handles().remove(menu)) return false;
  for (auto& item : menu->items)
    if (item.popup) destroy_menu(item.popup);
  delete menu;
  return true;
}

bool append_menu(HMENU menu, UINT flags, std::uintptr_t id_or_popup, std::string_view text) {
  if (!is_menu(menu)) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  HMENU__::Item item;
  item.flags = flags & (MF_GRAYED | MF_POPUP | MF_SEPARATOR);
  if (flags & MF_SEPARATOR) {
    item.flags = MF_SEPARATOR;
  } else if (flags & MF_POPUP) {
    auto popup = reinterpret_cast<HMENU>(id_or_popup);
    // A popup can have one parent only, because destroying a menu destroys its popups and a shared
    // one would be reached twice.
    if (!is_menu(popup) || popup->bar || popup->parent != nullptr || popup == menu) {
      set_last_error(ERROR_INVALID_PARAMETER);
      return false;
    }
    if (!menu->bar) {
      set_last_error(ERROR_NOT_SUPPORTED);
      return false;
    }
    // Set after both checks, so a refused popup stays unattached and still belongs to the caller.
    popup->parent = menu;
    item.popup = popup;
    item.text = std::string(text);
  } else {
    item.id = id_or_popup;
    item.text = std::string(text);
  }
  menu->items.push_back(std::move(item));
  return true;
}

int enable_menu_item(HMENU menu, UINT item, UINT flags) {
  auto* entry = find_item(menu, item, flags);
  if (entry == nullptr || (entry->flags & MF_SEPARATOR)) return -1;
  int previous = static_cast<int>(entry->flags & MF_GRAYED);
  // Flags without MF_GRAYED enable the item. The old state is returned as MF_GRAYED or 0, which
  // leaves -1 to mean that no such item was found.
  entry->flags = (entry->flags & ~MF_GRAYED) | (flags & MF_GRAYED);
  return previous;
}

int get_menu_item_count(HMENU menu) noexcept { return is_menu(menu) ? static_cast<int>(menu->items.size()) : -1; }

int get_menu_item_id(HMENU menu, int position) noexcept {
  if (!is_menu(menu) || position < 0 || static_cast<std::size_t>(position) >= menu->items.size()) return -1;
  const auto& item = menu->items[static_cast<std::size_t>(position)];
  return (item.flags & (MF_POPUP | MF_SEPARATOR)) ? -1 : static_cast<int>(item.id);
}

HMENU get_sub_menu(HMENU menu, int position) noexcept {
  if (!is_menu(menu) || position < 0 || static_cast<std::size_t>(position) >= menu->items.size()) return nullptr;
  return menu->items[static_cast<std::size_t>(position)].popup;
}

UINT get_menu_state(HMENU menu, UINT item, UINT flags) noexcept {
  auto* entry = find_item(menu, item, flags);
  return entry ? entry->flags : static_cast<UINT>(-1);
}

std::optional<std::string> get_menu_string(HMENU menu, UINT item, UINT flags) {
  auto* entry = find_item(menu, item, flags);
  if (entry == nullptr || (entry->flags & MF_SEPARATOR)) return std::nullopt;
  return entry->text;
}

HMENU load_menu(ui::HINSTANCE instance, std::uint32_t id) {
  auto text = resource_text(instance, "MENU", id);
  if (!text) return nullptr;
  HMENU bar = create_menu();
  // The popup whose items are being read, or null at bar level. It is appended to the bar as soon
  // as it is made, so fail_menu frees it too.
  HMENU popup = nullptr;
  for (std::string_view line : lines_of(*text)) {
    Words words(line);
    auto keyword = words.name();
    if (!keyword) return fail_menu(bar);
    if (*keyword == "POPUP") {
      auto title = words.quoted();
      if (popup || !title || !words.done()) return fail_menu(bar);
      popup = create_popup_menu();
      append_menu(bar, MF_POPUP, reinterpret_cast<std::uintptr_t>(popup), *title);
    } else if (*keyword == "END") {
      if (!popup || !words.done()) return fail_menu(bar);
      popup = nullptr;
    } else if (*keyword == "MENUITEM") {
      HMENU into = popup ? popup : bar;
      // SEPARATOR is looked for on a copy, so that words still stands before the quoted text if
      // the line is an ordinary item.
      Words peek = words;
      if (auto word = peek.name(); word && *word == "SEPARATOR") {
        if (!peek.done()) return fail_menu(bar);
        append_menu(into, MF_SEPARATOR, 0, {});
        continue;
      }
      auto item_text = words.quoted();
      if (!item_text || !words.comma()) return fail_menu(bar);
      auto command = words.number();
      // A command travels in the low 16 bits of WM_COMMAND's wParam, so 65536 is refused.
      if (!command || *command > 0xFFFF) return fail_menu(bar);
      UINT flags = MF_STRING;
      if (words.comma()) {
        auto option = words.name();
        if (!option || *option != "GRAYED") return fail_menu(bar);
        flags |= MF_GRAYED;
      }
      if (!words.done()) return fail_menu(bar);
      append_menu(into, flags, *command, *item_text);
    } else {
      return fail_menu(bar);
    }
  }
  // The text ended before the END of its last POPUP.
  if (popup) return fail_menu(bar);
  return bar;
}

// --- Accelerators ----------------------------------------------------------------

HACCEL create_accelerator_table(std::span<const ACCEL> accelerators) {
  return handles().add(new HACCEL__{std::vector<ACCEL>(accelerators.begin(), accelerators.end())});
}

bool destroy_accelerator_table(HACCEL table) noexcept {
  if (!handles().remove(table)) return false;
  delete table;
  return true;
}

HACCEL load_accelerators(ui::HINSTANCE instance, std::uint32_t id) {
  auto text = resource_text(instance, "ACCELERATORS", id);
  if (!text) return nullptr;
  // Entries gather in a local vector, so a bad line can return with no table to destroy. Their
  // order is kept, and the first match wins in translate_accelerator.
  std::vector<ACCEL> entries;
  for (std::string_view line : lines_of(*text)) {
    Words words(line);
    auto key = words.name();
    auto accel = key ? accelerator_of(*key) : std::nullopt;
    if (!accel || !words.comma()) {
      set_last_error(ERROR_INVALID_DATA);
      return nullptr;
    }
    auto command = words.number();
    if (!command || *command > 0xFFFF || !words.done()) {
      set_last_error(ERROR_INVALID_DATA);
      return nullptr;
    }
    accel->cmd = static_cast<std::uint16_t>(*command);
    entries.push_back(*accel);
  }
  return create_accelerator_table(entries);
}

bool translate_accelerator(HWND window, HACCEL table, const ui::MSG& msg) {
  if ((msg.message != ui::WM_KEYDOWN && msg.message != ui::WM_SYSKEYDOWN) || !handles().contains(table)) return false;
  std::uint8_t held = 0;
  if (ui::get_key_state(ui::VK_SHIFT) < 0) held |= FSHIFT;
  if (ui::get_key_state(ui::VK_CONTROL) < 0) held |= FCONTROL;
  // Bit 29 of lParam says that Alt was down when the key message was made, so Alt counts even if
  // the key state no longer shows it.
  if (ui::get_key_state(ui::VK_MENU) < 0 || (static_cast<std::uintptr_t>(msg.lParam) & (1u << 29))) held |= FALT;
  for (const ACCEL& accel : table->entries) {
    // Modifiers must match exactly: with Ctrl+S in the table, Ctrl+Shift+S holds one flag more and
    // does not fire.
    if (accel.key != msg.wParam || (accel.fVirt & (FSHIFT | FCONTROL | FALT)) != held) continue;
    // The high word 1 marks a command from an accelerator. The table is not read again after the
    // send, as the handler may destroy it.
    ui::send_message(window, ui::WM_COMMAND, make_wparam(accel.cmd, 1), 0);
    return true;
  }
  return false;
}

}  // namespace platform::controls

/*
 * Steps through a printer's settings in a modal window and hands back the edited block. run()
 * reads the printer's properties, loads them with the settings into SettingsModel, computes a
 * Layout, creates the window and its controls, and stays in a modal loop until finish() destroys
 * the window. A click on an arrow goes through onCommand() to the model, which tries the choice on
 * a copy of its block; the new text is then stored in the row's control. Painting reads that text
 * back, so the controls' window texts are what onDrawItem() shows.
 */
#include "pickers/printerpicker/settings_dialog.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "pickers/printerpicker/panes.h"
#include "pickers/ui/pane.h"
#include "platform/controls/controls.h"
#include "platform/unicode.h"

namespace ozn::printerpicker {

namespace pui = platform::ui;
namespace pgdi = platform::gdi;
namespace pctl = platform::controls;
namespace spooler = platform::spooler;
using platform::E_NOTIMPL;
using platform::S_OK;
using spooler::PropertyKind;

namespace {

// Geometry in device-independent units. The title and button strips are as high
// as the picker's toolbar and action pane, the buttons of the strip as large as
// the action pane's; a column of rows is kColumnWidth wide.
constexpr float kColumnWidth = 720, kBorder = 2, kMargin = 24, kGap = 8, kLabelWidth = 240, kArrowWidth = 64,
                kRowHeight = 64, kMinRowHeight = 48, kTitleHeight = 64, kBodyPadding = 8, kMessageHeight = 48,
                kActionHeight = 80, kButtonWidth = 260, kButtonHeight = 48, kButtonMargin = 16, kScreenMargin = 24,
                kPageWidth = 96;
// What a row leaves for the choice's text after label, gap, arrow, gap, value, gap, arrow: 720 -
// 48 - 240 - 128 - 24 = 280. Widening the label or the arrows narrows this.
constexpr float kValueWidth = kColumnWidth - 2 * kMargin - kLabelWidth - 2 * kArrowWidth - 3 * kGap;
// The height taken by everything but the rows: 64 + 8 + 48 + 80 = 200. Layout subtracts it from
// the monitor's height to find the room for rows and adds it back for the panel's height.
constexpr float kChrome = kTitleHeight + kBodyPadding + kMessageHeight + kActionHeight;

// The picker's colours (COLORREF, 0x00BBGGRR).
constexpr pui::COLORREF kWhite = 0xFFFFFF, kBlack = 0x000000, kText = 0x424242, kValueFill = 0xEEEEEE,
                        kSeparator = 0xE0E0E0, kArrowPushed = 0x424242, kArrowDisabled = 0xBDBDBD, kGreen = 0x53C800,
                        kGreenPushed = 0x3B8F00, kRed = 0x0000D5, kRedPushed = 0x000098;
constexpr int kTitlePoints = 20, kTextPoints = 16, kButtonPoints = 18;

std::string translate(const i18n::Localization& localization, const char* text) {
  return ui::translate(&localization, text);
}

// The readable part of a PWG media name (class_name_size): "index-4x6 (4x6in)",
// for a size that no catalogue names.
std::string mediaText(const std::string& keyword) {
  // The part between the first and the last underscore is the name, the part after the last one
  // the size: "na_index-4x6_4x6in" gives "index-4x6 (4x6in)". A keyword with fewer than two
  // underscores comes back unchanged.
  auto first = keyword.find('_');
  auto last = keyword.rfind('_');
  if (first == std::string::npos || first == last) return keyword;
  return keyword.substr(first + 1, last - first - 1) + " (" + keyword.substr(last + 1) + ")";
}

// A triangle pointing left or right, centred in the rectangle, drawn line by line.
void drawArrow(pui::HDC dc, const pui::RECT& rect, bool right, pui::HBRUSH brush) {
  // Half the rectangle's height, rounded down to an even number and at least 2, so that the
  // triangle has two equal halves and the division by height below never meets zero.
  const int height = std::max(2, (rect.bottom - rect.top) / 2) & ~1;
  const int width = height / 2;
  const int left = rect.left + (rect.right - rect.left - width) / 2;
  const int top = rect.top + (rect.bottom - rect.top - height) / 2;
  for (int y = 0; y < height; ++y) {
    // A line is longest in the middle and shrinks towards both ends. With height 24 and width 12,
    // y = 0 gives 12 - 23 * 12 / 24 = 1 pixel, and y = 11 and y = 12 both give the full 12.
    const int span = std::max(1, width - std::abs(2 * y + 1 - height) * width / height);
    // The flat side stays fixed: at the left for an arrow to the right, at the right for one to
    // the left.
    const int x = right ? left : left + width - span;
    pgdi::fill_rect(dc, pui::RECT{x, top + y, x + span, top + y + 1}, brush);
  }
}

// Enter and Escape answer the dialog wherever its focus is: its buttons, which
// would take Enter as a click of their own, hand both keys to the dialog.
std::atomic<pui::WNDPROC> g_buttonProc{nullptr};

// The window procedure that createControls() puts on each button. Everything but the two key
// presses goes on to the buttons' former procedure, which must be in g_buttonProc by then.
pui::LRESULT forwardAnswerKeys(HWND window, pui::UINT message, pui::WPARAM wParam, pui::LPARAM lParam) {
  if (message == pui::WM_KEYDOWN && (wParam == pui::VK_RETURN || wParam == pui::VK_ESCAPE))
    return pui::send_message(pui::get_parent(window), message, wParam, lParam);
  return pui::call_window_proc(g_buttonProc.load(), window, message, wParam, lParam);
}

}  // namespace

// --- SettingsModel ---------------------------------------------------------------

bool SettingsModel::load(std::vector<spooler::Property> properties, const printing::model::DevMode& settings,
                         const std::u16string& printerName, spooler::PropertyRules rules) {
  // Emptying comes before the checks, so that both early returns leave no rows and no block of an
  // earlier load behind.
  properties_.clear();
  choices_.clear();
  refused_.clear();
  block_.clear();
  rules_ = {};
  const spooler::DEVMODE* dm = settings.lock();
  if (dm == nullptr || !spooler::is_our_devmode(dm, settings.size())) return false;
  // The block's device name field has room for CCHDEVICENAME units only, so the printer's name is
  // cut to the same length before the two are compared; a long name would otherwise never match.
  if (settings.deviceName() != spooler::truncate_utf16(printerName, spooler::CCHDEVICENAME)) return false;
  block_.assign(reinterpret_cast<const char*>(dm), settings.size());
  properties_ = std::move(properties);
  // choices_ runs parallel to properties_, one entry per row, and is sized only after the
  // properties have moved in. The -1 stands until refresh() finds the choice that the block holds.
  choices_.assign(properties_.size(), -1);
  rules_ = std::move(rules);
  refresh();
  return true;
}

// Derives choices_ anew from block_, which is the one source of the current settings. The fixed
// part is copied into a DEVMODE of its own, and what follows it is read through the tail options.
// If the block does not check out, the choices stay as they were.
void SettingsModel::refresh() {
  spooler::TailOptions options;
  spooler::DEVMODE dm;
  if (!spooler::is_our_devmode(block_.data(), block_.size(), &options)) return;
  std::copy_n(block_.data(), spooler::kDevModeSize, reinterpret_cast<char*>(&dm));
  for (std::size_t row = 0; row < properties_.size(); ++row)
    choices_[row] = spooler::current_choice(properties_[row], dm, options);
}

bool SettingsModel::choose(std::size_t row, std::size_t index) {
  if (row >= properties_.size()) return false;
  // The choice is tried on a copy, so that a failure or a refusal leaves block_ and choices_
  // untouched without anything to undo.
  std::string edited = block_;
  if (!spooler::apply_choice(properties_[row], index, edited)) return false;
  // A choice is refused when the constraints put its own row into a conflict; one
  // that the settings brought along does not hold up the others.
  std::vector<Conflict> conflicts = rules_.conflicts(properties_, edited);
  if (std::any_of(conflicts.begin(), conflicts.end(),
                  [&](const Conflict& c) { return c.property == static_cast<int>(row); })) {
    refused_ = std::move(conflicts);
    return false;
  }
  refused_.clear();
  block_ = std::move(edited);
  // Has to follow the move, since it reads block_. It rereads all rows and not just this one, so
  // that choices_ agrees with the whole block.
  refresh();
  return true;
}

bool SettingsModel::step(std::size_t row, int delta) {
  if (row >= properties_.size() || properties_[row].choices.empty()) return false;
  int count = static_cast<int>(properties_[row].choices.size());
  int from = choices_[row];
  // C++ keeps the sign of a remainder, hence the second addition of count: with 3 choices, -1 from
  // choice 0 gives -1 % 3 = -1, then -1 + 3 = 2, the last one. The empty list was turned away
  // above, so count is never zero here.
  int to = from < 0 ? (delta > 0 ? 0 : count - 1) : ((from + delta) % count + count) % count;
  return choose(row, static_cast<std::size_t>(to));
}

// The labels for the known kinds are ours and get translated; a Ppd property brings its own text,
// which is used as it stands.
std::string propertyText(const i18n::Localization& localization, const spooler::Property& property) {
  switch (property.kind) {
    case PropertyKind::Paper: return translate(localization, "Paper size");
    case PropertyKind::Source: return translate(localization, "Paper source");
    case PropertyKind::Orientation: return translate(localization, "Orientation");
    case PropertyKind::Quality: return translate(localization, "Print quality");
    case PropertyKind::Color: return translate(localization, "Color");
    case PropertyKind::Duplex: return translate(localization, "Two-sided printing");
    case PropertyKind::Copies: return translate(localization, "Copies");
    case PropertyKind::Ppd: return property.text;
  }
  return {};
}

// Picks the first text that applies: the default's text for an index outside the choices, then the
// choice's own text, then our translated name for the keyword, and last the raw value.
std::string choiceText(const i18n::Localization& localization, const spooler::Property& property, int choice) {
  if (choice < 0 || static_cast<std::size_t>(choice) >= property.choices.size())
    return translate(localization, "Printer default");
  const spooler::PropertyChoice& chosen = property.choices[static_cast<std::size_t>(choice)];
  if (!chosen.text.empty()) return chosen.text;
  // Without a text of the printer's or the print server's: ours.
  static const std::pair<const char*, const char*> kNames[] = {
      {"portrait", "Portrait"},
      {"landscape", "Landscape"},
      {"3", "Draft"},
      {"4", "Normal"},
      {"5", "High"},
      {"monochrome", "Black and white"},
      {"color", "Color"},
      {"one-sided", "Off"},
      {"two-sided-long-edge", "Long edge"},
      {"two-sided-short-edge", "Short edge"},
  };
  switch (property.kind) {
    case PropertyKind::Paper: return mediaText(chosen.value);
    // These kinds must not reach the table of names: a copy count of "3" would come out as
    // "Draft", which is meant for the print quality.
    case PropertyKind::Source:
    case PropertyKind::Copies:
    case PropertyKind::Ppd: return chosen.value;
    default:
      for (const auto& [keyword, text] : kNames)
        if (chosen.value == keyword) return translate(localization, text);
      return chosen.value;
  }
}

// Builds a list such as "Paper size: A4, Two-sided printing: Long edge" from the choices that the
// model holds now. A refused choice never got into the model, so its own row would show the former
// choice; that is why the row is left out.
std::string conflictText(const i18n::Localization& localization, const SettingsModel& model,
                         const std::vector<SettingsModel::Conflict>& conflicts, int row) {
  std::string list;
  for (const auto& conflict : conflicts) {
    if (row >= 0 && conflict.property == row) continue;
    std::string item = conflict.text;
    // A conflict that points to no row of the model keeps the text it came with.
    if (conflict.property >= 0 && static_cast<std::size_t>(conflict.property) < model.size()) {
      const auto& property = model.property(static_cast<std::size_t>(conflict.property));
      item = propertyText(localization, property) + ": " +
             choiceText(localization, property, model.choice(static_cast<std::size_t>(conflict.property)));
    }
    list += (list.empty() ? "" : ", ") + item;
  }
  // Reached when the row's own conflict was the only one, so there is nothing to name.
  if (list.empty()) return translate(localization, "This choice does not go with the other settings.");
  return translate(localization,
                   row >= 0 ? "This choice cannot be combined with" : "These choices cannot be combined:") +
         " " + list;
}

// --- Layout ----------------------------------------------------------------------

SettingsDialog::Layout::Layout(std::size_t rows, ui::SIZE area) : rows_(rows), rowHeight_(kRowHeight) {
  auto [dpiX, dpiY] = ui::desktopDpi();
  const float availableWidth = std::max(kColumnWidth, area.cx * 96.0f / dpiX - 2 * kScreenMargin) - 2 * kBorder;
  const float availableRows = std::max(kMinRowHeight, area.cy * 96.0f / dpiY - 2 * kScreenMargin - kChrome);
  // A dialog without rows is laid out as if it had one, which keeps the divisors perColumn_ and
  // perPage_ above zero.
  const std::size_t count = std::max<std::size_t>(rows, 1);
  auto divide = [](std::size_t n, std::size_t by) { return (n + by - 1) / by; };
  perColumn_ = std::max<std::size_t>(1, static_cast<std::size_t>(availableRows / kRowHeight));
  columns_ = divide(count, perColumn_);
  const auto fitting = std::max<std::size_t>(1, static_cast<std::size_t>(availableWidth / kColumnWidth));
  if (columns_ > fitting) {
    // Lower rows in the columns there is room for, and pages beyond those.
    columns_ = fitting;
    // With the 832 units and 2 columns above, 30 rows would need 3 columns; they become 15 to a
    // column, each 832 / 15 = 55.5 high.
    perColumn_ = divide(count, columns_);
    rowHeight_ = availableRows / static_cast<float>(perColumn_);
    if (rowHeight_ < kMinRowHeight) {
      // 40 rows would be 832 / 20 = 41.6 high, under the minimum of 48. At 48 a column takes 17, a
      // page 34, and the other 6 rows go on a second page.
      rowHeight_ = kMinRowHeight;
      perColumn_ = std::max<std::size_t>(1, static_cast<std::size_t>(availableRows / kMinRowHeight));
    }
  } else {
    // Spreads the rows evenly over the columns instead of filling the first ones to the brim,
    // which also makes the panel lower.
    perColumn_ = divide(count, columns_);
  }
  perPage_ = perColumn_ * columns_;
  pages_ = divide(count, perPage_);
  width_ = kColumnWidth * static_cast<float>(columns_) + 2 * kBorder;
  height_ = kChrome + rowHeight_ * static_cast<float>(perColumn_);
  size_ = {ui::dipsToPixelsX(width_), ui::dipsToPixelsY(height_)};
}

ui::RECT SettingsDialog::Layout::dips(float x, float y, float width, float height) const {
  // Position and extent are converted separately, so that controls of equal size in units are
  // equally large in pixels wherever they lie.
  int left = ui::dipsToPixelsX(x), top = ui::dipsToPixelsY(y);
  return {left, top, left + ui::dipsToPixelsX(width), top + ui::dipsToPixelsY(height)};
}

// Gives the rectangle of any control by its id, and an empty one for an unknown id, a row out of
// range, or a page control when there is one page. Rows on different pages share the same places,
// so the caller has to show just one page at a time.
ui::RECT SettingsDialog::Layout::control(int id) const {
  const float buttonY = height_ - kActionHeight + (kActionHeight - kButtonHeight) / 2;
  // The page buttons and the page's number at the right of the title strip.
  const float pageNext = width_ - kMargin - kArrowWidth, page = pageNext - kGap - kPageWidth,
              pagePrevious = page - kGap - kArrowWidth;
  const float arrowY = (kTitleHeight - kButtonHeight) / 2;
  switch (id) {
    case kOk: return dips(width_ - 2 * kButtonWidth - 3 * kButtonMargin, buttonY, kButtonWidth, kButtonHeight);
    case kCancel: return dips(width_ - kButtonWidth - kButtonMargin, buttonY, kButtonWidth, kButtonHeight);
    case kTitle: return dips(kMargin, 0, (pages_ > 1 ? pagePrevious - kGap : width_ - kMargin) - kMargin, kTitleHeight);
    case kPagePrevious: return pages_ > 1 ? dips(pagePrevious, arrowY, kArrowWidth, kButtonHeight) : ui::RECT{};
    case kPage: return pages_ > 1 ? dips(page, 0, kPageWidth, kTitleHeight) : ui::RECT{};
    case kPageNext: return pages_ > 1 ? dips(pageNext, arrowY, kArrowWidth, kButtonHeight) : ui::RECT{};
    case kMessage:
      return dips(kBorder + kMargin, height_ - kActionHeight - kMessageHeight, width_ - 2 * (kBorder + kMargin),
                  kMessageHeight);
    default: break;
  }
  // The ranges are tested from the highest down, as each test has only a lower bound. Two ids per
  // row from kPrevious on leave room for 500 rows before kValue begins.
  int row = id >= kLabel ? id - kLabel : id >= kValue ? id - kValue : id >= kPrevious ? (id - kPrevious) / 2 : -1;
  if (row < 0 || static_cast<std::size_t>(row) >= rows_) return {};
  // The row's place on its page, counted down the columns. With 17 to a column and 34 to a page,
  // row 20 is in the second column at place 3, and row 40 is at place 6 of the first column on the
  // second page.
  const auto r = static_cast<std::size_t>(row) % perPage_;
  const float x = kBorder + kColumnWidth * static_cast<float>(r / perColumn_) + kMargin;
  const float y = kTitleHeight + kBodyPadding + rowHeight_ * static_cast<float>(r % perColumn_);
  // Buttons and texts as high as the action pane's buttons, less on lower rows.
  const float inner = std::min(kButtonHeight, rowHeight_ - 8), innerY = y + (rowHeight_ - inner) / 2;
  const float previous = x + kLabelWidth + kGap, value = previous + kArrowWidth + kGap,
              next = value + kValueWidth + kGap;
  // The label leaves the row's edges to the line between rows.
  if (id >= kLabel) return dips(x, y + 1, kLabelWidth, rowHeight_ - 2);
  if (id >= kValue) return dips(value, innerY, kValueWidth, inner);
  return dips((id - kPrevious) % 2 == 0 ? previous : next, innerY, kArrowWidth, inner);
}

// --- SettingsDialog ----------------------------------------------------------------

SettingsDialog::SettingsDialog(std::shared_ptr<i18n::Localization> localization)
    : localization_(std::move(localization)) {}

// The local shared pointer keeps the dialog alive after its window is gone, so that result and
// model can still be read when the loop has ended.
int SettingsDialog::run(const std::shared_ptr<i18n::Localization>& localization, ui::HINSTANCE instance, ui::HWND owner,
                        const std::u16string& printerName, const printing::model::DevMode& settings,
                        printing::model::DevMode& edited) {
  std::vector<spooler::Property> properties;
  spooler::PropertyRules rules;
  if (!spooler::get_printer_properties(printerName, properties, &rules)) return -1;
  // The printer's texts in the language of the picker's own.
  rules.describe(properties, localization ? localization->language.icuName : std::string());
  auto dialog = std::make_shared<SettingsDialog>(localization);
  dialog->printerName_ = printerName;
  if (!dialog->model.load(std::move(properties), settings, printerName, std::move(rules))) {
    // Set here because the model's refusal is a check of our own.
    platform::set_last_error(platform::ERROR_INVALID_PARAMETER);
    return -1;
  }
  pctl::init_common_controls();

  // Centred over the owner's monitor, above the owner.
  pui::RECT area{0, 0, 0, 0};
  pui::MONITORINFO monitor;
  if (pui::get_monitor_info(pui::monitor_from_window(owner, pui::MONITOR_DEFAULTTONEAREST), monitor))
    area = monitor.rcMonitor;
  // When the monitor cannot be read the area is empty, and the layout falls back to its smallest
  // form: one column with one row to a page.
  const Layout layout(dialog->model.size(), {area.right - area.left, area.bottom - area.top});
  int width = layout.size().cx, height = layout.size().cy;
  // A panel larger than the monitor starts at the monitor's left or top edge, not beyond it.
  int x = area.left + std::max(0, (area.right - area.left - width) / 2);
  int y = area.top + std::max(0, (area.bottom - area.top - height) / 2);
  platform::DWORD exStyle = 0;
  if (owner && (pui::get_window_long_ptr(owner, pui::GWL_EXSTYLE) & pui::WS_EX_TOPMOST)) exStyle |= pui::WS_EX_TOPMOST;

  ui::WindowFactory factory(instance, ui::kWindowClassName);
  auto [hr, window] = factory.create({x, y}, {width, height}, dialog, owner, pui::WS_POPUP, exStyle);
  if (platform::failed(hr) || !window) return -1;
  // Comes after the window's creation, as it uses window_ and the fonts that onCreate() sets, and
  // before the window is shown.
  dialog->createControls(layout);
  if (owner) pui::enable_window(owner, false);
  window->show(pui::SW_SHOW);
  pui::set_foreground_window(window->handle());
  pui::set_focus(window->handle());
  int loop = pui::run_modal_loop(window->handle());
  // Undone before any return that follows the loop; otherwise a failed loop would leave the owner
  // disabled.
  if (owner) pui::enable_window(owner, true);
  if (loop < 0) return -1;
  // The edited block is handed over for OK alone. As result starts out as Cancel, a window that
  // goes away without an answer counts as Cancel too.
  if (dialog->result == 1) edited.assign(dialog->model.block().data(), dialog->model.block().size());
  return dialog->result;
}

// Creates the brushes and fonts once for all painting. They are members because the controls and
// the paint handlers go on using their handles for as long as the window lives.
HRESULT SettingsDialog::onCreate(ui::Window* window) {
  window_ = window;
  auto brush = [](pui::COLORREF color) { return util::gdi::BasicBrush(pgdi::create_solid_brush(color)); };
  white_ = brush(kWhite);
  black_ = brush(kBlack);
  value_ = brush(kValueFill);
  separator_ = brush(kSeparator);
  arrow_ = brush(kBlack);
  arrowPushed_ = brush(kArrowPushed);
  arrowDisabled_ = brush(kArrowDisabled);
  ok_ = brush(kGreen);
  okPushed_ = brush(kGreenPushed);
  cancel_ = brush(kRed);
  cancelPushed_ = brush(kRedPushed);
  util::gdi::WindowDC dc(window->handle());
  titleFont_ = util::gdi::BasicFont(kTitlePoints, u"Arial", dc.get());
  textFont_ = util::gdi::BasicFont(kTextPoints, u"Arial", dc.get());
  buttonFont_ = util::gdi::BasicFont(kButtonPoints, u"Arial", dc.get());
  return S_OK;
}

// Creates the controls of all rows on all pages up front, at the places the layout gives for their
// ids; changing the page later only shows and hides them.
void SettingsDialog::createControls(const Layout& layout) {
  layout_ = layout;
  HWND parent = window_->handle();
  const std::size_t rows = model.size();
  auto make = [&](const char* cls, const std::string& text, platform::DWORD style, int id, pui::HFONT font) {
    ui::RECT r = layout.control(id);
    HWND control = pui::create_window(0, cls, text, pui::WS_CHILD | pui::WS_VISIBLE | style, r.left, r.top,
                                      r.right - r.left, r.bottom - r.top, parent, window_->instance, nullptr, id);
    if (control) pui::send_message(control, pui::WM_SETFONT, reinterpret_cast<ui::WPARAM>(font), 1);
    if (control && std::strcmp(cls, pctl::WC_BUTTON) == 0) {
      auto previous = reinterpret_cast<pui::WNDPROC>(
          pui::set_window_long_ptr(control, pui::GWLP_WNDPROC, reinterpret_cast<pui::LONG_PTR>(&forwardAnswerKeys)));
      // All buttons share one former procedure, so one variable is enough. Storing the forwarding
      // procedure itself would make it call itself without end.
      if (previous != &forwardAnswerKeys) g_buttonProc.store(previous);
    }
    return control;
  };
  std::string title = translate(*localization_, "Printer settings");
  title += ": " + platform::unicode::to_utf8(printerName_);
  pui::set_window_text(parent, title);
  make(pctl::WC_STATIC, title, pctl::SS_OWNERDRAW, kTitle, titleFont_.get());
  for (std::size_t row = 0; row < rows; ++row) {
    const int r = static_cast<int>(row);
    // A property with one choice only has nothing to step through.
    const platform::DWORD arrows = pctl::BS_OWNERDRAW | (model.property(row).choices.size() < 2 ? pui::WS_DISABLED : 0);
    make(pctl::WC_STATIC, propertyText(*localization_, model.property(row)), pctl::SS_OWNERDRAW, kLabel + r,
         textFont_.get());
    make(pctl::WC_BUTTON, "<", arrows, kPrevious + 2 * r, textFont_.get());
    make(pctl::WC_STATIC, "", pctl::SS_OWNERDRAW, kValue + r, textFont_.get());
    make(pctl::WC_BUTTON, ">", arrows, kNext + 2 * r, textFont_.get());
    showChoice(row);
  }
  if (layout.pages() > 1) {
    make(pctl::WC_BUTTON, "<", pctl::BS_OWNERDRAW, kPagePrevious, textFont_.get());
    make(pctl::WC_STATIC, "", pctl::SS_OWNERDRAW, kPage, textFont_.get());
    make(pctl::WC_BUTTON, ">", pctl::BS_OWNERDRAW, kPageNext, textFont_.get());
  }
  make(pctl::WC_STATIC, "", pctl::SS_OWNERDRAW, kMessage, textFont_.get());
  make(pctl::WC_BUTTON, buttonCaption(translate(*localization_, "OK")), pctl::BS_OWNERDRAW, kOk, buttonFont_.get());
  make(pctl::WC_BUTTON, buttonCaption(translate(*localization_, "Cancel")), pctl::BS_OWNERDRAW, kCancel,
       buttonFont_.get());
  // The rows of further pages were created visible on top of the first page's; this hides them. It
  // also builds the window's description for the first time.
  showPage(0);
}

// Shows the four controls of each row on the page and hides those of the others. The whole window
// is repainted as well, because the lines between rows depend on page_.
void SettingsDialog::showPage(std::size_t page) {
  if (!layout_) return;
  page_ = page;
  for (std::size_t row = 0; row < model.size(); ++row) {
    const int r = static_cast<int>(row);
    const bool shown = layout_->pageOf(row) == page;
    for (int id : {kLabel + r, kPrevious + 2 * r, kValue + r, kNext + 2 * r}) ui::showControl(control(id), shown);
  }
  if (HWND number = control(kPage)) {
    pui::set_window_text(number, std::to_string(page + 1) + " / " + std::to_string(layout_->pages()));
    pui::invalidate_rect(number, nullptr, true);
  }
  if (window_) pui::invalidate_rect(window_->handle(), nullptr, true);
  describe();
}

// Searches the window's direct children by id. Gives null without a window or for a control that
// was not created, such as the page number of a single page, so callers test the result.
HWND SettingsDialog::control(int id) const {
  HWND parent = window_ ? window_->handle() : nullptr;
  for (HWND child = parent ? pui::get_top_child(parent) : nullptr; child; child = pui::get_window_below(child))
    if (pui::get_dlg_ctrl_id(child) == id) return child;
  return nullptr;
}

// Updates the row's control only. The description for assistive tools is left to the caller,
// through showMessage() or showPage().
void SettingsDialog::showChoice(std::size_t row) {
  if (HWND value = control(kValue + static_cast<int>(row))) {
    pui::set_window_text(value, choiceText(*localization_, model.property(row), model.choice(row)));
    pui::invalidate_rect(value, nullptr, true);
  }
}

// Keeps the text in message_ too, since describe() appends it to the rows. An empty text clears
// the line.
void SettingsDialog::showMessage(const std::string& text) {
  message_ = text;
  if (HWND message = control(kMessage)) {
    pui::set_window_text(message, text);
    pui::invalidate_rect(message, nullptr, true);
  }
  describe();
}

// The dialog says what it shows, row by row, for assistive tools: the page
// first when there are pages, then every row, then the message.
void SettingsDialog::describe() {
  if (!window_) return;
  std::string text;
  if (layout_ && layout_->pages() > 1)
    text += translate(*localization_, "Page") + " " + std::to_string(page_ + 1) + " / " +
            std::to_string(layout_->pages()) + "\r\n";
  for (std::size_t row = 0; row < model.size(); ++row) {
    text += propertyText(*localization_, model.property(row)) + ": " +
            choiceText(*localization_, model.property(row), model.choice(row)) + "\r\n";
  }
  text += message_;
  pui::set_window_description(window_->handle(), text);
}

// The whole block is checked again here because choose() looks only for conflicts of the row being
// changed; one that came with the settings can still be there.
void SettingsDialog::accept() {
  // Settings that the printer's constraints forbid never leave the dialog.
  std::vector<SettingsModel::Conflict> conflicts = model.conflicts();
  if (!conflicts.empty()) {
    showMessage(conflictText(*localization_, model, conflicts, -1));
    return;
  }
  finish(kOk);
}

void SettingsDialog::finish(int answer) {
  // Stored before the window goes, as run() reads it once the modal loop is over.
  result = answer;
  if (window_ && window_->handle()) pui::destroy_window(window_->handle());
}

HRESULT SettingsDialog::onCommand(ui::WPARAM wParam, ui::LPARAM) {
  int id = pui::loword(wParam);
  if (id == kOk) {
    accept();
  } else if (id == kCancel) {
    finish(kCancel);
  } else if ((id == kPagePrevious || id == kPageNext) && layout_) {
    const std::size_t pages = layout_->pages();
    // Goes round in both directions. Adding pages - 1 in place of subtracting 1 keeps the unsigned
    // number from wrapping: from page 0 of 3, back gives (0 + 2) % 3 = 2.
    showPage((page_ + (id == kPageNext ? 1 : pages - 1)) % pages);
  } else if (id >= kPrevious && id < kPrevious + 2 * static_cast<int>(model.size())) {
    // An even offset is the row's "<", an odd one its ">": id 1005 has offset 5, so it is row 2
    // and a step of +1.
    auto row = static_cast<std::size_t>((id - kPrevious) / 2);
    if (model.step(row, (id - kPrevious) % 2 == 0 ? -1 : 1)) {
      showChoice(row);
      // Removes the message of an earlier refusal and, through describe(), brings the description
      // up to the new choice.
      showMessage({});
    } else if (!model.refused().empty()) {
      showMessage(conflictText(*localization_, model, model.refused(), static_cast<int>(row)));
    }
  }
  return S_OK;
}

// Closing the window by the system command counts as Cancel; other system commands are reported as
// not handled.
HRESULT SettingsDialog::onSysCommand(ui::WPARAM wParam, ui::LPARAM) {
  if (wParam != pui::SC_CLOSE) return E_NOTIMPL;
  finish(kCancel);
  return S_OK;
}

// Gets the keys pressed while the window itself has the focus, as it has after run() opens it, and
// those that forwardAnswerKeys() passes on from a button.
HRESULT SettingsDialog::onKeyDown(ui::UINT virtualKey) {
  if (virtualKey == pui::VK_RETURN) {
    accept();
  } else if (virtualKey == pui::VK_ESCAPE) {
    finish(kCancel);
  } else {
    return E_NOTIMPL;
  }
  return S_OK;
}

HRESULT SettingsDialog::onEraseBackground(ui::HDC dc) {
  if (!window_) return S_OK;
  const pui::RECT client = window_->clientRect();
  // A black frame: the title strip, the button strip and a border between them.
  pgdi::fill_rect(dc, client, black_.get());
  const int border = std::max(1, ui::dipsToPixelsX(kBorder));
  const int top = ui::dipsToPixelsY(kTitleHeight);
  const int bottom = client.bottom - ui::dipsToPixelsY(kActionHeight);
  pgdi::fill_rect(dc, pui::RECT{border, top, client.right - border, bottom}, white_.get());
  // A line under each row but the last of its column.
  if (layout_) {
    // Written as row + 1 < size because size - 1 would wrap round for a model without rows.
    for (std::size_t row = 0; row + 1 < model.size(); ++row) {
      if (layout_->pageOf(row) != page_ || layout_->pageOf(row + 1) != page_) continue;
      const ui::RECT label = layout_->control(kLabel + static_cast<int>(row));
      const ui::RECT below = layout_->control(kLabel + static_cast<int>(row) + 1);
      // A different left edge means that the next row starts a new column, so this row is the last
      // of its own.
      if (below.left != label.left) continue;
      const ui::RECT next = layout_->control(kNext + 2 * static_cast<int>(row));
      // The labels keep one unit clear at top and bottom, and the line runs between them. At 96
      // dpi the first label ends at 135 and the second starts at 137, so the line is at 136.
      const int y = (label.bottom + below.top) / 2;
      pgdi::fill_rect(dc, pui::RECT{label.left, y, next.right, y + 1}, separator_.get());
    }
  }
  return S_OK;
}

// Paints every owner-drawn control by its id. The fixed ids are matched exactly, while the row
// ranges have only a lower bound and therefore must stay in the order label, value, arrow.
HRESULT SettingsDialog::onDrawItem(ui::WPARAM, ui::DRAWITEMSTRUCT* item) {
  if (!item) return S_OK;
  const std::u16string text = ui::controlText(item->hwndItem, 320);
  const int id = static_cast<int>(item->CtlID);
  pui::HDC dc = item->hDC;
  pui::RECT rect = item->rcItem;
  const bool pushed = (item->itemState & pui::ODS_SELECTED) != 0;
  pgdi::set_bk_mode(dc, pgdi::TRANSPARENT);
  if (id == kTitle || id == kPage) {
    pgdi::fill_rect(dc, rect, black_.get());
    pgdi::set_text_color(dc, kWhite);
    // DT_NOPREFIX here and below shows an "&" in a printer's name or text as it is, instead of
    // underlining the letter after it.
    pgdi::draw_text(
        dc, text, rect,
        (id == kPage ? pgdi::DT_CENTER : pgdi::DT_LEFT) | pgdi::DT_VCENTER | pgdi::DT_SINGLELINE | pgdi::DT_NOPREFIX);
  } else if (id == kOk || id == kCancel) {
    pgdi::fill_rect(dc, rect, id == kOk ? (pushed ? okPushed_ : ok_).get() : (pushed ? cancelPushed_ : cancel_).get());
    pgdi::set_text_color(dc, kWhite);
    pgdi::draw_text(dc, text, rect, pgdi::DT_CENTER | pgdi::DT_VCENTER | pgdi::DT_SINGLELINE | pgdi::DT_NOPREFIX);
  } else if (id == kMessage) {
    pgdi::fill_rect(dc, rect, white_.get());
    pgdi::set_text_color(dc, kRed);
    pgdi::draw_text(dc, text, rect, pgdi::DT_CENTER | pgdi::DT_VCENTER | pgdi::DT_WORDBREAK | pgdi::DT_NOPREFIX);
  } else if (id >= kLabel) {
    pgdi::fill_rect(dc, rect, white_.get());
    pgdi::set_text_color(dc, kText);
    pgdi::draw_text(dc, text, rect, pgdi::DT_LEFT | pgdi::DT_VCENTER | pgdi::DT_SINGLELINE | pgdi::DT_NOPREFIX);
  } else if (id >= kValue) {
    pgdi::fill_rect(dc, rect, value_.get());
    pgdi::set_text_color(dc, kBlack);
    pgdi::draw_text(dc, text, rect, pgdi::DT_CENTER | pgdi::DT_VCENTER | pgdi::DT_SINGLELINE | pgdi::DT_NOPREFIX);
  } else if (id == kPagePrevious || id == kPageNext) {
    pgdi::fill_rect(dc, rect, pushed ? arrowPushed_.get() : black_.get());
    // The button's "<" or ">" is not painted; the triangle takes its place.
    drawArrow(dc, rect, id == kPageNext, white_.get());
  } else if (id >= kPrevious) {
    const bool disabled = (item->itemState & pui::ODS_DISABLED) != 0;
    // Disabled goes before pushed: a row with fewer than two choices has grey arrows whatever
    // their other state.
    pgdi::fill_rect(dc, rect, disabled ? arrowDisabled_.get() : pushed ? arrowPushed_.get() : arrow_.get());
    drawArrow(dc, rect, (id - kPrevious) % 2 == 1, white_.get());
  }
  return S_OK;
}

// The brush handed back is a member, as it is still needed for painting after this call has
// returned.
ui::HandlerResult SettingsDialog::onCtlColor(ui::UINT, ui::HDC dc, ui::HWND) {
  return ui::controlColors(dc, kWhite, kText, white_.get());
}

// From here on control() finds nothing and describe() returns at once, so a late update does no
// harm.
void SettingsDialog::onDispose() { window_.reset(); }

}  // namespace ozn::printerpicker

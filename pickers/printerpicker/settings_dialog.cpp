#include "pickers/printerpicker/settings_dialog.h"

#include <algorithm>

#include "pickers/ui/pane.h"
#include "platform/controls/controls.h"
#include "platform/unicode.h"

namespace ozn::printerpicker {

namespace pui = platform::ui;
namespace pctl = platform::controls;
namespace spooler = platform::spooler;
using platform::E_NOTIMPL;
using platform::S_OK;
using spooler::PropertyKind;

namespace {

// Geometry in device-independent units.
constexpr float kWidth = 720, kMargin = 24, kRowHeight = 56, kLabelWidth = 260, kArrowWidth = 64,
                kButtonWidth = 200, kButtonHeight = 48, kTitleHeight = 48;
constexpr unsigned kBackground = 0xFFFFFF;

std::string translate(const i18n::Localization& localization, const char* text) {
  return ui::translate(&localization, text);
}

// The readable part of a PWG media name (class_name_size): "index-4x6 (4x6in)".
std::string mediaText(const std::string& keyword) {
  auto first = keyword.find('_');
  auto last = keyword.rfind('_');
  if (first == std::string::npos || first == last) return keyword;
  return keyword.substr(first + 1, last - first - 1) + " (" + keyword.substr(last + 1) + ")";
}

}  // namespace

// --- SettingsModel ---------------------------------------------------------------

bool SettingsModel::load(std::vector<spooler::Property> properties, const printing::model::DevMode& settings,
                         const std::u16string& printerName) {
  rows_.clear();
  block_.clear();
  const spooler::DEVMODE* dm = settings.lock();
  if (dm == nullptr || !spooler::is_our_devmode(dm, settings.size())) return false;
  if (settings.deviceName() != spooler::truncate_utf16(printerName, spooler::CCHDEVICENAME)) return false;
  block_.assign(reinterpret_cast<const char*>(dm), settings.size());
  for (auto& property : properties) rows_.push_back({std::move(property), -1});
  refresh();
  return true;
}

void SettingsModel::refresh() {
  spooler::TailOptions options;
  spooler::DEVMODE dm;
  if (!spooler::is_our_devmode(block_.data(), block_.size(), &options)) return;
  std::copy_n(block_.data(), spooler::kDevModeSize, reinterpret_cast<char*>(&dm));
  for (Row& row : rows_) row.choice = spooler::current_choice(row.property, dm, options);
}

bool SettingsModel::choose(std::size_t row, std::size_t index) {
  if (row >= rows_.size() || !spooler::apply_choice(rows_[row].property, index, block_)) return false;
  refresh();
  return true;
}

bool SettingsModel::step(std::size_t row, int delta) {
  if (row >= rows_.size() || rows_[row].property.choices.empty()) return false;
  int count = static_cast<int>(rows_[row].property.choices.size());
  int from = rows_[row].choice;
  int to = from < 0 ? (delta > 0 ? 0 : count - 1) : ((from + delta) % count + count) % count;
  return choose(row, static_cast<std::size_t>(to));
}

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

std::string choiceText(const i18n::Localization& localization, const spooler::Property& property, int choice) {
  if (choice < 0 || static_cast<std::size_t>(choice) >= property.choices.size()) return "-";
  const std::string& value = property.choices[static_cast<std::size_t>(choice)].value;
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
    case PropertyKind::Paper: return mediaText(value);
    case PropertyKind::Ppd: return property.choices[static_cast<std::size_t>(choice)].text;
    case PropertyKind::Source:
    case PropertyKind::Copies: return value;
    default:
      for (const auto& [keyword, text] : kNames)
        if (value == keyword) return translate(localization, text);
      return value;
  }
}

// --- SettingsDialog ----------------------------------------------------------------

SettingsDialog::SettingsDialog(std::shared_ptr<i18n::Localization> localization)
    : localization_(std::move(localization)) {}

int SettingsDialog::run(const std::shared_ptr<i18n::Localization>& localization, ui::HINSTANCE instance, ui::HWND owner,
                        const std::u16string& printerName, const printing::model::DevMode& settings,
                        printing::model::DevMode& edited) {
  std::vector<spooler::Property> properties;
  if (!spooler::get_printer_properties(printerName, properties)) return -1;
  auto dialog = std::make_shared<SettingsDialog>(localization);
  dialog->printerName_ = printerName;
  if (!dialog->model.load(std::move(properties), settings, printerName)) {
    platform::set_last_error(platform::ERROR_INVALID_PARAMETER);
    return -1;
  }
  pctl::init_common_controls();

  // Centred over the owner's monitor, above the owner.
  ui::SIZE extent = size(dialog->model.size());
  int width = extent.cx, height = extent.cy;
  pui::RECT area{0, 0, width, height};
  pui::MONITORINFO monitor;
  if (pui::get_monitor_info(pui::monitor_from_window(owner, pui::MONITOR_DEFAULTTONEAREST), monitor))
    area = monitor.rcMonitor;
  int x = area.left + std::max(0, (area.right - area.left - width) / 2);
  int y = area.top + std::max(0, (area.bottom - area.top - height) / 2);
  platform::DWORD exStyle = 0;
  if (owner && (pui::get_window_long_ptr(owner, pui::GWL_EXSTYLE) & pui::WS_EX_TOPMOST)) exStyle |= pui::WS_EX_TOPMOST;

  ui::WindowFactory factory(instance, ui::kWindowClassName);
  auto [hr, window] = factory.create({x, y}, {width, height}, dialog, owner, pui::WS_POPUP, exStyle);
  if (platform::failed(hr) || !window) return -1;
  dialog->createControls();
  if (owner) pui::enable_window(owner, false);
  window->show(pui::SW_SHOW);
  pui::set_foreground_window(window->handle());
  int loop = pui::run_modal_loop(window->handle());
  if (owner) pui::enable_window(owner, true);
  if (loop < 0) return -1;
  if (dialog->result == 1) edited.assign(dialog->model.block().data(), dialog->model.block().size());
  return dialog->result;
}

HRESULT SettingsDialog::onCreate(ui::Window* window) {
  window_ = window;
  background_ = util::gdi::BasicBrush(platform::gdi::create_solid_brush(kBackground));
  util::gdi::WindowDC dc(window->handle());
  font_ = util::gdi::BasicFont(14, u"Arial", dc.get());
  return S_OK;
}

ui::RECT SettingsDialog::controlRect(int id, std::size_t rows) {
  float valueX = kMargin + kLabelWidth + kArrowWidth + 8;
  float valueWidth = kWidth - valueX - kArrowWidth - 8 - kMargin;
  float buttonsY = kMargin * 2 + kTitleHeight + kRowHeight * static_cast<float>(rows);
  float x = 0, y = 0, w = 0, h = 0;
  auto rowY = [&](int row) { return kMargin + kTitleHeight + kRowHeight * static_cast<float>(row); };
  if (id == kOk) {
    x = kWidth - 2 * kMargin - 2 * kButtonWidth, y = buttonsY, w = kButtonWidth, h = kButtonHeight;
  } else if (id == kCancel) {
    x = kWidth - kMargin - kButtonWidth, y = buttonsY, w = kButtonWidth, h = kButtonHeight;
  } else if (id == kTitle) {
    x = kMargin, y = kMargin, w = kWidth - 2 * kMargin, h = kTitleHeight - 8;
  } else if (id >= kLabel) {
    x = kMargin, y = rowY(id - kLabel) + 12, w = kLabelWidth, h = kRowHeight - 16;
  } else if (id >= kValue) {
    x = valueX, y = rowY(id - kValue) + 12, w = valueWidth, h = kRowHeight - 16;
  } else if (id >= kPrevious) {
    int row = (id - kPrevious) / 2;
    bool next = (id - kPrevious) % 2 == 1;
    x = next ? valueX + valueWidth + 8 : kMargin + kLabelWidth, y = rowY(row), w = kArrowWidth, h = kRowHeight - 8;
  }
  int left = ui::dipsToPixelsX(x), top = ui::dipsToPixelsY(y);
  return {left, top, left + ui::dipsToPixelsX(w), top + ui::dipsToPixelsY(h)};
}

ui::SIZE SettingsDialog::size(std::size_t rows) {
  return {ui::dipsToPixelsX(kWidth), ui::dipsToPixelsY(kTitleHeight + kMargin * 3 + kButtonHeight +
                                                       kRowHeight * static_cast<float>(rows))};
}

void SettingsDialog::createControls() {
  HWND parent = window_->handle();
  std::size_t rows = model.size();
  auto make = [&](const char* cls, const std::string& text, platform::DWORD style, int id) {
    ui::RECT r = controlRect(id, rows);
    HWND control = pui::create_window(0, cls, text, pui::WS_CHILD | pui::WS_VISIBLE | style, r.left, r.top,
                                      r.right - r.left, r.bottom - r.top, parent, window_->instance, nullptr, id);
    if (control) pui::send_message(control, pui::WM_SETFONT, reinterpret_cast<ui::WPARAM>(font_.get()), 1);
    return control;
  };
  std::string title = translate(*localization_, "Printer settings");
  title += ": " + platform::unicode::to_utf8(printerName_);
  pui::set_window_text(parent, title);
  make(pctl::WC_STATIC, title, pctl::SS_LEFT, kTitle);
  for (std::size_t row = 0; row < rows; ++row) {
    int r = static_cast<int>(row);
    make(pctl::WC_STATIC, propertyText(*localization_, model.property(row)), pctl::SS_LEFT, kLabel + r);
    make(pctl::WC_BUTTON, "<", pui::WS_TABSTOP, kPrevious + 2 * r);
    make(pctl::WC_STATIC, "", pctl::SS_CENTER, kValue + r);
    make(pctl::WC_BUTTON, ">", pui::WS_TABSTOP, kNext + 2 * r);
    showChoice(row);
  }
  make(pctl::WC_BUTTON, translate(*localization_, "Cancel"), pui::WS_TABSTOP, kCancel);
  make(pctl::WC_BUTTON, translate(*localization_, "OK"), pui::WS_TABSTOP | pctl::BS_DEFPUSHBUTTON, kOk);
}

void SettingsDialog::showChoice(std::size_t row) {
  HWND parent = window_ ? window_->handle() : nullptr;
  for (HWND child = parent ? pui::get_top_child(parent) : nullptr; child; child = pui::get_window_below(child)) {
    if (pui::get_dlg_ctrl_id(child) == kValue + static_cast<int>(row)) {
      pui::set_window_text(child, choiceText(*localization_, model.property(row), model.choice(row)));
      pui::invalidate_rect(child, nullptr, true);
      return;
    }
  }
}

void SettingsDialog::finish(int answer) {
  result = answer;
  if (window_ && window_->handle()) pui::destroy_window(window_->handle());
}

HRESULT SettingsDialog::onCommand(ui::WPARAM wParam, ui::LPARAM) {
  int id = pui::loword(wParam);
  if (id == kOk || id == kCancel) {
    finish(id);
  } else if (id >= kPrevious && id < kPrevious + 2 * static_cast<int>(model.size())) {
    auto row = static_cast<std::size_t>((id - kPrevious) / 2);
    if (model.step(row, (id - kPrevious) % 2 == 0 ? -1 : 1)) showChoice(row);
  }
  return S_OK;
}

HRESULT SettingsDialog::onSysCommand(ui::WPARAM wParam, ui::LPARAM) {
  if (wParam != pui::SC_CLOSE) return E_NOTIMPL;
  finish(kCancel);
  return S_OK;
}

HRESULT SettingsDialog::onKeyDown(ui::UINT virtualKey) {
  if (virtualKey != pui::VK_ESCAPE) return E_NOTIMPL;
  finish(kCancel);
  return S_OK;
}

HRESULT SettingsDialog::onEraseBackground(ui::HDC dc) {
  pui::RECT rect{};
  if (window_) pui::get_client_rect(window_->handle(), rect);
  platform::gdi::fill_rect(dc, rect, background_.get());
  return S_OK;
}

ui::HandlerResult SettingsDialog::onCtlColor(ui::UINT, ui::HDC dc, ui::HWND) {
  platform::gdi::set_bk_mode(dc, platform::gdi::TRANSPARENT);
  platform::gdi::set_bk_color(dc, kBackground);
  platform::gdi::set_text_color(dc, 0x424242);
  return {S_OK, reinterpret_cast<ui::LRESULT>(background_.get())};
}

void SettingsDialog::onDispose() { window_.reset(); }

}  // namespace ozn::printerpicker

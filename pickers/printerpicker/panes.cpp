/*
 * Runs the printer picker's panes as handlers of posted commands: the start of a search clears the
 * list and hides the buttons, its end fills the list or offers Retry, and a chosen printer leads
 * to the settings dialog. MediaPane holds the shared state, and ActionPane reads the selection and
 * the printers from it instead of keeping copies. Both make their fonts in onCreate, which must
 * therefore come before the creation of their controls. A dialog opens in steps: a notice to the
 * frame is queued first, then a command the pane posts to itself.
 */
#include "pickers/printerpicker/panes.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "pickers/printerpicker/settings_dialog.h"
#include "platform/controls/controls.h"
#include "platform/gdi/gdi.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/spooler/devmode.h"
#include "platform/unicode.h"
#include "shell/util/image_loaders.h"

namespace ozn::printerpicker {

namespace pui = platform::ui;
namespace pgdi = platform::gdi;
namespace pctl = platform::controls;
using platform::E_FAIL;
using platform::E_NOTIMPL;
using platform::S_OK;

namespace {

// COLORREF values are laid out as 0x00BBGGRR, the reverse of the usual RGB notation: kGreen is red
// 0x00, green 0xC8, blue 0x53, and kRed is red 0xD5 alone.
constexpr pui::COLORREF kBlack = 0x000000;
constexpr pui::COLORREF kWhite = 0xFFFFFF;
constexpr pui::COLORREF kGreen = 0x53C800;
constexpr pui::COLORREF kRed = 0x0000D5;

void fillClient(pui::HWND window, pui::HDC dc, pui::HBRUSH brush) {
  pui::RECT rect{};
  pui::get_client_rect(window, rect);
  pgdi::fill_rect(dc, rect, brush);
}

// The side of the printers' pictures in pixels.
constexpr int kPictureSize = 96;

// Adds a printer's picture to the list: the thumbnail fitted into the list's square
// (proportions kept, centred) and composed on opaque white, or white alone without
// a thumbnail, so that every printer has its image.
void addPicture(pctl::HIMAGELIST list, const std::shared_ptr<shell::util::WicBitmap>& thumbnail) {
  namespace gdiplus = platform::gdiplus;
  // Four bytes per pixel give rows of 96 * 4 = 384 bytes and a buffer of 36864 bytes. The bitmap
  // draws straight into this vector, which must outlive it and keep its size.
  constexpr int kStride = kPictureSize * 4;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kStride) * kPictureSize);
  gdiplus::bitmap square(kPictureSize, kPictureSize, kStride, gdiplus::PixelFormat32bppPARGB, pixels.data());
  if (auto graphics = gdiplus::graphics::from_image(&square)) {
    graphics->clear(gdiplus::color(0xFFFFFFFFu));
    std::optional<shell::util::WicBitmapView> view;
    if (thumbnail) view.emplace(thumbnail);
    // The size checks keep the divisions below from dividing by zero; a thumbnail that fails them
    // leaves the square plain white.
    if (view && view->bitmap && view->bitmap->get_width() > 0 && view->bitmap->get_height() > 0) {
      const float width = static_cast<float>(view->bitmap->get_width());
      const float height = static_cast<float>(view->bitmap->get_height());
      // The smaller ratio makes the whole picture fit. A 200 x 100 thumbnail gets min(0.48, 0.96)
      // = 0.48 and is drawn 96 x 48 at (0, 24); a 48 x 48 one is enlarged by 2.
      const float scale = std::min(kPictureSize / width, kPictureSize / height);
      const gdiplus::rect_f fitted{(kPictureSize - width * scale) / 2, (kPictureSize - height * scale) / 2,
                                   width * scale, height * scale};
      graphics->set_interpolation_mode(gdiplus::InterpolationModeHighQualityBicubic);
      graphics->set_pixel_offset_mode(gdiplus::PixelOffsetModeHighQuality);
      graphics->draw_image(view->bitmap.get(), fitted, 0, 0, width, height, gdiplus::UnitPixel);
    }
  } else {
    // Without a graphics object the bytes are set directly: 0xFF in all four channels is opaque
    // white in this format too.
    std::fill(pixels.begin(), pixels.end(), std::uint8_t{0xFF});
  }
  // Reached on both paths, so one call adds one picture and the picture indexes stay in step with
  // the item indexes in fillList.
  pctl::image_list_add(list, {kPictureSize, kPictureSize, kStride, pixels.data()});
}

}  // namespace

std::string buttonCaption(const std::string& text) { return platform::unicode::to_upper(text); }

// --- Pane ---------------------------------------------------------------------------

void Pane::onDispose() {
  ui::GdiPane::onDispose();
  layout.reset();
}

void Pane::postToFrame(unsigned command, ui::LPARAM lParam) const {
  // The parent is looked up through the pane's own handle, so without a live window the command is
  // dropped. Posting returns at once, and the frame handles the command later.
  if (window && window->handle()) pui::post_message(window->parent(), pui::WM_COMMAND, command, lParam);
}

void Pane::postToSelf(unsigned command) const {
  if (window) window->post(pui::WM_COMMAND, command, 0);
}

// --- ToolbarPane --------------------------------------------------------------------

HRESULT ToolbarPane::createControls() {
  static constexpr ui::ToolbarButton kButtons[] = {
      {&ui::Toolbar::backButton, &ui::ToolbarGeometry::back, static_cast<int>(kBack), U'\uE5C4', "Back", false},
      {&ui::Toolbar::homeButton, &ui::ToolbarGeometry::home, static_cast<int>(kHome), U'\uE88A', "Home", false},
      {&ui::Toolbar::closeButton, &ui::ToolbarGeometry::close, static_cast<int>(kClose), U'\uE5CD', "Close", true},
  };
  createButtons(kButtons);
  return S_OK;
}

HRESULT ToolbarPane::onCommand(ui::WPARAM wParam, ui::LPARAM) {
  unsigned id = pui::loword(wParam);
  // Other ids are ignored, so a command meant for the other panes is not echoed back to the
  // parent.
  if (id == kClose || id == kBack || id == kHome) postToParent(id);
  return S_OK;
}

void ToolbarPane::onDispose() {
  layout.reset();
  ui::Toolbar::onDispose();
}

// --- HomePane -----------------------------------------------------------------------

HRESULT HomePane::onCommand(ui::WPARAM wParam, ui::LPARAM lParam) {
  // The count of kSearchProgress travels in lParam. At the end of the search the pane either keeps
  // its place with a message or hides; MediaPane tests the same condition to decide whether to
  // show itself.
  switch (pui::loword(wParam)) {
    case kSearchStarted: showBusy(text("Searching, one moment please...")); break;
    case kSearchProgress: setCount(lParam); break;
    case kSearchFinished:
      stopBusy();
      if (!printers || printers->items.empty()) {
        setMessage(paragraphs({"No printer has been found.", "Press the Retry button to continue or Cancel to exit."}));
      } else {
        hidePane();
      }
      break;
    default: break;
  }
  return S_OK;
}

void HomePane::onDispose() {
  printers.reset();
  layout.reset();
  ui::MessagePane::onDispose();
}

// --- MediaPane ----------------------------------------------------------------------

HRESULT MediaPane::onCreate(ui::Window* created) {
  ui::GdiPane::onCreate(created);
  background = util::gdi::BasicBrush(pgdi::create_solid_brush(kWhite));
  // The device context is needed only while the font is made and is released at the end of this
  // function; the font stays with the pane for createListView.
  util::gdi::WindowDC dc(created->handle());
  font = util::gdi::BasicFont(12, u"Arial", dc.get());
  return S_OK;
}

HRESULT MediaPane::createListView() {
  if (!window || !window->handle()) return E_FAIL;
  pctl::init_common_controls();
  RECT client = window->clientRect();
  int m = ui::dipsToPixelsX(48);
  // The list keeps a margin of 48 dips on every side, and onSize repeats this arithmetic. At 96
  // DPI a client area of 800 x 600 gives a list of 704 x 504 at (48, 48); max() stops a small
  // window from producing negative sizes. LVS_SHAREIMAGELISTS leaves the image list in the pane's
  // ownership, so onDispose has to destroy it.
  listView = pui::create_window(0, pctl::WC_LISTVIEW, "",
                                pui::WS_CHILD | pui::WS_VISIBLE | pctl::LVS_SINGLESEL | pctl::LVS_SHOWSELALWAYS |
                                    pctl::LVS_SHAREIMAGELISTS | pctl::LVS_ICON,
                                m, m, std::max(0, client.right - 2 * m), std::max(0, client.bottom - 2 * m),
                                window->handle(), window->instance, nullptr);
  if (!listView) {
    HRESULT hr = ui::lastErrorResult();
    // The last error may hold no failure even though creation failed; E_FAIL then keeps the caller
    // from seeing success.
    return platform::failed(hr) ? hr : E_FAIL;
  }
  pui::send_message(listView, pui::WM_SETFONT, reinterpret_cast<pui::WPARAM>(font.get()), 1);
  imageList = pctl::image_list_create(kPictureSize, kPictureSize, pctl::ILC_COLOR32, 0, 16);
  // With a mask of 0 the message applies all the styles given in lParam.
  pui::send_message(listView, pctl::LVM_SETEXTENDEDLISTVIEWSTYLE, 0, pctl::LVS_EX_DOUBLEBUFFER | pctl::LVS_EX_FLATSB);
  pui::send_message(listView, pctl::LVM_SETIMAGELIST, pctl::LVSIL_NORMAL, reinterpret_cast<pui::LPARAM>(imageList));
  return S_OK;
}

// Expects an empty list view and an empty image list, which kSearchStarted provides. Both loops
// walk the same range in the same order, because item i is given picture i. If the children cannot
// be read, neither list is touched.
void MediaPane::fillList() {
  if (!printers || !listView) return;
  auto [hr, range] = printers->children();
  if (platform::failed(hr)) return;
  // Every picture is made before the first item goes in.
  for (const auto& item : range) {
    auto thumbnail = item->thumbnail(kPictureSize);
    addPicture(imageList, platform::succeeded(thumbnail.hr) ? thumbnail.value : nullptr);
  }
  // Redrawing is off during the insertions to avoid a repaint per item. It must be switched on
  // again below, and the explicit redraw then shows what was held back.
  pui::send_message(listView, pui::WM_SETREDRAW, 0, 0);
  int index = 0;
  for (const auto& item : range) {
    std::u16string name = item->displayName;
    pctl::LVITEM entry;
    entry.mask = pctl::LVIF_TEXT | pctl::LVIF_IMAGE | pctl::LVIF_PARAM | pctl::LVIF_STATE;
    entry.iItem = index;
    entry.pszText = name.data();
    entry.iImage = index;
    // The list stores a bare pointer that keeps nothing alive: the printer object must outlive its
    // entry. itemAt casts the value back to the Item type, so the pointer stored here has to be of
    // that type.
    entry.lParam = reinterpret_cast<pui::LPARAM>(item.get());
    pui::send_message(listView, pctl::LVM_INSERTITEM, 0, reinterpret_cast<pui::LPARAM>(&entry));
    ++index;
  }
  pui::send_message(listView, pui::WM_SETREDRAW, 1, 0);
  pui::redraw_window(listView, nullptr, pui::RDW_FRAME | pui::RDW_ALLCHILDREN | pui::RDW_ERASE | pui::RDW_INVALIDATE);
}

// Returns null when the index has no entry, when the entry is not a printer device, or when it
// carries no printerInfo. Callers may therefore use printerInfo of a non-null result without
// checking it.
shell::model::PrinterDevice* MediaPane::itemAt(int index) const {
  pctl::LVITEM entry;
  entry.mask = pctl::LVIF_PARAM | pctl::LVIF_STATE;
  entry.iItem = index;
  if (!pui::send_message(listView, pctl::LVM_GETITEM, 0, reinterpret_cast<pui::LPARAM>(&entry))) return nullptr;
  auto* item = dynamic_cast<shell::model::PrinterDevice*>(reinterpret_cast<shell::model::Item*>(entry.lParam));
  return item && item->printerInfo ? item : nullptr;
}

// Looks for the printer given in the printer field by exact, case-sensitive name and stops at the
// first match. A match also starts the settings dialog without a click; no match leaves the list
// without a selection.
void MediaPane::preselect() {
  if (!printer) return;
  int count = static_cast<int>(pui::send_message(listView, pctl::LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    shell::model::PrinterDevice* item = itemAt(i);
    if (!item || item->printerInfo->printerName != printer->printerName) continue;
    pctl::LVITEM state;
    state.state = pctl::LVIS_SELECTED;
    state.stateMask = pctl::LVIS_SELECTED;
    pui::send_message(listView, pctl::LVM_SETITEMSTATE, static_cast<pui::WPARAM>(i),
                      reinterpret_cast<pui::LPARAM>(&state));
    // Set directly, because the list's own change notice only posts kSelectionChanged, which is
    // handled later.
    selected = item;
    postToFrame(kDialogOpening);
    postToSelf(kConfigureRequested);
    return;
  }
}

// Picks the starting settings, runs the dialog on them and stores the result only when it was
// confirmed. The last error is set by hand for a missing selection, as no system call has failed
// at that point.
std::pair<HRESULT, int> MediaPane::configure() {
  if (!selected || !selected->printerInfo) {
    platform::set_last_error(platform::ERROR_INVALID_PARAMETER);
    return {E_FAIL, 3};
  }
  const std::u16string& name = selected->printerInfo->printerName;
  // Settings are the input only of the printer they were made for.
  if (settings.valid() &&
      settings.deviceName() != platform::spooler::truncate_utf16(name, platform::spooler::CCHDEVICENAME))
    settings.release();
  // Defaults are loaded only when no usable settings remain; once loaded they serve later dialogs
  // for the same printer.
  if (!settings.valid() && !printing::model::loadDefaultDevMode(name, settings)) return {E_FAIL, 3};
  // The dialog gets a working copy for its edits. Only answer 1 copies it to editedSettings, so
  // cancelling leaves earlier edits as they were.
  printing::model::DevMode edited = settings;
  int answer =
      SettingsDialog::run(localization, window->instance, pui::get_parent(window->handle()), name, settings, edited);
  if (answer < 0) return {E_FAIL, 3};
  if (answer == 1) editedSettings = edited;
  return {S_OK, answer};
}

std::shared_ptr<printing::model::Printer> MediaPane::editedPrinter() {
  // The result replaces the field preselect reads, so a call without a selection or valid edits
  // also clears the printer to preselect in a later search.
  printer.reset();
  if (selected && selected->printerInfo && editedSettings.valid())
    printer = std::make_shared<printing::model::Printer>(*selected->printerInfo, editedSettings);
  return printer;
}

HRESULT MediaPane::onSize(int width, int height) {
  // A size message can arrive before createListView has made the list.
  if (!listView) return S_OK;
  int m = ui::dipsToPixelsX(48);
  pui::set_window_pos(listView, nullptr, m, m, std::max(0, width - 2 * m), std::max(0, height - 2 * m),
                      pui::SWP_NOZORDER);
  return S_OK;
}

HRESULT MediaPane::onCommand(ui::WPARAM wParam, ui::LPARAM) {
  switch (pui::loword(wParam)) {
    case kSelectionChanged: {
      // Reads the selection afresh from the list instead of from the notice. Several notices for
      // one change therefore do no harm, and an empty selection (index -1) ends as null.
      selected = nullptr;
      int index = static_cast<int>(
          pui::send_message(listView, pctl::LVM_GETNEXTITEM, static_cast<pui::WPARAM>(-1), pctl::LVNI_SELECTED));
      if (index >= 0) selected = itemAt(index);
      postToFrame(kSelectionChanged);
      break;
    }
    case kSearchStarted:
      // The items go before their pictures, so no entry refers to a removed picture. Index -1
      // removes all of them, and the next search numbers its pictures from 0 again. The selected
      // pointer is cleared as well, since its entry is gone.
      pui::send_message(listView, pctl::LVM_DELETEALLITEMS, 0, 0);
      if (imageList) pctl::image_list_remove(imageList, -1);
      selected = nullptr;
      editedSettings.release();
      break;
    case kSearchFinished:
      // With nothing found the pane is not shown here, which leaves the message to HomePane.
      if (!printers || printers->items.empty()) break;
      fillList();
      window->show(true);
      pui::set_focus(listView);
      // Posted, so the frame takes it up later and can find the selection that preselect makes
      // below.
      postToFrame(kSelectionChanged);
      selected = nullptr;
      preselect();
      break;
    case kConfigure:
      // The notice is queued before the pane's own command, so the frame is told before the dialog
      // starts. This route, for a user's request, ends in kRequestedDialog; kConfigureRequested
      // takes the automatic one.
      postToFrame(kDialogOpening);
      postToSelf(kRequestedDialog);
      break;
    case kConfigureRequested:
      postToFrame(kDialogOpening);
      postToSelf(kAutomaticDialog);
      break;
    // After preselection the dialog's answer decides the whole request: 1 accepts, any other
    // answer cancels, and a failure passes the last error on. That error is read before the next
    // call can overwrite it.
    case kAutomaticDialog: {
      auto [hr, answer] = configure();
      if (platform::failed(hr)) {
        // A dialog that could not be shown is a failure of the request, not a cancellation.
        platform::DWORD error = platform::last_error();
        postToFrame(kDialogFailed, static_cast<ui::LPARAM>(error));
      } else {
        postToFrame(answer == 1 ? kAccept : kCancel);
      }
      break;
    }
    // Here a cancelled dialog only returns to the picker. kDialogClosed goes first in every case,
    // and kAccept follows only for answer 1.
    case kRequestedDialog: {
      auto [hr, answer] = configure();
      // lParam 1: the dialog could not be shown, which the action pane says.
      postToFrame(kDialogClosed, platform::failed(hr) ? 1 : 0);
      if (platform::succeeded(hr) && answer == 1) postToFrame(kAccept);
      break;
    }
    default: break;
  }
  return S_OK;
}

HRESULT MediaPane::onEraseBackground(ui::HDC dc) {
  fillClient(window->handle(), dc, background.get());
  return S_OK;
}

ui::HandlerResult MediaPane::onCtlColor(ui::UINT, ui::HDC dc, ui::HWND) {
  return ui::controlColors(dc, kWhite, 0x424242, background.get());
}

HRESULT MediaPane::onDrawItem(ui::WPARAM, ui::DRAWITEMSTRUCT*) { return S_OK; }

ui::HandlerResult MediaPane::onNotify(ui::WPARAM, ui::LPARAM lParam) {
  const auto* header = reinterpret_cast<const pui::NMHDR*>(lParam);
  if (header && header->hwndFrom == listView) {
    // Both reactions are posted, so the list view finishes its notification before the selection
    // is read or a dialog opens.
    if (header->code == pctl::LVN_ITEMCHANGED) postToSelf(kSelectionChanged);
    if (header->code == pctl::NM_DBLCLK) postToSelf(kConfigure);
  }
  return {S_OK, 0};
}

void MediaPane::onDispose() {
  Pane::onDispose();
  printers.reset();
  printer.reset();
  // The raw pointer has to be cleared along with the collection, as it does not keep the printer
  // alive.
  selected = nullptr;
  settings.release();
  editedSettings.release();
  if (imageList) {
    // The list view shares the pictures: it lets go of them before they go.
    if (listView && pui::is_window(listView))
      pui::send_message(listView, pctl::LVM_SETIMAGELIST, pctl::LVSIL_NORMAL, 0);
    pctl::image_list_destroy(imageList);
    imageList = nullptr;
  }
}

// --- ActionPane ---------------------------------------------------------------------

std::string printerLabel(const i18n::Localization& localization, const printing::model::PrinterInfo& info) {
  std::string label = platform::unicode::to_utf8(info.printerName);
  if (info.isDefault) {
    label += " (" + ui::translateInContext(&localization, "printer", "default") + ")";
  }
  return label;
}

HRESULT ActionPane::onCreate(ui::Window* created) {
  ui::GdiPane::onCreate(created);
  // Each brush must keep the colour that onCtlColor pairs with it, or a control's text background
  // would differ from the area around it.
  background = util::gdi::BasicBrush(pgdi::create_solid_brush(kBlack));
  configureBrush = util::gdi::BasicBrush(pgdi::create_solid_brush(kGreen));
  cancelBrush = util::gdi::BasicBrush(pgdi::create_solid_brush(kRed));
  retryBrush = util::gdi::BasicBrush(pgdi::create_solid_brush(kGreen));
  util::gdi::WindowDC dc(created->handle());
  buttonFont = util::gdi::BasicFont(18, u"Arial", dc.get());
  labelFont = util::gdi::BasicFont(20, u"Arial", dc.get());
  return S_OK;
}

// The controls are created with empty rectangles, and place() at the end gives them their first
// position. The ids of Configure and Cancel are the commands themselves, while Retry has its own
// id and is translated through retryCommand.
HRESULT ActionPane::createControls() {
  pctl::init_common_controls();
  tooltip = ui::createTooltip(*window);
  label = ui::createControl(*window, pctl::WC_STATIC, "", pui::WS_CHILD | pui::WS_VISIBLE | pctl::SS_OWNERDRAW, {}, 0,
                            labelFont.get());
  struct Button {
    pui::HWND* slot;
    int id;
    const char* caption;
    bool visible;
  } buttons[] = {
      {&configure, static_cast<int>(kConfigure), "Configure", false},
      {&cancel, static_cast<int>(kCancel), "Cancel", true},
      {&retry, static_cast<int>(kRetryButton), "Retry", false},
  };
  for (const auto& button : buttons) {
    std::string caption = text(button.caption);
    *button.slot =
        ui::createControl(*window, pctl::WC_BUTTON, buttonCaption(caption),
                          pui::WS_CHILD | pui::WS_TABSTOP | pctl::BS_OWNERDRAW | (button.visible ? pui::WS_VISIBLE : 0),
                          {}, button.id, buttonFont.get());
    // The tooltip gets the caption as translated; only the button's face is upper-cased.
    if (tooltip && *button.slot) ui::addTool(tooltip, *window, *button.slot, caption);
  }
  RECT client = window->clientRect();
  place(client.right, client.bottom);
  return S_OK;
}

// Lays the strip out from the right. At 96 DPI, m = 16, bw = 260 and bh = 48, so a strip of 1000 x
// 80 puts the label at 32 to 416, Configure at 432 to 692 and Cancel at 724 to 984, all at y = 16.
// Configure and Retry share one place: Retry is shown after a search without printers, Configure
// for a selected printer.
void ActionPane::place(int width, int height) {
  int m = ui::dipsToPixelsX(16), bw = ui::dipsToPixelsX(260), bh = ui::dipsToPixelsY(48);
  int y = (height - bh) / 2;
  pui::set_window_pos(label, nullptr, 2 * m, y, std::max(0, width - 2 * bw - 6 * m), bh, pui::SWP_NOZORDER);
  pui::set_window_pos(configure, nullptr, width - 2 * bw - 3 * m, y, bw, bh, pui::SWP_NOZORDER);
  pui::set_window_pos(retry, nullptr, width - 2 * bw - 3 * m, y, bw, bh, pui::SWP_NOZORDER);
  pui::set_window_pos(cancel, nullptr, width - bw - m, y, bw, bh, pui::SWP_NOZORDER);
}

HRESULT ActionPane::onSize(int width, int height) {
  // Sizes that arrive before the controls exist are skipped; createControls places them itself.
  if (cancel) place(width, height);
  return S_OK;
}

void ActionPane::showSelection() {
  shell::model::PrinterDevice* selected = mediaPane ? mediaPane->selected : nullptr;
  std::string caption;
  if (selected && selected->printerInfo) {
    ui::showControl(configure, true);
    caption = printerLabel(*localization, *selected->printerInfo);
  } else {
    ui::showControl(configure, false);
    caption = text("Please select a printer and press Configure...");
  }
  pui::set_window_text(label, caption);
  // The label is owner-drawn, so the new text appears when onDrawItem runs again.
  pui::invalidate_rect(label, nullptr, true);
}

HRESULT ActionPane::onCommand(ui::WPARAM wParam, ui::LPARAM lParam) {
  switch (pui::loword(wParam)) {
    case kCancel: postToFrame(kCancel); break;
    case kConfigure: postToFrame(kConfigure); break;
    case kRetryButton: postToFrame(retryCommand); break;
    case kSelectionChanged: showSelection(); break;
    case kSearchStarted:
      // The whole strip is blank during a search, Cancel included. The end of the search brings
      // back Cancel and either the label or Retry; Configure waits for a selection.
      for (pui::HWND control : {label, configure, cancel, retry}) ui::showControl(control, false);
      retryCommand = kRetry;
      break;
    case kSearchFinished: {
      ui::showControl(cancel, true);
      bool found = mediaPane && mediaPane->printers && !mediaPane->printers->items.empty();
      ui::showControl(retry, !found);
      if (found) ui::showControl(label, true);
      break;
    }
    case kDialogOpening:
      // With both buttons hidden, neither a second dialog nor a cancellation can be started from
      // this strip while one is opening.
      ui::showControl(configure, false);
      ui::showControl(cancel, false);
      break;
    case kDialogClosed:
      ui::showControl(cancel, true);
      // Configure returns only if a printer is still selected. A non-zero lParam means the dialog
      // could not be shown, and the message then replaces the printer's name until the selection
      // is next shown.
      if (mediaPane && mediaPane->selected) ui::showControl(configure, true);
      if (lParam != 0) {
        pui::set_window_text(label, text("The settings of this printer cannot be shown."));
        pui::invalidate_rect(label, nullptr, true);
      }
      break;
    default: break;
  }
  return S_OK;
}

HRESULT ActionPane::onEraseBackground(ui::HDC dc) {
  fillClient(window->handle(), dc, background.get());
  return S_OK;
}

ui::HandlerResult ActionPane::onCtlColor(ui::UINT, ui::HDC dc, ui::HWND control) {
  // The brush and the text background are chosen by the same test on the control, so the two
  // choices must be changed together. Any other control, such as the label, gets the black strip's
  // colours.
  pui::HBRUSH brush = control == configure ? configureBrush.get()
                      : control == cancel  ? cancelBrush.get()
                      : control == retry   ? retryBrush.get()
                                           : background.get();
  return ui::controlColors(dc,
                           control == configure || control == retry ? kGreen
                           : control == cancel                      ? kRed
                                                                    : kBlack,
                           kWhite, brush);
}

HRESULT ActionPane::onDrawItem(ui::WPARAM, ui::DRAWITEMSTRUCT* item) {
  if (!item) return S_OK;
  // The text is read back from the control at each drawing, so set_window_text followed by an
  // invalidation is enough to change what is painted.
  std::u16string caption = ui::controlText(item->hwndItem, 320);
  if (item->hwndItem == label) {
    ui::paintStripLabel(item->hDC, item->rcItem, background.get(), caption, labelFont.get());
  } else if (item->hwndItem == configure || item->hwndItem == cancel || item->hwndItem == retry) {
    pui::HBRUSH brush = item->hwndItem == cancel  ? cancelBrush.get()
                        : item->hwndItem == retry ? retryBrush.get()
                                                  : configureBrush.get();
    ui::paintStripButton(item->hDC, item->rcItem, brush, caption, buttonFont.get());
  }
  return S_OK;
}

void ActionPane::onDispose() {
  Pane::onDispose();
  // Drops the shared reference to the media pane; the command handlers test for null before they
  // use it.
  mediaPane.reset();
}

}  // namespace ozn::printerpicker

// Device contexts, fonts and brushes over cairo and pango.

#include "platform/gdi/gdi.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/gdi/device_context.h"
#include "platform/ui/window_surface.h"
#include "platform/unicode.h"

namespace platform::gdi {
namespace {

// Draws GDI-style text and fills through cairo and pango, behind handles that are checked before
// use. Two process-wide sets record the live brushes and fonts and the open contexts; the public
// functions look a handle up there before they follow it. A context owns its backing and borrows
// the cairo context from it, so drawing goes from handle check to colour or pango layout to cairo.
// Brushes and fonts carry a count of the contexts that hold them selected, which postpones their
// destruction until the last one lets go. A window context ends through release_dc or end_paint,
// one from create_dc through delete_dc.
constexpr int kDefaultFontPixels = 16;
constexpr const char* kDefaultFace = "Sans";

std::string utf8_of(std::u16string_view text) { return platform::unicode::to_utf8(text); }

// A COLORREF keeps red in its low byte, then green, then blue, so 0x0000FF becomes (1.0, 0, 0) for
// cairo.
void set_source(cairo_t* cr, COLORREF color) {
  cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
}

}  // namespace

// The objects behind the handles.
struct Object {
  // Kept in the object so that a handle cast to the wrong type is still caught: the live set
  // records addresses only and cannot tell a brush from a font.
  enum class Kind { brush, font };
  explicit Object(Kind kind) : kind(kind) {}
  virtual ~Object() = default;
  const Kind kind;
  int selections = 0;    // device contexts that hold it selected
  // By then the object has already left the live set, so its handle is refused everywhere;
  // release_object frees it when the count reaches 0.
  bool deleted = false;  // delete_object came while it was selected
};

}  // namespace platform::gdi

struct platform::ui::HBRUSH__ : platform::gdi::Object {
  explicit HBRUSH__(COLORREF color) : Object(Kind::brush), color(color) {}
  COLORREF color;
};

struct platform::ui::HFONT__ : platform::gdi::Object {
  explicit HFONT__(const platform::gdi::LOGFONT& font) : Object(Kind::font), logfont(font) {}
  ~HFONT__() override {
    if (description) pango_font_description_free(description);
  }
  // Stays as the caller gave it, apart from the forced terminator, because get_object hands it
  // back.
  platform::gdi::LOGFONT logfont;
  // Built by description_of on first use and owned by the font; null until then.
  PangoFontDescription* description = nullptr;
};

struct platform::ui::HDC__ {
  std::unique_ptr<platform::gdi::Backing> backing;
  // Borrowed from the backing, which must outlive its use. May be null, and the drawing functions
  // test for that before they touch it.
  cairo_t* cr = nullptr;
  HWND window = nullptr;     // a window's context (released with release_dc or end_paint)
  bool from_create = false;  // made by create_dc
  HFONT font = nullptr;
  HBRUSH brush = nullptr;
  COLORREF text = 0x000000;
  COLORREF background = 0xFFFFFF;
  int mode = platform::gdi::OPAQUE;
  UINT align = platform::gdi::TA_LEFT | platform::gdi::TA_TOP;
};

namespace platform::gdi {
namespace {

struct Objects {
  // Guards the two sets only. Selection counts and context fields change without it, which relies
  // on objects staying with the thread that uses them.
  std::mutex mutex;
  std::unordered_set<const Object*> live;
  std::unordered_set<const ui::HDC__*> contexts;
};

Objects& objects() {
  static Objects* instance = new Objects;  // never destroyed: objects may outlive main
  return *instance;
}

// Compares the address without following it, so a stale or made-up handle can be tested. Callers
// must do this before they read kind or any other field.
bool live_object(const Object* object) {
  auto& o = objects();
  std::lock_guard lock(o.mutex);
  return object != nullptr && o.live.count(object) != 0;
}

bool live_dc(const ui::HDC__* dc) {
  auto& o = objects();
  std::lock_guard lock(o.mutex);
  return dc != nullptr && o.contexts.count(dc) != 0;
}

// Takes back one hold. With two contexts holding a deleted font, the first release goes from 2 to
// 1 and keeps it, the second reaches 0 and frees it. An object that was not deleted stays alive at
// 0.
void release_object(Object* object) {
  if (object == nullptr) return;
  if (--object->selections == 0 && object->deleted) delete object;
}

void hold(Object* object) {
  if (object) ++object->selections;
}

// The window's client area through the window layer.
class WindowBacking final : public Backing {
 public:
  // Drawing on the window begins here, in the initialiser, and finish must end it. A null clip is
  // passed on when the context is not for painting an update region.
  WindowBacking(HWND window, const RECT* clip) : window_(window), cr_(ui::begin_window_drawing(window, clip)) {
    RECT client{};
    ui::get_client_rect(window, client);
    // Right and bottom serve as the size, which relies on the client rectangle starting at 0,0.
    width_ = client.right;
    height_ = client.bottom;
    float x = 96, y = 96;
    if (ui::get_desktop_dpi(x, y)) {
      dpi_x_ = static_cast<int>(std::lround(x));
      dpi_y_ = static_cast<int>(std::lround(y));
    }
  }
  ~WindowBacking() override { finish(); }
  cairo_t* context() override { return cr_; }
  int dpi_x() const override { return dpi_x_; }
  int dpi_y() const override { return dpi_y_; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  void finish() override {
    // Runs twice for each context, from free_dc and again from the destructor. The exchange leaves
    // cr_ null, so the window's drawing is ended just once.
    if (cr_) ui::end_window_drawing(window_, std::exchange(cr_, nullptr));
  }

 private:
  HWND window_;
  cairo_t* cr_;
  int width_ = 0, height_ = 0, dpi_x_ = 96, dpi_y_ = 96;
};

// The screen, for measuring: nothing drawn on it shows.
class ScreenBacking final : public Backing {
 public:
  ScreenBacking() {
    // Text can only be measured with a real cairo context, so one pixel of memory stands behind
    // it. The reported width and height come from the monitor instead.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cr_ = cairo_create(surface);
    // The cairo context holds its own reference to the surface, so the surface goes when cr_ is
    // destroyed.
    cairo_surface_destroy(surface);
    float x = 96, y = 96;
    if (ui::get_desktop_dpi(x, y)) {
      dpi_x_ = static_cast<int>(std::lround(x));
      dpi_y_ = static_cast<int>(std::lround(y));
    }
    ui::MONITORINFO info;
    if (ui::get_monitor_info(ui::monitor_from_window(nullptr, ui::MONITOR_DEFAULTTOPRIMARY), info)) {
      width_ = info.rcMonitor.right - info.rcMonitor.left;
      height_ = info.rcMonitor.bottom - info.rcMonitor.top;
    }
  }
  ~ScreenBacking() override { cairo_destroy(cr_); }
  cairo_t* context() override { return cr_; }
  int dpi_x() const override { return dpi_x_; }
  int dpi_y() const override { return dpi_y_; }
  int width() const override { return width_; }
  int height() const override { return height_; }

 private:
  cairo_t* cr_;
  int width_ = 0, height_ = 0, dpi_x_ = 96, dpi_y_ = 96;
};

HDC make_dc(std::unique_ptr<Backing> backing, HWND window, bool from_create) {
  auto* dc = new ui::HDC__;
  // Must come before the move, which empties `backing`. The pointer stays good afterwards because
  // the backing object itself does not move.
  dc->cr = backing->context();
  dc->backing = std::move(backing);
  dc->window = window;
  dc->from_create = from_create;
  auto& o = objects();
  std::lock_guard lock(o.mutex);
  o.contexts.insert(dc);
  return dc;
}

// The caller has already checked that dc is live. It leaves the set first, so that the handle is
// refused from then on, and the lock is dropped before finish, which calls into the backing's own
// code.
void free_dc(HDC dc) {
  {
    auto& o = objects();
    std::lock_guard lock(o.mutex);
    o.contexts.erase(dc);
  }
  dc->backing->finish();
  release_object(dc->font);
  release_object(dc->brush);
  delete dc;
}

// The font description of a context's font at its pixel size.
PangoFontDescription* description_of(HDC dc) {
  HFONT font = dc->font;
  if (font == nullptr) {
    static PangoFontDescription* fallback = [] {
      PangoFontDescription* d = pango_font_description_new();
      pango_font_description_set_family(d, kDefaultFace);
      pango_font_description_set_absolute_size(d, kDefaultFontPixels * PANGO_SCALE);
      return d;
    }();
    return fallback;
  }
  // The first use settles the size for good: a cell height is converted with the metrics of the
  // context that asked first, and later contexts reuse the result.
  if (font->description) return font->description;
  const LOGFONT& lf = font->logfont;
  PangoFontDescription* d = pango_font_description_new();
  std::u16string_view face(lf.lfFaceName, std::char_traits<char16_t>::length(lf.lfFaceName));
  pango_font_description_set_family(d, face.empty() ? kDefaultFace : utf8_of(face).c_str());
  // A weight of 0 leaves pango's default, which is normal; other positive values are held to 100
  // to 1000.
  if (lf.lfWeight > 0)
    pango_font_description_set_weight(d, static_cast<PangoWeight>(std::clamp<LONG>(lf.lfWeight, 100, 1000)));
  if (lf.lfItalic) pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
  double pixels = lf.lfHeight == 0 ? kDefaultFontPixels : std::abs(lf.lfHeight);
  pango_font_description_set_absolute_size(d, pixels * PANGO_SCALE);
  if (lf.lfHeight > 0 && dc->cr) {
    // A cell height: the character height is what leaves room for ascent and descent.
    PangoContext* context = pango_cairo_create_context(dc->cr);
    if (PangoFontMetrics* metrics = pango_context_get_metrics(context, d, nullptr)) {
      double cell =
          (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) / double(PANGO_SCALE);
      // The metrics were taken with the character height set to `pixels`, so scaling by pixels /
      // cell makes the cell fit. For lfHeight 20 and a measured cell of 25, the character height
      // becomes 20 * 20 / 25 = 16.
      if (cell > 0) pango_font_description_set_absolute_size(d, pixels * pixels / cell * PANGO_SCALE);
      pango_font_metrics_unref(metrics);
    }
    g_object_unref(context);
  }
  font->description = d;
  return d;
}

// The caller owns the layout and releases it with g_object_unref. dc->cr must not be null.
PangoLayout* layout_for(HDC dc, std::string_view utf8) {
  PangoLayout* layout = pango_cairo_create_layout(dc->cr);
  pango_layout_set_font_description(layout, description_of(dc));
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  return layout;
}

// One line's logical size in pixels.
SIZE line_size(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  return SIZE{logical.width, logical.height};
}

// The pieces are views into `text` and hold no characters of their own. "a\r\nb" gives "a" and
// "b"; empty text gives one empty line, and a final line break adds an empty line after it.
std::vector<std::u16string_view> split_lines(std::u16string_view text, bool single) {
  std::vector<std::u16string_view> lines;
  if (single) {
    lines.push_back(text);
    return lines;
  }
  std::size_t start = 0;
  // Runs one step past the last character so that the text after the last break is also added.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\n') {
      std::size_t end = i;
      if (end > start && text[end - 1] == u'\r') --end;
      lines.push_back(text.substr(start, end - start));
      start = i + 1;
    }
  }
  return lines;
}

}  // namespace

// Adds half the divisor, away from zero, before the truncating division: 7 / 2 becomes (7 + 1) / 2
// = 4, and -7 / 2 becomes (-7 - 1) / 2 = -4. The product is 64 bits wide, so it cannot overflow. A
// result outside 32 bits gives -1, which a caller cannot tell from a true -1.
int mul_div(int a, int b, int c) noexcept {
  if (c == 0) return -1;
  long long product = static_cast<long long>(a) * b;
  long long half = (c < 0 ? -c : c) / 2;
  long long result = ((product < 0) != (c < 0)) ? (product - ((product < 0) ? half : -half)) / c
                                                : (product + ((product < 0) ? -half : half)) / c;
  if (result > INT32_MAX || result < INT32_MIN) return -1;
  return static_cast<int>(result);
}

HBRUSH create_solid_brush(COLORREF color) {
  auto* brush = new ui::HBRUSH__(color & 0xFFFFFF);
  auto& o = objects();
  std::lock_guard lock(o.mutex);
  o.live.insert(brush);
  return brush;
}

HFONT create_font_indirect(const LOGFONT& font) {
  auto* handle = new ui::HFONT__(font);
  // Ends the name even when the caller filled all 32 places; description_of measures its length by
  // looking for the terminator.
  handle->logfont.lfFaceName[31] = 0;
  auto& o = objects();
  std::lock_guard lock(o.mutex);
  o.live.insert(handle);
  return handle;
}

namespace {
bool delete_any(Object* object) noexcept {
  {
    auto& o = objects();
    std::lock_guard lock(o.mutex);
    // Lookup and removal are one step under the lock, so a second delete of the same handle fails
    // here and never reaches the object.
    if (object == nullptr || o.live.erase(object) == 0) {
      set_last_error(ERROR_INVALID_HANDLE);
      return false;
    }
  }
  if (object->selections > 0)
    object->deleted = true;
  else
    delete object;
  return true;
}
}  // namespace

bool delete_object(HBRUSH brush) noexcept { return delete_any(brush); }
bool delete_object(HFONT font) noexcept { return delete_any(font); }

bool get_object(HFONT font, LOGFONT& logfont) noexcept {
  if (!live_object(font) || font->kind != Object::Kind::font) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  logfont = font->logfont;
  return true;
}

std::size_t gdi_object_count() noexcept {
  auto& o = objects();
  std::lock_guard lock(o.mutex);
  // A deleted object that is still selected somewhere is no longer counted, though its memory is
  // still held.
  return o.live.size();
}

bool brush_color(HBRUSH brush, COLORREF& color) noexcept {
  auto value = reinterpret_cast<std::uintptr_t>(brush);
  // Small values are colour indices, not addresses, and must be sorted out before the handle is
  // looked up: 6 stands for system colour 5. Zero falls through and is refused as a null brush.
  if (value > 0 && value <= 31) {
    color = ui::get_sys_color(static_cast<int>(value) - 1);
    return true;
  }
  if (!live_object(brush) || brush->kind != Object::Kind::brush) return false;
  color = brush->color;
  return true;
}

HDC get_dc(HWND window) {
  if (window == nullptr) return make_dc(std::make_unique<ScreenBacking>(), nullptr, false);
  if (!ui::is_window(window)) {
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return make_dc(std::make_unique<WindowBacking>(window, nullptr), window, false);
}

HDC get_window_dc(HWND window) { return get_dc(window); }

int release_dc(HWND, HDC dc) noexcept {
  // The window argument is not looked at; the context alone decides. Screen contexts are released
  // here too, while those of create_dc are left to delete_dc.
  if (!live_dc(dc) || dc->from_create) return 0;
  free_dc(dc);
  return 1;
}

HDC begin_paint(HWND window, PAINTSTRUCT& paint) {
  paint = PAINTSTRUCT{};
  bool erase = false;
  if (!ui::take_update_region(window, paint.rcPaint, erase)) return nullptr;
  // The clip is the rectangle just taken from the window, so erasing and the caller's painting
  // both stay within it.
  HDC dc = make_dc(std::make_unique<WindowBacking>(window, &paint.rcPaint), window, false);
  paint.hdc = dc;
  if (erase) {
    // The context must exist before this message, because the window's handler may draw with it.
    // Only an answer of 0 brings in the class background, and fErase tells the caller when there
    // was none either.
    bool erased = ui::send_message(window, ui::WM_ERASEBKGND, reinterpret_cast<ui::WPARAM>(dc), 0) != 0;
    if (!erased) {
      HBRUSH background = ui::class_background(window);
      if (background != nullptr)
        fill_rect(dc, paint.rcPaint, background);
      else
        paint.fErase = true;
    }
  }
  return dc;
}

bool end_paint(HWND, const PAINTSTRUCT& paint) noexcept { return release_dc(nullptr, paint.hdc) == 1; }

HDC create_dc(std::unique_ptr<Backing> backing) {
  if (!backing) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return make_dc(std::move(backing), nullptr, true);
}

bool delete_dc(HDC dc) noexcept {
  if (!live_dc(dc) || !dc->from_create) {
    set_last_error(ERROR_INVALID_HANDLE);
    return false;
  }
  free_dc(dc);
  return true;
}

_cairo* context_of(HDC dc) noexcept { return live_dc(dc) ? dc->cr : nullptr; }

int get_device_caps(HDC dc, int index) noexcept {
  if (!live_dc(dc)) return 0;
  switch (index) {
    case LOGPIXELSX: return dc->backing->dpi_x();
    case LOGPIXELSY: return dc->backing->dpi_y();
    case HORZRES: return dc->backing->width();
    case VERTRES: return dc->backing->height();
    default: return 0;
  }
}

bool dp_to_lp(HDC dc, POINT*, int) noexcept { return live_dc(dc); }

HFONT select_object(HDC dc, HFONT font) noexcept {
  // Null is returned for a refused handle and also for a first selection, since a new context
  // starts without a font.
  if (!live_dc(dc) || !live_object(font) || font->kind != Object::Kind::font) return nullptr;
  HFONT previous = dc->font;
  // Selecting the same font again takes its count from 1 to 2 and back to 1.
  hold(font);
  dc->font = font;
  if (previous) {
    HFONT keep = previous;
    release_object(previous);
    return keep;
  }
  return nullptr;
}

HBRUSH select_object(HDC dc, HBRUSH brush) noexcept {
  if (!live_dc(dc) || !live_object(brush) || brush->kind != Object::Kind::brush) return nullptr;
  HBRUSH previous = dc->brush;
  hold(brush);
  dc->brush = brush;
  if (previous) release_object(previous);
  return previous;
}

int set_bk_mode(HDC dc, int mode) noexcept {
  // Neither mode has the value 0, so 0 as a result can only mean failure.
  if (!live_dc(dc) || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(dc->mode, mode);
}

COLORREF set_bk_color(HDC dc, COLORREF color) noexcept {
  // Cannot be mistaken for a previous colour, as stored colours are cut to 24 bits.
  if (!live_dc(dc)) return 0xFFFFFFFFu;
  return std::exchange(dc->background, color & 0xFFFFFF);
}

COLORREF set_text_color(HDC dc, COLORREF color) noexcept {
  if (!live_dc(dc)) return 0xFFFFFFFFu;
  return std::exchange(dc->text, color & 0xFFFFFF);
}

UINT set_text_align(HDC dc, UINT align) noexcept {
  if (!live_dc(dc)) return GDI_ERROR;
  return std::exchange(dc->align, align);
}

int fill_rect(HDC dc, const RECT& rect, HBRUSH brush) noexcept {
  COLORREF color;
  // The order matters: brush_color sets `color` only when it succeeds, and nothing is drawn
  // otherwise.
  if (!live_dc(dc) || !brush_color(brush, color) || dc->cr == nullptr) return 0;
  // Save and restore keep the fill colour from leaking into whatever is drawn next with the same
  // cairo context.
  cairo_save(dc->cr);
  set_source(dc->cr, color);
  cairo_rectangle(dc->cr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  cairo_fill(dc->cr);
  cairo_restore(dc->cr);
  return 1;
}

bool text_out(HDC dc, int x, int y, std::u16string_view text) {
  if (!live_dc(dc) || dc->cr == nullptr) return false;
  std::string utf8 = utf8_of(text);
  PangoLayout* layout = layout_for(dc, utf8);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  SIZE size = line_size(layout);
  double left = x, top = y;
  // TA_CENTER (6) contains the bit of TA_RIGHT (2), so the whole mask is compared and centring is
  // tested first. TA_BASELINE (24) contains TA_BOTTOM (8) and is treated the same way below.
  if ((dc->align & TA_CENTER) == TA_CENTER)
    left -= size.cx / 2.0;
  else if (dc->align & TA_RIGHT)
    left -= size.cx;
  if ((dc->align & TA_BASELINE) == TA_BASELINE)
    top -= pango_layout_get_baseline(layout) / double(PANGO_SCALE);
  else if (dc->align & TA_BOTTOM)
    top -= size.cy;
  cairo_save(dc->cr);
  if (dc->mode == OPAQUE) {
    set_source(dc->cr, dc->background);
    cairo_rectangle(dc->cr, left, top, size.cx, size.cy);
    cairo_fill(dc->cr);
  }
  set_source(dc->cr, dc->text);
  cairo_move_to(dc->cr, left, top);
  pango_cairo_show_layout(dc->cr, layout);
  cairo_restore(dc->cr);
  g_object_unref(layout);
  return true;
}

int draw_text(HDC dc, std::u16string_view text, RECT& rect, UINT format) {
  if (!live_dc(dc) || dc->cr == nullptr) return 0;
  // An inverted rectangle counts as width 0, which also turns word wrapping off.
  const int width = std::max<LONG>(0, rect.right - rect.left);
  struct Line {
    PangoLayout* layout;
    SIZE size;
  };
  std::vector<Line> lines;
  for (auto piece : split_lines(text, (format & DT_SINGLELINE) != 0)) {
    std::string utf8 = utf8_of(piece);
    PangoLayout* layout = layout_for(dc, utf8);
    // Lines were already split, so a line break character left in a piece must not start a new
    // paragraph.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE) && width > 0) {
      // Once wrapped, one entry in `lines` can cover several rows on screen; its size covers them
      // all.
      pango_layout_set_width(layout, width * PANGO_SCALE);
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    }
    SIZE size = line_size(layout);
    if (piece.empty()) size.cy = line_size(layout_for(dc, " ")).cy, g_object_unref(layout), layout = layout_for(dc, "");
    lines.push_back(Line{layout, size});
  }
  int height = 0, widest = 0;
  for (auto& line : lines) {
    height += line.size.cy;
    widest = std::max<int>(widest, line.size.cx);
  }
  if (format & DT_CALCRECT) {
    // With wrapping the text's width is capped at the rectangle's: for left 10, width 100 and a
    // widest line of 80, right becomes 90. Without wrapping the rectangle may grow.
    rect.right = rect.left + ((format & DT_WORDBREAK) && width > 0 ? std::min(widest, width) : widest);
    rect.bottom = rect.top + height;
  } else {
    double y = rect.top;
    // Vertical placement applies to single-line text only; other text starts at the top. A height
    // of 16 centred in a rectangle from 0 to 30 starts at 7.
    if (format & DT_SINGLELINE) {
      if (format & DT_VCENTER)
        y = rect.top + (rect.bottom - rect.top - height) / 2.0;
      else if (format & DT_BOTTOM)
        y = rect.bottom - height;
    }
    cairo_save(dc->cr);
    if (!(format & DT_NOCLIP)) {
      cairo_rectangle(dc->cr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
      cairo_clip(dc->cr);
    }
    for (auto& line : lines) {
      double x = rect.left;
      if (format & DT_CENTER)
        x = rect.left + (width - line.size.cx) / 2.0;
      else if (format & DT_RIGHT)
        x = rect.right - line.size.cx;
      // Pango reports -1 when no width was set, so this picks out wrapped layouts. Pango aligns
      // their rows within the set width, so x must go back to the left edge or the offset would be
      // applied twice.
      if (pango_layout_get_width(line.layout) > 0) {
        pango_layout_set_alignment(line.layout, (format & DT_CENTER)  ? PANGO_ALIGN_CENTER
                                                : (format & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                                      : PANGO_ALIGN_LEFT);
        x = rect.left;
      }
      if (dc->mode == OPAQUE) {
        set_source(dc->cr, dc->background);
        cairo_rectangle(dc->cr, x, y, line.size.cx, line.size.cy);
        cairo_fill(dc->cr);
      }
      set_source(dc->cr, dc->text);
      cairo_move_to(dc->cr, x, y);
      pango_cairo_show_layout(dc->cr, line.layout);
      y += line.size.cy;
    }
    cairo_restore(dc->cr);
  }
  for (auto& line : lines) g_object_unref(line.layout);
  return height;
}

bool get_text_extent_point(HDC dc, std::u16string_view text, SIZE& size) {
  if (!live_dc(dc) || dc->cr == nullptr) return false;
  std::string utf8 = utf8_of(text);
  PangoLayout* layout = layout_for(dc, utf8);
  // Matches text_out, so the size measured here is the one text_out aligns and fills by.
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  size = line_size(layout);
  g_object_unref(layout);
  return true;
}

}  // namespace platform::gdi

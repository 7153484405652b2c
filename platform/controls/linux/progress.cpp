// "msctls_progress32": a bar whose marquee, a segment in the bar colour, runs from
// left to right over the background and starts again, one step per interval, for as
// long as PBM_SETMARQUEE keeps it on (PBS_MARQUEE bars only). A smooth bar
// (PBS_SMOOTH) draws the segment as one block, others as a row of blocks. With its
// visual style the bar has a grey frame; set_window_theme with empty names takes the
// style away and draws it flat. Colours set with PBM_SETBARCOLOR and CCM_SETBKCOLOR
// apply in both looks.

#include <algorithm>
#include <utility>

#include "platform/controls/linux/control_support.h"

namespace platform::controls::detail {
namespace {

constexpr std::uintptr_t kMarqueeTimer = 1;
constexpr UINT kDefaultIntervalMs = 30;
constexpr COLORREF kThemedBar = ui::rgb(6, 176, 37);
constexpr COLORREF kThemedBackground = ui::rgb(230, 230, 230);
constexpr COLORREF kThemedFrame = ui::rgb(188, 188, 188);
constexpr COLORREF kClassicBar = kHighlight;
constexpr COLORREF kClassicBackground = kButtonFace;

struct Progress {
  COLORREF bar = CLR_DEFAULT;
  COLORREF background = CLR_DEFAULT;
  bool themed = true;
  bool running = false;
  int offset = 0;  // the segment's left edge in the bar, from -segment to the width
};

int segment_width(const RECT& bar) { return std::max<int>(8, (bar.right - bar.left) / 4); }

void paint(HWND window, const Progress& state) {
  ControlPaint paint(window);
  if (paint.cairo() == nullptr) return;
  cairo_t* cr = paint.cairo();
  COLORREF background = state.background != CLR_DEFAULT ? state.background
                        : state.themed                  ? kThemedBackground
                                                        : kClassicBackground;
  COLORREF bar = state.bar != CLR_DEFAULT ? state.bar : state.themed ? kThemedBar : kClassicBar;
  RECT inside = paint.client();
  fill(cr, inside, background);
  if (state.themed) {
    frame(cr, inside, kThemedFrame);
    inside = RECT{inside.left + 1, inside.top + 1, inside.right - 1, inside.bottom - 1};
  }
  if (!state.running || inside.right <= inside.left) return;
  cairo_save(cr);
  cairo_rectangle(cr, inside.left, inside.top, inside.right - inside.left, inside.bottom - inside.top);
  cairo_clip(cr);
  const int width = segment_width(inside);
  const int left = inside.left + state.offset;
  if (ui::get_window_style(window) & PBS_SMOOTH) {
    fill(cr, RECT{left, inside.top, left + width, inside.bottom}, bar);
  } else {
    const int block = std::max<int>(2, (inside.bottom - inside.top) * 2 / 3), gap = 2;
    for (int x = left; x < left + width; x += block + gap)
      fill(cr, RECT{x, inside.top, std::min(x + block, left + width), inside.bottom}, bar);
  }
  cairo_restore(cr);
}

void step(HWND window, Progress& state) {
  RECT client{};
  ui::get_client_rect(window, client);
  const int width = segment_width(client);
  state.offset += std::max<int>(2, client.right / 40);
  if (state.offset >= client.right) state.offset = -width;
  ui::invalidate_rect(window, nullptr, false);
}

void set_marquee(HWND window, Progress& state, bool on, UINT interval) {
  if (!(ui::get_window_style(window) & PBS_MARQUEE)) return;
  if (on) {
    if (!state.running) {
      RECT client{};
      ui::get_client_rect(window, client);
      state.offset = -segment_width(client);
    }
    state.running = true;
    ui::set_timer(window, kMarqueeTimer, interval ? interval : kDefaultIntervalMs);
  } else if (state.running) {
    state.running = false;
    ui::kill_timer(window, kMarqueeTimer);
  }
  ui::invalidate_rect(window, nullptr, false);
}

LRESULT set_color(HWND window, COLORREF& color, LPARAM lparam) {
  COLORREF previous = std::exchange(color, static_cast<COLORREF>(lparam));
  ui::invalidate_rect(window, nullptr, false);
  return static_cast<LRESULT>(previous);
}

}  // namespace

LRESULT progress_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Progress* state = state_of<Progress>(window, message);
  if (state == nullptr) return default_control_proc(window, message, wparam, lparam);
  switch (message) {
    case PBM_SETMARQUEE: set_marquee(window, *state, wparam != 0, static_cast<UINT>(lparam)); return 1;
    case PBM_SETBARCOLOR: return set_color(window, state->bar, lparam);
    case CCM_SETBKCOLOR: return set_color(window, state->background, lparam);
    case WM_THEMECHANGED:
      state->themed = wparam != 0;
      ui::invalidate_rect(window, nullptr, false);
      return 0;
    case ui::WM_TIMER:
      if (wparam == kMarqueeTimer && state->running) step(window, *state);
      return 0;
    case ui::WM_PAINT: paint(window, *state); return 0;
    default: return default_control_proc(window, message, wparam, lparam);
  }
}

}  // namespace platform::controls::detail

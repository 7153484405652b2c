// Painting: the update regions of windows, painting them now, and the drawing
// surfaces that hand out a window's part of its top-level's back buffer, clipped
// to what of the window shows, and put what was drawn on the screen.

#include <algorithm>
#include <vector>

#include "platform/linux/window_internal.h"
#include "platform/ui/window_surface.h"

namespace platform::ui {

using namespace internal;

// --- Painting ------------------------------------------------------------------

bool invalidate_rect(HWND window, const RECT* rect, bool erase) {
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard lock(registry().mutex);
    auto record = live_record_locked(window);
    if (!record) return false;
    invalidate_locked(*record, rect, erase, false);
    queue = record->queue;
  }
  // Another thread may be asleep and must be woken to find the paint. The update is recorded
  // before the wake-up, so a thread that drains the wake-up finds the window in the paint check
  // that follows. The calling thread looks for paints before it waits anyway.
  if (queue != current_queue()) {
    std::lock_guard lock(queue->mutex);
    queue->wake();
  }
  return true;
}

bool validate_rect(HWND window, const RECT* rect) {
  std::lock_guard lock(registry().mutex);
  auto record = live_record_locked(window);
  if (!record) return false;
  // Only a rectangle covering the whole update region clears it; a partial one changes nothing.
  // With an update of (10,10,50,50), validating (0,0,100,100) clears it, while (10,10,30,50)
  // leaves all of it to be painted.
  if (rect == nullptr || (rect->left <= record->update.left && rect->top <= record->update.top &&
                          rect->right >= record->update.right && rect->bottom >= record->update.bottom)) {
    record->has_update = false;
    record->erase = false;
    record->update = RECT{};
  }
  return true;
}

bool get_update_rect(HWND window, RECT* rect, bool) {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  if (!record) return false;
  if (rect) *rect = record->has_update ? record->update : RECT{};
  return record->has_update;
}

bool update_window(HWND window) {
  auto record = own_record(window);
  if (!record) return false;
  bool paint;
  {
    std::lock_guard lock(registry().mutex);
    paint = record->has_update && record->redraw && shows_locked(*record);
  }
  // The procedure is called directly, ahead of anything queued, and after the lock is released,
  // because painting takes the registry's mutex itself.
  if (paint) call_proc(record, WM_PAINT, 0, 0);
  return true;
}

bool redraw_window(HWND window, const RECT* rect, UINT flags) {
  auto record = own_record(window);
  if (!record) return false;
  if (flags & RDW_INVALIDATE) {
    std::lock_guard lock(registry().mutex);
    invalidate_locked(*record, rect, (flags & RDW_ERASE) != 0, (flags & RDW_ALLCHILDREN) != 0);
  }
  if (flags & RDW_UPDATENOW) {
    std::vector<HWND> order{window};
    // The list grows while it is walked, parents ahead of their children, hence the index:
    // inserting may move the elements. Children go in reversed, so of siblings A (top) and B, B is
    // painted first. The lock is dropped each round and is free when the windows are painted.
    for (std::size_t i = 0; i < order.size(); ++i) {
      std::lock_guard lock(registry().mutex);
      if (auto r = find_record_locked(order[i])) order.insert(order.end(), r->children.rbegin(), r->children.rend());
    }
    for (HWND w : order) update_window(w);
  }
  return true;
}

// --- Drawing surfaces -------------------------------------------------------------

namespace {

struct DrawingState {
  HWND top = nullptr;  // null for a scratch context
  RECT area{};         // what may have changed, in the top-level window's client pixels
};
// Cairo tells keys apart by their address, so the content does not matter.
const cairo_user_data_key_t kDrawingKey{};

}  // namespace

_cairo* begin_window_drawing(HWND window, const RECT* clip) {
  std::lock_guard lock(registry().mutex);
  auto record = live_record_locked(window);
  if (!record) return nullptr;
  auto* state = new DrawingState;
  cairo_t* cr;
  // A window that does not show still gets a usable context, so callers need no special case. Its
  // empty clip swallows all drawing, and the null top makes end_window_drawing skip the screen.
  if (!shows_locked(*record)) {
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cr = cairo_create(scratch);
    // The context holds its own reference to the surface, so this one can go.
    cairo_surface_destroy(scratch);
    cairo_rectangle(cr, 0, 0, 0, 0);
    cairo_clip(cr);
  } else {
    auto top = top_level_locked(record);
    POINT origin = origin_in_top_locked(*record);
    cairo_region_t* region = visible_region_locked(*record);
    if (clip) {
      // The region is in the top-level window's pixels, so the clip is moved there first: with an
      // origin of (20,30), a clip of (0,0,10,10) becomes (20,30,30,40). An inverted clip ends up
      // empty because its size is held at 0 or more.
      RECT inner = offset(*clip, origin.x, origin.y);
      cairo_rectangle_int_t r{inner.left, inner.top, std::max<LONG>(0, inner.right - inner.left),
                              std::max<LONG>(0, inner.bottom - inner.top)};
      cairo_region_intersect_rectangle(region, &r);
    }
    cr = cairo_create(top->back);
    int n = cairo_region_num_rectangles(region);
    // All rectangles go into one path that is clipped once, which allows their union; clipping
    // after each would leave only their intersection. With no rectangles the empty path lets
    // nothing through.
    for (int i = 0; i < n; ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(region, i, &r);
      cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    }
    cairo_clip(cr);
    cairo_rectangle_int_t extents;
    cairo_region_get_extents(region, &extents);
    cairo_region_destroy(region);
    state->top = top->handle;
    state->area = RECT{extents.x, extents.y, extents.x + extents.width, extents.y + extents.height};
    // The shift comes after the clip, which was given in the top-level window's pixels. From here
    // on (0,0) is the window's own corner.
    cairo_translate(cr, origin.x, origin.y);
  }
  // The context owns the state and deletes it when it is itself destroyed.
  cairo_set_user_data(cr, &kDrawingKey, state, [](void* data) { delete static_cast<DrawingState*>(data); });
  return cr;
}

void end_window_drawing(HWND, _cairo* context) {
  if (context == nullptr) return;
  auto* state = static_cast<DrawingState*>(cairo_get_user_data(context, &kDrawingKey));
  // The values are copied out first, because destroying the context deletes the state.
  HWND top = state ? state->top : nullptr;
  RECT area = state ? state->area : RECT{};
  cairo_destroy(context);
  if (top == nullptr) return;
  auto& queue = *current_queue();
  std::lock_guard lock(registry().mutex);
  // The top-level window is looked up again by handle, since it may have been destroyed while the
  // drawing went on.
  if (auto record = find_record_locked(top)) present_locked(queue, *record, area);
}

bool window_drawing_shows(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  return record && shows_locked(*record);
}

bool take_update_region(HWND window, RECT& update, bool& erase) {
  std::lock_guard lock(registry().mutex);
  auto record = live_record_locked(window);
  if (!record) return false;
  // Reading and clearing happen under one lock, so an invalidation from another thread is either
  // part of this update or stays for the next paint. Without an update the caller gets an empty
  // rectangle and still true.
  update = record->has_update ? record->update : RECT{};
  erase = record->has_update && record->erase;
  record->has_update = false;
  record->erase = false;
  record->update = RECT{};
  return true;
}

HBRUSH class_background(HWND window) noexcept {
  std::lock_guard lock(registry().mutex);
  auto record = find_record_locked(window);
  return record ? record->background : nullptr;
}

}  // namespace platform::ui

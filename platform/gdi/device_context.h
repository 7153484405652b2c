#pragma once
// What a device context draws on, for the kinds of context that the drawing
// layer does not make itself: a printer's page, a recording surface. The backing
// hands out a cairo context in device pixels and is told when the context is
// deleted; it decides what then becomes of what was drawn.

#include <memory>

#include "platform/gdi/gdi.h"

struct _cairo;

namespace platform::gdi {

class Backing {
 public:
  virtual ~Backing() = default;
  // The context to draw with, in device pixels; null when there is nothing to draw
  // on. It stays valid for the life of the device context.
  virtual _cairo* context() = 0;
  virtual int dpi_x() const = 0;
  virtual int dpi_y() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // The device context is being deleted: what was drawn is final.
  virtual void finish() {}
};

// A device context over the backing; null for an empty backing.
HDC create_dc(std::unique_ptr<Backing> backing);
// Deletes a context made by create_dc (finishing its backing); false for any other.
bool delete_dc(HDC dc) noexcept;
// The cairo context a device context draws with, for the drawing layers that
// draw on GDI's contexts (GDI+ on a recording); null for a bad or empty context.
_cairo* context_of(HDC dc) noexcept;

}  // namespace platform::gdi

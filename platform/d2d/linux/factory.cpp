// The drawing layer's factory.

#include "platform/d2d/linux/internal.h"
#include "platform/ui/window.h"

namespace platform::d2d {

namespace {

// Without a display the desktop has the standard 96 DPI, and device-independent
// units are pixels unless a render target is given another DPI.
constexpr float standard_dpi = 96.0f;

class cairo_factory final : public factory {
 public:
  HRESULT create_path_geometry(std::shared_ptr<path_geometry>& result) override {
    result = detail::make_path_geometry();
    return S_OK;
  }

  HRESULT create_hwnd_render_target(const render_target_properties& properties,
                                    const hwnd_render_target_properties& window,
                                    std::shared_ptr<hwnd_render_target>& result) override {
    result.reset();
    if (!window.hwnd || window.pixel_size.width == 0 || window.pixel_size.height == 0 ||
        window.options != present_options::none)
      return E_INVALIDARG;
    std::shared_ptr<target_surface> surface;
    const HRESULT hr = detail::open_window_surface(window.hwnd, window.pixel_size, surface);
    if (failed(hr)) return hr;
    return create_surface_render_target(std::move(surface), properties, result);
  }

  // The window system's, so that render targets draw device-independent units at
  // the size the panes are laid out in.
  void get_desktop_dpi(float& dpi_x, float& dpi_y) override {
    if (!ui::get_desktop_dpi(dpi_x, dpi_y) || !(dpi_x > 0) || !(dpi_y > 0)) dpi_x = dpi_y = standard_dpi;
  }
};

}  // namespace

HRESULT create_factory(factory_type type, std::shared_ptr<factory>& result) {
  result.reset();
  if (type != factory_type::single_threaded && type != factory_type::multi_threaded) return E_INVALIDARG;
  result = std::make_shared<cairo_factory>();
  return S_OK;
}

}  // namespace platform::d2d

// The drawing stand-in's factory.

#include "platform/d2d/linux/internal.h"

namespace platform::d2d {

namespace {

// The desktop of this stand-in has the standard 96 DPI: device-independent units
// are pixels unless a render target is given another DPI.
constexpr float desktop_dpi = 96.0f;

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

  void get_desktop_dpi(float& dpi_x, float& dpi_y) override { dpi_x = dpi_y = desktop_dpi; }
};

}  // namespace

HRESULT create_factory(factory_type type, std::shared_ptr<factory>& result) {
  result.reset();
  if (type != factory_type::single_threaded && type != factory_type::multi_threaded) return E_INVALIDARG;
  result = std::make_shared<cairo_factory>();
  return S_OK;
}

}  // namespace platform::d2d

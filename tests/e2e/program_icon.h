#pragma once
// Whether a shown window of the program carries the program's icon `id`: its big
// and its small picture, pixel for pixel as the test executable loads the same
// resource (the test is built with the program's resources).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/process.h"
#include "platform/ui/icon.h"
#include "tests/support/x_display.h"

namespace quillet::testing {

inline ::testing::AssertionResult carriesProgramIcon(XDisplay& display, unsigned long window, std::uint32_t id) {
  namespace pui = platform::ui;
  const auto published = display.windowIcons(window);
  if (published.size() != 2) return ::testing::AssertionFailure() << published.size() << " icon pictures published";
  const int sizes[2][2] = {{pui::get_system_metrics(pui::SM_CXICON), pui::get_system_metrics(pui::SM_CYICON)},
                           {pui::get_system_metrics(pui::SM_CXSMICON), pui::get_system_metrics(pui::SM_CYSMICON)}};
  for (int i = 0; i < 2; ++i) {
    pui::HICON icon =
        pui::load_icon(platform::process::module_handle(), id, sizes[i][0], sizes[i][1], pui::LR_DEFAULTCOLOR);
    const auto expected = pui::icon_image(icon);
    pui::destroy_icon(icon);
    if (!expected) return ::testing::AssertionFailure() << "the test has no icon " << id;
    if (published[i].width != expected->width || published[i].height != expected->height)
      return ::testing::AssertionFailure()
             << "picture " << i << " is " << published[i].width << "x" << published[i].height;
    if (published[i].pixels != expected->pixels)
      return ::testing::AssertionFailure() << "picture " << i << " is not icon " << id;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace quillet::testing

// Icons from the test executable's own "ICON" resources (tests/platform/CMakeLists.txt):
// 102 and 103 are the pickers' pictures, 9 holds bytes that are no PNG. A loaded
// icon has the size asked for and matches ImageMagick's resize of the same PNG.

#include "platform/ui/icon.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"

namespace {

using namespace platform;
using namespace platform::ui;

// The PNG resized by ImageMagick to width x height, as straight-alpha 0xAARRGGBB.
std::vector<std::uint32_t> resizedByImageMagick(const std::string& png, int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // The ! makes ImageMagick ignore the aspect ratio, so a square picture really becomes 48x24
  // instead of 24x24. The output is raw: four bytes per pixel, no header.
  const std::string command = "convert-im6.q16 '" + png + "' -resize " + size + "! -depth 8 rgba:-";
  std::vector<std::uint32_t> pixels;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return pixels;
  unsigned char rgba[4];
  // Bytes arrive as R, G, B, A: 10 20 30 FF in hex becomes 0xFF102030. A conversion that fails or
  // stops early gives fewer pixels, which the caller notices by comparing counts.
  while (std::fread(rgba, 1, 4, pipe) == 4)
    pixels.push_back(std::uint32_t(rgba[3]) << 24 | std::uint32_t(rgba[0]) << 16 | std::uint32_t(rgba[1]) << 8 |
                     rgba[2]);
  ::pclose(pipe);
  return pixels;
}

// The colour a pixel shows over black, per channel: what two resizers of one
// picture should agree on, whatever colour they keep under full transparency.
int premultiplied(std::uint32_t pixel, int shift) {
  if (shift == 24) return static_cast<int>(pixel >> 24);
  // With alpha 0x80, a red of 255 gives 255 * 128 / 255 = 128; with alpha 0 each colour gives 0,
  // so hidden colours add no difference.
  return static_cast<int>(((pixel >> shift) & 0xFF) * (pixel >> 24) / 255);
}

struct Size {
  int width, height;
};

TEST(Icon, TheResourceIsScaledToTheSizeAskedForAsImageMagickScalesIt) {
  const HINSTANCE module = process::module_handle();
  const struct {
    std::uint32_t id;
    const char* png;
  } pictures[] = {{102, QUILLET_PICTURES "/photo_stack.png"}, {103, QUILLET_PICTURES "/printer.png"}};
  for (const auto& picture : pictures) {
    // The unequal sides of the last size would show a mix-up of width and height.
    for (Size size : {Size{32, 32}, Size{16, 16}, Size{48, 24}}) {
      SCOPED_TRACE(std::to_string(picture.id) + " at " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      HICON icon = load_icon(module, picture.id, size.width, size.height, LR_DEFAULTCOLOR);
      ASSERT_NE(icon, nullptr) << last_error();
      const auto image = icon_image(icon);
      ASSERT_TRUE(image);
      EXPECT_EQ(image->width, size.width);
      EXPECT_EQ(image->height, size.height);
      const auto expected = resizedByImageMagick(picture.png, size.width, size.height);
      // Must hold before the loop, which indexes both pictures by the expected count; it also
      // stops here when ImageMagick gave nothing.
      ASSERT_EQ(image->pixels.size(), expected.size());
      // Resizing filters differ a little at every edge, never by much on average.
      long total = 0;
      int worst = 0;
      for (std::size_t i = 0; i < expected.size(); ++i)
        for (int shift : {24, 16, 8, 0}) {
          const int difference = std::abs(premultiplied(image->pixels[i], shift) - premultiplied(expected[i], shift));
          total += difference;
          worst = std::max(worst, difference);
        }
      // Averaged over four channels per pixel: at 32x32 that is 4096 values, so the differences
      // may add up to 24576.
      EXPECT_LE(static_cast<double>(total) / (expected.size() * 4), 6.0);
      EXPECT_LE(worst, 64);
      EXPECT_TRUE(destroy_icon(icon));
    }
  }
}

// A width and height of 0 ask for the picture's own size, here 256 by 256 pixels.
TEST(Icon, TheOwnSizeIsKeptWhenNoneIsAsked) {
  HICON icon = load_icon(process::module_handle(), 103, 0, 0, LR_DEFAULTCOLOR);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon_image(icon)->width, 256);
  EXPECT_EQ(icon_image(icon)->height, 256);
  EXPECT_TRUE(destroy_icon(icon));
}

TEST(Icon, WhatCannotBeLoadedIsANullIconWithTheReason) {
  const HINSTANCE module = process::module_handle();
  // The table's own address serves as a handle that is neither null nor this module's. Id 208 is a
  // resource but not an icon, so it must fail just as an absent id does, while id 9 is found and
  // fails on its contents.
  const struct {
    const char* what;
    HINSTANCE instance;
    std::uint32_t id;
    int size;
    UINT flags;
    DWORD error;
  } cases[] = {
      {"a missing id", module, 104, 32, LR_DEFAULTCOLOR, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a PNG resource that is no icon", module, 208, 32, LR_DEFAULTCOLOR, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"bytes that are no PNG", module, 9, 32, LR_DEFAULTCOLOR, ERROR_INVALID_DATA},
      {"another module", reinterpret_cast<HINSTANCE>(&cases), 102, 32, LR_DEFAULTCOLOR, ERROR_INVALID_HANDLE},
      {"no module", nullptr, 102, 32, LR_DEFAULTCOLOR, ERROR_INVALID_HANDLE},
      {"a negative size", module, 102, -1, LR_DEFAULTCOLOR, ERROR_INVALID_PARAMETER},
      {"a flag that is not kept", module, 102, 32, 0x8000, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Cleared so that a reason left by the case before cannot pass for this one's; some neighbours
    // expect the same error.
    set_last_error(0);
    EXPECT_EQ(load_icon(c.instance, c.id, c.size, c.size, c.flags), nullptr) << c.what;
    EXPECT_EQ(last_error(), c.error) << c.what;
  }
}

TEST(Icon, OnlyALiveIconIsDestroyed) {
  HICON icon = load_icon(process::module_handle(), 102, 16, 16, LR_DEFAULTCOLOR);
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(destroy_icon(icon));
  // The stale handle is looked up on purpose: it must give an empty result, not the former pixels.
  EXPECT_FALSE(icon_image(icon));
  set_last_error(0);
  EXPECT_FALSE(destroy_icon(icon)) << "a second time";
  EXPECT_EQ(last_error(), ERROR_INVALID_CURSOR_HANDLE);
  EXPECT_FALSE(destroy_icon(nullptr));
}

TEST(Icon, TheDesktopsIconSizes) {
  EXPECT_EQ(get_system_metrics(SM_CXICON), 32);
  EXPECT_EQ(get_system_metrics(SM_CYICON), 32);
  EXPECT_EQ(get_system_metrics(SM_CXSMICON), 16);
  EXPECT_EQ(get_system_metrics(SM_CYSMICON), 16);
  // An index other than the four above gives 0.
  EXPECT_EQ(get_system_metrics(0), 0);
}

}  // namespace

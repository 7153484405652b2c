// Private fonts from memory.

#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/error.h"

// Hands a font's bytes to add_private_font and then asks fontconfig whether the family has become
// known; junk and an empty buffer must add nothing.
TEST(PrivateFonts, AFontFromMemoryIsFoundByItsFamily) {
  std::ifstream in("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
                   std::ios::binary);
  ASSERT_TRUE(in) << "the icon font package is missing";
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(platform::fonts::add_private_font(bytes.data(), bytes.size()), 1);

  // The application set holds only fonts added by the program, so a copy of the same font
  // installed on the system cannot make the search succeed.
  FcFontSet* fonts = FcConfigGetFonts(FcConfigGetCurrent(), FcSetApplication);
  ASSERT_NE(fonts, nullptr);
  bool found = false;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch &&
        std::string(reinterpret_cast<char*>(family)) == "Material Icons")
      found = true;
  }
  EXPECT_TRUE(found);
}

TEST(PrivateFonts, BytesThatAreNoFontAreRefused) {
  std::string junk(1000, 'x');
  EXPECT_EQ(platform::fonts::add_private_font(junk.data(), junk.size()), 0);
  // The error checked next belongs to this call with a null buffer, the later of the two refusals.
  EXPECT_EQ(platform::fonts::add_private_font(nullptr, 0), 0);
  EXPECT_EQ(platform::last_error(), platform::ERROR_INVALID_PARAMETER);
}

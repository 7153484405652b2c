// Enhanced metafiles of the GDI layer and the GDI+ metafiles recorded on them,
// played onto image-backed device contexts: the same page at several scales and
// places, drawing in millimetres, text anchored by its alignment, pictures that
// outlive their pixels, and the shared owners of the handles.

#include "platform/gdi/metafile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/gdiplus/gdiplus.h"
#include "service/gdi.h"
#include "tests/support/gdi_canvas.h"

namespace {

namespace gdi = platform::gdi;
namespace gp = platform::gdiplus;

using Canvas = quillet::testing::GdiCanvas;

// Records drawing into metafiles, plays them onto image-backed canvases and measures the ink that
// results, in pixels. The plain GDI tests take their page from recordPage, which returns an owner
// of the closed metafile. The GDI+ tests draw in millimetres through a graphics object, drop it,
// and have the recording handed over as a handle that is then played. GDI+ must run before its
// objects are made and until they are gone, so the fixtures start it first and shut it down last.
class GdiplusRunning : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(gp::startup(token_), gp::Ok); }
  void TearDown() override { gp::shutdown(token_); }
  std::uintptr_t token_ = 0;
};

// A page of 200 x 100 pixels at 96 dpi: a black bar, a grey bar and a text.
ozn::util::gdi::BasicEmf recordPage(const Canvas& reference) {
  // The reference device gives the recording its resolution. No frame is passed, and the tests
  // below count on the page then being the reference's whole 200 x 100 pixels.
  gdi::HDC recording = gdi::create_enh_metafile(reference.dc(), nullptr, u"Page 1");
  // Only EXPECT works here: a failing ASSERT returns without a value, which a function with a
  // result cannot do.
  EXPECT_NE(recording, nullptr);
  gdi::HBRUSH black = gdi::create_solid_brush(0x000000), grey = gdi::create_solid_brush(0x808080);
  gdi::fill_rect(recording, gdi::RECT{20, 20, 60, 40}, black);
  gdi::fill_rect(recording, gdi::RECT{20, 60, 180, 64}, grey);
  ozn::util::gdi::BasicFont font(16, u"Liberation Sans", recording);
  gdi::select_object(recording, font.get());
  gdi::set_bk_mode(recording, gdi::TRANSPARENT);
  EXPECT_TRUE(gdi::text_out(recording, 80, 20, u"Total 12.50"));
  // The brushes were only passed to fill_rect, never selected, so they can go before the recording
  // is closed. The font is selected and lives until the return expression has closed it.
  gdi::delete_object(black);
  gdi::delete_object(grey);
  return ozn::util::gdi::BasicEmf(gdi::close_enh_metafile(recording));
}

TEST(EnhMetafile, APagePlaysAlikeAtTwoScales) {
  Canvas reference(200, 100, 96);
  auto page = recordPage(reference);
  ASSERT_TRUE(page);
  // Twice the pixels at twice the resolution, so both canvases show a page of the same physical
  // size.
  Canvas once(200, 100, 96), twice(400, 200, 192);
  ASSERT_TRUE(gdi::play_enh_metafile(once.dc(), page.get(), gdi::RECT{0, 0, 200, 100}));
  ASSERT_TRUE(gdi::play_enh_metafile(twice.dc(), page.get(), gdi::RECT{0, 0, 400, 200}));

  // Each pixel of the single size against the mean of its four at double size.
  long long difference = 0;
  int worst = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) {
      // Pixel (10, 5) of the single size is held against (20, 10), (21, 10), (20, 11) and (21, 11)
      // of the double one. The integer division drops the fraction of the mean.
      const int mean = (twice.gray(2 * x, 2 * y) + twice.gray(2 * x + 1, 2 * y) + twice.gray(2 * x, 2 * y + 1) +
                        twice.gray(2 * x + 1, 2 * y + 1)) /
                       4;
      const int d = std::abs(mean - once.gray(x, y));
      difference += d;
      // The text starts at x = 80, y = 20. The black bar ends at x = 60 and the grey one starts at
      // y = 60, so this region holds both bars and no letters.
      if (x < 70 || y >= 50) worst = std::max(worst, d);  // away from the text: the bars
    }
  EXPECT_EQ(worst, 0) << "the bars cover the same pixels at both scales";
  EXPECT_LT(static_cast<double>(difference) / (200 * 100), 2.0) << "the text differs only in its antialiasing";

  // The area begins right of the black bar and ends above the grey one, so the ink found is the
  // text alone. The second area is the first with its edges doubled, and the tolerance of 2 below
  // is one pixel of the single size.
  const gdi::RECT text = once.ink(gdi::RECT{70, 0, 200, 50}), doubled = twice.ink(gdi::RECT{140, 0, 400, 100});
  ASSERT_LT(text.left, text.right) << "the text was drawn";
  EXPECT_NEAR(doubled.left, 2 * text.left, 2);
  EXPECT_NEAR(doubled.right, 2 * text.right, 2);
  EXPECT_NEAR(doubled.bottom, 2 * text.bottom, 2);
}

// The bar's edges follow from the destination: its start plus the recorded edge, scaled by the
// destination's width over 200 or height over 100. Squeezed to 100 across, the edges 20 and 60
// become 10 and 30, while 20 and 40 down the page stay.
struct Placement {
  const char* name;
  gdi::RECT destination;
  gdi::RECT bar;  // where the page's black bar (20, 20 .. 60, 40) lands
};

TEST(EnhMetafile, TheFrameIsStretchedOverTheDestination) {
  const Placement cases[] = {
      {"as recorded", {0, 0, 200, 100}, {20, 20, 60, 40}},
      {"moved", {100, 50, 300, 150}, {120, 70, 160, 90}},
      {"squeezed across", {0, 0, 100, 100}, {10, 20, 30, 40}},
      {"stretched down", {0, 0, 200, 200}, {20, 40, 60, 80}},
  };
  Canvas reference(200, 100, 96);
  auto page = recordPage(reference);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new canvas for each case, since ink from an earlier placement would widen the rectangle
    // measured.
    Canvas target(400, 300, 96);
    ASSERT_TRUE(gdi::play_enh_metafile(target.dc(), page.get(), c.destination));
    // The search goes two pixels past the expected bar, enough to catch one that is too large, but
    // stops short of the text and the grey bar in all four cases.
    const gdi::RECT bar = target.ink(gdi::RECT{0, 0, c.bar.right + 2, c.bar.bottom + 2});
    EXPECT_EQ(bar.left, c.bar.left);
    EXPECT_EQ(bar.top, c.bar.top);
    EXPECT_EQ(bar.right, c.bar.right);
    EXPECT_EQ(bar.bottom, c.bar.bottom);
  }
}

TEST(EnhMetafile, RefusesWhatIsNoRecordingOrNoRoom) {
  Canvas reference(200, 100, 96);
  // Left and right are equal, so the frame has a height but no width.
  const gdi::RECT empty{0, 0, 0, 100};
  EXPECT_EQ(gdi::create_enh_metafile(reference.dc(), &empty, nullptr), nullptr);
  EXPECT_EQ(platform::last_error(), platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(gdi::close_enh_metafile(reference.dc()), nullptr) << "not a recording";
  EXPECT_EQ(platform::last_error(), platform::ERROR_INVALID_HANDLE);

  auto page = recordPage(reference);
  EXPECT_FALSE(gdi::play_enh_metafile(reference.dc(), page.get(), gdi::RECT{10, 10, 10, 50}));
  EXPECT_EQ(platform::last_error(), platform::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(gdi::play_enh_metafile(reference.dc(), nullptr, gdi::RECT{0, 0, 10, 10}));
  EXPECT_EQ(platform::last_error(), platform::ERROR_INVALID_HANDLE);
  // The cast picks the overload for printer contexts, which a bare nullptr would not name.
  EXPECT_FALSE(gdi::play_enh_metafile(static_cast<platform::spooler::PrinterContext*>(nullptr), page.get(),
                                      gdi::RECT{0, 0, 10, 10}))
      << "no printer page to draw on";
}

TEST(EnhMetafile, KeepsItsFrameAndDescription) {
  Canvas reference(300, 200, 150);
  // The frame counts in hundredths of a millimetre, not in pixels.
  const gdi::RECT frame{0, 0, 4000, 2500};  // 40 x 25 mm
  gdi::HDC recording = gdi::create_enh_metafile(reference.dc(), &frame, u"Page 2");
  ASSERT_NE(recording, nullptr);
  EXPECT_EQ(gdi::get_device_caps(recording, gdi::LOGPIXELSX), 150);
  EXPECT_EQ(gdi::get_device_caps(recording, gdi::HORZRES), 236);  // 40 mm at 150 dpi
  ozn::util::gdi::BasicEmf page(gdi::close_enh_metafile(recording));
  gdi::ENHMETAHEADER header;
  ASSERT_TRUE(gdi::get_enh_metafile_header(page.get(), header));
  EXPECT_EQ(header.rclFrame.right, 4000);
  EXPECT_EQ(header.rclFrame.bottom, 2500);
  EXPECT_EQ(header.rclBounds.right, 236);
  // 25 mm at 150 dpi are 147.6 pixels, so the size is rounded to the nearest pixel, not cut.
  // Nothing was drawn, yet the bounds span the whole frame.
  EXPECT_EQ(header.rclBounds.bottom, 148);
  // The device size is that of the reference canvas, not of the smaller frame.
  EXPECT_EQ(header.szlDevice.cx, 300);
  EXPECT_EQ(header.dpiY, 150);
  EXPECT_EQ(gdi::get_enh_metafile_description(page.get()), u"Page 2");
}

TEST(BasicEmf, TheLastCopyDeletesTheMetafileOnce) {
  Canvas reference(200, 100, 96);
  // The bare handle is kept outside the owners' scopes so that it can still be asked about once
  // they are gone. The layer must answer false for a deleted handle.
  gdi::HENHMETAFILE handle = nullptr;
  gdi::ENHMETAHEADER header;
  {
    ozn::util::gdi::BasicEmf page = recordPage(reference);
    handle = page.get();
    {
      ozn::util::gdi::BasicEmf copy = page;
      EXPECT_EQ(copy.get(), handle);
    }
    EXPECT_TRUE(gdi::get_enh_metafile_header(handle, header)) << "one of two copies deletes nothing";
  }
  EXPECT_FALSE(gdi::get_enh_metafile_header(handle, header)) << "the last copy deleted it";
  EXPECT_FALSE(gdi::delete_enh_metafile(handle)) << "and nothing is left to delete twice";
  ozn::util::gdi::BasicEmf empty;
  EXPECT_FALSE(empty);
  // An owner made from null holds null, like one made from nothing; neither has a metafile to
  // delete at the end.
  ozn::util::gdi::BasicEmf null(nullptr);
  EXPECT_EQ(null.get(), nullptr);
}

// A GDI+ metafile of 50 x 30 mm recorded at 254 dpi: ten pixels a millimetre.
class GdiplusMetafile : public GdiplusRunning {
 protected:
  void SetUp() override {
    // The base has to start GDI+ before the metafile is constructed.
    GdiplusRunning::SetUp();
    recording = std::make_unique<gp::metafile>(reference.dc(), gp::rect_f{0, 0, 50, 30},
                                               gp::MetafileFrameUnitMillimeter, gp::EmfTypeEmfPlusDual, u"Page 1");
  }
  void TearDown() override {
    // A fixture's members live on after TearDown, so the recording is dropped by hand while GDI+
    // still runs.
    recording.reset();
    GdiplusRunning::TearDown();
  }

  Canvas reference{500, 300, 254};
  std::unique_ptr<gp::metafile> recording;
  gp::metafile& page() { return *recording; }

  std::unique_ptr<gp::graphics> drawing() {
    // Coordinates and pen widths given to the result count in millimetres from here on. Tests that
    // play the page drop this object before they call played().
    auto graphics = gp::graphics::from_image(&page());
    EXPECT_NE(graphics, nullptr);
    EXPECT_EQ(graphics->set_page_unit(gp::UnitMillimeter), gp::Ok);
    return graphics;
  }
  // Hands the recording over and plays it at its own size.
  std::unique_ptr<Canvas> played() {
    gdi::HENHMETAFILE handle = nullptr;
    EXPECT_EQ(page().get_hemf(handle), gp::Ok);
    // The handle now belongs to the caller, and this owner deletes it on return; the canvas keeps
    // the pixels. It works once per recording, because a second get_hemf is refused.
    ozn::util::gdi::BasicEmf emf(handle);
    auto canvas = std::make_unique<Canvas>(500, 300, 254);
    EXPECT_TRUE(gdi::play_enh_metafile(canvas->dc(), emf.get(), gdi::RECT{0, 0, 500, 300}));
    return canvas;
  }
};

TEST_F(GdiplusMetafile, DrawsInMillimetres) {
  ASSERT_EQ(page().get_last_status(), gp::Ok);
  auto graphics = drawing();
  EXPECT_FLOAT_EQ(graphics->get_dpi_x(), 254);
  gp::pen pen(gp::color(0xFF000000u), 0.4f);
  // 10 mm down is row 100, and the 0.4 mm pen covers two pixels on either side of it, hence 98 to
  // 102.
  ASSERT_EQ(graphics->draw_line(&pen, 5, 10, 45, 10), gp::Ok);
  graphics.reset();
  auto canvas = played();
  const gdi::RECT line = canvas->ink(gdi::RECT{0, 0, 500, 300});
  EXPECT_NEAR(line.left, 50, 1) << "5 mm";
  EXPECT_NEAR(line.right, 450, 1) << "45 mm";
  EXPECT_NEAR(line.top, 98, 1) << "0.4 mm is four pixels, centred on the line";
  EXPECT_NEAR(line.bottom, 102, 1);
}

// With a text 24 mm wide, near runs from x to x + 24, centre from x - 12 to x + 12, and far from x
// - 24 to x. For the centred case at 25 that gives 13 to 37.
struct Anchoring {
  const char* name;
  gp::string_alignment alignment;
  float x;            // the layout point, mm
  float left, right;  // where the ten letters' ink is expected, mm
};

TEST_F(GdiplusMetafile, TextRunsFromItsPointByItsAlignment) {
  // Ten letters of the monospace face at 4 mm are 24 mm wide (0.6 em each).
  const Anchoring cases[] = {
      {"near", gp::StringAlignmentNear, 5, 5, 29},
      {"centre", gp::StringAlignmentCenter, 25, 13, 37},
      {"far", gp::StringAlignmentFar, 45, 21, 45},
  };
  auto graphics = drawing();
  gp::font_family family(u"Courier New");
  gp::font font(&family, 4, gp::FontStyleRegular, gp::UnitMillimeter);
  gp::solid_brush black(gp::color(0xFF000000u));
  float top = 2;
  for (const auto& c : cases) {
    // The typographic format leaves out the padding GDI+ otherwise adds at the ends of a text,
    // which would shift the ink away from its point.
    gp::string_format format = gp::string_format::generic_typographic();
    format.set_alignment(c.alignment);
    // A rectangle without width or height is a bare point, so the alignment works around x itself.
    // The length of -1 means up to the terminating zero.
    ASSERT_EQ(graphics->draw_string(u"HHHHHHHHHH", -1, &font, gp::rect_f{c.x, top, 0, 0}, &format, &black), gp::Ok);
    top += 9;
  }
  graphics.reset();
  auto canvas = played();
  top = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // At ten pixels a millimetre the second line is sought in rows 110 to 190. The bands are 8 mm
    // high and 9 mm apart, so none reaches into the next line.
    const gdi::RECT ink = canvas->ink(gdi::RECT{0, static_cast<int>(top * 10), 500, static_cast<int>((top + 8) * 10)});
    // The slack of 0.8 mm leaves room for the blank margin a letter has inside its cell.
    EXPECT_NEAR(ink.left / 10.0, c.left, 0.8);
    EXPECT_NEAR(ink.right / 10.0, c.right, 0.8);
    EXPECT_GT(ink.top / 10.0, top) << "the line's top is at the point";
    EXPECT_LT(ink.bottom / 10.0, top + 5);
    top += 9;
  }
}

TEST_F(GdiplusMetafile, APictureOutlivesItsPixels) {
  auto graphics = drawing();
  {
    // Four pixels of three bytes make 12 bytes a row, already a multiple of four, so the rows need
    // no padding.
    std::vector<std::uint8_t> rows(4 * 4 * 3);
    for (std::size_t i = 0; i < rows.size(); i += 3) rows[i] = 0, rows[i + 1] = 0, rows[i + 2] = 255;  // red, as B G R
    gp::bitmap picture(4, 4, 12, gp::PixelFormat24bppRGB, rows.data());
    ASSERT_EQ(graphics->draw_image(&picture, gp::rect_f{30, 20, 10, 5}, 0, 0, 4, 4, gp::UnitPixel), gp::Ok);
    // The rows are wiped, and then both they and the bitmap go out of scope before the page is
    // played.
    std::fill(rows.begin(), rows.end(), 0);
  }
  graphics.reset();
  auto canvas = played();
  // The picture covers 30 to 40 mm across and 20 to 25 mm down, that is pixels 300 to 400 and 200
  // to 250, with (350, 225) in its middle. The second point lies to its left, on bare paper.
  EXPECT_EQ(canvas->pixel(350, 225), 0xFF0000u) << "the recording kept its own copy of the rows";
  EXPECT_EQ(canvas->pixel(250, 225), 0xFFFFFFu);
}

TEST_F(GdiplusMetafile, NothingIsRecordedOnceHandedOver) {
  auto graphics = drawing();
  gdi::HENHMETAFILE handle = nullptr;
  ASSERT_EQ(page().get_hemf(handle), gp::Ok);
  // The owner takes the handle at once, so the variable can be reused for the second get_hemf
  // without losing the metafile.
  ozn::util::gdi::BasicEmf emf(handle);
  gp::pen pen(gp::color(0xFF000000u), 1);
  // The graphics object was made before the handover and still exists, but drawing through it must
  // now fail; a new one cannot be had either.
  EXPECT_NE(graphics->draw_line(&pen, 0, 0, 10, 10), gp::Ok);
  EXPECT_EQ(page().get_hemf(handle), gp::WrongState);
  EXPECT_EQ(gp::graphics::from_image(&page()), nullptr);
}

TEST_F(GdiplusRunning, AMetafileNeedsAFrame) {
  Canvas reference(100, 100, 96);
  // The frame has no height. A constructor cannot return a status, so the object keeps it for
  // get_last_status.
  gp::metafile flat(reference.dc(), gp::rect_f{0, 0, 10, 0}, gp::MetafileFrameUnitMillimeter);
  EXPECT_EQ(flat.get_last_status(), gp::InvalidParameter);
  EXPECT_EQ(gp::graphics::from_image(&flat), nullptr);
}

}  // namespace

#pragma once
// The drawn receipt: `EmfRender` draws a laid-out receipt (a `Script`) with GDI+ into
// recorded pages, one metafile per page, in millimetres, for ticket printers that
// are driven through their driver. The pages are recorded against a device context
// of the target printer, so that a page is the printer's printable area; the GDI
// receipt printer plays them on the printer later.
//
// Text is drawn in "Courier New" (Liberation Mono stands in, with the same metrics)
// at the em size of the profile's font of its kind, rules as 0.4 mm lines, pictures
// from their data URIs stretched to their column, and barcodes as the bitmaps that
// zint draws, fitted into a box 25 mm high across the column. Each element needs a
// height; one that does not fit below the current line starts a new page.
//
// A drawn receipt is bounded as a raw one is: its pictures draw at most
// kMaxPictureBytes of dots together, counted in the page's dots, and the receipt
// takes at most kMaxReceiptLength of paper. The receipt is measured before anything
// is drawn (its pages laid out on pages that record nothing, its pictures read up to
// their headers), so that one past either bound is refused without drawing it.
//
// A failure of the printer's device context, and content that cannot be drawn as
// asked (a barcode whose value its kind cannot take, a picture that cannot be
// decoded, an element taller than a page or running past its right edge), are
// recorded in the render context's error, so that the job prints nothing rather
// than a receipt with a part missing.
// Malformed script content throws std::invalid_argument.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdiplus/gdiplus.h"
#include "printing/printer.h"
#include "receipt/layout/layout.h"
#include "receipt/profile.h"
#include "receipt/render/render.h"
#include "service/gdi.h"

struct zint_symbol;

namespace ozn::receipt::render {

namespace gdiplus = platform::gdiplus;

// The most paper that a drawn receipt takes, in millimetres: its pages times their
// height. A receipt holds at most 10,000 lines, but a drawn line may be as tall as a
// page, so its paper is bounded on its own: 50 m.
inline constexpr double kMaxReceiptLength = 50'000;

// The renderer's output: the job's name and its pages in order.
struct EmfJob {
  std::string name;
  std::vector<std::shared_ptr<util::gdi::BasicEmf>> pages;
};

// The drawing state of one render. Lengths are millimetres; y runs from the page's
// top edge.
class EmfState {
 public:
  // std::invalid_argument "profile" or "paperInfo" for an empty one. A state that
  // measures lays the elements out on its pages and draws nothing: it records no
  // page and decodes no picture.
  EmfState(std::shared_ptr<Profile> profile, printing::DeviceContext reference,
           std::shared_ptr<printing::model::PaperInfo> paper, bool measuring = false);

  // Starts a page: a new metafile "Page " + its number, drawn on in millimetres; y
  // goes to the content's top. False (the render context told why) when the page
  // cannot be recorded, or would take the receipt past kMaxReceiptLength.
  bool newPage(RenderContext& context);
  // Ends the recording and hands over the pages in order; false (with the error)
  // when a page cannot be taken over, and then no page is handed over.
  bool finish(RenderContext& context, std::vector<std::shared_ptr<util::gdi::BasicEmf>>& pages);
  // The font of a style, made once per font kind, bold and underline;
  // std::invalid_argument "style" for an empty profile or style.
  std::shared_ptr<gdiplus::font> font(const Profile* profile, const Style* style);
  // Makes room for an element that needs `height`: a new page when it does not fit
  // below y on a page that already holds something. False (with an error naming
  // `what`) when it would cross the page's bottom edge even at the top of a page.
  bool makeRoom(RenderContext& context, float height, const std::string& what);
  // The error of an element named `what` that needs `height`, more than a page
  // leaves below its top margin.
  std::string tallerThanPage(float height, const std::string& what) const;
  // False (with an error) for an element whose column ends past the page's right
  // edge, which the printer would cut off: a profile wider than the printer's
  // printable area.
  bool fitsAcross(RenderContext& context, const layout::Element& elem) const;

  const bool measuring;
  gdiplus::rect_f frame;            // the page: 0, 0 and the printable area, whole millimetres
  gdiplus::rect_f content;          // the margins and the room between them, whole millimetres
  std::uint32_t printableDots = 0;  // the printable width in the printer's dots: the widest a picture is decoded
  double dpiX = 0, dpiY = 0;        // the page's dots an inch
  float lineHeight = 0;
  float y = 0;
  std::size_t pages = 0;           // the pages started
  std::uint64_t pictureBytes = 0;  // the bytes of dots of the pictures drawn so far
  bool pastBound = false;          // the error recorded is a bound of drawn receipts
  gdiplus::solid_brush brush{gdiplus::color(0xFF000000u)};
  gdiplus::pen pen{gdiplus::color(0xFF000000u), 0.4f};
  printing::DeviceContext reference;
  gdiplus::font_family fontFamily{u"Courier New"};
  std::map<std::string, std::shared_ptr<gdiplus::font>> fonts;
  std::vector<std::shared_ptr<gdiplus::metafile>> metafiles;
  std::shared_ptr<gdiplus::graphics> graphics;
};

// Each draws one element of its kind on the current page and widens the line's
// height; std::invalid_argument "elem" for an element of another kind. Whatever
// cannot be drawn is recorded in the render context.
void drawText(EmfState& state, const Profile& profile, const layout::Element& elem, RenderContext& context);
void drawRule(EmfState& state, const layout::Element& elem, RenderContext& context);
void drawBarcode(EmfState& state, const layout::Element& elem, RenderContext& context);
void drawPicture(EmfState& state, const layout::Element& elem, RenderContext& context);

// Draws an encoded zint symbol fitted into the rectangle (its aspect ratio kept,
// centred); false without a graphics or a symbol, or when zint cannot draw it.
bool drawSymbol(zint_symbol* symbol, gdiplus::graphics* graphics, const gdiplus::rect_f& rectangle);

// The zint symbology that draws a checked value of a barcode type unchanged.
int symbologyOf(model::BarcodeType type, const std::string& value);
// What zint encodes of a checked value: the value, without the code set that a
// Code 128 value may name first ("{A", "{B" or "{C").
std::string_view symbolValue(model::BarcodeType type, std::string_view value);

class EmfRender : public Render {
 public:
  // The parameter must hold the job's std::shared_ptr<printing::model::Printer>
  // (boost::bad_any_cast otherwise); an empty one, or one without a name or valid
  // driver settings, throws std::invalid_argument "printer".
  void render(std::shared_ptr<RenderContext>& context) override;
};

}  // namespace ozn::receipt::render

// The drawn receipt: pages, fonts, the four kinds of element and the barcodes.

#include "receipt/render/emf_render.h"

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "cutl/encoding.h"
#include "media/fit.h"
#include "media/raster.h"
#include "printing/workflow/print_workflow.h"
#include "receipt/render/picture.h"

namespace ozn::receipt::render {

namespace {

// All these lengths are millimetres, the unit that newPage sets for drawing, so they go into
// positions without conversion. The gaps count towards the room an element asks for.
constexpr float kEmptyLine = 5;          // the height of a line without elements
constexpr float kTextGap = 1.5f;         // below a text
constexpr float kRuleAbove = 1.5f;       // above a rule
constexpr float kRuleHeight = 3;         // a rule's line
constexpr float kBarcodeAbove = 2.5f;    // above a barcode
constexpr float kBarcodeBox = 25;        // the box the symbol is fitted into
constexpr float kBarcodeHeight = 27.5f;  // a barcode's line
constexpr float kPictureGap = 2.5f;      // above and below a picture

// Any kind other than Small or Large gets the normal font, so an unknown number in a style does
// not fail here.
const ProfileFont& profileFont(const Profile& profile, int kind) {
  switch (kind) {
    case Style::Small: return profile.font_small;
    case Style::Large: return profile.font_large;
    default: return profile.font_normal;
  }
}

// The value as the messages quote it.
std::string quoted(const std::string& value) { return "\"" + value + "\""; }

std::string barcodeName(model::BarcodeType type) { return std::string(model::barcodeTypeName(type)); }

// Frees a zint symbol on every path.
struct SymbolDeleter {
  // ZBarcode_Delete frees the symbol's rendered bitmap too, so symbol->bitmap must not be used
  // once the owning pointer is gone.
  void operator()(zint_symbol* symbol) const noexcept { ZBarcode_Delete(symbol); }
};

}  // namespace

// Turns the paper's dots into the millimetre geometry that the drawing functions share. Sizes are
// rounded down to whole millimetres: 576 dots at 203 dpi are 72.07 mm and give a frame 72 wide,
// and with margins of 2 mm a content width of floor(68.07) = 68. The frame is the hard limit,
// while the content rectangle gives the start position and the point where pages break. The
// reference DC is kept as a plain handle that the caller must hold open while pages are being
// made.
EmfState::EmfState(std::shared_ptr<Profile> profile, printing::DeviceContext reference,
                   std::shared_ptr<printing::model::PaperInfo> paper, bool measuring)
    : measuring(measuring), reference(reference) {
  if (!profile) throw std::invalid_argument("profile");
  if (!paper) throw std::invalid_argument("paperInfo");
  const double dpi = paper->dpiX;
  dpiX = paper->dpiX;
  dpiY = paper->dpiY;
  const double width = paper->printableWidth / dpi * 25.4, height = paper->printableHeight / dpi * 25.4;
  // A width of zero or less becomes 0, as the cast to an unsigned type would otherwise turn a
  // negative number into a huge one.
  printableDots = paper->printableWidth > 0 ? static_cast<std::uint32_t>(paper->printableWidth) : 0;
  frame = gdiplus::rect_f{0, 0, static_cast<float>(std::floor(width)), static_cast<float>(std::floor(height))};
  const double marginX = profile->horizontal_margin, marginY = profile->vertical_margin;
  content = gdiplus::rect_f{static_cast<float>(marginX), static_cast<float>(marginY),
                            static_cast<float>(std::floor(width - 2 * marginX)),
                            static_cast<float>(std::floor(height - 2 * marginY))};
  pen.set_alignment(gdiplus::PenAlignmentCenter);
}

// Starts a page and puts y at the top margin. On false the context holds the error and the page
// count is unchanged. The bound counts whole pages before the new one is made: with frames of 297
// mm, a fourth page is judged as 4 * 297 = 1188 mm, however little would be printed on it.
bool EmfState::newPage(RenderContext& context) {
  if (frame.height > 0 && (pages + 1) * static_cast<double>(frame.height) > kMaxReceiptLength) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "The receipt needs more than %zu pages of %.0f mm, past the %.0f m of paper that a drawn receipt "
                  "may take.",
                  pages, frame.height, kMaxReceiptLength / 1000);
    context.addError(text);
    // Sets this refusal apart from other errors. The measuring pass in render passes on an error
    // when this flag is set and drops the rest.
    pastBound = true;
    return false;
  }
  // A measuring state has neither metafile nor graphics, so drawing code must test measuring
  // before it touches graphics.
  if (measuring) {
    ++pages;
    y = content.y;
    return true;
  }
  const std::string number = std::to_string(metafiles.size() + 1);
  const std::u16string description = u"Page " + cutl::encoding::to_utf16(number);
  auto page = std::make_shared<gdiplus::metafile>(reference, frame, gdiplus::MetafileFrameUnitMillimeter,
                                                  gdiplus::EmfTypeEmfPlusDual, description.c_str());
  if (page->get_last_status() != gdiplus::Ok) {
    context.addError("Cannot record the receipt page " + number);
    return false;
  }
  // GDI+ ends the recording of a metafile when the graphics drawing on it is destroyed, so the
  // previous page is closed here before the new one takes its place.
  if (graphics) graphics->flush();
  graphics.reset();
  std::shared_ptr<gdiplus::graphics> drawing = gdiplus::graphics::from_image(page.get());
  if (!drawing) {
    context.addError("Cannot draw on the receipt page " + number);
    return false;
  }
  drawing->set_page_unit(gdiplus::UnitMillimeter);
  drawing->set_interpolation_mode(gdiplus::InterpolationModeHighQualityBicubic);
  // The page is stored once it can be drawn on, which keeps metafiles and pages in step. The list
  // also keeps the metafile alive for as long as graphics records into it.
  metafiles.push_back(std::move(page));
  graphics = std::move(drawing);
  ++pages;
  y = content.y;
  return true;
}

// Moves the recorded pages out as EMF handles. The caller's vector is replaced when every page
// could be taken and stays untouched otherwise. The parameter hides the member pages, which is the
// page count.
bool EmfState::finish(RenderContext& context, std::vector<std::shared_ptr<util::gdi::BasicEmf>>& pages) {
  // The last page's graphics has to go before get_hemf, because the metafile is still being
  // recorded while it exists.
  if (graphics) graphics->flush();
  graphics.reset();
  std::vector<std::shared_ptr<util::gdi::BasicEmf>> taken;
  bool complete = true;
  for (std::size_t i = 0; i < metafiles.size(); ++i) {
    platform::gdi::HENHMETAFILE handle = nullptr;
    // GDI+ gives up the handle with this call and leaves its metafile object unusable, so a page
    // can be taken once. After a failure the loop still goes through the remaining pages, but
    // reports the first failure alone.
    if (metafiles[i]->get_hemf(handle) != gdiplus::Ok || handle == nullptr) {
      if (complete) context.addError("Cannot take over the receipt page " + std::to_string(i + 1));
      complete = false;
      continue;
    }
    taken.push_back(std::make_shared<util::gdi::BasicEmf>(handle));
  }
  metafiles.clear();
  if (!complete) return false;
  pages = std::move(taken);
  return true;
}

// Fonts are made on first use and cached for the life of the state. The key joins font number,
// bold and underline, so font number 1 in bold without underline is "1,1,0". The profile is not
// part of the key: one state must be used with one profile.
std::shared_ptr<gdiplus::font> EmfState::font(const Profile* profile, const Style* style) {
  if (profile == nullptr || style == nullptr) throw std::invalid_argument("style");
  const std::string key = std::to_string(style->font) + "," + std::to_string(style->bold ? 1 : 0) + "," +
                          std::to_string(style->underline ? 1 : 0);
  if (auto it = fonts.find(key); it != fonts.end()) return it->second;
  const ProfileFont& metrics = profileFont(*profile, style->font);
  const int fontStyle =
      (style->bold ? gdiplus::FontStyleBold : 0) | (style->underline ? gdiplus::FontStyleUnderline : 0);
  // The size is in millimetres, like the page unit: a size_y of 3 with a scale of 1.2 gives 3.6.
  // drawText takes its line height from this same number.
  auto made = std::make_shared<gdiplus::font>(&fontFamily, static_cast<float>(metrics.size_y * metrics.scale),
                                              fontStyle, gdiplus::UnitMillimeter);
  fonts.emplace(key, made);
  return made;
}

// Makes sure that height fits below y, starting a page if needed. With a frame of 100 mm and
// margins of 5, content.y is 5 and content.height 90: at y = 75 an element of 15 mm stays, at y =
// 80 it moves to a new page. Because newPage resets y, callers must read y after this call. On
// false the context has the error and nothing may be drawn.
bool EmfState::makeRoom(RenderContext& context, float height, const std::string& what) {
  // An element already at the top gains nothing from another page, so none is started for it;
  // otherwise a tall one would leave a blank page behind.
  const bool atTop = y <= content.y;
  if (pages == 0 || (!atTop && content.height < y + height)) {
    if (!newPage(context)) return false;
  }
  // The last word is the frame, not the content height. In a frame of 100 mm with margins of 5, an
  // element of 92 mm at the top ends at 97 and is accepted, while one of 96 mm ends at 101 and is
  // refused.
  if (y + height > frame.height) {
    context.addError(tallerThanPage(height, what));
    return false;
  }
  return true;
}

std::string EmfState::tallerThanPage(float height, const std::string& what) const {
  // What is needed rounded up to a tenth, what the page leaves rounded down, so that
  // the one reads taller than the other.
  const double needed = std::ceil(height * 10.0 - 1e-3) / 10,
               room = std::floor((frame.height - content.y) * 10.0 + 1e-3) / 10;
  char size[128];
  std::snprintf(size, sizeof size,
                " (%.1f mm) is taller than the %.1f mm that a page of %.0f mm leaves below its top margin", needed,
                room, frame.height);
  return "The " + what + size;
}

// Checks the right edge of a column against the frame, so a column may reach into the right
// margin. In a frame of 72 mm with a margin of 2, two columns of 35 end at 72 and pass; two of 36
// end at 74 and are refused. The element's style must not be null, which drawScript checks
// beforehand.
bool EmfState::fitsAcross(RenderContext& context, const layout::Element& elem) const {
  const double right = content.x + elem.x + elem.style->width;
  // The tolerance is half of the last digit the message prints, so an edge that would be shown as
  // 72.00 is not refused against 72.
  if (right <= frame.width + 0.005) return true;
  char text[160];
  std::snprintf(text, sizeof text, "A column of a row ends at %.2f mm, past the printer's printable width of %.0f mm.",
                right, frame.width);
  context.addError(text);
  return false;
}

// Places one text at the current y without moving it, so texts side by side in a line start at the
// same height. The element's class and its kind must agree, or it throws.
void drawText(EmfState& state, const Profile& profile, const layout::Element& elem, RenderContext& context) {
  const auto* text = dynamic_cast<const layout::TextElement*>(&elem);
  if (text == nullptr || elem.kind != layout::Element::Text) throw std::invalid_argument("elem");
  auto font = state.font(&profile, elem.style.get());
  const Style& style = *elem.style;
  gdiplus::string_format format = gdiplus::string_format::generic_typographic();
  double x = state.content.x + elem.x;
  if (style.align == Style::Right) {
    format.set_alignment(gdiplus::StringAlignmentFar);
    // With the alignments set here, x is an anchor and not the left edge. For a column at 2 mm
    // that is 40 wide, left text starts at 2, centred text has its middle at 22 and right-aligned
    // text ends at 42.
    x += style.width;
  } else if (style.align == Style::Center) {
    format.set_alignment(gdiplus::StringAlignmentCenter);
    x += style.width * 0.5;
  }
  // A font of 3.6 mm takes 5.1 mm of the page.
  const float needed = font->get_size() + kTextGap;
  if (!state.makeRoom(context, needed, "text line")) return;
  // The rectangle has no width or height, which GDI+ takes as no limit: the text is neither
  // wrapped nor cut at the column. Line breaks must already have been made by the layout.
  if (!state.measuring)
    state.graphics->draw_string(text->text.getBuffer(), text->text.length(), font.get(),
                                gdiplus::rect_f{static_cast<float>(x), state.y, 0, 0}, &format, &state.brush);
  // The tallest element decides the line's height; drawScript moves y by it after the last
  // element.
  state.lineHeight = std::max(state.lineHeight, needed);
}

void drawRule(EmfState& state, const layout::Element& elem, RenderContext& context) {
  if (elem.kind != layout::Element::Rule || dynamic_cast<const layout::HLineElement*>(&elem) == nullptr)
    throw std::invalid_argument("elem");
  // Asks for 4.5 mm in one piece so that the gap and the rule stay on the same page. Then 1.5 mm
  // goes into y and the other 3 into the line height.
  if (!state.makeRoom(context, kRuleAbove + kRuleHeight, "rule")) return;
  state.y += kRuleAbove;
  const float left = static_cast<float>(state.content.x + elem.x);
  if (!state.measuring)
    state.graphics->draw_line(&state.pen, left, state.y, left + static_cast<float>(elem.style->width), state.y);
  state.lineHeight = std::max(state.lineHeight, kRuleHeight);
}

// Picks the zint symbology for a barcode type, in some cases by the value's length or characters.
// An unmatched type gives 0.
int symbologyOf(model::BarcodeType type, const std::string& value) {
  switch (type) {
    case model::kUpcA: return BARCODE_UPCA;
    // Seven or eight digits are the compressed form; eleven or twelve the UPC-A
    // number itself, which UPC-E in zint does not take.
    case model::kUpcE: return value.size() <= 8 ? BARCODE_UPCE : BARCODE_UPCA;
    case model::kEan13: return BARCODE_EANX;
    // Eight digits carry their check digit; as plain EAN they would become EAN-13.
    case model::kEan8: return value.size() == 8 ? BARCODE_EANX_CHK : BARCODE_EANX;
    // Code 39 in zint turns small letters into capitals and has no asterisk; the
    // extended form keeps both.
    case model::kCode39:
      return std::any_of(value.begin(), value.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '*'; })
                 ? BARCODE_EXCODE39
                 : BARCODE_CODE39;
    case model::kCode93: return BARCODE_CODE93;
    case model::kCode128: return BARCODE_CODE128;
    // ITF-14 pads and adds a check digit; plain interleaved 2 of 5 keeps the digits.
    case model::kItf: return BARCODE_C25INTER;
    case model::kCodabar: return BARCODE_CODABAR;
    default: return 0;
  }
}

// "{BABC" becomes "ABC", while "{B" alone is left as it is because nothing would remain to encode.
// The result points into the caller's text, which must outlive it.
std::string_view symbolValue(model::BarcodeType type, std::string_view value) {
  // A Code 128 value may name its code set, as the printer's command takes it; zint
  // chooses the code sets itself.
  if (type == model::kCode128 && value.size() >= 3 && value[0] == '{' && (value[1] >= 'A' && value[1] <= 'C'))
    value.remove_prefix(2);
  return value;
}

// Renders an encoded symbol to pixels and draws it scaled into the rectangle, given in
// millimetres. False means that nothing usable was rendered or that GDI+ refused it; the caller
// words the error.
bool drawSymbol(zint_symbol* symbol, gdiplus::graphics* graphics, const gdiplus::rect_f& rectangle) {
  if (graphics == nullptr || symbol == nullptr) return false;
  if (ZBarcode_Buffer(symbol, 0) != 0 || symbol->bitmap == nullptr || symbol->bitmap_width <= 0 ||
      symbol->bitmap_height <= 0)
    return false;
  const auto width = static_cast<std::uint32_t>(symbol->bitmap_width);
  const auto height = static_cast<std::uint32_t>(symbol->bitmap_height);
  // GDI+ wants rows that start on four-byte boundaries, while zint packs its rows without padding.
  // A symbol 101 pixels wide has 303 bytes per row in zint and a stride of 304 here.
  const std::uint32_t stride = media::compute_stride(width, media::bgr24.bits_per_pixel, 4);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride) * height);
  for (std::uint32_t row = 0; row < height; ++row) {
    const unsigned char* in = symbol->bitmap + static_cast<std::size_t>(row) * width * 3;
    std::uint8_t* out = rows.data() + static_cast<std::size_t>(row) * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      // zint stores red, green, blue; a 24-bit GDI+ bitmap stores blue, green, red. The outer two
      // bytes are swapped.
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
    }
  }
  // GDI+ uses the pixels in place instead of copying them, so rows has to live longer than the
  // bitmap. The order of the declarations sees to that.
  gdiplus::bitmap bitmap(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                         static_cast<std::int32_t>(stride), gdiplus::PixelFormat24bppRGB, rows.data());
  if (bitmap.get_last_status() != gdiplus::Ok) return false;
  const float dpiX = graphics->get_dpi_x(), dpiY = graphics->get_dpi_y();
  bitmap.set_resolution(dpiX, dpiY);
  const double naturalWidth = width / dpiX * 25.4, naturalHeight = height / dpiX * 25.4;
  const media::rect fitted = media::fit_rect(media::rect{rectangle.x, rectangle.y, rectangle.width, rectangle.height},
                                             media::rect{0, 0, naturalWidth, naturalHeight}, 0, 0, true);
  const gdiplus::rect_f destination{static_cast<float>(fitted.x), static_cast<float>(fitted.y),
                                    static_cast<float>(fitted.width), static_cast<float>(fitted.height)};
  return graphics->draw_image(&bitmap, destination, 0, 0, static_cast<float>(width), static_cast<float>(height),
                              gdiplus::UnitPixel) == gdiplus::Ok;
}

// Checks the value, claims the room and then lets zint make the symbol. A bad value is refused
// before it can start a page.
void drawBarcode(EmfState& state, const layout::Element& elem, RenderContext& context) {
  const auto* barcode = dynamic_cast<const layout::BarcodeElement*>(&elem);
  if (barcode == nullptr || elem.kind != layout::Element::Barcode) throw std::invalid_argument("elem");
  // The encoded data serves as a validity check here; the drawn bars come from zint.
  const model::BarcodeData data = model::encodeBarcode(barcode->type, barcode->value);
  if (!data.valid) {
    context.addError(model::barcodeProblem(barcode->type, barcode->value));
    return;
  }
  if (!state.makeRoom(context, kBarcodeAbove + kBarcodeHeight, "barcode")) return;
  state.y += kBarcodeAbove;
  state.lineHeight = std::max(state.lineHeight, kBarcodeHeight);
  // Measuring stops before zint is called, so a value that zint rejects is reported in the drawing
  // pass.
  if (state.measuring) return;
  const gdiplus::rect_f box{state.content.x, state.y, static_cast<float>(elem.style->width), kBarcodeBox};
  std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
  if (!symbol) throw std::bad_alloc();
  symbol->symbology = symbologyOf(barcode->type, barcode->value);
  const std::string_view value = symbolValue(barcode->type, barcode->value);
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  // zint returns non-zero for warnings as well as errors, so a symbol made with a warning is
  // refused too.
  if (ZBarcode_Encode(symbol.get(), bytes, static_cast<int>(value.size())) != 0) {
    context.addError("Cannot encode the barcode " + barcodeName(barcode->type) + " " + quoted(barcode->value) + " (" +
                     symbol->errtxt + ")");
  } else if (!drawSymbol(symbol.get(), state.graphics.get(), box)) {
    context.addError("Cannot draw the barcode " + barcodeName(barcode->type) + " " + quoted(barcode->value));
  }
}

// Draws a picture at the column's width, with a height that follows from its source size. Both
// passes run the same size check and the same placing step, so they reach the same page breaks and
// byte totals.
void drawPicture(EmfState& state, const layout::Element& elem, RenderContext& context) {
  const auto* image = dynamic_cast<const layout::ImageElement*>(&elem);
  if (image == nullptr || elem.kind != layout::Element::Picture) throw std::invalid_argument("elem");
  if (state.pages == 0 && !state.newPage(context)) return;
  // Its size (as its header states it, before any shrinking on decode) in whole
  // millimetres at the page's resolution gives its aspect ratio; a picture under a
  // millimetre across or high counts as one, so that it is drawn rather than
  // divided by zero. One taller than a page, or one whose dots (as many as it covers
  // of the page's) would take the receipt's pictures past kMaxPictureBytes, is
  // refused before it is decoded.
  const double dpi = state.dpiX;
  const float width = static_cast<float>(elem.style->width);
  float height = 0;
  double bytes = 0;
  // Runs as a callback once the source size is known, and returns the reason for a refusal or an
  // empty text. It also sets height and bytes, which place needs, so place must come after it. At
  // 203 dpi a source of 600 x 300 counts as 75 x 37 mm; in a column of 60 mm it becomes 37 / 75 *
  // 60 = 29.6 mm high, needs 34.6 mm with its gaps and covers 480 x 237 dots.
  const auto check = [&](std::uint32_t sourceWidth, std::uint32_t sourceHeight) -> std::string {
    const double w = std::max(1.0, std::floor(sourceWidth / dpi * 25.4));
    const double h = std::max(1.0, std::floor(sourceHeight / dpi * 25.4));
    height = static_cast<float>(h / w * width);
    const float needed = kPictureGap + height + kPictureGap;
    // Returns without setting pastBound, so a picture too tall for a page is reported by the
    // drawing pass and not by the measuring one.
    if (state.content.y + needed > state.frame.height) return state.tallerThanPage(needed, "picture");
    const auto across = static_cast<std::uint32_t>(std::max(1.0, std::round(width / 25.4 * state.dpiX)));
    const double rows = std::max(1.0, std::round(height / 25.4 * state.dpiY));
    std::string past = pastPictureBytes(sourceWidth, sourceHeight, across, rows, state.pictureBytes);
    state.pastBound = !past.empty();
    bytes = pictureBytes(across, rows);
    return past;
  };
  // Room for it on the page, below the gap above it; false (with the error) without.
  const auto place = [&] {
    if (!state.makeRoom(context, kPictureGap + height + kPictureGap, "picture")) return false;
    // The total grows when a picture gets its place, and the check of the next picture starts from
    // it.
    state.pictureBytes += static_cast<std::uint64_t>(bytes);
    state.y += kPictureGap;
    state.lineHeight = std::max(state.lineHeight, height + kPictureGap);
    return true;
  };
  // Measuring needs the size alone and skips the decoding. A size of zero without an error takes
  // no room.
  if (state.measuring) {
    const Picture size = readPictureSize(image->src, check);
    if (!size.error.empty())
      context.addError(size.error);
    else if (size.sourceWidth > 0 && size.sourceHeight > 0)
      place();
    return;
  }
  Picture picture = decodePicture(image->src, state.printableDots, check);
  if (!picture.valid || !picture.info.valid() || picture.pixels.empty()) {
    // An empty data URI is an empty picture and prints nothing; any other is an error.
    if (!picture.error.empty()) context.addError(picture.error);
    return;
  }
  gdiplus::pixel_format format{};
  if (!media::to_gdiplus_pixel_format(picture.info.format, format))
    throw std::invalid_argument("unsupported pixel format");
  // The bitmap uses the decoded pixels in place, so picture must stay alive until the drawing is
  // done. Its width and height may be smaller than the source's after shrinking; the printed size
  // still comes from the check above.
  gdiplus::bitmap bitmap(static_cast<std::int32_t>(picture.info.width), static_cast<std::int32_t>(picture.info.height),
                         static_cast<std::int32_t>(picture.info.stride), format, picture.pixels.bytes());
  if (bitmap.get_last_status() != gdiplus::Ok) {
    context.addError("Cannot draw the picture of " + std::to_string(picture.info.width) + " x " +
                     std::to_string(picture.info.height) + " pixels");
    return;
  }
  // Room is claimed after everything that can fail on the picture itself. The position is read
  // afterwards, since place may have moved to a new page.
  if (!place()) return;
  state.graphics->draw_image(&bitmap, gdiplus::rect_f{state.content.x, state.y, width, height}, 0, 0,
                             static_cast<float>(picture.info.width), static_cast<float>(picture.info.height),
                             gdiplus::UnitPixel);
}

namespace {

// Draws the script's lines on the state's pages (or lays them out, for a state that
// measures); false at the first element that cannot be drawn, the context told why.
bool drawScript(EmfState& state, const Profile& profile, const layout::Script& script, RenderContext& context) {
  // A page is opened before the first line, so a script without lines still gives one blank page.
  if (!state.newPage(context)) return false;
  for (const auto& line : script.lines) {
    if (!line) throw std::invalid_argument("line");
    if (line->elements.empty()) {
      // An empty line moves y without asking for room. If that passes the page's end, the next
      // element starts the new page.
      state.lineHeight = kEmptyLine;
    } else {
      state.lineHeight = 0;
      for (const auto& elem : line->elements) {
        if (!elem || !elem->style) throw std::invalid_argument("elem");
        // Done before drawing, so an element that is too wide leaves no mark and uses no room.
        if (!state.fitsAcross(context, *elem)) return false;
        switch (elem->kind) {
          case layout::Element::Text: drawText(state, profile, *elem, context); break;
          case layout::Element::Rule: drawRule(state, *elem, context); break;
          case layout::Element::Picture: drawPicture(state, *elem, context); break;
          case layout::Element::Barcode: drawBarcode(state, *elem, context); break;
          default: throw std::invalid_argument("elem");
        }
        // The draw functions return nothing and report through the context. The context must
        // therefore come in without an error, or the first element would end the script.
        if (!context.error.empty()) return false;
      }
    }
    state.y += state.lineHeight;
  }
  return true;
}

}  // namespace

// Turns a script into a job of EMF pages for one printer. Unusable parameters throw, while
// failures of the printer or the receipt go into the context. The output is set as the last step,
// so a failed run leaves it as it was.
void EmfRender::render(std::shared_ptr<RenderContext>& context) {
  auto printer = boost::any_cast<std::shared_ptr<printing::model::Printer>>(context->parameter);
  if (!printer || printer->printerName.empty() || !printer->settings.valid()) throw std::invalid_argument("printer");
  const std::string name = cutl::encoding::to_utf8(printer->printerName);

  // Declared before both states, so the DC is deleted after them on every way out, exceptions
  // included.
  struct ReferenceScope {
    printing::DeviceContext dc = nullptr;
    ~ReferenceScope() { printing::deleteDc(dc); }
  } reference;
  if (!printing::createPrinterDc(printer->printerName, printer->settings, reference.dc)) {
    context->addError("Cannot create the printer DC (" + printing::workflow::lastErrorText() + ") " + name);
    return;
  }
  std::shared_ptr<printing::model::PaperInfo> paper;
  if (!printing::model::PaperInfo::load(reference.dc, paper) || !paper) {
    context->addError("Cannot get the printer paper information: " + name);
    return;
  }

  // Measured first, on pages that record nothing: a receipt past the bounds of drawn
  // receipts is refused before anything is drawn. What else cannot be drawn is told
  // while drawing, at the first element that fails.
  const Profile& profile = *context->profile;
  {
    EmfState measure(context->profile, reference.dc, paper, true);
    // A context of its own keeps errors from the measuring pass away from the job. Those not
    // passed on below are met again by the drawing pass.
    RenderContext measured;
    if (!drawScript(measure, profile, *context->script, measured) && measure.pastBound) {
      context->addError(measured.error);
      return;
    }
  }
  // Drawing needs a fresh state, because page count, position and picture bytes of the measuring
  // pass must not carry over into its bounds.
  auto state = std::make_shared<EmfState>(context->profile, reference.dc, paper);
  if (!drawScript(*state, profile, *context->script, *context)) return;
  auto job = std::make_shared<EmfJob>();
  job->name = context->name;
  if (!state->finish(*context, job->pages)) return;
  context->output = job;
}

}  // namespace ozn::receipt::render

// The raw renderer: ESC/POS byte streams.

#include "receipt/render/raw_render.h"

#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ozn::receipt::render {

namespace {

// GS ( L's length counts the ten parameter bytes that precede the data; both its
// sizes and GS v 0's are 16 bits.
constexpr std::uint32_t kGraphicHeader = 10;
// Caps the sizes that append16 writes; it keeps just the low 16 bits, so bitmapCommand checks
// against this first.
constexpr std::uint32_t kMax16 = 0xFFFF;

// A feed of `millimetres` in the profile's motion units, as one parameter byte.
char feed(const Profile& profile, double millimetres) {
  // With a motion unit of 0.125 mm, 3 mm becomes 24 units. The value passes through unsigned char
  // so that 128 to 255 keep their bit pattern in a char.
  return static_cast<char>(static_cast<unsigned char>(std::round(millimetres / profile.vertical_motion_unit)));
}

// Low byte first: 1023 (0x03FF) is sent as FF 03.
void append16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

const Style& styleOf(const layout::Element& element) {
  if (!element.style) throw std::invalid_argument("style");
  return *element.style;
}

// Both the dynamic type and the kind field must agree, so an element whose kind was set wrongly
// throws instead of being printed as something else.
template <class Kind>
const Kind& as(const layout::Element& element, int kind) {
  const auto* typed = dynamic_cast<const Kind*>(&element);
  if (typed == nullptr || element.kind != kind) throw std::invalid_argument("elem");
  return *typed;
}

// The cells of an element: none for a width of 0, at least one for any other.
std::int32_t cellsOf(const Style& style) {
  // A part of a cell at the end is dropped: a width of 10 with cells of 1.5 gives 6 cells.
  const double cell = style.cell();
  if (style.width == 0) return 0;
  if (style.width < cell) return 1;
  return static_cast<std::int32_t>(std::floor(style.width / cell));
}

// Throws for a profile without an encoding or default page. encodeText relies on this: it calls
// this first and then uses profile.encoding unchecked.
unsigned char defaultTable(const Profile& profile) {
  if (!profile.encoding || !profile.encoding->defaultPage) throw std::invalid_argument("encoding");
  return static_cast<unsigned char>(profile.encoding->defaultPage->number);
}

// Steps shared by texts and rules: the line's start (left alignment and the default
// table) when it is empty, the style's commands, and spaces up to the element's x.
const Style& beginCell(const Profile& profile, RawState& state, const layout::Element& element) {
  // The style goes out before the spaces, so that the spaces have the width of this style's cells,
  // the unit the gap is divided by. An empty line marks the first element, which is why render
  // clears the line before each script line.
  const Style& style = styleOf(element);
  const Commands& commands = *profile.commands;
  if (state.line.empty()) {
    state.line += commands.align_left;
    state.line += commands.code_page;
    state.line.push_back(static_cast<char>(defaultTable(profile)));
  }
  state.line += styleCommands(commands, &style);
  const double cell = style.cell();
  if (element.x > state.x && cell > 0) {
    // Rounded down, so the gap does not run past the element's x: from 3 to 10 with cells of 1.5
    // there is room for 4 spaces. state.x then becomes 9, where the spaces really end, so the lost
    // part is made up at a later element instead of adding up. When earlier text has already
    // passed x, no space is added.
    const auto spaces = static_cast<std::size_t>(std::floor((element.x - state.x) / cell));
    state.line.append(spaces, ' ');
    state.x += static_cast<double>(spaces) * cell;
  }
  return style;
}

}  // namespace

// Reserves room for 160 UTF-16 units with no text in it, and 256 bytes for the line; both buffers
// are reused from line to line to save allocations.
RawState::RawState() : cellText(160, 0, 0) { line.reserve(256); }

std::string styleCommands(const Commands& commands, const Style* style) {
  if (style == nullptr) throw std::invalid_argument("style");
  std::string out;
  switch (style->font) {
    case Style::Small: out = commands.font_small; break;
    case Style::Large: out = commands.font_large; break;
    default: out = commands.font_normal; break;
  }
  // The off commands are sent as well, because the printer keeps a setting until it is changed and
  // the cell before may have turned it on.
  out += style->bold ? commands.bold_on : commands.bold_off;
  out += style->underline ? commands.underline_on : commands.underline_off;
  return out;
}

// The printer must be on the default table on entry and is back on it on return; beginCell selects
// it at the start of a line. Bytes of the default table can therefore be written without a switch.
void encodeText(const Profile& profile, const icu::UnicodeString& text, std::string& line) {
  const Commands& commands = *profile.commands;
  const unsigned char home = defaultTable(profile);
  const std::int32_t length = text.length();
  for (std::int32_t i = 0; i < length;) {
    const UChar32 c = text.char32At(i);
    // Advances by one or two UTF-16 units, so a surrogate pair is looked up as one character and
    // replaced by at most one byte.
    i += U16_LENGTH(c);
    if (c < 0x80) {
      // Control characters would be commands to the printer.
      line.push_back(c < 0x20 || c == 0x7F ? static_cast<char>(profile.replacement_byte) : static_cast<char>(c));
      continue;
    }
    auto match = profile.encoding->find(c);
    if (!match) {
      line.push_back(static_cast<char>(profile.replacement_byte));
    } else if (match->page->number == home) {
      line += match->bytes;
    } else {
      // A character from another table is wrapped in a switch there and back. Without the way
      // back, the next default-table character would print as a different glyph.
      line += commands.code_page;
      line.push_back(static_cast<char>(match->page->number));
      line += match->bytes;
      line += commands.code_page;
      line.push_back(static_cast<char>(home));
    }
  }
}

// Text longer than its cells is not cut: the padding then adds nothing, and state.x moves on by
// the real number of characters, so the next element starts after them.
void writeText(const Profile& profile, RawState& state, const layout::Element& element) {
  const auto& text = as<layout::TextElement>(element, layout::Element::Text);
  const Style& style = beginCell(profile, state, element);
  const std::int32_t cells = cellsOf(style);
  icu::UnicodeString& cell = state.cellText;
  cell = text.text;
  switch (style.align) {
    case Style::Right: cell.padLeading(cells); break;
    case Style::Center: {
      const std::int32_t n = cell.countChar32();
      if (n < cells) {
        // An odd remainder goes to the right: 3 characters in 8 cells get 2 spaces before and 3
        // after. The pad functions take a total length, hence the current length plus the spaces
        // wanted.
        const std::int32_t before = (cells - n) / 2;
        cell.padLeading(cell.length() + before);
        cell.padTrailing(cell.length() + (cells - n - before));
      }
      break;
    }
    default: cell.padTrailing(cells); break;
  }
  state.x += cell.countChar32() * style.cell();
  encodeText(profile, cell, state.line);
}

void writeRule(const Profile& profile, RawState& state, const layout::Element& element) {
  // Called for its check alone: a rule has no content beyond its style's width.
  as<layout::HLineElement>(element, layout::Element::Rule);
  const Style& style = beginCell(profile, state, element);
  // The rule byte is a raw byte that bypasses encodeText, so the table it is read in is selected
  // right before it.
  state.line += profile.commands->code_page;
  state.line.push_back(static_cast<char>(defaultTable(profile)));
  const std::int32_t cells = cellsOf(style);
  state.line.append(static_cast<std::size_t>(cells), static_cast<char>(profile.rule_byte));
  state.x += cells * style.cell();
}

bool writeBarcode(const Profile& profile, RawState& state, const layout::Element& element, std::string& error) {
  const auto& barcode = as<layout::BarcodeElement>(element, layout::Element::Barcode);
  const Style& style = styleOf(element);
  const model::BarcodeData data = model::encodeBarcode(barcode.type, barcode.value);
  // Tested before the first byte is appended, so a refused value leaves the line as it was, and
  // the caller gets the reason in `error`.
  if (!data.valid) {
    error = model::barcodeProblem(barcode.type, barcode.value);
    return false;
  }
  const Commands& commands = *profile.commands;
  const char f3 = feed(profile, 3);
  std::string& line = state.line;
  // Each command below is followed by its one parameter byte, and the settings come before the
  // barcode command that uses them. The prefix has to precede the data.
  line += commands.align_center;
  (line += commands.print_and_feed) += f3;
  (line += commands.barcode_height) += static_cast<char>(104);
  (line += commands.barcode_width) += static_cast<char>(3);
  (line += commands.barcode_hri_font) += static_cast<char>(1);
  (line += commands.barcode_hri_position) += static_cast<char>(2);
  (line += commands.barcode) += static_cast<char>(data.system);
  line += data.prefix;
  line += data.data;
  (line += commands.print_and_feed) += f3;
  state.x += style.width;
  return true;
}

bool writePicture(const Profile& profile, RawState& state, const layout::Element& element, std::string& error) {
  const auto& image = as<layout::ImageElement>(element, layout::Element::Picture);
  const Style& style = styleOf(element);
  // Decoded no wider than the printer's dots (a width below one dot fails below).
  const double resolution = profile.horizontal_resolution;
  const std::uint32_t across =
      resolution >= 1 && resolution <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(resolution) : 0;
  // The dots it prints as, `across` wide and as high as keeps its aspect ratio (as
  // toMonochrome scales it), within what the receipt's pictures may still send.
  const auto check = [&](std::uint32_t width, std::uint32_t height) -> std::string {
    // Sizes of 0 are let through here, which also keeps the division below from a zero width.
    if (across == 0 || width == 0 || height == 0) return {};
    // At 512 dots across, a 1024 x 512 picture prints as 256 rows of 64 bytes, 16,384 bytes of the
    // receipt's allowance.
    const double rows = std::max(1.0, std::round(static_cast<double>(across) * height / width));
    return pastPictureBytes(width, height, across, rows, state.pictureBytes);
  };
  const Picture picture = decodePicture(image.src, across, check);
  if (!picture.valid) {
    error = picture.error;
    // An empty picture has no error and counts as done: nothing is printed and state.x stays. With
    // an error, the caller records it.
    return error.empty();
  }
  cutl::memory_buffer bits;
  const media::bitmap_info mono = toMonochrome(picture, across, bits);
  const std::uint32_t bytesPerRow = (mono.width + 7) / 8;
  // Counted after the scaling, from the rows really made; a refused picture takes nothing from the
  // allowance of the next ones.
  state.pictureBytes += static_cast<std::uint64_t>(bytesPerRow) * mono.height;
  std::string data;
  data.reserve(static_cast<std::size_t>(bytesPerRow) * mono.height);
  // Rows in `bits` are padded to 4 bytes, but the command expects them without gaps: 520 dots take
  // 65 bytes out of a stride of 68, so each row is copied alone.
  for (std::uint32_t y = 0; y < mono.height; ++y)
    data.append(reinterpret_cast<const char*>(bits.bytes()) + static_cast<std::size_t>(y) * mono.stride, bytesPerRow);

  const Commands& commands = *profile.commands;
  (state.line += commands.print_and_feed) += feed(profile, 3);
  bitmapCommand(commands, mono.width, mono.height, bytesPerRow, data, state.line);
  (state.line += commands.print_and_feed) += feed(profile, 6);
  state.x += style.width;
  return true;
}

// Splits a bitmap into as many commands as its 16-bit fields need, all cut from the same tightly
// packed rows. A height of 0 writes no command.
void bitmapCommand(const Commands& commands, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerRow,
                   const std::string& data, std::string& line) {
  const bool graphic = commands.bitmap_mode == "graphic";
  const std::uint32_t across = graphic ? width : bytesPerRow;
  // The upper limit on bytesPerRow guarantees that a band holds at least one row, without which
  // the loop would not advance; excluding 0 protects the division. The data must cover the full
  // height, since append would quietly copy less.
  if (across > kMax16 || bytesPerRow == 0 || bytesPerRow > kMax16 - kGraphicHeader ||
      data.size() < static_cast<std::uint64_t>(bytesPerRow) * height)
    throw std::invalid_argument("bitmap");
  // In graphic mode the length field covers header and data together: at 64 bytes a row, 65525 /
  // 64 gives 1023 rows, 65,472 bytes and a length of 65,482. Raster mode sends its row count
  // without a total length, so the count alone is the limit.
  const std::uint32_t band = graphic ? std::min(kMax16, (kMax16 - kGraphicHeader) / bytesPerRow) : kMax16;
  line.reserve(line.size() + data.size() + (height / band + 1) * 32);
  for (std::uint32_t top = 0; top < height; top += band) {
    const std::uint32_t rows = std::min(band, height - top);
    const std::size_t bytes = static_cast<std::size_t>(rows) * bytesPerRow;
    if (graphic) {
      line += commands.bitmap_graphic_store;
      append16(line, kGraphicHeader + static_cast<std::uint32_t>(bytes));
      // These six bytes and the two 16-bit sizes after them are the ten that kGraphicHeader
      // counts; a change here has to be made there too.
      line.append("\x30\x70\x30\x01\x01\x31", 6);
      append16(line, width);
      append16(line, rows);
    } else {
      line += commands.bitmap_raster_print;
      line.push_back('\0');
      append16(line, bytesPerRow);
      append16(line, rows);
    }
    line.append(data, static_cast<std::size_t>(top) * bytesPerRow, bytes);
    // Storing does not print, so each band is printed before the next one is stored.
    if (graphic) line += commands.bitmap_graphic_print;
  }
}

// Builds the job in a local object and publishes it at the end. Malformed content throws, whereas
// a picture or barcode that cannot be printed is recorded and the loop goes on, so one run can
// collect several errors.
void RawRender::render(std::shared_ptr<RenderContext>& context) {
  const Profile& profile = *context->profile;
  if (!profile.commands) throw std::invalid_argument("commands");
  const Commands& commands = *profile.commands;
  auto job = std::make_shared<RawJob>();
  job->name = context->name;
  std::string& out = job->data;
  out.reserve(4096);
  out += commands.init;
  out += commands.line_feed;

  RawState state;
  std::string error;
  // Kept across lines: an empty line after text feeds one line, while an empty line after a
  // picture or barcode feeds none. Within a mixed line the last element decides.
  bool endLine = false;  // the decision of the last line that had elements
  for (const auto& line : context->script->lines) {
    state.x = 0;
    state.line.clear();
    if (line) {
      for (const auto& element : line->elements) {
        if (!element) throw std::invalid_argument("elem");
        switch (element->kind) {
          case layout::Element::Text:
            writeText(profile, state, *element);
            endLine = true;
            break;
          case layout::Element::Rule:
            writeRule(profile, state, *element);
            endLine = true;
            break;
          case layout::Element::Picture:
            // An empty picture returns true and so adds no error, yet it still switches off the
            // line feed below.
            if (!writePicture(profile, state, *element, error)) context->addError(error);
            endLine = false;
            break;
          case layout::Element::Barcode:
            if (!writeBarcode(profile, state, *element, error)) context->addError(error);
            endLine = false;
            break;
          default: throw std::invalid_argument("elem");
        }
      }
    }
    out += state.line;
    if (endLine) {
      out += commands.font_normal;
      out += commands.line_feed;
    }
  }
  out += commands.font_normal;
  for (int i = 0; i < 4; ++i) out += commands.line_feed;
  out += commands.cut;
  // One recorded error is enough to withhold the job, including an error that was in the context
  // before this call.
  if (context->error.empty()) context->output = job;
}

}  // namespace ozn::receipt::render

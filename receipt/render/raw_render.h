#pragma once
// The raw renderer: a laid-out receipt as one ESC/POS byte stream for a ticket
// printer that is driven directly.
//
// Every control sequence comes from the profile's command set; text is encoded
// character by character into the printer's character tables (switching to another
// table around each character that only it holds, so the printer is back in the
// default table after every character); columns are built from spaces in the fixed
// character cells of the layout; barcodes use the printer's own barcode command;
// pictures given as data URIs are decoded, scaled to the printable width in dots,
// reduced to one bit and sent with the profile's raster or graphics command, in
// bands where one command cannot carry the whole picture. The pictures of a receipt
// send at most kMaxPictureBytes of dots together: a picture that would go past it
// is refused from the size its header states, before it is decoded or scaled.
//
// A barcode whose value its type cannot encode and a picture that cannot be decoded
// are recorded as render errors (so that the job fails and nothing prints rather
// than print a receipt without them); control characters of a text print as the
// replacement byte, so that no text can give the printer commands. Malformed
// elements throw std::invalid_argument ("elem" for an element of another kind than
// its writer's, "style" for one without a style).

#include <unicode/unistr.h>

#include <cstdint>
#include <string>

#include "receipt/layout/layout.h"
#include "receipt/profile.h"
#include "receipt/render/picture.h"
#include "receipt/render/render.h"
#include "receipt/style.h"

namespace ozn::receipt::render {

// The renderer's output, stored in the render context as a std::shared_ptr<RawJob>.
struct RawJob {
  std::string name;  // the job's name
  std::string data;  // the whole ESC/POS stream
};

// The line being written.
struct RawState {
  RawState();
  icu::UnicodeString cellText;     // the text of one element after alignment
  std::string line;                // the bytes of the current line
  double x = 0;                    // millimetres already filled on the line
  std::uint64_t pictureBytes = 0;  // the bytes of dots of the receipt's pictures so far
};

class RawRender final : public Render {
 public:
  void render(std::shared_ptr<RenderContext>& context) override;
};

// Append one element to the state's line. writeBarcode and writePicture give false,
// having written nothing, with the reason in `error` when the element cannot print;
// writePicture gives true without writing for an empty picture, and false for one
// that would take the receipt's pictures past kMaxPictureBytes.
void writeText(const Profile& profile, RawState& state, const layout::Element& element);
void writeRule(const Profile& profile, RawState& state, const layout::Element& element);
bool writeBarcode(const Profile& profile, RawState& state, const layout::Element& element, std::string& error);
bool writePicture(const Profile& profile, RawState& state, const layout::Element& element, std::string& error);

// Appends the bytes of a text, starting and ending in the default table.
void encodeText(const Profile& profile, const icu::UnicodeString& text, std::string& line);
// The font, emphasis and underline commands of a style; std::invalid_argument
// "style" for none.
std::string styleCommands(const Commands& commands, const Style* style);
// Appends the commands that print a one-bit bitmap (`bytesPerRow` bytes a row, set
// bits printed): GS ( L store and print ("graphic" mode) or GS v 0 (otherwise), as
// many as the commands' 16-bit sizes need.
void bitmapCommand(const Commands& commands, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerRow,
                   const std::string& data, std::string& line);

}  // namespace ozn::receipt::render

// Makes the photos that the printJob suite prints, once for the build tree:
//   printing_photo_set FOLDER
// writes them into FOLDER (made afresh) with ImageMagick, and the damaged JPEGs from
// them, then the file "made" last, which the build waits for.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/printing/support/cups_server.h"
#include "tests/support/temp_folder.h"

namespace {

using quillet::testing::readTextFile;
using quillet::testing::writeTextFile;
const auto quoted = quillet::testing::shellQuote;

// A shell command that must succeed.
void sh(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (::pclose(pipe) != 0) throw std::runtime_error(command + "\n" + output);
}

// The offset of the first segment with this marker in a JPEG (after FF D8), or npos.
std::size_t segment(const std::string& jpeg, unsigned char marker) {
  for (std::size_t at = 2; at + 4 <= jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[at]) != 0xFF) return std::string::npos;
    if (static_cast<unsigned char>(jpeg[at + 1]) == marker) return at;
    at += 2 + (static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]));
  }
  return std::string::npos;
}

// JPEGs whose data ends before their last row, as djpeg reports ("Premature end of
// JPEG file", "Corrupt JPEG data: premature end of data segment"), and one whose
// warning leaves the picture whole (extraneous bytes before a marker).
void makeDamagedPhotos(const std::string& dir) {
  const std::string whole = readTextFile(dir + "/photo.jpg");
  writeTextFile(dir + "/cut.jpg", whole.substr(0, 5000));
  std::string zeroed = whole;
  std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(zeroed.size() / 2), 2000, '\0');
  writeTextFile(dir + "/zeroed.jpg", zeroed);
  // A header of 10000 x 10000 pixels over the data of 1800 x 1200.
  sh("convert-im6.q16 -seed 3 -size 1800x1200 plasma:fractal -quality 90 " + quoted(dir + "/claim.jpg"));
  std::string claim = readTextFile(dir + "/claim.jpg");
  const std::size_t frame = segment(claim, 0xC0);
  if (frame == std::string::npos) throw std::runtime_error("claim.jpg has no baseline frame");
  for (std::size_t i : {frame + 5, frame + 7}) claim.replace(i, 2, "\x27\x10");
  writeTextFile(dir + "/claim.jpg", claim);
  std::string extra = readTextFile(dir + "/plain.jpg");
  const std::size_t tables = segment(extra, 0xDB);
  if (tables == std::string::npos) throw std::runtime_error("plain.jpg has no quantization tables");
  writeTextFile(dir + "/extra.jpg", extra.insert(tables, "junk"));
}

// A 24-bit BMP one black pixel across and `height` rows high.
std::string blackColumnBmp(std::uint32_t height) {
  auto le = [](std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  const std::uint32_t rows = height * 4;  // 3 bytes of a pixel, padded to 4
  std::string bmp = "BM";
  le(bmp, 54 + rows, 4);
  le(bmp, 0, 4);
  le(bmp, 54, 4);
  for (std::uint32_t value : {40u, 1u, height}) le(bmp, value, 4);
  le(bmp, 1, 2);   // planes
  le(bmp, 24, 2);  // bits a pixel
  for (std::uint32_t value : {0u, rows, 2835u, 2835u, 0u, 0u}) le(bmp, value, 4);
  return bmp + std::string(rows, '\0');
}

void makePhotos(const std::string& dir) {
  // A 4000 x 3000 photo with coloured quadrants: red, green / blue, yellow.
  sh("convert-im6.q16 \\( -size 2000x1500 xc:red xc:lime +append \\) \\( -size 2000x1500 xc:blue xc:yellow "
     "+append \\) -append -quality 95 " +
     quoted(dir + "/quad.jpg"));
  sh("convert-im6.q16 -size 400x300 xc:gray50 -quality 90 " + quoted(dir + "/small.jpg"));
  // Noise, whose page takes megabytes: more than a connection to the print server
  // holds on its way.
  sh("convert-im6.q16 -seed 7 -size 1800x1200 xc: +noise Random -quality 95 " + quoted(dir + "/noise.jpg"));
  writeTextFile(dir + "/text.jpg", "this is not a picture\n");
  // A photo with detail at every scale, larger than the page: its JPEG decodes at a
  // different scale (1/4, 3/8, 1/2, 5/8) for each placement.
  sh("convert-im6.q16 -seed 11 -size 4800x3000 plasma:fractal -blur 0x1 -quality 92 " + quoted(dir + "/photo.jpg"));
  // One picture in every format the decoder reads.
  const std::string plasma = "-seed 5 -size 600x400 plasma:fractal -blur 0x1 ";
  sh("convert-im6.q16 " + plasma + "-depth 8 " + quoted(dir + "/plain.tif"));
  sh("convert-im6.q16 " + plasma + "-depth 16 " + quoted(dir + "/deep.tif"));
  sh("convert-im6.q16 " + plasma + "-depth 8 -compress LZW " + quoted(dir + "/lzw.tif"));
  sh("convert-im6.q16 " + plasma + "-quality 95 " + quoted(dir + "/plain.jpg"));
  sh("convert-im6.q16 " + plasma + quoted(dir + "/plain.png"));
  sh("convert-im6.q16 " + plasma +
     "\\( +clone -fill black -colorize 100 -fill white -draw 'circle 300,200 300,20' "
     "\\) -alpha off -compose copy_opacity -composite " +
     quoted(dir + "/alpha.png"));
  sh("convert-im6.q16 " + plasma + "-type truecolor " + quoted("bmp3:" + dir + "/plain.bmp"));
  // Black pictures a pixel across: one 37 high, and one 60000 high (past what
  // ImageMagick's policy lets it write).
  sh("convert-im6.q16 -size 1x37 xc:black " + quoted(dir + "/thin.png"));
  writeTextFile(dir + "/thread.bmp", blackColumnBmp(60000));
  makeDamagedPhotos(dir);
  ::mkdir((dir + "/folder").c_str(), 0755);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  try {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    makePhotos(dir);
    writeTextFile(dir + "/made", "");
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
    return 1;
  }
  return 0;
}

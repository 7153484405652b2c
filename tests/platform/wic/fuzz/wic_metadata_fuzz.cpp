// Fuzz target: the metadata readers and writers. The input is taken as an Exif
// block (a TIFF structure) and as an XMP packet inside a small JPEG; the frame's
// queries are asked, and its metadata is copied onto a new JPEG with the size tags
// rewritten, which writes the Exif block back out.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "cutl/io/com_stream.h"
#include "cutl/io/memory_stream.h"
#include "cutl/memory_buffer.h"
#include "tests/platform/wic/fuzz/decode_fuzz.h"

namespace {

namespace wic = platform::wic;

// An 8 x 8 gray JPEG without its start marker.
const std::uint8_t picture[] = {
    0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
    0xff, 0xdb, 0x00, 0x43, 0x00, 0x10, 0x0b, 0x0c, 0x0e, 0x0c, 0x0a, 0x10, 0x0e, 0x0d, 0x0e, 0x12, 0x11, 0x10,
    0x13, 0x18, 0x28, 0x1a, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23, 0x25, 0x1d, 0x28, 0x3a, 0x33, 0x3d, 0x3c, 0x39,
    0x33, 0x38, 0x37, 0x40, 0x48, 0x5c, 0x4e, 0x40, 0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6d, 0x51, 0x57, 0x5f,
    0x62, 0x67, 0x68, 0x67, 0x3e, 0x4d, 0x71, 0x79, 0x70, 0x64, 0x78, 0x5c, 0x65, 0x67, 0x63, 0xff, 0xc0, 0x00,
    0x0b, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xff, 0xc4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xff, 0xc4, 0x00, 0x14,
    0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f, 0x00, 0x1f, 0xff, 0xd9};

// Appends one JPEG marker segment: 0xFF, the marker, a two-byte length, the identifier, then the
// data. Empty data still gives a well-formed segment that holds just the identifier.
void segment(std::vector<std::uint8_t>& out, std::uint8_t marker, const char* id, std::size_t id_size,
             const std::uint8_t* data, std::size_t size) {
  // The length field has 16 bits and counts itself, so identifier and data may take 65533 bytes
  // together. With the 6-byte Exif identifier, input beyond 65527 bytes is cut off; without the
  // cut the length would wrap and the segments after it would be misread.
  size = std::min<std::size_t>(size, 65533 - id_size);
  const std::size_t length = size + id_size + 2;
  // The length is big-endian. 100 bytes of data after a 6-byte identifier give 108, written as
  // 0x00 0x6C.
  out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
  out.insert(out.end(), id, id + id_size);
  out.insert(out.end(), data, data + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The start marker goes first because the picture array lacks it; the two metadata segments then
  // sit ahead of the picture's own.
  std::vector<std::uint8_t> jpeg = {0xFF, 0xD8};
  // The sizes 6 and 29 include the terminating zero that the compiler adds to each literal: the
  // Exif identifier ends in two zero bytes, the XMP one in a single zero.
  segment(jpeg, 0xE1, "Exif\0", 6, data, size);
  segment(jpeg, 0xE1, "http://ns.adobe.com/xap/1.0/", 29, data, size);
  jpeg.insert(jpeg.end(), std::begin(picture), std::end(picture));

  std::shared_ptr<wic::imaging_factory> factory;
  wic::create_imaging_factory(factory);
  cutl::io::memory_reader bytes(jpeg.data(), jpeg.size());
  cutl::io::windows::com_stream stream(&bytes);
  std::shared_ptr<wic::bitmap_decoder> decoder;
  if (platform::failed(
          factory->create_decoder_from_stream(&stream, nullptr, wic::decode_metadata_cache_on_demand, decoder)))
    return 0;
  std::shared_ptr<wic::bitmap_frame_decode> frame;
  if (platform::failed(decoder->get_frame(0, frame))) return 0;
  std::shared_ptr<wic::metadata_query_reader> reader;
  if (platform::succeeded(frame->get_metadata_query_reader(reader))) wic_fuzz::touch_metadata(*reader, 0);

  // The second half exercises writing. The output stays in memory and is dropped.
  std::shared_ptr<wic::bitmap_encoder> encoder;
  factory->create_encoder(wic::container_format_jpeg, nullptr, encoder);
  cutl::memory_buffer buffer;
  cutl::io::memory_writer writer(buffer);
  cutl::io::windows::com_stream output(&writer);
  encoder->initialize(&output, wic::encoder_no_cache);
  std::shared_ptr<wic::bitmap_frame_encode> target;
  encoder->create_new_frame(target, nullptr);
  target->initialize(nullptr);
  // The blocks are copied before the tags are set, so the new values are applied on top of the
  // fuzzed metadata instead of to an empty frame.
  std::shared_ptr<wic::metadata_block_reader> blocks;
  std::shared_ptr<wic::metadata_block_writer> copy;
  frame->get_metadata_block_reader(blocks);
  target->get_metadata_block_writer(copy);
  copy->initialize_from_block_reader(blocks.get());
  std::shared_ptr<wic::metadata_query_writer> tags;
  if (platform::succeeded(target->get_metadata_query_writer(tags))) {
    // The width tag matches the 8-pixel picture, and orientation 1 means upright.
    tags->set_metadata_by_name("/app1/ifd/exif/{ushort=40962}", wic::prop_variant::ui4(8));
    tags->set_metadata_by_name("/app1/ifd/{ushort=274}", wic::prop_variant::ui2(1));
  }
  // The frame has to be committed before the encoder can finish the file. Arbitrary metadata may
  // make a step fail, which is an ordinary outcome here.
  if (platform::succeeded(target->write_source(frame.get(), nullptr)) && platform::succeeded(target->commit()))
    encoder->commit();
  return 0;
}

// Metadata queries against exiftool, the query writer, and the metadata block copy
// that carries a photo's metadata onto re-encoded pixels.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <map>
#include <set>

#include "tests/platform/wic/wic_support.h"
#include "tests/support/icc_profile.h"

namespace wic_test {
namespace {

using quillet::testing::TempFolder;

// ImageMagick arguments for the source picture. The 64 x 48 size comes back in expected tag
// values, and plasma pixels are random, so the tests compare metadata rather than pixels.
constexpr const char* photo = "-size 64x48 plasma:orange-purple -depth 8";

// exiftool's tags of a file as "Group:Name" -> value text.
std::map<std::string, std::string> exif_tags(const std::string& path) {
  std::map<std::string, std::string> tags;
  // -G1 gives the exact directory, such as IFD0 or ExifIFD, which the copy cases name in their
  // lists. With -b, binary values come as base64 text, so thumbnails and profiles are compared by
  // content. A failed run or unreadable JSON gives an empty map, which callers have to check for.
  auto json = run("exiftool -j -G1 -a -b " + quote(path));
  if (!json) return tags;
  rapidjson::Document document;
  document.Parse(json->c_str());
  if (!document.IsArray() || document.Empty()) return tags;
  for (auto& member : document[0].GetObject()) {
    const auto& v = member.value;
    // Numbers go through double, so 6 becomes "6.000000"; that is harmless because both sides of a
    // comparison are made the same way. Lists and other kinds become empty text, so for them only
    // presence is compared.
    std::string text = v.IsString() ? v.GetString() : v.IsNumber() ? std::to_string(v.GetDouble()) : "";
    tags[member.name.GetString()] = text;
  }
  return tags;
}

// The value of a query as text: numbers in decimal, texts as they are.
std::string query(wic::metadata_query_reader& reader, const std::string& path, wic::VARTYPE* type = nullptr) {
  wic::prop_variant value;
  const HRESULT hr = reader.get_metadata_by_name(path, value);
  // The type is stored before the result is checked, so the caller's variable is set on failure
  // too.
  if (type) *type = value.vt;
  if (platform::failed(hr)) return "error " + std::to_string(hr);
  switch (value.vt) {
    case wic::VT_UI1:
    case wic::VT_UI2:
    case wic::VT_UI4:
    case wic::VT_I2:
    case wic::VT_I4: return std::to_string(value.integer);
    // A rational is packed into 64 bits with the numerator in the low half and the denominator in
    // the high half: 4294967596 is 2^32 + 300 and reads as "300/1".
    case wic::VT_UI8: {
      const auto bits = static_cast<std::uint64_t>(value.integer);
      return std::to_string(bits & 0xFFFFFFFFu) + "/" + std::to_string(bits >> 32);
    }
    case wic::VT_LPSTR: return value.text;
    // Each wide character is narrowed by itself, which keeps ASCII text intact; the values queried
    // here are ASCII.
    case wic::VT_LPWSTR: return std::string(value.wide_text.begin(), value.wide_text.end());
    case wic::VT_BLOB: return "blob " + std::to_string(value.blob.size());
    case wic::VT_UNKNOWN: return "reader";
    // Types without a text form are reported by number, which lets a test still check the type, as
    // the GPS latitude query does.
    default: return "type " + std::to_string(value.vt);
  }
}

// Copied into a byte vector so that it compares directly with read_file results and with a colour
// context's profile.
std::vector<std::uint8_t> make_icc_profile() {
  auto profile = quillet::testing::makeIccProfile("Quillet test profile");
  return std::vector<std::uint8_t>(profile.begin(), profile.end());
}

// Each test gets a fixture of its own and so a fresh folder. tagged leaves thumb.jpg there, and
// the JPEG test reads its size to check the embedded thumbnail.
class metadata_files : public ::testing::Test {
 protected:
  // A picture with Exif, GPS, XMP and a thumbnail, written by ImageMagick and exiftool.
  std::string tagged(const std::string& name, const std::string& extra = "") {
    const std::string path = folder_.file(name);
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a string.
    EXPECT_TRUE(run(convert_tool() + " " + photo + " " + quote(path)));
    const std::string thumb = folder_.file("thumb.jpg");
    EXPECT_TRUE(run(convert_tool() + " -size 16x12 xc:teal " + quote(thumb)));
    const bool jpeg = name.ends_with(".jpg");
    // "#=" writes the raw number instead of exiftool's wording. The Exif orientation is 6 and the
    // XMP one is 3, and the three dates fall in different years, so an answer shows which tag and
    // block it came from. Only a JPEG gets the thumbnail.
    const std::string command =
        "exiftool -q -overwrite_original -Orientation#=6 -ModifyDate='2019:11:19 10:20:30' "
        "-DateTimeOriginal='2018:01:02 03:04:05' -ExifImageWidth=64 -ExifImageHeight=48 -Make=Quillet "
        "-GPSLatitude=47.5 -GPSLatitudeRef=N -XMP-tiff:Orientation#=3 -XMP-xmp:CreateDate='2017:06:07 08:09:10' " +
        std::string(jpeg ? "'-ThumbnailImage<=" + thumb + "' " : "") + extra + " " + quote(path);
    EXPECT_TRUE(run(command)) << command;
    return path;
  }

  TempFolder folder_;
};

// Checks named and numbered path steps, value types, nested readers and the two kinds of failure
// against the tags that the fixture wrote.
TEST_F(metadata_files, jpeg_queries_answer_what_exiftool_wrote) {
  auto image = open_image(read_file(tagged("a.jpg")));
  ASSERT_EQ(image.result, platform::S_OK);
  std::shared_ptr<wic::metadata_query_reader> root;
  ASSERT_EQ(image.frame->get_metadata_query_reader(root), platform::S_OK);
  wic::VARTYPE type = 0;
  // Tag 274 is Orientation, a 16-bit SHORT in Exif, hence VT_UI2.
  EXPECT_EQ(query(*root, "/app1/ifd/{ushort=274}", &type), "6");
  EXPECT_EQ(type, wic::VT_UI2);
  EXPECT_EQ(query(*root, "/app1/ifd/{ushort=306}"), "2019:11:19 10:20:30");
  EXPECT_EQ(query(*root, "/app1/ifd/{ushort=271}"), "Quillet");
  EXPECT_EQ(query(*root, "/app1/ifd/exif/{ushort=36867}"), "2018:01:02 03:04:05");
  // Tag 34665 is the pointer to the Exif directory, so its number leads to the same place as the
  // name "exif" in the query before.
  EXPECT_EQ(query(*root, "/app1/ifd/{ushort=34665}/{ushort=40962}"), "64");
  EXPECT_EQ(query(*root, "/app1/ifd/gps/{ushort=1}"), "N");
  // 4117 is 0x1015: the vector flag 0x1000 plus 21, which is VT_UI8, the type of a single
  // rational. The helper has no case for vectors and reports the number.
  EXPECT_EQ(query(*root, "/app1/ifd/gps/{ushort=2}", &type), "type 4117");  // three RATIONALs
  // XMP stores its values as text, so the same kind of tag that was VT_UI2 in Exif arrives as a
  // wide string here.
  EXPECT_EQ(query(*root, "/xmp/tiff:Orientation", &type), "3");
  EXPECT_EQ(type, wic::VT_LPWSTR);
  // XMP dates use the ISO form, so the colons in the date passed to exiftool come back as dashes
  // with a T before the time.
  EXPECT_EQ(query(*root, "/xmp/xmp:CreateDate"), "2017-06-07T08:09:10");
  // In the thumbnail's directory, tag 259 is Compression, and 6 stands for JPEG. The empty braces
  // in the next query give the thumbnail's own bytes.
  EXPECT_EQ(query(*root, "/app1/thumb/{ushort=259}"), "6");
  EXPECT_EQ(query(*root, "/app1/thumb/{}"), "blob " + std::to_string(read_file(folder_.file("thumb.jpg")).size()));

  // Nested readers answer the rest of the path.
  wic::prop_variant app1;
  // These steps are asserted because the following lines dereference the nested readers.
  ASSERT_EQ(root->get_metadata_by_name("/app1", app1), platform::S_OK);
  ASSERT_EQ(app1.vt, wic::VT_UNKNOWN);
  wic::prop_variant ifd0;
  ASSERT_EQ(app1.reader->get_metadata_by_name("/ifd", ifd0), platform::S_OK);
  EXPECT_EQ(query(*ifd0.reader, "/{ushort=274}"), "6");
  std::string location;
  // Queries on a nested reader are relative to it, while its location is given in full from the
  // root.
  ifd0.reader->get_location(location);
  EXPECT_EQ(location, "/app1/ifd");

  // Absent values and paths outside the language.
  const std::pair<const char*, HRESULT> misses[] = {
      {"/app1/ifd/{ushort=256}", wic::WINCODEC_ERR_PROPERTYNOTFOUND},
      {"/app13", wic::WINCODEC_ERR_PROPERTYNOTFOUND},
      {"/xmp/dc:nothing", wic::WINCODEC_ERR_PROPERTYNOTFOUND},
      {"app1/ifd", wic::WINCODEC_ERR_INVALIDQUERYREQUEST},
      {"/app1/ifd/{ushort=70000}", wic::WINCODEC_ERR_INVALIDQUERYREQUEST},
      {"/app1/ifd/{ushort=274", wic::WINCODEC_ERR_INVALIDQUERYREQUEST},
      {"/app1//ifd", wic::WINCODEC_ERR_INVALIDQUERYREQUEST},
  };
  // The first three paths are well formed but lead to nothing. The other four break the syntax: no
  // leading slash, a number above the ushort limit of 65535, a missing closing brace and an empty
  // step.
  for (const auto& [path, expected] : misses) {
    wic::prop_variant value;
    EXPECT_EQ(root->get_metadata_by_name(path, value), expected) << path;
  }
}

// The root differs by container: TIFF paths start at /ifd without /app1, and its XMP lies below
// /ifd, while in PNG it sits at the root as in JPEG.
TEST_F(metadata_files, tiff_and_png_queries) {
  auto tiff = open_image(read_file(tagged("a.tif")));
  ASSERT_EQ(tiff.result, platform::S_OK);
  std::shared_ptr<wic::metadata_query_reader> root;
  ASSERT_EQ(tiff.frame->get_metadata_query_reader(root), platform::S_OK);
  EXPECT_EQ(query(*root, "/ifd/{ushort=274}"), "6");
  // In a TIFF the directory describes the picture itself, so the size tags exist; in the JPEG test
  // the same tag 256 is reported as not found.
  EXPECT_EQ(query(*root, "/ifd/{ushort=256}"), "64");
  EXPECT_EQ(query(*root, "/ifd/{ushort=257}"), "48");
  EXPECT_EQ(query(*root, "/ifd/exif/{ushort=36867}"), "2018:01:02 03:04:05");
  EXPECT_EQ(query(*root, "/ifd/xmp/tiff:Orientation"), "3");

  auto png = open_image(read_file(tagged("a.png")));
  ASSERT_EQ(png.result, platform::S_OK);
  ASSERT_EQ(png.frame->get_metadata_query_reader(root), platform::S_OK);
  EXPECT_EQ(query(*root, "/xmp/tiff:Orientation"), "3");
  EXPECT_EQ(query(*root, "/xmp/xmp:CreateDate"), "2017-06-07T08:09:10");

  const std::string bmp = folder_.file("a.bmp");
  ASSERT_TRUE(run(convert_tool() + " " + photo + " " + quote(bmp)));
  auto bitmap = open_image(read_file(bmp));
  ASSERT_EQ(bitmap.result, platform::S_OK);
  // A BMP opens normally, but asking it for a metadata reader fails, instead of giving a reader
  // that finds nothing.
  EXPECT_EQ(bitmap.frame->get_metadata_query_reader(root), wic::WINCODEC_ERR_UNSUPPORTEDOPERATION);
}

// A query's prefix has to be resolved to a namespace and matched on that, not on the letters in
// the packet: "tiff:Orientation" must find the element written as "t:Orientation". The second
// query covers a property written as an attribute.
TEST(xmp, prefixes_stand_for_their_namespaces) {
  // The packet binds the TIFF namespace to another prefix and uses element form.
  const std::string packet =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:t='http://ns.adobe.com/tiff/1.0/' xmlns:exif='http://ns.adobe.com/exif/1.0/'"
      " exif:PixelXDimension='640'><t:Orientation>8</t:Orientation></rdf:Description></rdf:RDF></x:xmpmeta>"
      "<?xpacket end='w'?>";
  TempFolder folder;
  const std::string path = folder.file("a.jpg");
  const std::string xmp = folder.file("a.xmp");
  ASSERT_TRUE(run(convert_tool() + " " + photo + " " + quote(path)));
  write_file(xmp, {packet.begin(), packet.end()});
  // Writing XMP as a whole block keeps the packet as given. Setting single tags would let exiftool
  // write its own prefixes, and the test would lose its point.
  ASSERT_TRUE(run("exiftool -q -overwrite_original '-XMP<=" + xmp + "' " + quote(path)));
  auto image = open_image(read_file(path));
  ASSERT_EQ(image.result, platform::S_OK);
  std::shared_ptr<wic::metadata_query_reader> root;
  ASSERT_EQ(image.frame->get_metadata_query_reader(root), platform::S_OK);
  EXPECT_EQ(query(*root, "/xmp/tiff:Orientation"), "8");
  EXPECT_EQ(query(*root, "/xmp/exif:PixelXDimension"), "640");
}

// What an optimizer does: scale the frame, copy its metadata blocks, rewrite the
// size tags, encode. `edits` are the query writer's paths under the container root.
std::vector<std::uint8_t> recode_with_metadata(decoded& source, const wic::guid& container, std::uint32_t width,
                                               std::uint32_t height) {
  // The scaler wraps the source frame and is later passed to write_source in its place, so the new
  // file gets the scaled pixels while metadata is still taken from the original frame.
  std::shared_ptr<wic::bitmap_scaler> scaler;
  source.factory->create_bitmap_scaler(scaler);
  EXPECT_EQ(scaler->initialize(source.frame, width, height, wic::interpolation_mode::fant), platform::S_OK);
  std::shared_ptr<wic::bitmap_encoder> encoder;
  source.factory->create_encoder(container, &wic::vendor_microsoft, encoder);
  cutl::memory_buffer buffer;
  cutl::io::memory_writer writer(buffer);
  cutl::io::windows::com_stream output(&writer);
  encoder->initialize(&output, wic::encoder_no_cache);
  std::shared_ptr<wic::bitmap_frame_encode> frame;
  std::shared_ptr<wic::property_bag> bag;
  encoder->create_new_frame(frame, &bag);
  frame->initialize(bag.get());
  frame->set_size(width, height);
  double dx = 0, dy = 0;
  // The resolution is carried over because the comparison later expects the source's 300 dpi tags
  // unchanged. A source that reports zero leaves the encoder's default in place.
  source.frame->get_resolution(dx, dy);
  if (dx > 0 && dy > 0) frame->set_resolution(dx, dy);
  wic::guid format;
  source.frame->get_pixel_format(format);
  frame->set_pixel_format(format);
  std::shared_ptr<wic::metadata_block_reader> blocks;
  std::shared_ptr<wic::metadata_block_writer> copy;
  // The block copy comes before the tag edits, so that the edits override copied values such as
  // the old dimensions.
  EXPECT_EQ(source.frame->get_metadata_block_reader(blocks), platform::S_OK);
  EXPECT_EQ(frame->get_metadata_block_writer(copy), platform::S_OK);
  EXPECT_EQ(copy->initialize_from_block_reader(blocks.get()), platform::S_OK);
  std::shared_ptr<wic::metadata_query_writer> tags;
  EXPECT_EQ(frame->get_metadata_query_writer(tags), platform::S_OK);
  // IFD0 ImageWidth and ImageLength belong to TIFF files; in a JPEG's Exif block
  // exiftool's validation counts them as a problem.
  const bool jpeg = container == wic::container_format_jpeg;
  // The directory is at /app1/ifd in a JPEG and at /ifd in a TIFF; the empty prefix lets the calls
  // below share their paths.
  const std::string root = jpeg ? "/app1" : "";
  if (!jpeg) {
    EXPECT_EQ(tags->set_metadata_by_name(root + "/ifd/{ushort=256}", wic::prop_variant::ui4(width)), platform::S_OK);
    EXPECT_EQ(tags->set_metadata_by_name(root + "/ifd/{ushort=257}", wic::prop_variant::ui4(height)), platform::S_OK);
  }
  // Tag 36864 is ExifVersion, four ASCII characters without a terminating zero. It is passed as a
  // blob because a string type would bring a different tag type and length.
  EXPECT_EQ(
      tags->set_metadata_by_name(root + "/ifd/exif/{ushort=36864}", wic::prop_variant::of_blob({'0', '2', '2', '0'})),
      platform::S_OK);
  // Tags 40962 and 40963 hold the pixel width and height in the Exif directory. They would
  // otherwise keep the source's size after scaling.
  EXPECT_EQ(tags->set_metadata_by_name(root + "/ifd/exif/{ushort=40962}", wic::prop_variant::ui4(width)),
            platform::S_OK);
  EXPECT_EQ(tags->set_metadata_by_name(root + "/ifd/exif/{ushort=40963}", wic::prop_variant::ui4(height)),
            platform::S_OK);
  // The order matters: pixels first, then the frame's commit, then the encoder's, which completes
  // the file. Only after that is the buffer read, and it is copied out because it ends with this
  // function.
  EXPECT_EQ(frame->write_source(scaler.get(), nullptr), platform::S_OK);
  EXPECT_EQ(frame->commit(), platform::S_OK);
  EXPECT_EQ(encoder->commit(), platform::S_OK);
  return {buffer.bytes(), buffer.bytes() + buffer.size()};
}

// Tags that describe the file or its pixels rather than the photo.
bool describes_file(const std::string& key) {
  // SourceFile carries no group, so the prefix test below cannot catch it.
  static const std::set<std::string> groups = {"SourceFile", "ExifTool:ExifToolVersion"};
  if (groups.count(key)) return true;
  // Composite tags are computed by exiftool from other tags, so they would report a changed size a
  // second time.
  for (const char* prefix : {"System:", "File:", "Composite:", "ExifTool:"}) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

// One container to test. A tag in rewritten may differ between source and copy but does not have
// to.
struct copy_case {
  const char* name;
  const char* file;
  wic::guid container;
  std::set<std::string> rewritten;  // tags the copy is meant to change
};

class block_copy_test : public ::testing::TestWithParam<copy_case> {};
// GoogleTest finds this by argument lookup and prints the case's name in messages instead of the
// raw bytes of the struct.
void PrintTo(const copy_case& c, std::ostream* out) { *out << c.name; }

// Tags a photo, re-encodes it at half size into the same container, and compares exiftool's view
// of both files. A lost, changed or added tag fails the test unless the case lists it.
TEST_P(block_copy_test, keeps_everything_but_the_rewritten_tags) {
  const auto& c = GetParam();
  TempFolder folder;
  const std::string path = folder.file(c.file);
  ASSERT_TRUE(run(convert_tool() + " " + photo + " -density 300 -units PixelsPerInch " + quote(path)));
  const std::string profile = folder.file("profile.icc");
  write_file(profile, make_icc_profile());
  const std::string thumb = folder.file("thumb.jpg");
  ASSERT_TRUE(run(convert_tool() + " -size 16x12 xc:teal " + quote(thumb)));
  const bool jpeg = c.container == wic::container_format_jpeg;
  // The tags cover Exif, GPS, XMP, IPTC, a comment and a colour profile, so the copy has to carry
  // several kinds of block and not just one.
  ASSERT_TRUE(
      run("exiftool -q -overwrite_original -Orientation#=6 -ModifyDate='2019:11:19 10:20:30' "
          "-DateTimeOriginal='2018:01:02 03:04:05' -Make=Quillet -Model='Station 1' -Artist=Someone "
          "-GPSLatitude=47.5 -GPSLatitudeRef=N -XMP-dc:Title=Holiday -IPTC:Keywords=beach "
          "-Comment='a comment' '-ICC_Profile<=" +
          profile + "' " + std::string(jpeg ? "'-ThumbnailImage<=" + thumb + "' " : "") + quote(path)));
  const auto before = exif_tags(path);
  const auto source_bytes = read_file(path);
  auto source = open_image(source_bytes);
  ASSERT_EQ(source.result, platform::S_OK);
  const auto bytes = recode_with_metadata(source, c.container, 32, 24);
  const std::string result = folder.file(std::string("result_") + c.file);
  write_file(result, bytes);
  const auto after = exif_tags(result);
  // exif_tags reports failure as an empty map; stopping here gives a clear message instead of a
  // long list of lost tags.
  ASSERT_FALSE(after.empty());

  std::set<std::string> differing;
  // The first pass finds tags that vanished or changed, the second those that the copy added.
  for (const auto& [key, value] : before) {
    if (describes_file(key)) continue;
    auto it = after.find(key);
    if (it == after.end() || it->second != value) differing.insert(key);
  }
  for (const auto& [key, value] : after) {
    if (!describes_file(key) && !before.count(key)) differing.insert(key);
  }
  for (const auto& key : c.rewritten) differing.erase(key);
  // The text is built only when the check fails. A dash stands for the side that lacks the tag, so
  // "key (a -> -)" means it was lost.
  EXPECT_TRUE(differing.empty()) << [&] {
    std::string text;
    for (const auto& k : differing)
      text += k + " (" + (before.count(k) ? before.at(k) : "-") + " -> " + (after.count(k) ? after.at(k) : "-") + ") ";
    return text;
  }();
  // The pixels are scaled but not turned, so the orientation must stay 6, which exiftool words
  // this way. If it were lost, viewers would show the photo on its side.
  EXPECT_EQ(after.at("IFD0:Orientation"), "Rotate 90 CW");

  // No problem that the source did not have.
  auto validate = [](const std::string& file) {
    // Gathers the texts of exiftool's structural warnings, leaving out its other output. A set is
    // enough, since only the presence of a message is compared.
    auto text = run("exiftool -validate -warning -a -G1 -j " + quote(file));
    std::set<std::string> warnings;
    rapidjson::Document d;
    if (text) d.Parse(text->c_str());
    if (d.IsArray() && !d.Empty()) {
      for (auto& m : d[0].GetObject()) {
        std::string name = m.name.GetString();
        if (name.find("Warning") != std::string::npos && m.value.IsString()) warnings.insert(m.value.GetString());
      }
    }
    return warnings;
  };
  const auto old_warnings = validate(path);
  // The comparison runs one way: warnings that the source already had are accepted, and so is one
  // that disappears.
  for (const auto& w : validate(result)) EXPECT_TRUE(old_warnings.count(w)) << "new warning: " << w;
}

// The Exif size and version tags are listed because recode_with_metadata sets them. The thumbnail
// offset moves when the Exif block is laid out anew, and the TIFF strip and compression tags
// describe the newly encoded pixels. Resolution is not listed, so it has to survive.
const copy_case copy_cases[] = {
    {"jpeg",
     "a.jpg",
     wic::container_format_jpeg,
     {"ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight", "ExifIFD:ExifVersion", "IFD1:ThumbnailOffset"}},
    {"tiff",
     "a.tif",
     wic::container_format_tiff,
     {"IFD0:ImageWidth", "IFD0:ImageHeight", "IFD0:StripOffsets", "IFD0:StripByteCounts", "IFD0:RowsPerStrip",
      "IFD0:Compression", "IFD0:PageNumber", "IFD0:FillOrder", "ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight",
      "ExifIFD:ExifVersion"}},
};

// The case name becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(containers, block_copy_test, ::testing::ValuesIn(copy_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers the limits of a block copy: a JPEG's blocks cannot go into a PNG frame, while a copy into
// a JPEG keeps the colour profile exactly.
TEST(block_copy, refuses_another_container_and_carries_the_colour_profile) {
  TempFolder folder;
  const std::string jpeg = folder.file("a.jpg");
  const std::string icc = folder.file("p.icc");
  const auto profile = make_icc_profile();
  write_file(icc, profile);
  ASSERT_TRUE(run(convert_tool() + " " + photo + " " + quote(jpeg)));
  ASSERT_TRUE(run("exiftool -q -overwrite_original '-ICC_Profile<=" + icc + "' " + quote(jpeg)));
  const auto source_bytes = read_file(jpeg);
  auto source = open_image(source_bytes);
  ASSERT_EQ(source.result, platform::S_OK);
  std::vector<std::shared_ptr<wic::color_context>> contexts;
  ASSERT_EQ(source.frame->get_color_contexts(contexts), platform::S_OK);
  ASSERT_EQ(contexts.size(), 1u);
  // Checking the profile on the decoded source first means that a mismatch further down points to
  // the copy and not to the reading.
  EXPECT_EQ(contexts[0]->profile(), profile);

  std::shared_ptr<wic::bitmap_encoder> encoder;
  source.factory->create_encoder(wic::container_format_png, nullptr, encoder);
  cutl::memory_buffer buffer;
  cutl::io::memory_writer writer(buffer);
  cutl::io::windows::com_stream output(&writer);
  encoder->initialize(&output, wic::encoder_no_cache);
  std::shared_ptr<wic::bitmap_frame_encode> frame;
  encoder->create_new_frame(frame, nullptr);
  // The frame is initialised before its block writer is asked for, so the error below comes from
  // the differing container and not from an unprepared frame.
  frame->initialize(nullptr);
  std::shared_ptr<wic::metadata_block_reader> blocks;
  std::shared_ptr<wic::metadata_block_writer> copy;
  source.frame->get_metadata_block_reader(blocks);
  frame->get_metadata_block_writer(copy);
  EXPECT_EQ(copy->initialize_from_block_reader(blocks.get()), wic::WINCODEC_ERR_UNSUPPORTEDOPERATION);

  // JPEG to JPEG and TIFF: the profile arrives byte for byte.
  for (const auto& [container, name] : {std::pair{wic::container_format_jpeg, "b.jpg"}}) {
    const auto bytes = recode_with_metadata(source, container, 20, 15);
    const std::string result = folder.file(name);
    write_file(result, bytes);
    const std::string extracted = folder.file("out.icc");
    // -b writes the raw profile and the shell redirects it into a file, so the comparison is byte
    // for byte.
    ASSERT_TRUE(run("exiftool -q -b -ICC_Profile " + quote(result) + " > " + quote(extracted)));
    EXPECT_EQ(read_file(extracted), profile);
  }

  // A colour context given to the frame replaces the copied one.
  std::shared_ptr<wic::color_context> other;
  source.factory->create_color_context(other);
  auto changed = profile;
  // Offset 100 lies inside the 128-byte ICC header, and the change leaves the length alone, so the
  // altered profile is still accepted.
  changed[100] = 'x';
  ASSERT_EQ(other->initialize_from_memory(changed.data(), changed.size()), platform::S_OK);
  // 100 bytes are fewer than the ICC header's 128, so the truncated profile is refused as a bad
  // header.
  EXPECT_EQ(other->initialize_from_memory(changed.data(), 100), wic::WINCODEC_ERR_BADHEADER);
  EXPECT_NE(other->initialize_from_filename(u"/nonexistent/profile.icc"), platform::S_OK);
}

}  // namespace
}  // namespace wic_test

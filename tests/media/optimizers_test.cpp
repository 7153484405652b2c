// The WIC and generic optimizers: what is re-encoded and what is copied, sizes and
// formats, the metadata carried over (checked with exiftool), colour profiles and
// failures.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "cutl/io/memory_stream.h"
#include "media/imaging.h"
#include "tests/media/media_test_support.h"
#include "tests/support/icc_profile.h"

namespace {

using namespace media_test;

// Copies the generated profile into the bytes type, so that it can be written with write_file and
// compared byte for byte with what exiftool extracts.
bytes make_icc_profile() {
  auto profile = quillet::testing::makeIccProfile("Quillet station profile");
  return bytes(profile.begin(), profile.end());
}

// Every tag exiftool reads, group:name to value text.
std::map<std::string, std::string> exif_tags(const std::string& path) {
  std::map<std::string, std::string> tags;
  rapidjson::Document d;
  // With -G1 each name carries its specific group, which keeps a tag of IFD0 apart from the same
  // tag in IFD1.
  const std::string text = output_of(exiftool_tool + " -j -G1 -a " + quote(path));
  d.Parse(text.c_str());
  // exiftool prints an array with one object for each file. Output that does not parse gives an
  // empty map, so callers must check that they got tags before comparing.
  if (!d.IsArray() || d.Empty()) return tags;
  for (auto& m : d[0].GetObject()) {
    std::string value;
    // Numbers are rendered through double, so 320 becomes "320.000000"; expected values must be
    // built with std::to_string(320.0). Lists, objects and booleans all become "(other)" and are
    // thus compared by presence alone.
    if (m.value.IsString())
      value = m.value.GetString();
    else if (m.value.IsNumber())
      value = std::to_string(m.value.GetDouble());
    else
      value = "(other)";
    tags[m.name.GetString()] = value;
  }
  return tags;
}

// Returns a set, so that a repeated warning counts once and a caller can look up whether a warning
// of the result was already there in the source.
std::set<std::string> warnings(const std::string& path) {
  std::set<std::string> out;
  // Three -s options make exiftool print bare values, one on a line, without tag names.
  std::istringstream lines(output_of(exiftool_tool + " -validate -warning -a -s -s -s " + quote(path)));
  // The first line counts them ("3 Warnings", or "OK"); each warning follows.
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) out.insert(line);
  return out;
}

// Tags that describe the file itself or follow from its size.
bool describes_file(const std::string& key) {
  // Composite values are computed by exiftool from other tags, the image size among them, so they
  // change when an image shrinks even if its metadata is carried over intact.
  return key.starts_with("System:") || key.starts_with("File:") || key.starts_with("Composite:") ||
         key == "SourceFile" || key == "ExifTool:ExifToolVersion" || key.starts_with("ExifTool:");
}

// A photo as a camera and an editing program leave it: Exif with GPS and a
// thumbnail, XMP, IPTC, a comment and an ICC profile, 300 dpi.
struct photo {
  // Holds the intermediate files as well as the photo; the tests put their own results here too.
  quillet::testing::TempFolder folder;
  std::string path;
  // The exact bytes embedded in the photo, kept to compare with the profile found in a result.
  bytes profile;
  explicit photo(const std::string& name = "photo.jpg", unsigned width = 640, unsigned height = 480) {
    path = folder.file(name);
    const std::string pattern = folder.file("pattern.ppm");
    write_pnm(pattern, width, height, 3, test_pattern(width, height, 3, 3));
    // The quality of 92 differs from the 85 that shrink_to asks for, so the quality found in a
    // result tells whether the caller's value was used. A gtest ASSERT cannot stand in a
    // constructor, as it returns a value, hence EXPECT here and below.
    EXPECT_TRUE(
        run(convert_tool + " " + quote(pattern) + " -density 300 -units PixelsPerInch -quality 92 " + quote(path)));
    const std::string icc = folder.file("profile.icc");
    profile = make_icc_profile();
    write_file(icc, profile);
    const std::string thumb = folder.file("thumb.jpg");
    EXPECT_TRUE(run(convert_tool + " -size 160x120 xc:teal " + quote(thumb)));
    // The ending of the name decides: a thumbnail is added to a .jpg only.
    const bool jpeg = name.ends_with(".jpg");
    // "#=" writes the raw number, so Orientation 6 is stored as it is and read back as "Rotate 90
    // CW". "<=" takes the value from a file, as for the profile and the thumbnail. Without
    // -overwrite_original exiftool would leave a backup copy beside the photo.
    const std::string command =
        exiftool_tool +
        " -q -overwrite_original -Orientation#=6 -ModifyDate='2019:11:19 10:20:30' "
        "-DateTimeOriginal='2018:01:02 03:04:05' -CreateDate='2018:01:02 03:04:05' -Make=Quillet "
        "-Model='Station 1' -Artist=Someone -ExposureTime=0.004 -FNumber=2.8 -ISO=200 "
        "-ExifImageWidth=" +
        std::to_string(width) + " -ExifImageHeight=" + std::to_string(height) +
        " -GPSLatitude=47.5 -GPSLatitudeRef=N -GPSLongitude=8.25 -GPSLongitudeRef=E "
        "-XMP-dc:Title=Holiday -XMP-dc:Creator=Someone -IPTC:Keywords=beach -Comment='a comment' "
        "'-ICC_Profile<=" +
        icc + "' " + (jpeg ? "'-ThumbnailImage<=" + thumb + "' " : "") + quote(path);
    EXPECT_TRUE(run(command)) << command;
  }
};

// What one run gives: the bytes written and the optimizer's own account of them, so a test can
// check each against the other.
struct optimized {
  bytes data;
  media::encoded_image encoded;
};

// Runs a newly created optimizer over a file held in memory. The format_id is that of the source
// file; the wanted output format goes into options.format, and leaving that alone keeps the
// input's.
optimized optimize(const std::string& optimizer, const std::string& path, const media::optimizer_options& options,
                   int format_id) {
  // Going through the registry by name lets one test body run against either optimizer.
  auto component = registry_factory()->create_optimizer(optimizer);
  const bytes source = read_file(path);
  cutl::io::memory_reader input(source.data(), source.size());
  cutl::memory_buffer out;
  cutl::io::memory_writer output(out);
  component->optimize(options, {&input, mime(format_id)}, &output);
  return {to_bytes(out), component->encoded()};
}

// Builds options that scale the longer side to long_side and keep the proportions: 640x480 with
// 320 gives a ratio of 0.5 and so 320x240. The ratio may exceed 1: 200x100 with 400 asks for
// 400x200, which the copying test relies on. Fractions are cut off, not rounded.
media::optimizer_options shrink_to(std::uint32_t long_side, double quality = 0.85) {
  media::optimizer_options options;
  options.quality = quality;
  options.copy_metadata = true;
  // Captures long_side by value because the function object is called after shrink_to has
  // returned.
  options.target_size = [long_side](const media::bitmap_info& info) {
    const double r = double(long_side) / std::max(info.width, info.height);
    return media::size{static_cast<std::uint32_t>(info.width * r), static_cast<std::uint32_t>(info.height * r)};
  };
  return options;
}

// Turns the outcome of a call into text. A call that does not throw yields "no exception", so a
// missing failure shows up as a mismatch instead of passing unnoticed.
std::string message(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

// The parameter is the registry name of the optimizer under test.
class both_optimizers : public ::testing::TestWithParam<std::string> {};

// Shrinks a fully tagged photo to half its size, then compares its tags with the source's in both
// directions, so that lost, changed and added tags all count as differences.
TEST_P(both_optimizers, keep_the_metadata_of_a_shrunk_jpeg) {
  photo source;
  const auto result = optimize(GetParam(), source.path, shrink_to(320), 1);
  const std::string path = source.folder.file("result.jpg");
  write_file(path, result.data);
  EXPECT_EQ(result.encoded.info.width, 320u);
  EXPECT_EQ(result.encoded.info.height, 240u);
  EXPECT_EQ(magick_size(path), (std::pair<unsigned, unsigned>{320, 240}));
  // The caller's quality, encoded once.
  EXPECT_EQ(output_of(convert_tool + " " + quote(path) + " -format %Q info:"), "85");

  const auto before = exif_tags(source.path);
  const auto after = exif_tags(path);
  // Guards the comparison below: if exiftool gave nothing, the loop over the source's tags would
  // have nothing to find and would pass.
  ASSERT_GT(before.size(), 60u);
  // These may differ after re-encoding. The two dimensions have to follow the new size and are
  // checked on their own further down.
  const std::set<std::string> rewritten = {"ExifIFD:ExifImageWidth", "ExifIFD:ExifImageHeight", "ExifIFD:ExifVersion",
                                           "IFD1:ThumbnailOffset"};
  // Differences are gathered instead of asserted one at a time, so that a failure names them all
  // at once.
  std::set<std::string> differing;
  for (const auto& [key, value] : before) {
    if (describes_file(key) || rewritten.count(key)) continue;
    auto it = after.find(key);
    if (it == after.end() || it->second != value)
      differing.insert(key + " (" + value + " -> " + (it == after.end() ? "-" : it->second) + ")");
  }
  // The first loop walks the source's tags and cannot see one that exists in the result alone;
  // this one finds those.
  for (const auto& [key, value] : after) {
    if (!describes_file(key) && !rewritten.count(key) && !before.count(key)) differing.insert(key + " (new)");
  }
  // gtest evaluates what is streamed after the macro only on failure, so the text is not built on
  // a pass.
  EXPECT_TRUE(differing.empty()) << [&] {
    std::string text;
    for (const auto& d : differing) text += d + "; ";
    return text;
  }();
  EXPECT_EQ(after.at("ExifIFD:ExifImageWidth"), std::to_string(320.0));
  EXPECT_EQ(after.at("ExifIFD:ExifImageHeight"), std::to_string(240.0));
  // The pixels stay as stored, 320x240 and not 240x320, so the orientation tag must survive for
  // viewers to turn the picture.
  EXPECT_EQ(after.at("IFD0:Orientation"), "Rotate 90 CW");

  const auto old_warnings = warnings(source.path);
  // The source may have warnings of its own; only those that the optimizer introduced count.
  for (const auto& w : warnings(path)) EXPECT_TRUE(old_warnings.count(w)) << "new warning: " << w;

  const std::string icc = output_of(exiftool_tool + " -b -ICC_Profile " + quote(path));
  EXPECT_EQ(bytes(icc.begin(), icc.end()), source.profile);
}

// A target equal to the source's size and one twice as large both leave the file alone. Equality
// of all bytes proves the copy, since decoding and encoding again would alter them.
TEST_P(both_optimizers, copy_what_would_not_change) {
  photo source("photo.jpg", 200, 100);
  const bytes original = read_file(source.path);
  for (std::uint32_t side : {200u, 400u}) {
    const auto result = optimize(GetParam(), source.path, shrink_to(side), 1);
    EXPECT_EQ(result.data, original) << side;
    EXPECT_EQ(result.encoded.info.width, 200u);
    // Comes from the 300 pixels per inch given to convert in photo; a copied file must still be
    // described in full.
    EXPECT_EQ(result.encoded.info.resolution_x, 300.0f);
    EXPECT_EQ(result.encoded.info.resolution_unit, 1u);
    EXPECT_EQ(result.encoded.format.id, 1);
  }
  // Format 0 is the input's; another format is re-encoded at the source size.
  media::optimizer_options options;
  // No target_size is set, so the change of format alone causes the encoding.
  options.format = mime(3);
  const auto png = optimize(GetParam(), source.path, options, 1);
  EXPECT_EQ(png.encoded.format.id, 3);
  EXPECT_EQ(png.encoded.info.width, 200u);
  // The PNG signature is the byte 0x89 followed by these three letters.
  EXPECT_EQ(std::string(png.data.begin() + 1, png.data.begin() + 4), "PNG");
}

// The target is taken as given, not as a box to fit into. From 100x200, the case 150x100 widens
// one side while halving the other and so breaks the proportions; 50x100 keeps them.
TEST_P(both_optimizers, shrink_to_exactly_the_target) {
  quillet::testing::TempFolder folder;
  const std::string path = folder.file("tall.png");
  write_pnm(folder.file("tall.ppm"), 100, 200, 3, test_pattern(100, 200, 3));
  ASSERT_TRUE(run(convert_tool + " " + quote(folder.file("tall.ppm")) + " " + quote(path)));
  struct target_case {
    std::uint32_t width, height;
  };
  for (const auto& t : {target_case{150, 100}, target_case{50, 100}}) {
    media::optimizer_options options;
    options.target_size = [t](const media::bitmap_info&) { return media::size{t.width, t.height}; };
    const auto result = optimize(GetParam(), path, options, 3);
    const std::string out = folder.file("out.png");
    write_file(out, result.data);
    EXPECT_EQ(magick_size(out), (std::pair{t.width, t.height}));
    EXPECT_EQ(result.encoded.info.width, t.width);
    EXPECT_EQ(result.encoded.info.height, t.height);
  }
}

// One component serves all the calls, so a failed call must not spoil the next. Each of the first
// three lacks exactly one thing: the output, the input or the source format.
TEST_P(both_optimizers, fail_with_their_texts) {
  auto component = registry_factory()->create_optimizer(GetParam());
  cutl::memory_buffer out;
  cutl::io::memory_writer output(out);
  // A hundred equal bytes match no image signature, so the arguments pass their check and the
  // failure comes from decoding.
  const bytes garbage(100, 7);
  cutl::io::memory_reader input(garbage.data(), garbage.size());
  EXPECT_EQ(message([&] { component->optimize({}, {&input, mime(1)}, nullptr); }), "undefined argument");
  EXPECT_EQ(message([&] { component->optimize({}, {nullptr, mime(1)}, &output); }), "undefined argument");
  EXPECT_EQ(message([&] { component->optimize({}, {&input, {}}, &output); }), "undefined argument");
  EXPECT_EQ(message([&] {
              component->optimize({}, {&input, mime(1)}, &output);
            }),
            GetParam() == "wic_optimizer" ? "cannot create bitmap decoder" : "wic decoder failed");
  // After failures alone, the description of the result is still the empty one with format 0.
  EXPECT_EQ(component->encoded().format.id, 0);
}

// The name of the optimizer becomes part of the test name. gtest allows only letters, digits and
// underscores there, which a new value must respect too.
INSTANTIATE_TEST_SUITE_P(optimizers, both_optimizers, ::testing::Values("wic_optimizer", "generic_optimizer"),
                         [](const auto& info) { return std::string(info.param); });

TEST(WicOptimizer, ConvertsKeepsCmykAndWritesTheFirstFrame) {
  quillet::testing::TempFolder folder;
  write_pnm(folder.file("p.ppm"), 60, 40, 3, test_pattern(60, 40, 3));
  const std::string alpha = folder.file("alpha.png");
  // Gives every pixel half opacity; the png32 prefix forces an alpha channel into the file.
  ASSERT_TRUE(run(convert_tool + " " + quote(folder.file("p.ppm")) + " -alpha set -channel A -evaluate set 50% " +
                  quote("png32:" + alpha)));
  media::optimizer_options to_jpeg;
  to_jpeg.format = mime(1);
  to_jpeg.quality = 0.9;
  auto result = optimize("wic_optimizer", alpha, to_jpeg, 3);
  // JPEG has no alpha channel, so the source's four channels have to come down to three.
  EXPECT_EQ(result.encoded.info.format, media::bgr24);
  EXPECT_EQ(result.data[0], 0xFF);

  const std::string cmyk = folder.file("cmyk.tif");
  ASSERT_TRUE(run(convert_tool + " " + quote(folder.file("p.ppm")) + " -colorspace CMYK -compress lzw " + quote(cmyk)));
  media::optimizer_options small;
  small.tiff_lzw = false;
  // Half of 60x40, which forces an encoding instead of a copy.
  small.target_size = [](const media::bitmap_info&) { return media::size{30, 20}; };
  result = optimize("wic_optimizer", cmyk, small, 2);
  EXPECT_EQ(result.encoded.info.format, media::cmyk32);
  const std::string out = folder.file("out.tif");
  write_file(out, result.data);
  // The source was LZW compressed, so "None" shows that the option decides and not the compression
  // of the input.
  EXPECT_EQ(output_of(convert_tool + " " + quote(out) + " -format '%[colorspace] %C %w' info:"), "CMYK None 30");

  const std::string pages = folder.file("pages.tif");
  ASSERT_TRUE(
      run(convert_tool + " " + quote(folder.file("p.ppm")) + " " + quote(folder.file("p.ppm")) + " " + quote(pages)));
  result = optimize("wic_optimizer", pages, small, 2);
  write_file(out, result.data);
  // tiffinfo prints one such heading for each page, so a count of 1 from a two-page source means
  // that only one was written. The newline is grep's own.
  EXPECT_EQ(output_of("tiffinfo " + quote(out) + " | grep -c 'TIFF Directory'"), "1\n");
}

TEST(WicOptimizer, LogsWhatItCannotDo) {
  auto& env = environment();
  photo source("photo.jpg", 64, 48);
  // The log may already hold lines of earlier tests in the same process, so only those added from
  // here on are compared.
  const std::size_t before = env.lines().size();
  media::optimizer_options options = shrink_to(32);
  // The message shows this name, while the file is looked up through color_profile_path.
  options.color_profile = "missing.icc";
  options.color_profile_path = u"/nonexistent/missing.icc";
  auto result = optimize("wic_optimizer", source.path, options, 1);
  result = optimize("wic_optimizer", source.path, options, 1);
  // A profile for PNG output is not looked at.
  options.format = mime(3);
  // The missing profile is still set in the options. Had this run tried to load it, the count of
  // repeats below would be 2 and not 1.
  result = optimize("wic_optimizer", source.path, options, 1);
  auto lines = env.lines();
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
  // The second of two alike is counted, not written again.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[ERROR] cannot load color profile: missing.icc",
                       "[ERROR] last message repeated 1 times",
                       "[WARN] cannot copy metadata between different formats from: image/jpeg to: image/png",
                   }));
  // A profile that loads is written.
  const std::string icc = source.folder.file("other.icc");
  bytes profile = make_icc_profile();
  // Makes the profile differ from the one inside the photo, so finding it in the result proves
  // that it came from the options. Offset 100 lies in the 128-byte ICC header, before the tag
  // table, so the structure stays intact.
  profile[100] = 'q';
  write_file(icc, profile);
  options = shrink_to(32);
  // With copying off, the source's own profile cannot be what ends up in the result.
  options.copy_metadata = false;
  options.color_profile = "other.icc";
  options.color_profile_path = std::u16string(icc.begin(), icc.end());
  result = optimize("wic_optimizer", source.path, options, 1);
  const std::string path = source.folder.file("with_profile.jpg");
  write_file(path, result.data);
  const std::string extracted = output_of(exiftool_tool + " -b -ICC_Profile " + quote(path));
  EXPECT_EQ(bytes(extracted.begin(), extracted.end()), profile);
}

// Converts JPEG to TIFF with copying requested: the image must still be produced, and the metadata
// that cannot follow costs exactly one warning.
TEST(GenericOptimizer, WarnsWhereMetadataCannotGo) {
  auto& env = environment();
  photo source("photo.jpg", 64, 48);
  const std::size_t before = env.lines().size();
  media::optimizer_options options;
  options.copy_metadata = true;
  options.format = mime(2);
  const auto result = optimize("generic_optimizer", source.path, options, 1);
  EXPECT_EQ(result.encoded.format.id, 2);
  auto lines = env.lines();
  // Fatal on purpose, because back() on an empty list would be undefined.
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back(), "[WARN] cannot copy metadata between different formats from: image/jpeg to: image/tiff");
}

}  // namespace

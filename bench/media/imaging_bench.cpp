// The imaging library beside the command-line tools of the same trade, on a
// 24-megapixel photo (6000 x 4000 JPEG, 4:2:0, quality 92) and on 1,000 tagged JPEG
// files, all made once before the rounds. Ours runs in this process, as a host calls
// the library; each peer is a program started without a shell, its output on the
// null device.
//
//   full decode      the libjpeg decoder into a buffer it reuses, against `djpeg`
//                    (target: within 1.1 times djpeg's time);
//   quarter box      the libjpeg decoder into a box of 1440 x 960, just under a
//                    quarter of the photo, so that libjpeg decodes at 1/4 and the
//                    resizer takes it the rest of the way, against `djpeg -scale 1/4`
//                    piped into `vips resize` doing the same last step (within 1.2);
//   area resize      the resizer (area interpolation) from the decoded photo to
//                    1600 x 1067, against `vips resize` of the photo in vips' own
//                    uncompressed format (within 1.5);
//   fast metadata    the registry's metadata reader for JPEG (the fast reader) on
//                    1,000 files, against one `exiftool -fast2` run over the same
//                    files asking for the same values: date, orientation, size and
//                    thumbnail (at least 20 times faster).
//
//   media_imaging_bench [--rounds=N] [--filter=TEXT]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "cutl/io/file_reader.h"
#include "cutl/io/memory_stream.h"
#include "media/environment.h"
#include "media/imaging.h"
#include "media/raster_resizer.h"
#include "platform/gdiplus/gdiplus.h"

namespace {

namespace bench = quillet::bench;
namespace fs = std::filesystem;

constexpr std::uint32_t photo_width = 6000, photo_height = 4000;
constexpr std::uint32_t box_width = 1440, box_height = 960;  // libjpeg decodes at 1/4: 1500 x 1000
constexpr std::uint32_t area_width = 1600, area_height = 1067;
constexpr int metadata_files = 1000;

void make(const bench::argv_type& argv) {
  if (!bench::run_process(argv).ok()) throw std::runtime_error("cannot make a fixture with " + argv[0]);
}

// A folder of the fixtures, removed at the end.
class fixture_folder {
 public:
  fixture_folder() {
    std::string pattern = (fs::temp_directory_path() / "quillet-imaging-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  }
  ~fixture_folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fixture_folder(const fixture_folder&) = delete;
  fixture_folder& operator=(const fixture_folder&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

struct fixtures {
  std::string photo;         // JPEG
  std::string photo_vips;    // the same pixels in vips' format
  std::string tagged;        // the folder of tagged files
  std::vector<std::string> tagged_files;
};

fixtures make_fixtures(const fixture_folder& folder) {
  fixtures f;
  f.photo = folder.file("photo.jpg");
  make({MEDIA_BENCH_CONVERT, "-size", std::to_string(photo_width) + "x" + std::to_string(photo_height),
        "gradient:#3060a0-#e0c080", "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "92",
        "-sampling-factor", "2x2", f.photo});
  f.photo_vips = folder.file("photo.v");
  make({MEDIA_BENCH_VIPS, "copy", f.photo, f.photo_vips});

  // One tagged photo of 1600 x 1200 with a thumbnail, linked 1,000 times into a folder
  // of its own.
  const std::string source = folder.file("tagged.jpg"), thumbnail = folder.file("thumbnail.jpg");
  make({MEDIA_BENCH_CONVERT, "-size", "1600x1200", "plasma:fractal", "-seed", "7", "-quality", "90", source});
  make({MEDIA_BENCH_CONVERT, "-size", "160x120", "xc:teal", thumbnail});
  make({MEDIA_BENCH_EXIFTOOL, "-q", "-overwrite_original", "-Make=Quillet", "-Model=Station 1", "-Orientation#=6",
        "-DateTimeOriginal=2018:01:02 03:04:05", "-CreateDate=2018:01:02 03:04:06", "-ModifyDate=2019:05:06 07:08:09",
        "-GPSLatitude=47.5", "-GPSLatitudeRef=N", "-XMP-dc:Title=Holiday", "-ThumbnailImage<=" + thumbnail, source});
  f.tagged = folder.file("tagged");
  fs::create_directory(f.tagged);
  for (int i = 0; i < metadata_files; ++i) {
    f.tagged_files.push_back(f.tagged + "/photo" + std::to_string(i) + ".jpg");
    fs::create_hard_link(source, f.tagged_files.back());
  }
  return f;
}

// The library as the service starts it, for the bench's life.
class library {
 public:
  library() {
    platform::gdiplus::startup(token_);
    media::environment::initialize(nullptr);
    factory_ = media::imaging::instance()->create_factory();
  }
  ~library() {
    factory_.reset();
    media::environment::release();
    platform::gdiplus::shutdown(token_);
  }
  library(const library&) = delete;
  library& operator=(const library&) = delete;

  const media::imaging_factory& factory() const { return *factory_; }
  media::mime_record jpeg() const { return factory_->context()->mime()->find_by_id(1); }

 private:
  std::uintptr_t token_ = 0;
  boost::shared_ptr<media::imaging_factory> factory_;
};

// A JPEG decoded into a buffer kept from one decode to the next, with a box or not.
class decoding {
 public:
  explicit decoding(const library& lib) : decoder_(lib.factory().create_decoder("jpeg_decoder")) {
    if (!decoder_) throw std::runtime_error("no jpeg_decoder in the registry");
  }

  media::bitmap_data decode(const std::string& path, std::uint32_t width = 0, std::uint32_t height = 0) {
    cutl::io::windows::unbuffered::file_reader input;
    if (input.open(path).failed()) throw std::runtime_error("cannot open " + path);
    rows_.set_size(0);
    cutl::io::memory_writer output(rows_);
    media::decoding_params params;
    params.width = width;
    params.height = height;
    decoder_->decode(params, &input, &output);
    return {decoder_->output(), static_cast<unsigned char*>(rows_.data())};
  }

 private:
  boost::shared_ptr<media::image_decoder> decoder_;
  cutl::memory_buffer rows_;
};

// The resizer over a bitmap in memory with area interpolation, to a size or fitting
// into a box of that size.
media::bitmap_band resize(media::raster_resizer& resizer, const media::bitmap_data& bitmap, std::uint32_t width,
                          std::uint32_t height, bool fit) {
  media::raster_data_cursor source(bitmap, 0);
  resizer.attach(&source, media::resize_params{width, height, media::method_area, fit});
  if (!resizer.next()) throw std::runtime_error("the resizer yielded nothing");
  const media::bitmap_band band = resizer.band();
  if (band.width != width || band.rows != height) throw std::runtime_error("the resizer gave another size");
  return band;
}

std::string scale_text(double scale) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", scale);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const fixture_folder folder;
    std::printf("making the fixtures\n");
    std::fflush(stdout);
    const fixtures f = make_fixtures(folder);
    const library lib;

    decoding full(lib), quarter(lib);
    media::raster_resizer box_resizer, area_resizer;
    decoding source(lib);
    const media::bitmap_data decoded = source.decode(f.photo);
    if (decoded.info.width != photo_width || decoded.info.height != photo_height)
      throw std::runtime_error("the photo decoded to another size");

    const auto metadata = lib.factory().create_metadata_reader(lib.jpeg());
    if (!metadata) throw std::runtime_error("no metadata reader for JPEG");
    const media::mime_record jpeg = lib.jpeg();

    bench::comparison comparison("imaging library against djpeg, vips and exiftool");
    comparison.add(
        "full decode 6000x4000",
        [&] { return bench::time_of([&] { bench::keep(full.decode(f.photo).pixels); }); },
        [&] { return bench::sample_of(bench::run_process({MEDIA_BENCH_DJPEG, f.photo}), "djpeg"); }, 1.1);
    comparison.add(
        "decode into a 1440x960 box",
        [&] {
          return bench::time_of([&] {
            const media::bitmap_data scaled = quarter.decode(f.photo, box_width, box_height);
            bench::keep(resize(box_resizer, scaled, box_width, box_height, true).data);
          });
        },
        [&] {
          return bench::sample_of(
              bench::run_pipeline({{MEDIA_BENCH_DJPEG, "-scale", "1/4", f.photo},
                                   {MEDIA_BENCH_VIPS, "resize", "stdin", ".ppm", scale_text(box_width / 1500.0)}}),
              "djpeg -scale 1/4 | vips resize");
        },
        1.2);
    comparison.add(
        "area resize 6000x4000 to 1600x1067",
        [&] { return bench::time_of([&] { bench::keep(resize(area_resizer, decoded, area_width, area_height, false).data); }); },
        [&] {
          return bench::sample_of(bench::run_process({MEDIA_BENCH_VIPS, "resize", f.photo_vips, ".ppm",
                                                      scale_text(double(area_width) / photo_width)}),
                                  "vips resize");
        },
        1.5);
    comparison.add(
        "fast metadata of 1,000 files",
        [&] {
          return bench::time_of([&] {
            for (const std::string& path : f.tagged_files) {
              cutl::io::windows::unbuffered::file_reader input;
              if (input.open(path).failed()) throw std::runtime_error("cannot open " + path);
              metadata->read({}, {&input, jpeg});
              if (!metadata->record().has_thumbnail) throw std::runtime_error("no thumbnail read from " + path);
            }
          });
        },
        [&] {
          return bench::sample_of(
              bench::run_process({MEDIA_BENCH_EXIFTOOL, "-fast2", "-n", "-DateTimeOriginal", "-CreateDate", "-ModifyDate",
                                  "-Orientation", "-ImageWidth", "-ImageHeight", "-ThumbnailImage", f.tagged}),
              "exiftool");
        },
        0.05);
    return comparison.run(argc, argv, 7);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "media_imaging_bench: %s\n", e.what());
    return 1;
  }
}

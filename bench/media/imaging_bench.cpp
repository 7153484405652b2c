// The imaging library beside the command-line tools of the same trade, on a
// 24-megapixel photo (6000 x 4000 JPEG, 4:2:0, quality 92) and on 1,000 tagged JPEG
// files, all made once before the rounds. Ours runs in this process, as a host calls
// the library; each peer is a program started without a shell, its output on the
// null device.
//
//   full decode      the libjpeg decoder into a buffer it reuses, against `djpeg`
//                    (target: within 1.1 times djpeg's time), and against
//                    libjpeg-turbo's tjDecompress2 in this process, reading the same
//                    file into a buffer and decoding it to RGB rows in a buffer that
//                    both keep, the thread pinned to one CPU for both and both timed
//                    by the thread's CPU time, which a loaded machine disturbs less
//                    than the wall time (within 1.02);
//   quarter box      the libjpeg decoder into a box of 1440 x 960, just under a
//                    quarter of the photo, so that libjpeg decodes at 1/4 and the
//                    resizer takes it the rest of the way, against `djpeg -scale 1/4`
//                    piped into `vips resize` doing the same last step (within 1.2);
//   area resize      the resizer (area interpolation) from the decoded photo to
//                    1600 x 1067, against `vips resize` of the photo in vips' own
//                    uncompressed format (within 1.5), and against libvips'
//                    vips_resize with the linear kernel in this process, from the same
//                    pixels in memory into memory (within 1.0; both use their
//                    libraries' worker threads);
//   fast metadata    the registry's metadata reader for JPEG (the fast reader) on
//                    1,000 files, against one `exiftool -fast2` run over the same
//                    files asking for the same values: date, orientation, size and
//                    thumbnail (at least 20 times faster).
//
//   media_imaging_bench [--rounds=N] [--filter=TEXT]

#include <sched.h>
#include <time.h>
#include <turbojpeg.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  std::string photo;       // JPEG
  std::string photo_vips;  // the same pixels in vips' format
  std::string tagged;      // the folder of tagged files
  std::vector<std::string> tagged_files;
};

fixtures make_fixtures(const fixture_folder& folder) {
  fixtures f;
  f.photo = folder.file("photo.jpg");
  make({MEDIA_BENCH_CONVERT, "-size", std::to_string(photo_width) + "x" + std::to_string(photo_height),
        "gradient:#3060a0-#e0c080", "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "92", "-sampling-factor",
        "2x2", f.photo});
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

// The whole file read into a buffer kept from one decode to the next, and decoded
// by TurboJPEG into RGB rows of the same stride as ours, in a buffer kept as well.
class turbo_decoding {
 public:
  turbo_decoding() : handle_(tjInitDecompress()) {
    if (handle_ == nullptr) throw std::runtime_error("tjInitDecompress failed");
  }
  ~turbo_decoding() { tjDestroy(handle_); }
  turbo_decoding(const turbo_decoding&) = delete;
  turbo_decoding& operator=(const turbo_decoding&) = delete;

  const unsigned char* decode(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot open " + path);
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    file_.resize(size);
    if (!in.read(reinterpret_cast<char*>(file_.data()), static_cast<std::streamsize>(size)))
      throw std::runtime_error("cannot read " + path);
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle_, file_.data(), size, &width, &height, &subsampling, &colorspace) != 0)
      throw std::runtime_error(std::string("tjDecompressHeader3: ") + tjGetErrorStr2(handle_));
    const int stride = (width * 3 + 7) / 8 * 8;
    pixels_.resize(static_cast<std::size_t>(stride) * height);
    if (tjDecompress2(handle_, file_.data(), size, pixels_.data(), width, stride, height, TJPF_RGB, 0) != 0)
      throw std::runtime_error(std::string("tjDecompress2: ") + tjGetErrorStr2(handle_));
    return pixels_.data();
  }

 private:
  tjhandle handle_;
  std::vector<unsigned char> file_;
  std::vector<unsigned char> pixels_;
};

// The CPU time that the calling thread spends on work done in it.
template <class Work>
bench::sample thread_time_of(Work&& work) {
  const auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  const double start = now();
  work();
  return {now() - start};
}

// The calling thread on the CPU it runs on, for the length of one measurement.
class pinned {
 public:
  pinned() {
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) throw std::runtime_error("sched_getaffinity failed");
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("sched_setaffinity failed");
  }
  ~pinned() { sched_setaffinity(0, sizeof saved_, &saved_); }
  pinned(const pinned&) = delete;
  pinned& operator=(const pinned&) = delete;

 private:
  cpu_set_t saved_;
};

// libvips over the bench's life, its operation cache off so that every resize is done.
class vips_library {
 public:
  vips_library() {
    if (VIPS_INIT("media_imaging_bench") != 0) throw std::runtime_error("vips_init failed");
    vips_cache_set_max(0);
  }
  ~vips_library() { vips_shutdown(); }
  vips_library(const vips_library&) = delete;
  vips_library& operator=(const vips_library&) = delete;

  // vips_resize of the pixels to width x height with the linear kernel, written into
  // memory.
  static void resize(const media::bitmap_data& bitmap, std::uint32_t width, std::uint32_t height) {
    const media::bitmap_info& info = bitmap.info;
    if (info.stride != info.width * 3) throw std::runtime_error("the photo's rows are padded");
    VipsImage* in =
        vips_image_new_from_memory(bitmap.pixels, std::size_t{info.stride} * info.height, static_cast<int>(info.width),
                                   static_cast<int>(info.height), 3, VIPS_FORMAT_UCHAR);
    if (in == nullptr) throw std::runtime_error("vips_image_new_from_memory failed");
    VipsImage* out = nullptr;
    const int failed = vips_resize(in, &out, double(width) / info.width, "vscale", double(height) / info.height,
                                   "kernel", VIPS_KERNEL_LINEAR, nullptr);
    g_object_unref(in);
    if (failed != 0) throw std::runtime_error("vips_resize failed");
    std::size_t size = 0;
    void* pixels = vips_image_write_to_memory(out, &size);
    const bool right =
        vips_image_get_width(out) == static_cast<int>(width) && vips_image_get_height(out) == static_cast<int>(height);
    g_object_unref(out);
    bench::keep(pixels);
    g_free(pixels);
    if (pixels == nullptr || !right) throw std::runtime_error("vips_resize gave no pixels or another size");
  }
};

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
    const vips_library vips;
    turbo_decoding turbo;

    decoding full(lib), quarter(lib);
    media::raster_resizer box_resizer, area_resizer;
    decoding source(lib);
    const media::bitmap_data decoded = source.decode(f.photo);
    if (decoded.info.width != photo_width || decoded.info.height != photo_height)
      throw std::runtime_error("the photo decoded to another size");

    const auto metadata = lib.factory().create_metadata_reader(lib.jpeg());
    if (!metadata) throw std::runtime_error("no metadata reader for JPEG");
    const media::mime_record jpeg = lib.jpeg();

    bench::comparison comparison("imaging library against djpeg, TurboJPEG, vips, libvips and exiftool");
    comparison.add(
        "full decode 6000x4000", [&] { return bench::time_of([&] { bench::keep(full.decode(f.photo).pixels); }); },
        [&] {
          return bench::sample_of(bench::run_process({MEDIA_BENCH_DJPEG, f.photo}), "djpeg");
        },
        1.1);
    comparison.add(
        "full decode 6000x4000 / tjDecompress2 (pinned)",
        [&] {
          const pinned on_one_cpu;
          return thread_time_of([&] { bench::keep(full.decode(f.photo).pixels); });
        },
        [&] {
          const pinned on_one_cpu;
          return thread_time_of([&] { bench::keep(turbo.decode(f.photo)); });
        },
        1.02);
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
        [&] {
          return bench::time_of(
              [&] { bench::keep(resize(area_resizer, decoded, area_width, area_height, false).data); });
        },
        [&] {
          return bench::sample_of(bench::run_process({MEDIA_BENCH_VIPS, "resize", f.photo_vips, ".ppm",
                                                      scale_text(double(area_width) / photo_width)}),
                                  "vips resize");
        },
        1.5);
    comparison.add(
        "area resize 6000x4000 to 1600x1067 / vips_resize linear",
        [&] {
          return bench::time_of(
              [&] { bench::keep(resize(area_resizer, decoded, area_width, area_height, false).data); });
        },
        [&] { return bench::time_of([&] { vips_library::resize(decoded, area_width, area_height); }); }, 1.0);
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
          return bench::sample_of(bench::run_process({MEDIA_BENCH_EXIFTOOL, "-fast2", "-n", "-DateTimeOriginal",
                                                      "-CreateDate", "-ModifyDate", "-Orientation", "-ImageWidth",
                                                      "-ImageHeight", "-ThumbnailImage", f.tagged}),
                                  "exiftool");
        },
        0.05);
    return comparison.run(argc, argv, 7);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "media_imaging_bench: %s\n", e.what());
    return 1;
  }
}

// The registry's JPEG optimizer shrinking a 24-megapixel photo (6000 x 4000, with
// Exif, GPS, XMP, IPTC, a thumbnail and an ICC profile) to 1600 pixels on its long
// side at quality 0.85 with its metadata, beside `vipsthumbnail` doing the same, in
// interleaved rounds. Each run is a program of its own (ours is this one started with
// --optimize), so that the wall time and the peak resident memory of both are
// measured alike; the medians of the times and the largest peaks are compared.
// Targets: a shorter time than vipsthumbnail's, and no more memory.
//
//   media_bench [--rounds=N]         the comparison (default 5 rounds)
//   media_bench --optimize IN OUT    one optimization (the child)

#include <algorithm>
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
#include "platform/gdiplus/gdiplus.h"

namespace {

constexpr std::uint32_t long_side = 1600;
constexpr double quality = 0.85;

int optimize(const std::string& in, const std::string& out) {
  std::uintptr_t token = 0;
  platform::gdiplus::startup(token);
  media::environment::initialize(nullptr);
  auto factory = media::imaging::instance()->create_factory();
  const auto jpeg = factory->context()->mime()->find_by_id(1);
  auto optimizer = factory->create_optimizer(jpeg);
  cutl::io::windows::unbuffered::file_reader input;
  if (input.open(in).failed()) {
    std::fprintf(stderr, "cannot open %s\n", in.c_str());
    return 1;
  }
  cutl::memory_buffer result;
  cutl::io::memory_writer output(result);
  media::optimizer_options options;
  options.quality = quality;
  options.copy_metadata = true;
  options.target_size = [](const media::bitmap_info& info) {
    const double r = double(long_side) / std::max(info.width, info.height);
    return media::size{static_cast<std::uint32_t>(info.width * r + 0.5),
                       static_cast<std::uint32_t>(info.height * r + 0.5)};
  };
  try {
    optimizer->optimize(options, {&input, jpeg}, &output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", optimizer->name().c_str(), e.what());
    return 1;
  }
  std::ofstream(out, std::ios::binary)
      .write(static_cast<const char*>(result.data()), static_cast<std::streamsize>(result.size()));
  media::environment::release();
  platform::gdiplus::shutdown(token);
  return 0;
}

void make(const quillet::bench::argv_type& argv) {
  if (!quillet::bench::run_process(argv).ok()) throw std::runtime_error("cannot make the photo with " + argv[0]);
}

}  // namespace

int main(int argc, char** argv) {
  namespace bench = quillet::bench;
  if (argc == 4 && std::string(argv[1]) == "--optimize") return optimize(argv[2], argv[3]);

  char folder_template[] = "/tmp/media_bench_XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) return 1;
  const std::string folder = folder_template;
  const std::string photo = folder + "/photo.jpg";
  const std::string thumb = folder + "/thumb.jpg";
  const std::string profile = folder + "/profile.icc";
  std::printf("making a 6000 x 4000 photo in %s\n", folder.c_str());
  std::fflush(stdout);
  // A small ICC profile: the header and a description tag.
  {
    std::vector<unsigned char> p(256, 0);
    auto put32 = [&p](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) p[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    put32(0, 256);
    put32(8, 0x02100000);
    std::copy_n("mntrRGB XYZ ", 12, p.begin() + 12);
    std::copy_n("acsp", 4, p.begin() + 36);
    put32(128, 1);
    std::copy_n("desc", 4, p.begin() + 132);
    put32(136, 144);
    put32(140, 100);
    std::copy_n("desc", 4, p.begin() + 144);
    put32(152, 10);
    std::copy_n("benchmark", 9, p.begin() + 156);
    std::ofstream(profile, std::ios::binary).write(reinterpret_cast<const char*>(p.data()), 256);
  }
  int result = 1;
  try {
    make({MEDIA_BENCH_CONVERT, "-size", "6000x4000", "gradient:#3060a0-#e0c080", "-attenuate", "0.4", "+noise",
          "Gaussian", "-density", "300", "-units", "PixelsPerInch", "-quality", "92", "-sampling-factor", "2x2",
          photo});
    make({MEDIA_BENCH_CONVERT, "-size", "160x120", "xc:teal", thumb});
    make({MEDIA_BENCH_EXIFTOOL, "-q", "-overwrite_original", "-Make=Quillet", "-Model=Station 1", "-Orientation#=1",
          "-DateTimeOriginal=2018:01:02 03:04:05", "-ExifImageWidth=6000", "-ExifImageHeight=4000", "-GPSLatitude=47.5",
          "-GPSLatitudeRef=N", "-XMP-dc:Title=Holiday", "-IPTC:Keywords=beach", "-ThumbnailImage<=" + thumb,
          "-ICC_Profile<=" + profile, photo});

    const std::string self = bench::self_program();
    const std::string ours_out = folder + "/ours.jpg";
    const std::string vips_out = folder + "/vips.jpg";
    const std::string box = std::to_string(long_side) + "x" + std::to_string(long_side);
    bench::comparison comparison("JPEG optimizer against vipsthumbnail");
    comparison.add(
        "optimize 6000x4000 to 1600 pixels",
        [&] {
          return bench::sample_of(bench::run_process({self, "--optimize", photo, ours_out}), "the optimizer");
        },
        [&] {
          return bench::sample_of(
              bench::run_process({MEDIA_BENCH_VIPSTHUMBNAIL, photo, "--size", box, "-o", vips_out + "[Q=85]"}),
              "vipsthumbnail");
        },
        1.0);
    result = comparison.run(argc, argv, 5);
    for (const auto& o : comparison.outcomes())
      std::printf("%s: peak memory ours / peer %.2f (target at most 1)\n", o.name.c_str(),
                  static_cast<double>(o.ours_peak_kib) / static_cast<double>(o.peer_peak_kib));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "media_bench: %s\n", e.what());
  }
  std::filesystem::remove_all(folder);
  return result;
}

// The registry's JPEG optimizer shrinking a 24-megapixel photo (6000 x 4000, with
// Exif, GPS, XMP, IPTC, a thumbnail and an ICC profile) to 1600 pixels on its long
// side at quality 0.85 with its metadata, beside `vipsthumbnail` doing the same in
// the same run. Each run is a child process of its own, so that its wall time and
// its peak resident memory (ru_maxrss from wait4) are measured alike; the medians
// of the times and the largest peaks are compared, and both ratios are printed.
//
//   media_bench [rounds]            the comparison (default 5 rounds)
//   media_bench --optimize IN OUT   one optimization (the child)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    return media::size{static_cast<std::uint32_t>(info.width * r + 0.5), static_cast<std::uint32_t>(info.height * r + 0.5)};
  };
  try {
    optimizer->optimize(options, {&input, jpeg}, &output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", optimizer->name().c_str(), e.what());
    return 1;
  }
  std::ofstream(out, std::ios::binary).write(static_cast<const char*>(result.data()), static_cast<std::streamsize>(result.size()));
  media::environment::release();
  platform::gdiplus::shutdown(token);
  return 0;
}

struct measurement {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

measurement run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  measurement m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peak_kib = usage.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--optimize") return optimize(argv[2], argv[3]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  char folder_template[] = "/tmp/media_bench_XXXXXX";
  const std::string folder = ::mkdtemp(folder_template);
  const std::string photo = folder + "/photo.jpg";
  const std::string thumb = folder + "/thumb.jpg";
  const std::string profile = folder + "/profile.icc";
  std::printf("making a 6000 x 4000 photo in %s\n", folder.c_str());
  const std::string convert = MEDIA_BENCH_CONVERT;
  if (!shell(convert + " -size 6000x4000 gradient:'#3060a0'-'#e0c080' -attenuate 0.4 +noise Gaussian -density 300 "
                       "-units PixelsPerInch -quality 92 -sampling-factor 2x2 " + photo) ||
      !shell(convert + " -size 160x120 xc:teal " + thumb)) {
    std::fprintf(stderr, "cannot make the photo\n");
    return 1;
  }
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
  if (!shell(std::string(MEDIA_BENCH_EXIFTOOL) + " -q -overwrite_original -Make=Quillet -Model='Station 1' "
             "-Orientation#=1 -DateTimeOriginal='2018:01:02 03:04:05' -ExifImageWidth=6000 -ExifImageHeight=4000 "
             "-GPSLatitude=47.5 -GPSLatitudeRef=N -XMP-dc:Title=Holiday -IPTC:Keywords=beach "
             "'-ThumbnailImage<=" + thumb + "' '-ICC_Profile<=" + profile + "' " + photo)) {
    std::fprintf(stderr, "cannot tag the photo\n");
    return 1;
  }

  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string ours_out = folder + "/ours.jpg";
  const std::string vips_out = folder + "/vips.jpg";
  std::vector<double> ours_times, vips_times;
  long ours_peak = 0, vips_peak = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto ours = run_child({self, "--optimize", photo, ours_out});
    const auto vips = run_child({MEDIA_BENCH_VIPSTHUMBNAIL, photo, "--size", std::to_string(long_side) + "x" + std::to_string(long_side),
                                 "-o", vips_out + "[Q=85]"});
    if (!ours.ok || !vips.ok) {
      std::fprintf(stderr, "a run failed (ours %d, vipsthumbnail %d)\n", ours.ok, vips.ok);
      return 1;
    }
    ours_times.push_back(ours.seconds);
    vips_times.push_back(vips.seconds);
    ours_peak = std::max(ours_peak, ours.peak_kib);
    vips_peak = std::max(vips_peak, vips.peak_kib);
  }
  const double ours_time = median(ours_times);
  const double vips_time = median(vips_times);
  std::printf("%-28s %10s %14s\n", "", "median s", "peak RSS KiB");
  std::printf("%-28s %10.3f %14ld\n", "optimizer (registry, JPEG)", ours_time, ours_peak);
  std::printf("%-28s %10.3f %14ld\n", "vipsthumbnail", vips_time, vips_peak);
  std::printf("time ratio (optimizer / vipsthumbnail): %.2f  (target below 1)\n", ours_time / vips_time);
  std::printf("peak memory ratio (optimizer / vipsthumbnail): %.2f  (target at most 1)\n",
              static_cast<double>(ours_peak) / static_cast<double>(vips_peak));
  std::filesystem::remove_all(folder);
  return 0;
}

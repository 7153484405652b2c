// The device search of a drive beside the programs and libraries that read the same
// dates, on a drive of 20,000 JPEG pictures in 500 folders of 40, each with an Exif
// DateTimeOriginal of its own spread over two years, made once before the rounds.
//
// Ours: this program started with --scan DRIVE COUNT, which starts the catalog as the
// service does (the imaging library and the Shell environment with its content
// handler), makes a device of the drive and has the catalog search it: the walk of
// its folders for JPEG and PNG files, each picture read for its date (the Exif date),
// and the pictures grouped by folder and date into titled, captioned media folders.
// It fails unless the device holds COUNT pictures afterwards.
//
// Every peer is a program too, so that start-up counts on both sides:
//   exiftool   `find DRIVE -type f ( -iname *.jpg -o -iname *.jpeg -o -iname *.png )`
//              piped into one `exiftool -fast2 -DateTimeOriginal -@ -`
//              (target: at least 5 times faster, ratio at most 0.2);
//   exiv2      the same find, its names piped through `xargs -0` into as few
//              `exiv2 -q -K Exif.Photo.DateTimeOriginal -Pv` runs as the argument
//              space allows (target: faster, ratio at most 1);
//   libexif    shell_picture_walker --exif: a walk in C that reads each picture's
//              Exif data with libexif and parses its DateTimeOriginal (faster);
//   floor      shell_picture_walker --floor: the same walk, opening each picture and
//              reading its first 4 KiB, the least any search of the dates does
//              (target: within 2 times the floor's time).
// Peer output goes to the null device.
//
//   shell_search_bench [--rounds=N] [--filter=TEXT]
//   shell_search_bench --scan DRIVE COUNT      one search (the child)

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "i18n/localization.h"
#include "media/environment.h"
#include "shell/catalog/catalog.h"
#include "shell/environment.h"
#include "tests/support/child_process.h"

namespace {

namespace bench = quillet::bench;
namespace fs = std::filesystem;
using namespace ozn::shell::model;

constexpr int folders = 500;
constexpr int pictures_per_folder = 40;
constexpr int pictures = folders * pictures_per_folder;
constexpr const char* template_date = "2019:03:12 12:34:56";

void make(const bench::argv_type& argv) {
  if (!bench::run_process(argv).ok()) throw std::runtime_error("cannot make the fixture with " + argv[0]);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The drive: DCIM/100CAMER ... DCIM/599CAMER, 40 pictures each, every picture a copy
// of one small JPEG with its own date written over the template's.
std::string make_drive(const quillet::testing::TempFolder& folder) {
  const std::string source = folder.file("template.jpg");
  make({SHELL_BENCH_CONVERT, "-size", "160x120", "gradient:#3060a0-#e0c080", "-quality", "85", source});
  make({SHELL_BENCH_EXIFTOOL, "-q", "-overwrite_original", "-Make=Quillet", "-Model=Station 1",
        std::string("-DateTimeOriginal=") + template_date, source});
  const std::string bytes = read_all(source);
  std::vector<std::size_t> dates;
  for (auto at = bytes.find(template_date); at != std::string::npos; at = bytes.find(template_date, at + 1))
    dates.push_back(at);
  if (dates.empty()) throw std::runtime_error("the template has no date to change");

  const std::string drive = folder.file("drive");
  const std::time_t first = 1514764800;  // 2018-01-01 00:00 UTC
  for (int f = 0; f < folders; ++f) {
    const std::string dir = drive + "/DCIM/" + std::to_string(100 + f) + "CAMER";
    fs::create_directories(dir);
    for (int p = 0; p < pictures_per_folder; ++p) {
      const int index = f * pictures_per_folder + p;
      const std::time_t when = first + static_cast<std::time_t>(index) * (730LL * 86400 / pictures);
      std::tm parts{};
      gmtime_r(&when, &parts);
      char date[32];
      std::strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &parts);
      std::string copy = bytes;
      for (std::size_t at : dates) copy.replace(at, 19, date);
      char name[32];
      std::snprintf(name, sizeof name, "/IMG_%05d.JPG", index);
      std::ofstream(dir + name, std::ios::binary) << copy;
    }
  }
  return drive;
}

std::size_t picture_count(const std::shared_ptr<Item>& item) {
  if (auto folder = std::dynamic_pointer_cast<MediaFolder>(item)) {
    std::size_t n = 0;
    for (const auto& [date, child] : folder->items) n += picture_count(child);
    return n;
  }
  return 1;
}

int scan(const std::string& drive, std::size_t expected) {
  media::environment::initialize(nullptr);
  ozn::shell::Environment::instance();
  platform::shell::id_list identity{{"fs"}};
  for (const auto& part : fs::path(drive))
    if (part != "/") identity.segments.push_back(part.string());
  ShellItemPtr root;
  if (platform::failed(platform::shell::create_item_from_id_list(identity, root))) return 2;
  auto device = std::make_shared<PortableDevice>(ShellItem(root));
  ozn::shell::catalog::Catalog catalog(std::make_shared<ozn::i18n::Localization>());
  const platform::HRESULT hr = catalog.scanContent(
      device, [](const std::shared_ptr<Item>&) { return true; }, true);
  std::size_t found = 0;
  for (const auto& [date, item] : device->items) found += picture_count(item);
  ozn::shell::Environment::release();
  media::environment::release();
  if (hr != platform::S_OK || found != expected) {
    std::fprintf(stderr, "search: 0x%08x, %zu pictures of %zu\n", static_cast<unsigned>(hr), found, expected);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--scan") return scan(argv[2], std::stoul(argv[3]));

  quillet::testing::TempFolder folder;
  const std::string drive = make_drive(folder);
  const std::string self = bench::self_program();
  const bench::argv_type find = {SHELL_BENCH_FIND, drive,    "-type", "f",      "(",     "-iname", "*.jpg", "-o",
                                 "-iname",         "*.jpeg", "-o",    "-iname", "*.png", ")"};
  bench::argv_type find_print0 = find;
  find_print0.push_back("-print0");
  const std::string count = std::to_string(pictures);
  auto ours = [&] { return bench::sample_of(bench::run_process({self, "--scan", drive, count}), "our search"); };
  bench::comparison comparison("device search against exiftool, exiv2, libexif and the floor");
  const std::string what = "search and group 20,000 pictures in 500 folders";
  comparison.add(
      what + " / exiftool", ours,
      [&] {
        return bench::sample_of(
            bench::run_pipeline({find, {SHELL_BENCH_EXIFTOOL, "-fast2", "-DateTimeOriginal", "-@", "-"}}),
            "find and exiftool");
      },
      0.2);
  comparison.add(
      what + " / exiv2", ours,
      [&] {
        return bench::sample_of(bench::run_pipeline({find_print0,
                                                     {SHELL_BENCH_XARGS, "-0", "-s", "1000000", SHELL_BENCH_EXIV2, "-q",
                                                      "-K", "Exif.Photo.DateTimeOriginal", "-Pv"}}),
                                "find and exiv2");
      },
      1.0);
  comparison.add(
      what + " / libexif walker", ours,
      [&] {
        return bench::sample_of(bench::run_process({SHELL_BENCH_WALKER, "--exif", drive, count}), "the libexif walker");
      },
      1.0);
  comparison.add(
      what + " / floor", ours,
      [&] {
        return bench::sample_of(bench::run_process({SHELL_BENCH_WALKER, "--floor", drive, count}), "the floor");
      },
      2.0);
  return comparison.run(argc, argv, 5);
}

// The raw renderer beside esc-pos-encoder (npm), on a 200-line receipt with two
// pictures and four barcodes for an 80 mm printer: a large bold shop name, a small
// address line, a logo, 190 lines of items in two columns (price and euro sign on
// the right, every tenth line a rule), a bold total, EAN-13, CODE128, CODE39 and
// UPC-A barcodes, and a photo; the pictures 512 dots across as raster commands.
//
// Both sides render the same receipt 20 times inside their own process, after a
// warm-up, and report the time of those renders: ours from the receipt's markup
// (parsing, layout and rendering, the pictures decoded from their data URIs each
// time), the peer from the same content in its own calls (its pictures decoded with
// pngjs from the same Base64 PNG text each time). So neither side is charged for
// starting its runtime (Node.js takes tens of milliseconds to start, which would
// hide the rendering), and each does the whole work from the receipt as given to
// the bytes. The peer runs in a child process started once per round.
// Target: at least 5 times faster (ratio at most 0.2).
//
// The peer is installed with npm (esc-pos-encoder 3.0.0, pngjs 7.0.0) into a folder
// of the build tree when it is not there yet.
//
//   receipt_raw_bench [--rounds=N] [--filter=TEXT]

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench/support/comparison.h"
#include "media/environment.h"
#include "platform/com.h"
#include "platform/gdiplus/gdiplus.h"
#include "receipt/html/markup.h"
#include "receipt/layout/layout.h"
#include "receipt/render/raw_render.h"

namespace {

namespace bench = quillet::bench;
namespace fs = std::filesystem;
using namespace ozn::receipt;

constexpr int renders_per_sample = 20;
constexpr int items = 190;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string base64(const std::string& bytes) {
  std::string text;
  CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
  return text;
}

// A folder of the fixtures, removed at the end.
struct fixture_folder {
  fixture_folder() {
    char name[] = "/tmp/receipt-bench-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("no temporary folder");
    path = name;
  }
  ~fixture_folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// A PNG that ImageMagick makes, as Base64.
std::string png_base64(const fs::path& folder, const std::string& name, const bench::argv_type& arguments) {
  bench::argv_type argv = {RECEIPT_BENCH_CONVERT};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const fs::path file = folder / (name + ".png");
  argv.push_back(file.string());
  if (!bench::run_process(argv).ok()) throw std::runtime_error("convert failed for " + name);
  return base64(read_file(file));
}

// The receipt of the header comment in the markup.
std::string markup(const std::string& logo, const std::string& photo) {
  std::ostringstream out;
  out << R"(<div class="receipt"><header><table><tbody>)"
      << R"(<tr><td class="font-large" style="text-align:center;font-weight:bold">Corner Shop</td></tr>)"
      << R"(<tr><td class="font-small" style="text-align:center">12 Harbour Street, Dunmore</td></tr>)"
      << R"(</tbody></table></header><section><img alt="logo" src="data:image/png;base64,)" << logo << R"("/>)"
      << "<table><tbody>";
  for (int i = 0; i < items; ++i) {
    if (i % 10 == 9) {
      out << "<tr><td><hr/></td></tr>";
      continue;
    }
    out << R"(<tr><td style="width:70%">Item )" << i + 1 << R"( glossy print 10x15</td>)"
        << R"(<td style="width:30%;text-align:right">)" << i % 9 + 1 << " x " << i % 7 + 1 << ".25 €</td></tr>";
  }
  out << R"(<tr><td style="width:70%;font-weight:bold">Total</td>)"
      << R"(<td style="width:30%;text-align:right;font-weight:bold">1,234.50 €</td></tr>)"
      << "</tbody></table>"
      << R"(<picture data-barcode="type: EAN13; value: 4006381333931"/>)"
      << R"(<picture data-barcode="type: CODE128; value: Receipt 42"/>)"
      << R"(<picture data-barcode="type: CODE39; value: QUILLET-42"/>)"
      << R"(<picture data-barcode="type: UPCA; value: 03600029145"/>)"
      << R"(<img alt="photo" src="data:image/png;base64,)" << photo << R"("/>)"
      << "</section></div>";
  return out.str();
}

// One rendering from the markup to the stream's bytes.
std::size_t render_receipt(const std::string& text, const std::shared_ptr<Profile>& profile) {
  auto names = html::MarkupNames::create();
  auto parsed = html::parseReceipt(*names, text.data(), text.size());
  if (!parsed->errors.empty() || !parsed->receipt) throw std::runtime_error("markup: " + parsed->errors);
  StyleKeywords keywords;
  auto layout = layout::layoutReceipt(keywords, profile, parsed->receipt);
  workflow::ReceiptJob job;
  job.name = "Receipt 42";
  render::RawRender renderer;
  auto context = renderer.prepare(job, profile, layout->script, {});
  if (!context->error.empty()) throw std::runtime_error("render: " + context->error);
  return boost::any_cast<std::shared_ptr<render::RawJob>>(context->output)->data.size();
}

// The peer's modules, installed once into the build tree.
std::string peer_modules() {
  const fs::path folder = RECEIPT_BENCH_NODE_FOLDER;
  const fs::path modules = folder / "node_modules";
  if (fs::exists(modules / "esc-pos-encoder") && fs::exists(modules / "pngjs")) return modules.string();
  if (std::string(RECEIPT_BENCH_NODE).find("NOTFOUND") != std::string::npos ||
      std::string(RECEIPT_BENCH_NPM).find("NOTFOUND") != std::string::npos)
    throw std::runtime_error("Node.js and npm are needed for the peer");
  std::printf("installing esc-pos-encoder and pngjs into %s\n", folder.c_str());
  std::fflush(stdout);
  fs::create_directories(folder);
  bench::process_options options;
  options.error = (folder / "npm.log").string();
  const auto installed = bench::run_process({RECEIPT_BENCH_NPM, "install", "--prefix", folder.string(), "--no-audit",
                                             "--no-fund", "--no-save", "esc-pos-encoder@3.0.0", "pngjs@7.0.0"},
                                            options);
  if (!installed.ok()) throw std::runtime_error("npm install failed (see " + (folder / "npm.log").string() + ")");
  return modules.string();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    platform::com::enter_apartment();
    std::uintptr_t token = 0;
    platform::gdiplus::startup(token);
    media::environment::initialize(nullptr);

    const fixture_folder folder;
    const std::string modules = peer_modules();
    std::printf("making the fixtures\n");
    std::fflush(stdout);
    const std::string logo = png_base64(folder.path, "logo", {"-size", "400x160", "radial-gradient:black-white"});
    const std::string photo = png_base64(folder.path, "photo", {"-size", "600x400", "plasma:fractal", "-seed", "7"});
    write_file(folder.path / "logo.b64", logo);
    write_file(folder.path / "photo.b64", photo);
    const std::string text = markup(logo, photo);
    auto profile = Profiles::instance()->find("epson_tm88II_80mm")->copy("");

    const bench::argv_type peer = {RECEIPT_BENCH_NODE,
                                   RECEIPT_BENCH_PEER_SCRIPT,
                                   modules,
                                   (folder.path / "logo.b64").string(),
                                   (folder.path / "photo.b64").string(),
                                   std::to_string(renders_per_sample)};
    auto peer_answer = [&] {
      bench::process_options options;
      options.capture_output = true;
      const auto result = bench::run_process(peer, options);
      if (!result.ok()) throw std::runtime_error("the peer failed with exit code " + std::to_string(result.exit_code));
      std::istringstream answer(result.output);
      double seconds = 0;
      std::size_t size = 0;
      if (!(answer >> seconds >> size)) throw std::runtime_error("the peer answered: " + result.output);
      return std::pair(seconds, size);
    };
    const auto [peer_seconds, peer_size] = peer_answer();
    (void)peer_seconds;
    std::printf("one stream: ours %zu bytes, the peer's %zu bytes\n", render_receipt(text, profile), peer_size);
    std::fflush(stdout);

    bench::comparison comparison("raw renderer against esc-pos-encoder");
    comparison.add(
        "200-line receipt, 2 pictures, 4 barcodes, 20 renders",
        [&] {
          return bench::time_of([&] {
            for (int i = 0; i < renders_per_sample; ++i) bench::keep(render_receipt(text, profile));
          });
        },
        [&] { return bench::sample{peer_answer().first}; }, 0.2);
    const int status = comparison.run(argc, argv, 7);
    media::environment::release();
    platform::gdiplus::shutdown(token);
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "receipt_raw_bench: %s\n", e.what());
    return 1;
  }
}

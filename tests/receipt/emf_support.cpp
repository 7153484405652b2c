// The drawn-receipt suites' server, profiles, renders and page playback.

#include "tests/receipt/emf_support.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "platform/gdi/metafile.h"
#include "platform/gdiplus/gdiplus.h"
#include "printing/model/devmode.h"
#include "receipt/html/markup.h"
#include "receipt/layout/layout.h"
#include "receipt/style.h"
#include "receipt/workflow/receipt_workflow.h"

namespace ozn::receipt::emf_test {

namespace gdi = platform::gdi;
using quillet::testing::CupsServer;
using quillet::testing::GdiCanvas;
using quillet::testing::TempFolder;

namespace {

// Both point to objects that the environment owns and are null outside its SetUp and TearDown.
// server() and folder() dereference them unchecked, so call those only while tests run, not from
// static initialisers.
CupsServer* g_server = nullptr;
TempFolder* g_folder = nullptr;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<CupsServer>();
    folder_ = std::make_unique<TempFolder>();
    // The virtual receipt printer's description with the whole paper printable.
    std::string ppd = quillet::testing::readTextFile(server_->ppd("receipt"));
    // Areas are in points: 226.77 is 80 mm, 566.93 is 200 mm and 283.46 is 100 mm. The height is
    // taken from the old text, so "11.34 0 215.43 283.46" becomes "0 0 226.77 283.46".
    for (const char* area : {"11.34 0 215.43 566.93", "11.34 0 215.43 283.46"}) {
      const std::string from(area);
      std::string to = "0 0 226.77" + from.substr(from.rfind(' '));
      // Each search starts again from the beginning. It ends because the replacement does not
      // contain the text searched for.
      for (auto at = ppd.find(from); at != std::string::npos; at = ppd.find(from)) ppd.replace(at, from.size(), to);
    }
    const std::string path = folder_->file("receipt80.ppd");
    quillet::testing::writeTextFile(path, ppd);
    server_->addCaptureQueue("Receipt80", path);
    // Both queues use the same edited description and differ only in the default page size.
    server_->addCaptureQueue("Receipt80Short", path, "-o PageSize=X80MMY100MM");
    g_server = server_.get();
    g_folder = folder_.get();
  }
  void TearDown() override {
    // The pointers are cleared before their objects go, and the server is destroyed before the
    // folder that holds its queues' description.
    g_server = nullptr;
    g_folder = nullptr;
    server_.reset();
    folder_.reset();
  }

 private:
  std::unique_ptr<CupsServer> server_;
  std::unique_ptr<TempFolder> folder_;
};

// Registration happens while the program's statics are initialised, before the tests start.
// GoogleTest takes ownership of the environment, so it must not be deleted here.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

CupsServer& server() { return *g_server; }
const TempFolder& folder() { return *g_folder; }

std::string receipt(const std::string& content) {
  return "<div class=\"receipt\"><section>" + content + "</section></div>";
}

std::string table(const std::string& rows) { return "<table><tbody>" + rows + "</tbody></table>"; }

// Type and value go in unescaped, so neither may hold a double quote, which would end the
// attribute.
std::string barcode(const std::string& type, const std::string& value) {
  return "<picture data-barcode=\"type: " + type + "; value: " + value + "\"/>";
}

// The override is pasted in as JSON text, giving for example
// {"import":"generic_80mm","override":{"printable_width":64}}. It must be a complete object, so
// the default is "{}" and not an empty string.
std::shared_ptr<Profile> profileFor(const std::string& name, const std::string& override) {
  rapidjson::Document json;
  const std::string text = "{\"import\":\"" + name + "\",\"override\":" + override + "}";
  json.Parse(text.c_str());
  EXPECT_FALSE(json.HasParseError()) << text;
  return selectProfile(json);
}

std::shared_ptr<printing::model::Printer> printerFor(const std::u16string& queue) {
  auto printer = std::make_shared<printing::model::Printer>();
  printer->printerName = queue;
  EXPECT_TRUE(printing::model::loadDefaultDevMode(queue, printer->settings));
  return printer;
}

// Markup errors fail the test here, but render errors stay in the returned context, so that tests
// can compare them. The profile must be the same for layout and rendering, since both take their
// measures from it.
std::shared_ptr<render::RenderContext> renderMarkup(const std::string& markup, const std::shared_ptr<Profile>& profile,
                                                    const std::u16string& queue) {
  auto names = html::MarkupNames::create();
  auto parsed = html::parseReceipt(*names, markup.data(), markup.size());
  EXPECT_EQ(parsed->errors, "");
  StyleKeywords keywords;
  auto laid = layout::layoutReceipt(keywords, profile, parsed->receipt);
  workflow::ReceiptJob job;
  job.name = "Receipt 42";
  render::EmfRender renderer;
  return renderer.prepare(job, profile, laid->script, boost::any(printerFor(queue)));
}

// Tests assert that the result is not null and print the context's error if it is. An output of
// another type throws from the cast.
std::shared_ptr<render::EmfJob> jobOf(const render::RenderContext& context) {
  if (!context.error.empty() || context.output.empty()) return nullptr;
  return boost::any_cast<std::shared_ptr<render::EmfJob>>(context.output);
}

std::unique_ptr<GdiCanvas> play(const util::gdi::BasicEmf& page) {
  gdi::ENHMETAHEADER header;
  EXPECT_TRUE(gdi::get_enh_metafile_header(page.get(), header));
  const gdi::RECT& bounds = header.rclBounds;
  // The canvas takes its size and resolution from the page's header, so a recorded pixel is one
  // canvas pixel and positions convert with the printer's dpi.
  auto canvas = std::make_unique<GdiCanvas>(bounds.right - bounds.left, bounds.bottom - bounds.top, header.dpiX);
  EXPECT_TRUE(gdi::play_enh_metafile(canvas->dc(), page.get(),
                                     gdi::RECT{0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top}));
  return canvas;
}

double millimetres(int pixels, int dpi) { return pixels * 25.4 / dpi; }

std::vector<gdi::RECT> inkBands(const GdiCanvas& canvas, int left, int right) {
  std::vector<gdi::RECT> bands;
  bool inside = false;
  for (int y = 0; y <= canvas.height(); ++y) {
    // The extra turn at y == height uses a made-up empty row, so the canvas is not read below its
    // last line.
    const gdi::RECT row = y < canvas.height() ? canvas.ink(gdi::RECT{left, y, right, y + 1}) : gdi::RECT{1, 0, 0, 0};
    const bool ink = row.left < row.right;
    // The first row with ink opens a band and sets its top; later rows only widen it and move its
    // bottom. Ink on rows 10 to 12 and on row 20 gives two bands, with tops 10 and 20.
    if (ink && !inside) bands.push_back(row);
    if (ink && inside) {
      auto& band = bands.back();
      band.left = std::min(band.left, row.left), band.right = std::max(band.right, row.right), band.bottom = row.bottom;
    }
    inside = ink;
  }
  return bands;
}

}  // namespace ozn::receipt::emf_test

// Printers on a private CUPS server: descriptions against lpstat and ipptool, the
// states a queue can be put in, driver defaults, device contexts and the handle
// slots. One server serves the whole executable.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

#include "cutl/encoding.h"
#include "platform/error.h"
#include "platform/spooler/spooler.h"
#include "printing/model/devmode.h"
#include "printing/model/printer_info.h"
#include "printing/printer.h"
#include "tests/printing/support/cups_server.h"

namespace ozn::printing {
namespace {

using quillet::testing::CupsServer;
namespace spooler = platform::spooler;

// Forty characters, eight more than the 32 units that a settings block has for the device name.
const std::string kLongName = "Queue_with_a_rather_long_name_of_forty_c";
// 31 units, then a character of two units at the end of the 32-unit field.
const std::string kPairAtTheEnd = std::string(31, 'p') + "\xF0\x9F\x96\xA8" + "s";

// Does not own the server. It is set for as long as the environment below keeps the server up, and
// is null outside that time.
CupsServer* g_server = nullptr;

// Owns the server and puts its queues into the states that the tests read. QuilletPhoto and
// QuilletReceipt are not added here; they come with CupsServer itself.
class PrintServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<CupsServer>();
    // Has to be set before the wait at the end of SetUp, because ippReasons reaches the server
    // through this pointer.
    g_server = server_.get();
    const CupsServer& s = *server_;
    s.addQueue("Raw", "file:/dev/null");
    s.addQueue("Paused", "file:/dev/null", s.ppd("photo"));
    s.check("cupsdisable Paused");
    s.addQueue("Rejecting", "file:/dev/null", s.ppd("photo"));
    // Rejecting new jobs and being disabled are separate states in CUPS: this queue still prints
    // what it has, while Paused still accepts jobs. StatusFollowsTheQueue relies on each queue
    // having just one of the two.
    s.check("cupsreject Rejecting");
    // The reason in the device URI is what the backend reports as the printer's state, so the
    // queue runs out of paper on demand.
    s.addQueue("Empty", "quillet-folder:" + s.outputFolder() + "?reason=media-empty-error", s.ppd("receipt"));
    // The -L text is the queue's location, which EnumerationMatchesLpstat reads back.
    s.addQueue(kLongName, "file:/dev/null", s.ppd("receipt"), "-L 'Back office'");
    s.addQueue(kPairAtTheEnd, "file:/dev/null", s.ppd("photo"));
    // The backend reports the empty tray while it prints; the reason stays afterwards.
    s.check("printf 'x' | lp -d Empty -o raw");
    // lp returns once the job is queued, and the backend reports its state only later, so this
    // polls every 50 ms until either lpstat or an IPP query shows the reason.
    quillet::testing::waitUntil(
        [&] {
          return s.run("lpstat -l -p Empty").output.find("media-empty") != std::string::npos ||
                 ippReasons("Empty").find("media-empty") != std::string::npos;
        },
        quillet::testing::kWaitBound, std::chrono::milliseconds(50));
  }
  // The shared pointer is cleared first, so that it never refers to a server already destroyed.
  void TearDown() override {
    g_server = nullptr;
    server_.reset();
  }
  // Matches the attribute's line in ipptool's output, whatever type stands in the parentheses, and
  // returns the text after the equals sign. An empty string means that the line was not found.
  static std::string ippReasons(const std::string& queue) {
    auto result = g_server->run("ipptool -tv " + quillet::testing::shellQuote(g_server->printerUri(queue)) +
                                " get-printer-attributes.test");
    std::smatch match;
    static const std::regex line(R"(printer-state-reasons \([^)]*\) = ([^\n]*))");
    return std::regex_search(result.output, match, line) ? match[1].str() : std::string();
  }

 private:
  std::unique_ptr<CupsServer> server_;
};

// Registered while statics are initialized, before main runs the tests; googletest owns the
// environment from then on.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PrintServerEnvironment);

// One attribute of a queue as ipptool prints it.
std::string ippAttribute(const std::string& queue, const std::string& name) {
  auto result = g_server->run("ipptool -tv " + quillet::testing::shellQuote(g_server->printerUri(queue)) +
                              " get-printer-attributes.test");
  std::smatch match;
  // The line break in front and the parenthesis behind pin the whole name, so "media-default"
  // matches neither the end nor the start of a longer attribute name. The name goes into the
  // pattern unescaped, which suits names of letters and hyphens.
  std::regex line("\\n\\s*" + name + " \\([^)]*\\) = ([^\\n]*)");
  return std::regex_search(result.output, match, line) ? match[1].str() : std::string();
}

std::string utf8(const std::u16string& text) { return cutl::encoding::to_utf8(text); }

// An unknown printer also gets a description, with the reason in its error field, so a non-null
// answer does not mean that the queue exists.
std::shared_ptr<model::PrinterInfo> describe(const std::string& name) {
  std::shared_ptr<model::PrinterInfo> info;
  EXPECT_TRUE(model::getPrinterInfo(cutl::encoding::to_utf16(name), info));
  return info;
}

TEST(Printers, EnumerationMatchesLpstat) {
  model::PrinterList list;
  model::enumeratePrinters(list);
  EXPECT_EQ(utf8(list.defaultPrinterName), "QuilletPhoto");
  EXPECT_NE(g_server->check("lpstat -d").find("QuilletPhoto"), std::string::npos);

  std::vector<std::string> listed;
  // lpstat -e prints one queue name per line, which makes the list directly comparable with the
  // enumeration.
  std::istringstream lpstat(g_server->check("lpstat -e"));
  for (std::string line; std::getline(lpstat, line);)
    if (!line.empty()) listed.push_back(line);
  std::vector<std::string> enumerated;
  for (const auto& info : list.printers) {
    enumerated.push_back(utf8(info->printerName));
    EXPECT_EQ(info->error, u"") << utf8(info->printerName);
    // Checked for every printer, so the flag must be set on the default queue and clear on all
    // others.
    EXPECT_EQ(info->isDefault, info->printerName == u"QuilletPhoto");
    EXPECT_EQ(utf8(info->driverName), ippAttribute(utf8(info->printerName), "printer-make-and-model"));
    EXPECT_EQ(utf8(info->portName), ippAttribute(utf8(info->printerName), "device-uri"));
    EXPECT_EQ(info->dataType, u"RAW");
    EXPECT_EQ(info->serverName, u"");  // the server on a local socket
    // The enumeration's description is the one a single lookup gives.
    auto single = describe(utf8(info->printerName));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->status, info->status);
    EXPECT_EQ(single->attributes, info->attributes);
    EXPECT_EQ(single->maxCopies, info->maxCopies);
    EXPECT_EQ(single->maxPaperWidth, info->maxPaperWidth);
    EXPECT_EQ(single->minPaperLength, info->minPaperLength);
    EXPECT_EQ(single->color, info->color);
    EXPECT_EQ(single->orientation, info->orientation);
  }
  // Compares the order as well as the names.
  EXPECT_EQ(enumerated, listed);
  EXPECT_EQ(utf8(describe(kLongName)->location), "Back office");
}

TEST(Printers, StatusFollowsTheQueue) {
  using namespace spooler;
  // Bits in set must all be present and bits in clear must all be absent; a bit in neither mask is
  // not checked.
  struct Case {
    const char* queue;
    platform::DWORD set;
    platform::DWORD clear;
  } cases[] = {
      {"QuilletPhoto", 0, ~platform::DWORD(0)},
      {"Paused", PRINTER_STATUS_PAUSED, PRINTER_STATUS_NOT_AVAILABLE},
      {"Rejecting", PRINTER_STATUS_NOT_AVAILABLE, PRINTER_STATUS_PAUSED},
      {"Empty", PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_ERROR, PRINTER_STATUS_PAUSED},
  };
  for (const auto& c : cases) {
    auto info = describe(c.queue);
    ASSERT_TRUE(info) << c.queue;
    EXPECT_EQ(info->status & c.set, c.set) << c.queue << " " << info->status;
    EXPECT_EQ(info->status & c.clear, 0u) << c.queue << " " << info->status;
  }
  EXPECT_NE(g_server->check("lpstat -p Paused").find("disabled"), std::string::npos);
  EXPECT_NE(g_server->check("lpstat -a Rejecting").find("not accepting"), std::string::npos);
  EXPECT_NE(ippAttribute("Empty", "printer-state-reasons").find("media-empty-error"), std::string::npos);

  // A job waiting on the paused queue counts.
  g_server->check("printf 'x' | lp -d Paused -o raw");
  EXPECT_EQ(describe("Paused")->jobCount, 1u);
  EXPECT_EQ(ippAttribute("Paused", "queued-job-count"), "1");
  // Takes the waiting job away again, so the count does not carry over into later tests.
  g_server->check("cancel -a Paused");

  auto raw = describe("Raw");
  EXPECT_TRUE(raw->attributes & PRINTER_ATTRIBUTE_RAW_ONLY);
  EXPECT_TRUE(raw->attributes & PRINTER_ATTRIBUTE_LOCAL);
  EXPECT_TRUE(describe("QuilletPhoto")->attributes & PRINTER_ATTRIBUTE_DEFAULT);
  EXPECT_FALSE(raw->attributes & PRINTER_ATTRIBUTE_DEFAULT);
}

TEST(Printers, CapabilitiesAndDefaultsComeFromTheQueue) {
  auto photo = describe("QuilletPhoto");
  EXPECT_TRUE(photo->color);
  EXPECT_TRUE(photo->collating);
  EXPECT_FALSE(photo->duplex);
  // The server states a range, so a maxCopies of 99 would have to match the text "1-99".
  EXPECT_EQ(ippAttribute("QuilletPhoto", "copies-supported"), "1-" + std::to_string(photo->maxCopies));
  // Paper sizes are in tenths of a millimetre: 1016 by 1524 is 101.6 by 152.4 mm, or 4 by 6
  // inches, and the largest, 1270 by 1778, is 5 by 7 inches.
  EXPECT_EQ(photo->minPaperWidth, 1016);
  EXPECT_EQ(photo->minPaperLength, 1524);
  EXPECT_EQ(photo->maxPaperWidth, 1270);
  EXPECT_EQ(photo->maxPaperLength, 1778);
  EXPECT_EQ(photo->orientation, 90);
  EXPECT_EQ(photo->driverVersion, spooler::kDriverVersion);
  EXPECT_FALSE(describe(kLongName)->color);
  auto raw = describe("Raw");
  // A raw queue has no driver that could name a paper size, so its largest width is zero.
  EXPECT_EQ(raw->maxPaperWidth, 0);
  // The server decides what a raw queue supports, so the expected value comes from its answer: 90
  // degrees when landscape is listed, 0 otherwise.
  EXPECT_EQ(raw->orientation,
            ippAttribute("Raw", "orientation-requested-supported").find("landscape") != std::string::npos ? 90 : 0);

  model::DevMode devMode;
  ASSERT_TRUE(model::loadDefaultDevMode(u"QuilletPhoto", devMode));
  const spooler::DEVMODE* dm = devMode.lock();
  EXPECT_TRUE(spooler::is_our_devmode(dm, devMode.size()));
  EXPECT_EQ(devMode.deviceName(), u"QuilletPhoto");
  EXPECT_EQ(ippAttribute("QuilletPhoto", "printer-resolution-default"), std::to_string(dm->dmPrintQuality) + "dpi");
  // The block counts in tenths of a millimetre and IPP in hundredths, hence the factor of ten: a
  // width of 1016 is x-dimension=10160.
  EXPECT_NE(ippAttribute("QuilletPhoto", "media-col-default")
                .find("x-dimension=" + std::to_string(dm->dmPaperWidth * 10) +
                      " y-dimension=" + std::to_string(dm->dmPaperLength * 10)),
            std::string::npos);
  EXPECT_EQ(dm->dmColor, spooler::DMCOLOR_COLOR);
  EXPECT_EQ(spooler::fixed_text(dm->dmFormName, spooler::CCHFORMNAME),
            cutl::encoding::to_utf16(ippAttribute("QuilletPhoto", "media-default")));

  // Names that do not fit the block are cut to its 32 units.
  ASSERT_TRUE(model::loadDefaultDevMode(cutl::encoding::to_utf16(kLongName), devMode));
  // All 32 units hold name characters, here "Queue_with_a_rather_long_name_of", so the field has
  // to be read by its length and not up to a terminator.
  EXPECT_EQ(utf8(devMode.deviceName()), kLongName.substr(0, 32));
  // The 31 letters leave one unit free, but the next character needs two; half of it would be
  // invalid UTF-16.
  ASSERT_TRUE(model::loadDefaultDevMode(cutl::encoding::to_utf16(kPairAtTheEnd), devMode));
  EXPECT_EQ(devMode.deviceName(), std::u16string(31, u'p'));  // the pair is left out whole
  // The cut concerns the settings block only; the printer's description keeps the full name.
  EXPECT_EQ(describe(kPairAtTheEnd)->printerName, cutl::encoding::to_utf16(kPairAtTheEnd));

  // devMode still holds the settings loaded above, so the check that it is no longer valid proves
  // that a failed load empties it.
  EXPECT_FALSE(model::loadDefaultDevMode(u"", devMode));
  EXPECT_EQ(platform::last_error(), platform::ERROR_BAD_ARGUMENTS);
  EXPECT_FALSE(devMode.valid());
}

// The page of a device context made with the queue's defaults, or with a change.
std::shared_ptr<model::PaperInfo> page(const std::u16string& name, void (*change)(spooler::DEVMODE&) = nullptr) {
  model::DevMode devMode;
  EXPECT_TRUE(model::loadDefaultDevMode(name, devMode));
  // Edits the block in place before the device context is made from it. The parameter is a plain
  // function pointer, so a lambda passed here cannot capture anything.
  if (change) change(*devMode.lock());
  DeviceContext dc = nullptr;
  EXPECT_TRUE(createPrinterDc(name, devMode, dc));
  std::shared_ptr<model::PaperInfo> paper;
  // The result is not checked here: on failure the pointer is null, which the callers assert. The
  // context can be deleted straight afterwards because the paper information stands on its own.
  model::PaperInfo::load(dc, paper);
  deleteDc(dc);
  return paper;
}

// An inch is 2540 hundredths of a millimetre, so 10160 at 300 dpi gives 10160 * 300 / 2540 = 1200
// pixels. Dividing by 2540.0 keeps the fraction for the rounding.
int pixels(int hundredthsOfMm, int dpi) { return static_cast<int>(std::lround(hundredthsOfMm * dpi / 2540.0)); }

TEST(Printers, DeviceContextsCarryThePaperGeometry) {
  auto photo = page(u"QuilletPhoto");
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->dpiX, 300);
  // 4 by 6 inches at 300 dpi is 1200 by 1800 pixels. The printable area below is just as large and
  // starts at offset 0, so this paper has no margins.
  EXPECT_EQ(photo->physicalWidth, 1200);
  EXPECT_EQ(photo->physicalHeight, 1800);
  EXPECT_EQ(photo->offsetX, 0);
  EXPECT_EQ(photo->printableWidth, 1200);
  EXPECT_EQ(photo->printableHeight, 1800);

  // Only the orientation changes, not the paper fields; the context itself has to swap width and
  // height.
  auto landscape = page(u"QuilletPhoto", [](spooler::DEVMODE& dm) { dm.dmOrientation = spooler::DMORIENT_LANDSCAPE; });
  ASSERT_TRUE(landscape);
  EXPECT_EQ(landscape->physicalWidth, 1800);
  EXPECT_EQ(landscape->physicalHeight, 1200);

  // The receipt printer's margins as the server reports them.
  std::string col = ippAttribute("QuilletReceipt", "media-col-default");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      col, m, std::regex(R"(x-dimension=(\d+) y-dimension=(\d+)\}.*media-left-margin=(\d+) media-right-margin=(\d+))")))
      << col;
  // Group 2, the paper's length, is not used: the receipt is checked across its width only.
  int width = std::stoi(m[1]), left = std::stoi(m[3]), right = std::stoi(m[4]);
  auto receipt = page(u"QuilletReceipt");
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->dpiX, 203);
  EXPECT_EQ(receipt->physicalWidth, pixels(width, 203));
  EXPECT_EQ(receipt->offsetX, pixels(left, 203));
  // Each length is rounded on its own before subtracting, which can differ by a pixel from
  // rounding the difference. With a width of 8000 and margins of 310 at 203 dpi, 639 - 25 - 25 is
  // 589, while 7380 converted at once gives 590.
  EXPECT_EQ(receipt->printableWidth, pixels(width, 203) - pixels(left, 203) - pixels(right, 203));

  // Empty settings take the driver's defaults; a raw queue has no resolution.
  DeviceContext dc = nullptr;
  std::shared_ptr<model::PaperInfo> paper;
  ASSERT_TRUE(createPrinterDc(u"QuilletPhoto", model::DevMode(), dc));
  EXPECT_TRUE(model::PaperInfo::load(dc, paper));
  EXPECT_EQ(paper->physicalHeight, 1800);
  ASSERT_TRUE(createPrinterDc(u"Raw", model::DevMode(), dc));
  // paper still holds the photo page from above, so the null check that follows shows that a
  // failed load resets it.
  EXPECT_FALSE(model::PaperInfo::load(dc, paper));
  EXPECT_FALSE(paper);
  deleteDc(dc);
  // deleteDc takes the variable by reference and clears it, so no stale context is left behind.
  EXPECT_EQ(dc, nullptr);
  EXPECT_FALSE(model::PaperInfo::load(nullptr, paper));

  EXPECT_FALSE(createPrinterDc(u"", model::DevMode(), dc));
  EXPECT_EQ(platform::last_error(), platform::ERROR_BAD_ARGUMENTS);
}

TEST(Printers, HandleSlotsHoldOneHandle) {
  PrinterHandle slot = nullptr;
  ASSERT_TRUE(openPrinter(u"QuilletPhoto", slot));
  // A copy of the first handle's value, kept to test that handle after the slot has moved on to
  // the next one.
  PrinterHandle first = slot;
  ASSERT_TRUE(openPrinter(u"QuilletPhoto", slot));
  EXPECT_NE(slot, nullptr);
  EXPECT_NE(slot, first);
  EXPECT_FALSE(spooler::close_printer(first));  // the slot closed it
  EXPECT_FALSE(openPrinter(u"", slot));
  EXPECT_EQ(platform::last_error(), platform::ERROR_BAD_ARGUMENTS);
  // A failed open leaves the slot empty and does not keep the previous handle.
  EXPECT_EQ(slot, nullptr);
  EXPECT_FALSE(openPrinter(nullptr, slot));

  EXPECT_FALSE(openPrinter(u"NoSuchPrinter", slot));
  // An unknown name gives a different error from an empty one, so callers can tell a missing
  // printer from a bad argument.
  EXPECT_EQ(platform::last_error(), platform::ERROR_INVALID_PRINTER_NAME);
  auto missing = describe("NoSuchPrinter");
  EXPECT_EQ(missing->error, u"The printer name is invalid.");
  EXPECT_EQ(missing->printerName, u"NoSuchPrinter");
  EXPECT_EQ(missing->driverName, u"");

  std::shared_ptr<model::PrinterInfo> none;
  // An empty name yields no object at all, unlike an unknown name, which yields a description
  // carrying an error.
  EXPECT_FALSE(model::loadPrinterInfo(u"", u"", none));
  EXPECT_FALSE(none);
}

TEST(Printers, PrintedDocumentsCanBeReadBack) {
  // The string is built from a C string and ends before the final \x00, so it holds 12 bytes, not
  // 13.
  const std::string bytes = "\x1b@receipt\n\x1dV\x00";
  std::string answer =
      g_server->check("printf '\\033@receipt\\n\\035V\\000' | lp -d QuilletReceipt -o raw -t 'Receipt 42'");
  std::smatch id;
  // lp answers with the queue's name and the job number joined by a hyphen; that number finds both
  // the job and its output file.
  ASSERT_TRUE(std::regex_search(answer, id, std::regex(R"(QuilletReceipt-(\d+))"))) << answer;
  auto job = g_server->waitForJob(std::stoi(id[1]));
  // CUPS numbers jobs from 1, so 0 can only mean that no job came back.
  ASSERT_NE(job.id, 0);
  EXPECT_EQ(job.name, "Receipt 42");
  // The extra byte is the string's own terminator, which stands for the zero byte that ends the
  // printed data: 12 + 1 = 13 bytes.
  EXPECT_EQ(job.document, std::string(bytes.data(), bytes.size() + 1));
  EXPECT_EQ(quillet::testing::readTextFile(g_server->outputFolder() + "/job-" + id[1].str() + ".prn"), job.document);
}

TEST(Printers, ServerWithoutQueuesHasNoPrinters) {
  CupsServer empty(CupsServer::Queues::None);
  std::thread([] {  // a fresh thread, so that libcups connects to the new server
    model::PrinterList list;
    try {
      model::enumeratePrinters(list);
      // Reached only when the enumeration returns normally, which has to count as a failure here.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "EnumPrinters failed to return the info buffer size");
    }
    // Asking for the default printer does not throw on the same server; having none is an ordinary
    // answer, the empty name.
    EXPECT_EQ(model::getDefaultPrinterName(), u"");
  })
      .join();
}

}  // namespace
}  // namespace ozn::printing

// printJob answered by the real quillet binary on a private CUPS server whose capture
// queues keep each job's PDF and options; pages checked with pdfinfo and rendered
// with poppler.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "tests/e2e/service_fixture.h"
#include "tests/printing/support/cups_server.h"
#include "tests/printing/support/kept_cancellations.h"
#include "tests/support/json_text.h"
#include "tests/support/memory_bound.h"

namespace ozn::printing {
namespace {

using quillet::testing::CupsServer;
using quillet::testing::Service;
using quillet::testing::shellQuote;
using quillet::testing::TempFolder;

constexpr int kMaxCopies = 5;

struct Fixture {
  std::unique_ptr<CupsServer> server;
  std::unique_ptr<Service> service;
};
Fixture* g = nullptr;

class PhotoEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    fixture_.server = std::make_unique<CupsServer>();
    CupsServer& server = *fixture_.server;
    server.setMaxCopies(kMaxCopies);
    server.addCaptureQueue("Capture", server.ppd("photo"));
    server.addCaptureQueue("Paused", server.ppd("photo"));
    server.check("cupsdisable Paused");
    server.addCaptureQueue("Rejecting", server.ppd("photo"));
    server.check("cupsreject Rejecting");
    fixture_.service = std::make_unique<Service>(std::vector<std::string>{"CUPS_SERVER=" + server.server()});
    g = &fixture_;
  }
  void TearDown() override {
    if (fixture_.service) fixture_.service->shutdown();
    fixture_ = Fixture{};
  }

 private:
  Fixture fixture_;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PhotoEnvironment);

// The suite's photos, which the build makes once (tests/printing/photo_set.cpp).
std::string photo(const std::string& name) { return std::string(QUILLET_PHOTO_SET) + "/" + name; }

using quillet::testing::compact;

// The printer JSON of a queue with the driver settings that getPrinterSettings gives.
std::string printerJson(Service& service, const std::string& queue) {
  auto answer = service.callJson("getPrinterSettings", R"({"printer_name":")" + queue + R"("})");
  EXPECT_TRUE(answer.HasMember("result")) << compact(answer);
  if (!answer.HasMember("result")) return "{}";
  return R"({"printer_name":")" + queue + R"(","settings":{"devmode":)" +
         compact(answer["result"]["settings"]["devmode"]) + "}}";
}

struct Resource {
  std::string url;
  int copies = 1;
  std::string fit = "fit";
  bool rotate = false;
};

std::string jobJson(const std::string& name, const std::vector<Resource>& resources) {
  std::string text = R"({"name":")" + name + R"(","resources":[)";
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    if (i) text += ",";
    text += R"({"role":"photo","type":"image/jpeg","url":")" + r.url + R"(","print_count":)" + std::to_string(r.copies);
    if (!r.fit.empty()) text += R"(,"fit_mode":")" + r.fit + "\"";
    text += std::string(R"(,"auto_rotate":)") + (r.rotate ? "true" : "false") + "}";
  }
  return text + "]}";
}

rapidjson::Document printJob(Service& service, const std::string& printer, const std::string& job) {
  return service.callJson("printJob", R"({"printer":)" + printer + R"(,"job":)" + job + "}");
}

// A JSON string with any NUL in it.
std::string textOf(const rapidjson::Value& value) { return std::string(value.GetString(), value.GetStringLength()); }

std::vector<std::string> logOf(const rapidjson::Value& result) {
  std::vector<std::string> lines;
  for (const auto& line : result["detail"]["log"].GetArray()) lines.push_back(textOf(line));
  return lines;
}

// The completed jobs whose names start with `prefix`, waiting until there are `count`.
std::vector<CupsServer::Job> jobsNamed(const std::string& prefix, std::size_t count) {
  std::vector<CupsServer::Job> found;
  quillet::testing::waitUntil(
      [&] {
        found.clear();
        for (auto& job : g->server->completedJobs())
          if (job.name.rfind(prefix, 0) == 0) found.push_back(job);
        return found.size() >= count;
      },
      quillet::testing::kWaitBound, std::chrono::milliseconds(50));
  return found;
}

struct PdfInfo {
  int pages = 0;
  std::string pageSize;
};

PdfInfo pdfInfo(const std::string& document) {
  TempFolder folder;
  quillet::testing::writeTextFile(folder.file("doc.pdf"), document);
  auto result = g->server->run("pdfinfo " + shellQuote(folder.file("doc.pdf")));
  PdfInfo info;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Pages:", 0) == 0) info.pages = std::stoi(line.substr(6));
    if (line.rfind("Page size:", 0) == 0) {
      info.pageSize = line.substr(10);
      info.pageSize.erase(0, info.pageSize.find_first_not_of(' '));
    }
  }
  return info;
}

// A page rendered at 300 dpi, or a picture: rows of red, green and blue bytes.
struct Page {
  int width = 0, height = 0;
  std::string rgb;
  struct Colour {
    int r, g, b;
  };
  Colour at(int x, int y) const {
    auto i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

// A binary PPM (P6, 8 bits) read back, as pdftoppm and ImageMagick write it.
Page readPpm(const std::string& data) {
  std::istringstream header(data);
  std::string magic;
  int maxValue = 0;
  Page page;
  header >> magic >> page.width >> page.height >> maxValue;
  header.get();
  if (magic != "P6" || maxValue != 255 || !header) return {};
  page.rgb = data.substr(static_cast<std::size_t>(header.tellg()));
  if (page.rgb.size() != static_cast<std::size_t>(page.width) * page.height * 3) return {};
  return page;
}

// The pages rendered at 300 dpi by poppler's cairo renderer, which puts a picture of
// the page's own resolution on it pixel for pixel (its Splash renderer, pdftoppm,
// filters it on the way).
std::vector<Page> render(const std::string& document) {
  TempFolder folder;
  quillet::testing::writeTextFile(folder.file("doc.pdf"), document);
  g->server->check("pdftocairo -r 300 -png " + shellQuote(folder.file("doc.pdf")) + " " +
                   shellQuote(folder.file("page")));
  std::vector<Page> pages;
  for (int n = 1;; ++n) {
    const std::string png = folder.file("page-" + std::to_string(n) + ".png");
    if (!std::filesystem::exists(png)) break;
    g->server->check("convert-im6.q16 " + shellQuote(png) + " -depth 8 " +
                     shellQuote("ppm:" + folder.file("page.ppm")));
    pages.push_back(readPpm(quillet::testing::readTextFile(folder.file("page.ppm"))));
  }
  return pages;
}

// The pages of a printJob that printed one job named `prefix` and more, rendered;
// none (the test failed) when the job failed or its document did not land.
std::vector<Page> printedPages(const rapidjson::Document& answer, const std::string& prefix) {
  if (!answer.HasMember("result") || !answer["result"]["success"].GetBool()) {
    ADD_FAILURE() << compact(answer);
    return {};
  }
  auto jobs = jobsNamed(prefix, 1);
  EXPECT_EQ(jobs.size(), 1u);
  if (jobs.size() != 1) return {};
  auto capture = g->server->waitForCapture(jobs[0].id);
  EXPECT_TRUE(capture.found);
  return capture.found ? render(capture.document) : std::vector<Page>{};
}

struct Area {
  int x, y, width, height;
};

// The peak signal-to-noise ratio in dB of the page's area against a picture of the
// area's size.
double psnr(const Page& page, const Area& area, const Page& reference) {
  double sum = 0;
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) {
      const auto* a = reinterpret_cast<const unsigned char*>(page.rgb.data()) +
                      (static_cast<std::size_t>(area.y + y) * page.width + area.x + x) * 3;
      const auto* b = reinterpret_cast<const unsigned char*>(reference.rgb.data()) +
                      (static_cast<std::size_t>(y) * reference.width + x) * 3;
      for (int c = 0; c < 3; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
    }
  const double mse = sum / (3.0 * area.width * area.height);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The pixels of the page outside the area that are not white.
int marksOutside(const Page& page, const Area& area) {
  int marks = 0;
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) continue;
      const auto* p =
          reinterpret_cast<const unsigned char*>(page.rgb.data()) + (static_cast<std::size_t>(y) * page.width + x) * 3;
      if (p[0] < 250 || p[1] < 250 || p[2] < 250) ++marks;
    }
  return marks;
}

// What ImageMagick makes of a file, each step given as its options (a full decode of
// the file, turned, cropped and resized with the Catmull-Rom filter), as a PPM.
Page reference(const std::string& file, const std::string& steps) {
  TempFolder folder;
  g->server->check("convert-im6.q16 " + shellQuote(file) + " -background white -flatten " + steps + " -depth 8 " +
                   shellQuote("ppm:" + folder.file("reference.ppm")));
  return readPpm(quillet::testing::readTextFile(folder.file("reference.ppm")));
}

char colourName(Page::Colour c) {
  auto near = [](int v, int want) { return std::abs(v - want) < 40; };
  if (near(c.r, 255) && near(c.g, 255) && near(c.b, 255)) return 'W';
  if (near(c.r, 255) && near(c.g, 0) && near(c.b, 0)) return 'R';
  if (near(c.r, 0) && near(c.g, 255) && near(c.b, 0)) return 'G';
  if (near(c.r, 0) && near(c.g, 0) && near(c.b, 255)) return 'B';
  if (near(c.r, 255) && near(c.g, 255) && near(c.b, 0)) return 'Y';
  return '?';
}

// Colours on a grid of the page: rows of `marks`, each a y and the x positions.
std::string colours(const Page& page, const std::vector<int>& ys, const std::vector<int>& xs) {
  std::string text;
  for (int y : ys) {
    if (!text.empty()) text += '/';
    for (int x : xs) text += colourName(page.at(x, y));
  }
  return text;
}

TEST(PrintJobParams, AreCheckedBeforeAnyWork) {
  const std::string printer = R"({"printer_name":"Capture"})";
  const std::string job = jobJson("P", {{photo("small.jpg")}});
  const std::pair<std::string, std::string> cases[] = {
      {"", "Missing arguments"},
      {"null", "Missing arguments"},
      {R"({"job":)" + job + "}", "Missing argument:printer"},
      {R"({"printer":"Capture","job":)" + job + "}", "Invalid argument type:printer"},
      {R"({"printer":{},"job":)" + job + "}", "Invalid argument:printer - The 'printer_name' member is missing."},
      {R"({"printer":{"printer_name":5},"job":)" + job + "}",
       "Invalid argument:printer - The 'printer_name' member is not a string."},
      {R"({"printer":{"printer_name":""},"job":)" + job + "}", "Invalid argument:printer - Validation failed."},
      {R"({"printer":{"printer_name":"Capture","settings":{"devmode":{"data":"x","sha256":"y"}}},"job":)" + job + "}",
       "Invalid argument:printer - The 'sha256' member does not match the computed value."},
      {R"({"printer":)" + printer + "}", "Missing argument:job"},
      {R"({"printer":)" + printer + R"(,"job":[]})", "Invalid argument type:job"},
      {R"({"printer":)" + printer + R"(,"job":{"name":1}})",
       "Invalid argument:job - Invalid member. A string is expected."},
      {R"({"printer":)" + printer + R"(,"job":{"resources":{}}})",
       "Invalid argument:job - Invalid member. An array is expected."},
      {R"({"printer":)" + printer + R"(,"job":{"resources":[{},3]}})",
       "Invalid argument:job - Invalid array element. An object is expected."},
      {R"({"printer":)" + printer + R"(,"job":{"name":"J"}})", "Invalid argument:job - Validation failed."},
      {R"({"printer":)" + printer +
           R"(,"job":{"resources":[{"url":"a","print_count":0},{"url":"b","print_count":2.0}]}})",
       "Invalid argument:job - Validation failed."},
  };
  for (const auto& [params, message] : cases) {
    auto answer = g->service->callJson("printJob", params);
    ASSERT_TRUE(answer.HasMember("error")) << params << "\n" << compact(answer);
    EXPECT_EQ(answer["error"]["code"].GetInt(), 400) << params;
    EXPECT_EQ(answer["error"]["message"].GetString(), message) << params;
  }
}

struct Report {
  int status;
  const char* error;
  const char* reason;
  std::string message;
  std::string logLine;  // empty: no ERROR line
};

void expectReport(const rapidjson::Document& answer, const Report& want, const std::string& label) {
  ASSERT_TRUE(answer.HasMember("result")) << label << "\n" << compact(answer);
  const auto& result = answer["result"];
  std::vector<std::string> members;
  for (const auto& m : result.GetObject()) members.emplace_back(m.name.GetString());
  EXPECT_EQ(members, (std::vector<std::string>{"success", "error", "detail"})) << label;
  EXPECT_FALSE(result["success"].GetBool()) << label;
  const auto& error = result["error"];
  std::vector<std::string> fields;
  for (const auto& m : error.GetObject()) fields.emplace_back(m.name.GetString());
  EXPECT_EQ(fields, (std::vector<std::string>{"domain", "scope", "statusCode", "error", "reason", "message"})) << label;
  EXPECT_STREQ(error["domain"].GetString(), "printing") << label;
  EXPECT_STREQ(error["scope"].GetString(), "workflow") << label;
  EXPECT_EQ(error["statusCode"].GetInt(), want.status) << label;
  EXPECT_STREQ(error["error"].GetString(), want.error) << label;
  EXPECT_STREQ(error["reason"].GetString(), want.reason) << label;
  EXPECT_EQ(textOf(error["message"]), want.message) << label;
  auto lines = logOf(result);
  auto errors =
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("[ERROR] ", 0) == 0; });
  if (want.logLine.empty()) {
    EXPECT_EQ(errors, 0) << label;
  } else {
    EXPECT_EQ(errors, 1) << label;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[ERROR] " + want.logLine), lines.end()) << label << "\n"
                                                                                             << compact(result);
  }
}

TEST(PrintJobReports, EveryFailureOfTheJob) {
  Service& service = *g->service;
  const std::string capture = printerJson(service, "Capture");
  const std::string missing = photo("missing.jpg"), folder = photo("folder"), text = photo("text.jpg");
  struct Case {
    std::string label, printer, job;
    Report want;
  };
  const Case cases[] = {
      {"missing file",
       capture,
       jobJson("E1", {{missing}}),
       {400, "preflight_error", "invalid_file",
        "Cannot get the specified file status (No such file or directory) " + missing,
        "Cannot get the specified file status (No such file or directory) " + missing}},
      {"folder",
       capture,
       jobJson("E2", {{folder}}),
       {400, "preflight_error", "invalid_file", "The specified path is not a regular file: " + folder,
        "The specified path is not a regular file: " + folder}},
      {"no fit mode",
       capture,
       jobJson("E3", {{photo("small.jpg"), 1, ""}}),
       {400, "preflight_error", "bad_argument", "Invalid fit_mode",
        "Invalid resource attribute (fit_mode) " + photo("small.jpg")}},
      {"no url",
       capture,
       jobJson("E4", {{""}}),
       {400, "preflight_error", "bad_argument", "Invalid url", "Invalid resource attribute (url) "}},
      {"bad file after a good one",
       capture,
       jobJson("E5", {{photo("small.jpg")}, {missing}}),
       {400, "preflight_error", "invalid_file",
        "Cannot get the specified file status (No such file or directory) " + missing,
        "Cannot get the specified file status (No such file or directory) " + missing}},
      {"unknown printer",
       R"({"printer_name":"NoSuchPrinter"})",
       jobJson("E6", {{photo("small.jpg")}}),
       {400, "validation_error", "invalid_printer",
        "Cannot get the specified printer status (The printer name is invalid.) NoSuchPrinter",
        "Cannot get the specified printer status (The printer name is invalid.) NoSuchPrinter"}},
      {"rejecting queue",
       printerJson(service, "Rejecting"),
       jobJson("E7", {{photo("small.jpg")}}),
       {503, "print_error", "spooler_failure",
        "Cannot start the spooler print job (The state of the printer is invalid.)",
        "Cannot start the spooler print job (The state of the printer is invalid.)"}},
      {"no driver settings",
       R"({"printer_name":"Capture"})",
       jobJson("E8", {{photo("small.jpg")}}),
       {500, "runtime_error", "task_failed", "The device data has not been loaded.", ""}},
      {"more copies than a resource may ask",
       capture,
       jobJson("E11", {{photo("small.jpg"), 1}, {photo("small.jpg"), 1000}}),
       {400, "preflight_error", "bad_argument", "Invalid print_count",
        "Invalid resource attribute (print_count) " + photo("small.jpg")}},
  };
  for (const Case& c : cases) expectReport(printJob(service, c.printer, c.job), c.want, c.label);

  // Not an image: the decoder's text in parentheses.
  auto answer = printJob(service, capture, jobJson("E9", {{text}}));
  ASSERT_TRUE(answer.HasMember("result"));
  const std::string message = answer["result"]["error"]["message"].GetString();
  EXPECT_EQ(answer["result"]["error"]["statusCode"].GetInt(), 400);
  EXPECT_STREQ(answer["result"]["error"]["reason"].GetString(), "invalid_format");
  EXPECT_EQ(message.rfind("Cannot identify file (", 0), 0u) << message;
  EXPECT_EQ(message.substr(message.size() - text.size() - 2), ") " + text);

  // Nothing reached the server from a job that failed before printing.
  for (const char* name : {"E1", "E2", "E3", "E4", "E5", "E6", "E7", "E8", "E9", "E11"})
    for (const auto& job : g->server->completedJobs()) EXPECT_NE(job.name.rfind(name, 0), 0u) << job.name;
}

TEST(PrintJobPages, FitFillAndTurnToThePaper) {
  Service& service = *g->service;
  const std::string quad = photo("quad.jpg");
  auto answer = printJob(
      service, printerJson(service, "Capture"),
      jobJson("Quadrants", {{quad, 1, "fit"}, {quad, 1, "fill"}, {quad, 1, "fill", true}, {quad, 1, "fit", true}}));
  ASSERT_TRUE(answer.HasMember("result")) << compact(answer);
  ASSERT_TRUE(answer["result"]["success"].GetBool()) << compact(answer);
  auto lines = logOf(answer["result"]);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "[INFO] The selected printer is Capture on port quillet-capture:" + g->server->captureFolder(),
                "[INFO] The printer resolution is 300 x 300 dpi",
                "[INFO] The paper size is 101.6 x 152.4 mm (1200 x 1800 px)",
                "[INFO] The paper orientation is portrait", "[INFO] The printable area offset is 0.0,0.0 mm (0,0 px)",
                "[INFO] The printable area size is 101.6 x 152.4 mm (1200 x 1800 px)",
                "[INFO] The driver maximum number of copies is 5",
                "[INFO] Print batch 1 (Quadrants - 1) Number of copies 1"}));

  auto jobs = jobsNamed("Quadrants - ", 1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].name, "Quadrants - 1.1");
  auto capture = g->server->waitForCapture(jobs[0].id);
  ASSERT_TRUE(capture.found);
  PdfInfo info = pdfInfo(capture.document);
  EXPECT_EQ(info.pages, 4);
  EXPECT_EQ(info.pageSize, "288 x 432 pts");  // the queue's 4 x 6 in

  auto pages = render(capture.document);
  ASSERT_EQ(pages.size(), 4u);
  for (const Page& page : pages) {
    EXPECT_EQ(page.width, 1200);
    EXPECT_EQ(page.height, 1800);
  }
  const std::vector<int> xs = {300, 900};
  // fit: 1200 x 900 at y 450, white bars above and below.
  EXPECT_EQ(colours(pages[0], {100, 440, 460, 800, 1000, 1340, 1360, 1700}, xs), "WW/WW/RG/RG/BY/BY/WW/WW");
  // fill: the middle 2000 x 3000 of the photo over the whole page.
  EXPECT_EQ(colours(pages[1], {5, 850, 950, 1795}, {5, 595, 605, 1195}), "RRGG/RRGG/BBYY/BBYY");
  // fill, turned a quarter to the left (the driver turns landscape by 90): the
  // right edge comes to the top.
  EXPECT_EQ(colours(pages[2], {5, 850, 950, 1795}, {5, 595, 605, 1195}), "GGYY/GGYY/RRBB/RRBB");
  // fit, turned: 1200 x 1600 at y 100.
  EXPECT_EQ(colours(pages[3], {50, 110, 890, 910, 1690, 1750}, xs), "WW/GY/GY/RB/RB/WW");
}

// Each page against the same photo decoded whole by ImageMagick and resampled into
// the destination: the photo is decoded only as large as the page needs, yet lands
// where the full-size geometry puts it and looks the same.
TEST(PrintJobPages, MatchAFullSizeDecodeOfThePhoto) {
  Service& service = *g->service;
  const std::string file = photo("photo.jpg");  // 4800 x 3000
  struct Case {
    const char* label;
    Resource resource;
    std::string steps;  // turn and crop of the full-size photo
    Area area;          // where it lands on the 1200 x 1800 page
  };
  const Case cases[] = {
      {"fit (decoded at 1/4)", {file, 1, "fit"}, "", {0, 525, 1200, 750}},
      {"fill (decoded at 5/8)", {file, 1, "fill"}, "-crop 2000x3000+1400+0 +repage", {0, 0, 1200, 1800}},
      {"fill turned (decoded at 1/2)",
       {file, 1, "fill", true},
       "-rotate -90 -crop 3000x4500+0+150 +repage",
       {0, 0, 1200, 1800}},
      {"fit turned (decoded at 3/8)", {file, 1, "fit", true}, "-rotate -90", {37, 0, 1125, 1800}},
  };
  std::vector<Resource> resources;
  for (const Case& c : cases) resources.push_back(c.resource);
  auto pages =
      printedPages(printJob(service, printerJson(service, "Capture"), jobJson("Photo", resources)), "Photo - ");
  ASSERT_EQ(pages.size(), std::size(cases));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(pages[i].width, 1200) << c.label;
    ASSERT_EQ(pages[i].height, 1800) << c.label;
    const Page expected = reference(file, c.steps + " -filter Catrom -resize " + std::to_string(c.area.width) + "x" +
                                              std::to_string(c.area.height) + "!");
    ASSERT_EQ(expected.width, c.area.width) << c.label;
    EXPECT_GE(psnr(pages[i], c.area, expected), 40.0) << c.label;
    EXPECT_EQ(marksOutside(pages[i], c.area), 0) << c.label;
  }
}

// Every format the decoder reads prints, and its page shows the picture.
TEST(PrintJobPages, EveryFormatOfTheDecoderPrints) {
  Service& service = *g->service;
  const char* const files[] = {"plain.jpg", "plain.png", "alpha.png", "plain.tif", "deep.tif", "lzw.tif", "plain.bmp"};
  std::vector<Resource> resources;
  for (const char* file : files) resources.push_back({photo(file), 1, "fit"});
  auto pages =
      printedPages(printJob(service, printerJson(service, "Capture"), jobJson("Formats", resources)), "Formats - ");
  ASSERT_EQ(pages.size(), std::size(files));
  const Area area{0, 500, 1200, 800};  // 600 x 400 enlarged twice
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Page expected = reference(photo(files[i]), "-filter Catrom -resize 1200x800!");
    ASSERT_EQ(expected.width, area.width) << files[i];
    EXPECT_GE(psnr(pages[i], area, expected), 40.0) << files[i];
    EXPECT_EQ(marksOutside(pages[i], area), 0) << files[i];
  }
}

// A picture a pixel across: filled, its one column covers the page; fitted into
// the page (1 x 60000 at 0.03 of a device pixel across), it prints at least one
// device pixel, in the middle.
TEST(PrintJobPages, APictureAPixelAcrossPrintsAtLeastOneDevicePixel) {
  Service& service = *g->service;
  auto pages =
      printedPages(printJob(service, printerJson(service, "Capture"),
                            jobJson("Thin", {{photo("thin.png"), 1, "fill"}, {photo("thread.bmp"), 1, "fit"}})),
                   "Thin - ");
  ASSERT_EQ(pages.size(), 2u);
  const Area whole{0, 0, 1200, 1800}, column{599, 0, 1, 1800};
  const Page black = reference(photo("thin.png"), "-resize 1200x1800!");
  EXPECT_GE(psnr(pages[0], whole, black), 40.0) << "the filled page is black";
  EXPECT_EQ(marksOutside(pages[1], column), 0);
  for (int y : {0, 900, 1799}) EXPECT_LT(pages[1].at(599, y).r, 80) << "the fitted column is not dark at y " << y;
}

TEST(PrintJobCopies, BeyondTheDriverMaximumSplitTheBatch) {
  Service& service = *g->service;
  auto answer = printJob(service, printerJson(service, "Capture"), jobJson("Twelve", {{photo("small.jpg"), 12}}));
  ASSERT_TRUE(answer.HasMember("result")) << compact(answer);
  ASSERT_TRUE(answer["result"]["success"].GetBool()) << compact(answer);
  auto lines = logOf(answer["result"]);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[INFO] Print batch 1 (Twelve - 1) Number of copies 12"), 1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("[INFO] The selected printer is", 0) == 0; }),
            1);

  auto jobs = jobsNamed("Twelve - ", 3);
  ASSERT_EQ(jobs.size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"Twelve - 1.5", "5"}, {"Twelve - 1.10", "5"}, {"Twelve - 1.12", "2"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(jobs[i].name, expected[i].first);
    auto capture = g->server->waitForCapture(jobs[i].id);
    ASSERT_TRUE(capture.found) << jobs[i].name;
    EXPECT_EQ(capture.copies, expected[i].second) << jobs[i].name;
    EXPECT_EQ(pdfInfo(capture.document).pages, 1) << jobs[i].name;
    // The driver settings travel as job options.
    for (const char* option : {"media=na_index-4x6_4x6in", "print-color-mode=color", "orientation-requested=3"})
      EXPECT_NE(capture.options.find(option), std::string::npos) << option << " in " << capture.options;
  }
}

TEST(PrintJobCopies, BatchesOfEqualCountsNextToEachOther) {
  Service& service = *g->service;
  const std::string small = photo("small.jpg");
  auto answer = printJob(service, printerJson(service, "Capture"),
                         jobJson("Runs", {{small, 3}, {small, 3}, {small, 1}, {small, 3}, {small, 0}}));
  ASSERT_TRUE(answer.HasMember("result")) << compact(answer);
  ASSERT_TRUE(answer["result"]["success"].GetBool()) << compact(answer);
  auto jobs = jobsNamed("Runs - ", 4);
  ASSERT_EQ(jobs.size(), 4u);
  const std::tuple<const char*, const char*, int> expected[] = {
      {"Runs - 1.1", "3", 2}, {"Runs - 2.1", "1", 1}, {"Runs - 3.1", "3", 1}, {"Runs - 4.1", "1", 1}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(jobs[i].name, std::get<0>(expected[i]));
    auto capture = g->server->waitForCapture(jobs[i].id);
    ASSERT_TRUE(capture.found) << jobs[i].name;
    EXPECT_EQ(capture.copies, std::get<1>(expected[i])) << jobs[i].name;
    EXPECT_EQ(pdfInfo(capture.document).pages, std::get<2>(expected[i])) << jobs[i].name;
  }
}

TEST(PrintJobQueues, APausedQueueHoldsTheJob) {
  Service& service = *g->service;
  auto answer = printJob(service, printerJson(service, "Paused"), jobJson("Held", {{photo("small.jpg")}}));
  ASSERT_TRUE(answer.HasMember("result")) << compact(answer);
  EXPECT_TRUE(answer["result"]["success"].GetBool()) << compact(answer);
  const std::string pending = g->server->check("lpstat -o Paused");
  EXPECT_NE(pending.find("Paused-"), std::string::npos) << pending;
  EXPECT_NE(g->server->check("lpstat -p Paused").find("disabled"), std::string::npos);
}

TEST(PrintJobLimits, APhotoBeyondTheMemoryBoundIsRefused) {
  Service limited({"CUPS_SERVER=" + g->server->server(), "QUILLET_MAX_PHOTO_BYTES=1000000"});
  const std::string quad = photo("quad.jpg");
  const std::string text =
      "Cannot print an image this large (4000 x 3000 pixels need 36000000 bytes, at most 1000000 are allowed) " + quad;
  expectReport(printJob(limited, printerJson(limited, "Capture"), jobJson("Large", {{quad}})),
               {400, "preflight_error", "invalid_format", text, text}, "large");
  EXPECT_EQ(limited.shutdown(), 0);
}

// A photo whose data ends before its last row fails its job, even after a good page
// of the same document, and no page of it reaches the printer; a warning that leaves
// the picture whole does not.
TEST(PrintJobDamagedPhotos, FailRatherThanPrintGrey) {
  Service service({"CUPS_SERVER=" + g->server->server()});
  const std::string printer = printerJson(service, "Capture");
  for (const char* name : {"cut.jpg", "zeroed.jpg", "claim.jpg"}) {
    const std::string file = photo(name);
    const std::string job = std::string("Damaged ") + name;
    const std::string text = "Cannot decode image (wic decoder failed) " + file;
    expectReport(printJob(service, printer, jobJson(job, {{photo("plain.jpg")}, {file}})),
                 {400, "print_error", "invalid_file", text, text}, name);
    for (const auto& done : g->server->completedJobs()) {
      if (done.name.rfind(job, 0) != 0) continue;
      EXPECT_NE(g->server->jobState(done.id), "completed") << done.name;
    }
  }
  // The peak so far, when the rows of the 10000 x 10000 header were never all held.
  const long peak = quillet::testing::peakResidentKib(service.process().pid());

  auto pages = printedPages(printJob(service, printer, jobJson("Extra", {{photo("extra.jpg")}})), "Extra - ");
  ASSERT_EQ(pages.size(), 1u);
  const Area area{0, 500, 1200, 800};
  EXPECT_GE(psnr(pages[0], area, reference(photo("plain.jpg"), "-filter Catrom -resize 1200x800!")), 40.0);
  EXPECT_EQ(service.shutdown(), 0);
  if (quillet::testing::kMemoryIsSanitized) GTEST_SKIP() << quillet::testing::kMemoryBoundSkipped;
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 100 * 1024) << "KiB at the peak";
}

TEST(PrintJobServer, GoneBeforeTheJob) {
  CupsServer server;
  Service service({"CUPS_SERVER=" + server.server()});
  const std::string printer = printerJson(service, "QuilletPhoto");
  server.stop();
  const std::string text = "Cannot get the specified printer status (The RPC server is unavailable.) QuilletPhoto";
  expectReport(printJob(service, printer, jobJson("Gone", {{photo("small.jpg")}})),
               {400, "validation_error", "invalid_printer", text, text}, "gone");
  EXPECT_EQ(service.shutdown(), 0);
}

// A job whose print server freezes (SIGSTOP) while its pages go to it fails, and
// the cancellation of its job, which the frozen server does not answer either, is
// kept. A fresh server then takes the frozen one's place (its job numbers from 1
// again), on which another client holds job 1: the next request leaves that job as
// it is, and says so on standard error and in the log.
TEST(PrintJobServer, AJobGivenUpOnCancelsNoJobOfAFreshServer) {
  CupsServer server;
  Service service({"CUPS_SERVER=" + server.server(), "QUILLET_PRINT_SERVER_TIMEOUT=1"});
  const std::string printer = printerJson(service, "QuilletPhoto");
  // Twelve pages of noise, of megabytes each, in one document: a second's work or
  // more. The server freezes as soon as it lists the job, long before the pages are in.
  const std::vector<Resource> pages(12, Resource{photo("noise.jpg")});
  service.process().write(quillet::testing::request(
      "printJob", "2", R"({"printer":)" + printer + R"(,"job":)" + jobJson("Frozen", pages) + "}"));
  ASSERT_TRUE(quillet::testing::waitUntil(
      [&] { return server.run("lpstat -o").output.find("QuilletPhoto-1 ") != std::string::npos; },
      quillet::testing::kWaitBound, std::chrono::milliseconds(0)));
  server.pause();
  auto line = service.process().readLine();
  ASSERT_TRUE(line);
  rapidjson::Document answer;
  answer.Parse(line->c_str());
  ASSERT_TRUE(answer.IsObject() && answer.HasMember("result")) << *line;
  EXPECT_EQ(answer["result"]["error"]["statusCode"].GetInt(), 503) << *line;

  server.replace();
  const int held = server.submitHeldJob("QuilletPhoto");
  ASSERT_EQ(held, 1);
  auto status = service.callJson("getPrinterStatus", R"({"printer_name":"QuilletPhoto"})");
  EXPECT_TRUE(status.HasMember("result")) << compact(status);
  EXPECT_EQ(server.jobStateNow(held), "pending-held");
  EXPECT_EQ(server.check("lpstat -W completed -o"), "");
  const std::string note = quillet::testing::droppedForAnotherJob(1, "QuilletPhoto");
  EXPECT_TRUE(service.process().waitForError(note)) << service.process().errorOutput();
  EXPECT_EQ(service.shutdown(), 0);
  const std::string log = quillet::testing::readTextFile(service.folder().file("log") + "/quillet.log");
  EXPECT_NE(log.find(" [ERROR] " + note + "\r\n"), std::string::npos) << log;
}

// A long job (20 documents) and a request to stop in the same write: the job's
// reply, when the service still sends one, is success or cancelled; the service
// always ends, with its exit code.
void stopDuringAJob(const std::function<void(Service&)>& stop, int exitCode) {
  Service service({"CUPS_SERVER=" + g->server->server()});
  const std::string printer = printerJson(service, "Capture");
  const std::string job = jobJson("Long", {{photo("quad.jpg"), 100}});
  service.process().write(
      quillet::testing::request("printJob", "1", R"({"printer":)" + printer + R"(,"job":)" + job + "}"));
  stop(service);
  std::vector<std::string> lines;
  while (auto line = service.process().readLine(std::chrono::seconds(30))) lines.push_back(*line);
  EXPECT_EQ(service.process().wait(std::chrono::seconds(30)), exitCode);
  for (const std::string& line : lines) {
    rapidjson::Document reply;
    reply.Parse(line.c_str());
    ASSERT_TRUE(reply.IsObject()) << line;
    if (!reply.HasMember("id") || !reply["id"].IsInt() || reply["id"].GetInt() != 1) continue;
    ASSERT_TRUE(reply.HasMember("result")) << line;
    const auto& result = reply["result"];
    if (!result["success"].GetBool()) {
      EXPECT_EQ(result["error"]["statusCode"].GetInt(), 410) << line;
      EXPECT_STREQ(result["error"]["error"].GetString(), "cancelled") << line;
      EXPECT_STREQ(result["error"]["message"].GetString(), "Cancelled") << line;
    }
  }
}

TEST(PrintJobShutdown, TheShutdownMethodEndsARunningJob) {
  stopDuringAJob([](Service& service) { service.process().write(quillet::testing::request("shutdown", "2")); }, 0);
}

// The jobs, finished or not, that the server has taken on a queue.
std::size_t jobsOn(const std::string& queue) {
  const std::string listed = g->server->run("lpstat -W all -o " + shellQuote(queue)).output;
  return static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n'));
}

TEST(PrintJobShutdown, SigtermEndsARunningJob) {
  const std::size_t before = jobsOn("Capture");
  stopDuringAJob(
      [before](Service& service) {
        // The job runs once its first document has reached the server.
        EXPECT_TRUE(quillet::testing::waitUntil([&] { return jobsOn("Capture") > before; },
                                                quillet::testing::kWaitBound, std::chrono::milliseconds(50)));
        service.process().signal(SIGTERM);
      },
      6);
}

}  // namespace
}  // namespace ozn::printing

// The manual's example receipt (docs/examples/receipt.html) printed by the quillet
// binary on the private print server's QuilletReceipt, under the profiles that
// receipts.md prints it with, and read back from the server's output folder: a raw
// ESC/POS stream by a reader of this test that prints its barcode command as a
// printer would and its picture commands as dots, a drawn receipt as PDF through
// poppler; zbar decodes both barcodes. The override that receipts.md sends is the
// one of docs/examples/profile-override.json.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <sstream>

#include "tests/docs/doc_page.h"
#include "tests/e2e/service_fixture.h"
#include "tests/printing/support/cups_server.h"
#include "tests/support/json_text.h"

namespace {

using namespace quillet::testing;

const std::string kExamples = std::string(QUILLET_DOCS_FOLDER) + "/examples";
constexpr const char* kBarcodeValue = "R-1042";

// ---------------------------------------------------------------------------
// A raw stream read back command by command, with the default command set of the
// built-in profiles (receipts.md lists it).

struct Barcode {
  int system = -1;
  std::string data;  // as sent: after the count byte, or up to the NUL
  int moduleDots = 0, heightDots = 0;
};

// Rows of dots, the leftmost dot of each byte in its highest bit.
struct Dots {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bits;
  bool at(int x, int y) const {
    const int stride = (width + 7) / 8;
    return (bits[static_cast<std::size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1;
  }
};

struct Ticket {
  std::vector<std::string> lines;  // the text of each line, bytes outside ASCII as "?"
  std::vector<Barcode> barcodes;
  std::vector<Dots> pictures;
  bool cut = false;
  std::string fault;  // the first byte sequence the reader does not know
};

int little16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

Ticket readStream(const std::string& s) {
  Ticket t;
  std::string line;
  int module = 0, height = 0;
  bool lastWasPicture = false;
  auto need = [&](std::size_t at, std::size_t count) {
    if (at + count <= s.size()) return true;
    if (t.fault.empty()) t.fault = "the stream ends inside a command at byte " + std::to_string(at);
    return false;
  };
  // Rows of a picture band: joined to the picture before when nothing came between.
  auto addRows = [&](int width, int rows, const std::string& data) {
    if (!lastWasPicture || t.pictures.empty() || t.pictures.back().width != width) t.pictures.push_back({width, 0, {}});
    Dots& dots = t.pictures.back();
    dots.height += rows;
    dots.bits.insert(dots.bits.end(), data.begin(), data.end());
  };
  std::size_t i = 0;
  while (i < s.size() && t.fault.empty()) {
    const unsigned char c = s[i];
    // Feeds (ESC J) may stand between the bands of one picture; anything else but
    // another band ends it.
    const bool feed = c == 0x1B && i + 1 < s.size() && s[i + 1] == 'J';
    bool picture = false;
    if (c == 0x0A) {
      t.lines.push_back(line);
      line.clear();
      ++i;
    } else if (c >= 0x20 && c != 0x7F) {
      line += c < 0x80 ? static_cast<char>(c) : '?';
      ++i;
    } else if (c == 0x1B && need(i, 2)) {
      const char op = s[i + 1];
      if (op == '@') {
        i += 2;
      } else if (std::string("!tE-aJ").find(op) != std::string::npos && need(i, 3)) {
        i += 3;
      } else {
        t.fault = "ESC " + std::to_string(static_cast<unsigned char>(op));
      }
    } else if (c == 0x1D && need(i, 2)) {
      const char op = s[i + 1];
      if (op == 'P' && need(i, 4)) {
        i += 4;
      } else if (op == 'V' && need(i, 3)) {
        t.cut = true;
        i += 3;
      } else if ((op == 'h' || op == 'w' || op == 'f' || op == 'H') && need(i, 3)) {
        if (op == 'h') height = static_cast<unsigned char>(s[i + 2]);
        if (op == 'w') module = static_cast<unsigned char>(s[i + 2]);
        i += 3;
      } else if (op == 'k' && need(i, 3)) {
        Barcode b{static_cast<unsigned char>(s[i + 2]), {}, module, height};
        i += 3;
        if (b.system >= 65) {
          const std::size_t n = need(i, 1) ? static_cast<unsigned char>(s[i]) : 0;
          if (!need(i + 1, n)) break;
          b.data = s.substr(i + 1, n);
          i += 1 + n;
        } else {
          const std::size_t end = s.find('\0', i);
          if (end == std::string::npos) {
            t.fault = "a barcode without its NUL";
            break;
          }
          b.data = s.substr(i, end - i);
          i = end + 1;
        }
        t.barcodes.push_back(b);
      } else if (op == '(' && need(i, 5) && s[i + 2] == 'L') {
        // GS ( L pL pH m fn ...: store a raster graphic (fn 0x70) or print it (fn 2).
        const std::size_t length = little16(s, i + 3);
        if (!need(i + 5, length) || length < 2) break;
        const std::string body = s.substr(i + 5, length);
        if (body[1] == 0x70 && length >= 10 && body.compare(0, 6, "\x30\x70\x30\x01\x01\x31") == 0)
          addRows(little16(body, 6), little16(body, 8), body.substr(10));
        else if (body != std::string("\x30\x02", 2))
          t.fault = "GS ( L function " + std::to_string(static_cast<unsigned char>(body[1]));
        picture = true;
        i += 5 + length;
      } else if (op == 'v' && need(i, 8) && s[i + 2] == '0') {
        // GS v 0 m xL xH yL yH d...: a raster of xL xH bytes a row.
        const int across = little16(s, i + 4), rows = little16(s, i + 6);
        const std::size_t bytes = static_cast<std::size_t>(across) * rows;
        if (!need(i + 8, bytes)) break;
        addRows(across * 8, rows, s.substr(i + 8, bytes));
        picture = true;
        i += 8 + bytes;
      } else {
        t.fault = "GS " + std::to_string(static_cast<unsigned char>(op));
      }
    } else if (t.fault.empty()) {
      t.fault = "the byte " + std::to_string(c) + " at " + std::to_string(i);
    }
    if (picture)
      lastWasPicture = true;
    else if (!feed)
      lastWasPicture = false;
  }
  if (!line.empty()) t.lines.push_back(line);
  return t;
}

// ---------------------------------------------------------------------------
// A CODE128 command (GS k 73) printed as the printer prints it: the code set that
// its data starts with, the characters, the check symbol and the stop, in modules
// of the command's width and its height, with quiet zones around.

constexpr const char* kCode128[] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111", "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112", "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

// The symbol values of the data, start symbol first; empty for data it cannot take.
std::vector<int> code128Symbols(const std::string& data) {
  if (data.size() < 2 || data[0] != '{' || data[1] < 'A' || data[1] > 'C') return {};
  char set = data[1];
  std::vector<int> symbols{103 + (set - 'A')};
  for (std::size_t i = 2; i < data.size(); ++i) {
    unsigned char c = data[i];
    if (c == '{' && i + 1 < data.size() && data[i + 1] >= 'A' && data[i + 1] <= 'C') {
      set = data[++i];
      symbols.push_back(set == 'A' ? 101 : set == 'B' ? 100 : 99);
      continue;
    }
    if (c == '{' && i + 1 < data.size() && data[i + 1] == '{') ++i;
    if (set == 'C') {
      if (i + 1 >= data.size() || !std::isdigit(c) || !std::isdigit(static_cast<unsigned char>(data[i + 1]))) return {};
      symbols.push_back((c - '0') * 10 + (data[++i] - '0'));
    } else if (set == 'A' && c < 0x60) {
      symbols.push_back(c >= 0x20 ? c - 0x20 : c + 0x40);
    } else if (set == 'B' && c >= 0x20 && c < 0x80) {
      symbols.push_back(c - 0x20);
    } else {
      return {};
    }
  }
  int check = symbols[0];
  for (std::size_t i = 1; i < symbols.size(); ++i) check += symbols[i] * static_cast<int>(i);
  symbols.push_back(check % 103);
  symbols.push_back(106);
  return symbols;
}

// A black-and-white picture as a plain PBM.
std::string pbm(int width, int height, const std::function<bool(int, int)>& black) {
  std::string text = "P1\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) text += black(x, y) ? '1' : '0';
    text += '\n';
  }
  return text;
}

std::string printedCode128(const Barcode& barcode) {
  const std::vector<int> symbols = code128Symbols(barcode.data);
  if (symbols.empty()) return {};
  std::vector<bool> modules(10, false);
  for (int symbol : symbols) {
    bool bar = true;
    for (const char* width = kCode128[symbol]; *width; ++width, bar = !bar)
      modules.insert(modules.end(), *width - '0', bar);
  }
  modules.insert(modules.end(), 10, false);
  const int module = std::max(1, barcode.moduleDots), height = std::max(1, barcode.heightDots);
  return pbm(static_cast<int>(modules.size()) * module, height, [&](int x, int) { return modules[x / module]; });
}

// ---------------------------------------------------------------------------

struct Fixture {
  std::unique_ptr<CupsServer> server;
  std::unique_ptr<Service> service;
  std::unique_ptr<TempFolder> files;
};
Fixture* g = nullptr;

class ExampleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    fixture_.server = std::make_unique<CupsServer>();
    fixture_.files = std::make_unique<TempFolder>();
    ChildProcess::Options options;
    options.workingDirectory = kExamples;
    options.unsetEnvironment = {"DISPLAY"};
    fixture_.service =
        std::make_unique<Service>(std::vector<std::string>{"CUPS_SERVER=" + fixture_.server->server()}, options);
    g = &fixture_;
  }
  void TearDown() override {
    if (fixture_.service) fixture_.service->shutdown();
    fixture_ = Fixture{};
  }

 private:
  Fixture fixture_;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ExampleEnvironment);

// The decoded symbols zbar finds in a picture file, one per line (what it says on
// standard error, such as a missing session bus, left out).
std::string zbar(const std::string& picture) {
  return g->server->run("zbarimg -q --raw " + shellQuote(picture) + " 2>/dev/null | cat").output;
}

// The document the receipt printed, as the server's output folder holds it.
std::string printReceipt(const std::string& profile, const std::string& extension) {
  const auto before = g->server->completedJobs();
  const int last = before.empty() ? 0 : before.back().id;
  const std::string params = R"({"printer":{"printer_name":"QuilletReceipt"},"job":{"name":"Receipt 1042",)"
                             R"("resources":[{"url":"receipt.html","print_count":1}]},"profile":)" +
                             profile + "}";
  auto answer = g->service->callJson("printReceipt", params);
  EXPECT_TRUE(answer.HasMember("result")) << compact(answer);
  if (!answer.HasMember("result")) return {};
  EXPECT_EQ(compact(answer["result"]), R"({"name":"Receipt 1042","success":true,"detail":{"log":[]}})");
  const auto jobs = g->server->jobsAfter(last, 1);
  EXPECT_EQ(jobs.size(), 1u) << profile;
  if (jobs.size() != 1) return {};
  const std::string path = g->server->outputFolder() + "/job-" + std::to_string(jobs[0].id) + extension;
  EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(path); })) << path;
  return readTextFile(path);
}

bool holds(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The logo of the example: the PNG of its img's data URI.
std::string logoPng() {
  const std::string markup = readTextFile(kExamples + "/receipt.html");
  const std::string prefix = "src=\"data:image/png;base64,";
  const auto start = markup.find(prefix);
  if (start == std::string::npos) return {};
  const auto end = markup.find('"', start + prefix.size());
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0, count = 0;
  for (std::size_t i = start + prefix.size(); i < end; ++i) {
    const auto at = alphabet.find(markup[i]);
    if (at == std::string::npos) continue;  // line breaks, "=" fill
    bits = bits << 6 | static_cast<unsigned>(at);
    if ((count += 6) >= 8) bytes.push_back(static_cast<char>((bits >> (count -= 8)) & 0xFF));
  }
  return bytes;
}

struct RawCase {
  const char* name;
  const char* profile;
};
void PrintTo(const RawCase& c, std::ostream* out) { *out << c.profile; }

class RawReceipt : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawReceipt, PrintsItsTextItsLogoAndABarcodeThatDecodes) {
  const std::string stream = printReceipt(GetParam().profile, ".prn");
  ASSERT_FALSE(stream.empty());
  const Ticket ticket = readStream(stream);
  ASSERT_EQ(ticket.fault, "") << "an ESC/POS command the reader does not know";
  EXPECT_TRUE(ticket.cut);
  for (const char* text : {"Photo Corner", "12 Harbour Street", "Photo book, 24 pages,", "Total", "19.70",
                           "Paid by card", "Thank you & see you soon!"})
    EXPECT_TRUE(holds(ticket.lines, text)) << text;

  // The barcode, printed as the printer prints the command, decodes.
  ASSERT_EQ(ticket.barcodes.size(), 1u);
  const Barcode& barcode = ticket.barcodes[0];
  EXPECT_EQ(barcode.system, 73) << "CODE128";
  const std::string symbol = printedCode128(barcode);
  ASSERT_FALSE(symbol.empty()) << "a CODE128 command the printer cannot take: " << barcode.data;
  const std::string bars = g->files->write(std::string(GetParam().name) + "-barcode.pbm", symbol);
  EXPECT_EQ(zbar(bars), std::string(kBarcodeValue) + "\n");

  // The logo, 384 x 96 pixels, printed across the 512 dots of the profile.
  ASSERT_EQ(ticket.pictures.size(), 1u);
  const Dots& logo = ticket.pictures[0];
  ASSERT_EQ(logo.width, 512);
  ASSERT_EQ(logo.height, 128);
  const std::string png = g->files->write(std::string(GetParam().name) + "-logo.png", logoPng());
  const std::string reference = g->files->file(std::string(GetParam().name) + "-reference.pbm");
  g->server->check(std::string(QUILLET_TEST_CONVERT) + " " + shellQuote(png) + " -resize 512x128! -threshold 50% " +
                   shellQuote("pbm:" + reference));
  std::istringstream in(readTextFile(reference));
  std::string magic;
  int width = 0, height = 0;
  in >> magic >> width >> height;
  in.get();
  ASSERT_EQ(magic, "P4");
  ASSERT_EQ(width, 512);
  ASSERT_EQ(height, 128);
  const std::string rows((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(rows.size(), 64u * 128u);
  Dots expected{512, 128, std::vector<std::uint8_t>(rows.begin(), rows.end())};
  int same = 0, ink = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 512; ++x) {
      same += logo.at(x, y) == expected.at(x, y);
      ink += logo.at(x, y);
    }
  EXPECT_GT(ink, 512 * 128 / 10) << "the logo is mostly ink";
  EXPECT_GT(same, 512 * 128 * 97 / 100) << same << " dots of 65536 where the printed logo agrees with ImageMagick's";
}

INSTANTIATE_TEST_SUITE_P(Profiles, RawReceipt,
                         ::testing::Values(RawCase{"graphic", R"({"import":"epson_tm88VI_80mm"})"},
                                           RawCase{"raster", R"({"import":"epson_tm88II_80mm"})"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The override of docs/examples/profile-override.json, as compact JSON.
std::string overrideFile() {
  rapidjson::Document file;
  file.Parse(readTextFile(kExamples + "/profile-override.json").c_str());
  EXPECT_TRUE(file.IsObject()) << "profile-override.json is no JSON object";
  return file.IsObject() ? compact(file) : std::string("{}");
}

TEST(DrawnReceipt, PrintsItsTextAndABarcodeThatDecodes) {
  const std::string pdf = printReceipt(R"({"import":"generic_80mm","override":)" + overrideFile() + "}", ".pdf");
  ASSERT_FALSE(pdf.empty());
  const std::string document = g->files->write("drawn.pdf", pdf);
  const std::string text = g->server->check("pdftotext -layout " + shellQuote(document) + " -");
  for (const char* expected : {"Photo Corner", "12 Harbour Street", "Total", "\xE2\x82\xAC 19.70", "Paid by card",
                               "Thank you & see you soon!"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  const std::string page = g->files->file("drawn");
  g->server->check("pdftoppm -r 203 -gray -singlefile " + shellQuote(document) + " " + shellQuote(page));
  EXPECT_EQ(zbar(page + ".pgm"), std::string(kBarcodeValue) + "\n");
}

// receipts.md sends the override file's object: the page's requests that override
// generic_80mm hold it member for member.
TEST(DrawnReceipt, TheOverrideFileIsTheOneThePageSends) {
  const auto page = docs::readPage(readTextFile(std::string(QUILLET_DOCS_FOLDER) + "/receipts.md"));
  ASSERT_TRUE(page.problems.empty());
  const std::string expected = overrideFile();
  int found = 0;
  for (const auto& exchange : page.exchanges) {
    rapidjson::Document request;
    request.Parse(exchange.request.c_str());
    if (!request.IsObject() || !request.HasMember("params") || !request["params"].HasMember("profile")) continue;
    const auto& profile = request["params"]["profile"];
    if (profile.HasMember("import") && profile["import"] == "generic_80mm" && profile.HasMember("override")) {
      EXPECT_EQ(compact(profile["override"]), expected) << "receipts.md line " << exchange.line;
      ++found;
    }
  }
  EXPECT_GE(found, 1) << "receipts.md sends no override of generic_80mm";
}

}  // namespace

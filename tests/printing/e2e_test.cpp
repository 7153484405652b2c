// enumPrinters, getPrinterStatus and getPrinterSettings answered by the real
// quillet binary on a private CUPS server, checked against lpstat and ipptool.

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <regex>

#include "platform/spooler/devmode.h"
#include "printing/model/devmode.h"
#include "tests/e2e/service_fixture.h"
#include "tests/printing/support/cups_server.h"
#include "tests/support/json_text.h"
#include "tests/support/temp_folder.h"

namespace ozn::printing {
namespace {

using quillet::testing::CupsServer;
using quillet::testing::Service;

// One CUPS server and one running service are shared by the tests through these borrowed pointers,
// which the environment below owns and sets before the first test. A test sends a JSON request to
// the service and compares the answer with what the CUPS tools report for the same queues. Since
// the state is shared, a test that left a job or a changed queue behind would disturb the others,
// so the case that needs a server with no queues builds its own pair.
CupsServer* g_server = nullptr;
Service* g_service = nullptr;

class QuilletEnvironment : public ::testing::Environment {
 public:
  // The server has to come first: the service gets its address through CUPS_SERVER, and the queues
  // are already in their final state when it starts. QuilletPhoto and QuilletReceipt, which the
  // tests also name, are not added here; they come with a default-constructed CupsServer.
  void SetUp() override {
    server_ = std::make_unique<CupsServer>();
    g_server = server_.get();
    server_->addQueue("Paused", "file:/dev/null", server_->ppd("photo"));
    // A disabled queue still accepts jobs but does not print them, while cupsreject below leaves a
    // queue running that refuses new jobs. The two have to show up as different status flags,
    // PAUSED and NOT_AVAILABLE.
    server_->check("cupsdisable Paused");
    server_->addQueue("Rejecting", "file:/dev/null", server_->ppd("receipt"));
    server_->check("cupsreject Rejecting");
    service_ = std::make_unique<Service>(std::vector<std::string>{"CUPS_SERVER=" + server_->server()});
    g_service = service_.get();
  }
  // The service ends before the server it is a client of. The null check covers a SetUp that
  // stopped before the service was created.
  void TearDown() override {
    if (service_) service_->shutdown();
    service_.reset();
    server_.reset();
  }

 private:
  std::unique_ptr<CupsServer> server_;
  std::unique_ptr<Service> service_;
};

// Registered during static initialisation, so it is in place before RUN_ALL_TESTS. GoogleTest
// takes ownership of the object and deletes it; nothing here may do so.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QuilletEnvironment);

// RapidJSON keeps members in document order, so comparing this list with an expected one checks
// the order of the members as well as their names.
std::vector<std::string> memberNames(const rapidjson::Value& object) {
  std::vector<std::string> names;
  for (const auto& m : object.GetObject()) names.emplace_back(m.name.GetString());
  return names;
}

// Gives the server's own value to compare an answer with. From a line such as "printer-location
// (textWithoutLanguage) = Desk" it returns "Desk". An attribute that is not found gives an empty
// string, the same as an attribute with an empty value. The name goes into the pattern unescaped,
// so it must hold no regex metacharacters; hyphens are fine.
std::string ippAttribute(const std::string& queue, const std::string& name) {
  auto result = g_server->run("ipptool -tv " + quillet::testing::shellQuote(g_server->printerUri(queue)) +
                              " get-printer-attributes.test");
  std::smatch match;
  std::regex line("\\n\\s*" + name + " \\([^)]*\\) = ([^\\n]*)");
  return std::regex_search(result.output, match, line) ? match[1].str() : std::string();
}

// The three methods share this list, and its order is part of what is checked. getPrinterSettings
// appends one more member, "settings", after these.
const std::vector<std::string> kDescriptionMembers = {
    "driver_name",    "printer_name",     "port_name",       "server_name",     "share_name",       "location",
    "data_type",      "is_default",       "job_count",       "average_ppm",     "collating",        "duplex_printing",
    "color_printing", "max_copies",       "min_paper_width", "max_paper_width", "min_paper_length", "max_paper_length",
    "orientation",    "available_memory", "driver_version",  "status",          "attributes"};

TEST(PrinterMethods, EnumPrintersListsTheQueues) {
  auto answer = g_service->callJson("enumPrinters");
  ASSERT_TRUE(answer.HasMember("result"));
  const auto& items = answer["result"]["items"];
  ASSERT_TRUE(items.IsArray());

  std::vector<std::string> listed, names;
  // lpstat -e prints one queue name per line. The names are kept in the order printed, because the
  // comparison after the loop is of whole vectors: a missing, additional or reordered printer
  // fails it.
  std::istringstream lpstat(g_server->check("lpstat -e"));
  for (std::string line; std::getline(lpstat, line);)
    if (!line.empty()) listed.push_back(line);
  for (const auto& item : items.GetArray()) {
    std::string name = item["printer_name"].GetString();
    names.push_back(name);
    EXPECT_EQ(memberNames(item), kDescriptionMembers) << name;
    EXPECT_EQ(item["is_default"].GetBool(), name == "QuilletPhoto");
    // The std::string on the right makes this a comparison of characters. With two C strings
    // EXPECT_EQ would compare pointers, which is why other checks use EXPECT_STREQ.
    EXPECT_EQ(item["driver_name"].GetString(), ippAttribute(name, "printer-make-and-model"));
    EXPECT_EQ(item["location"].GetString(), ippAttribute(name, "printer-location"));
    const auto& flags = item["status"]["flags"];
    EXPECT_EQ(flags["PAUSED"].GetBool(), name == "Paused") << name;
    EXPECT_EQ(flags["NOT_AVAILABLE"].GetBool(), name == "Rejecting") << name;
    // Rebuilds the numeric status from the named flags: the first member stands for bit 1, the
    // next for 2, then 4 and so on. If just the second and fourth flags were true, the value would
    // have to be 2 + 8 = 10. The order of the flags in the answer therefore matters, and inserting
    // one in the middle shifts the bits after it.
    std::uint32_t value = 0, bit = 1;
    for (const auto& flag : flags.GetObject()) {
      if (flag.value.GetBool()) value |= bit;
      bit <<= 1;
    }
    EXPECT_EQ(item["status"]["value"].GetUint(), value) << name;
  }
  EXPECT_EQ(names, listed);
  // Confirms with the server itself that the queue was disabled, so the PAUSED check above cannot
  // rest on a setup that had no effect.
  EXPECT_NE(g_server->check("lpstat -p Paused").find("disabled"), std::string::npos);
}

TEST(PrinterMethods, GetPrinterStatusDescribesOnePrinter) {
  // No parameters, an empty name and the default printer's own name must all lead to the same
  // printer.
  for (const std::string& params :
       {std::string(), std::string(R"({"printer_name":""})"), std::string(R"({"printer_name":"QuilletPhoto"})")}) {
    auto answer = g_service->callJson("getPrinterStatus", params);
    ASSERT_TRUE(answer.HasMember("result")) << params;
    EXPECT_EQ(memberNames(answer["result"]), kDescriptionMembers);
    EXPECT_STREQ(answer["result"]["printer_name"].GetString(), "QuilletPhoto");
    EXPECT_TRUE(answer["result"]["is_default"].GetBool());
  }
  auto receipt = g_service->callJson("getPrinterStatus", R"({"printer_name":"QuilletReceipt"})");
  EXPECT_FALSE(receipt["result"]["is_default"].GetBool());
  EXPECT_FALSE(receipt["result"]["color_printing"].GetBool());

  // Unlike an empty name, an unknown one does not fall back to the default printer.
  auto missing = g_service->callJson("getPrinterStatus", R"({"printer_name":"NoSuchPrinter"})");
  ASSERT_TRUE(missing.HasMember("error"));
  EXPECT_EQ(missing["error"]["code"].GetInt(), 500);
  EXPECT_STREQ(missing["error"]["message"].GetString(), "The printer name is invalid.");
}

std::string sha256Base64(const std::string& text) {
  std::string digest, encoded;
  CryptoPP::SHA256 hash;
  // The filter chain owns the objects passed with new, and true pumps the whole input through at
  // once. The filter refers to hash, which therefore has to outlive this statement. The digest is
  // the 32 raw bytes, not hex text, so its Base64 form has 44 characters.
  CryptoPP::StringSource(text, true, new CryptoPP::HashFilter(hash, new CryptoPP::StringSink(digest)));
  CryptoPP::StringSource(digest, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(encoded), false));
  return encoded;
}

std::string base64(const std::string& bytes) {
  std::string encoded;
  // The false turns off the encoder's line breaks, giving one unbroken line.
  CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(encoded), false));
  return encoded;
}

TEST(PrinterMethods, GetPrinterSettingsRoundTrips) {
  auto answer = g_service->callJson("getPrinterSettings");
  ASSERT_TRUE(answer.HasMember("result"));
  const auto& result = answer["result"];
  auto members = memberNames(result);
  auto expected = kDescriptionMembers;
  expected.push_back("settings");
  EXPECT_EQ(members, expected);
  const auto& settings = result["settings"];
  EXPECT_EQ(memberNames(settings),
            (std::vector<std::string>{"device_name", "driver_version", "orientation", "paper_size", "paper_width",
                                      "paper_length", "scale", "copies", "source", "quality", "color", "duplex",
                                      "y_resolution", "collate", "form_name", "icm_method", "icm_intent", "media",
                                      "devmode"}));
  EXPECT_STREQ(settings["device_name"].GetString(), "QuilletPhoto");
  EXPECT_STREQ(settings["paper_size"].GetString(), "USER");  // 4x6 in
  EXPECT_STREQ(settings["form_name"].GetString(), ippAttribute("QuilletPhoto", "media-default").c_str());
  // The quality member is a bare number where ipptool prints a unit: 300 has to match "300dpi".
  EXPECT_EQ(std::to_string(settings["quality"].GetInt()) + "dpi",
            ippAttribute("QuilletPhoto", "printer-resolution-default"));
  EXPECT_STREQ(settings["color"].GetString(), "COLOR");

  // The block: "device:" name CR LF "base64:" Base64, and the digest of that text.
  std::string data = settings["devmode"]["data"].GetString();
  EXPECT_EQ(settings["devmode"]["sha256"].GetString(), sha256Base64(data));
  const std::string prefix = "device:QuilletPhoto\r\nbase64:";
  // Fatal on a mismatch, because the text after the prefix is decoded next and would be
  // meaningless otherwise.
  ASSERT_EQ(data.substr(0, prefix.size()), prefix);
  std::string block;
  CryptoPP::StringSource(data.substr(prefix.size()), true,
                         new CryptoPP::Base64Decoder(new CryptoPP::StringSink(block)));
  // The fixed part of the block is 220 bytes. The reads below index into it unchecked, and
  // substr(220, 4) would throw on anything shorter.
  ASSERT_GE(block.size(), 220u);
  // Reads a 16-bit little-endian value. The cast to unsigned char comes first so that bytes from
  // 0x80 up are not sign-extended: DC 00 has to give 220.
  auto word = [&](std::size_t offset) {
    return static_cast<unsigned>(static_cast<unsigned char>(block[offset])) |
           static_cast<unsigned>(static_cast<unsigned char>(block[offset + 1])) << 8;
  };
  EXPECT_EQ(word(68), 220u);                 // dmSize
  // Both sizes together must account for the whole block, so a block of 300 bytes would have to
  // state 80 here.
  EXPECT_EQ(word(70), block.size() - 220u);  // dmDriverExtra
  EXPECT_EQ(word(0), unsigned('Q'));         // dmDeviceName, UTF-16LE
  EXPECT_EQ(word(2), unsigned('u'));
  // The driver's own data begins straight after the fixed part, with this signature; the change at
  // offset 221 further down hits its second letter.
  EXPECT_EQ(block.substr(220, 4), "QDM1");

  // Read back, byte for byte; then each refusal of the reader.
  rapidjson::Document copy;
  // A deep copy into the new document's allocator, which makes the devmode object the root that
  // readDevMode is given.
  copy.CopyFrom(settings["devmode"], copy.GetAllocator());
  model::DevMode devMode;
  model::readDevMode(copy, devMode);
  ASSERT_EQ(devMode.size(), block.size());
  EXPECT_EQ(std::memcmp(devMode.lock(), block.data(), block.size()), 0);

  // Wraps an altered block in the same text form and returns the reader's refusal, or an empty
  // string if it was accepted. With fixDigest false the digest of the original text stays, so the
  // digest check has to catch the change. With true the digest fits the new text, and the later
  // checks are reached.
  auto readWith = [&](const std::string& changedBlock, bool fixDigest) {
    std::string text = "device:QuilletPhoto\r\nbase64:" + base64(changedBlock);
    rapidjson::Document doc;
    doc.SetObject();
    doc.AddMember("data", rapidjson::Value(text, doc.GetAllocator()), doc.GetAllocator());
    doc.AddMember("sha256", rapidjson::Value(fixDigest ? sha256Base64(text) : sha256Base64(data), doc.GetAllocator()),
                  doc.GetAllocator());
    try {
      model::readDevMode(doc, devMode);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  auto changed = [&](std::size_t offset) {
    std::string b = block;
    // Flips a single bit, which always changes the byte. At offset 0 'Q' becomes 'q', so the block
    // names another device than the "device:" line does; at 68 the size 220 (0xDC) becomes 252
    // (0xFC).
    b[offset] = static_cast<char>(b[offset] ^ 0x20);
    return b;
  };
  EXPECT_EQ(readWith(changed(100), false), "The 'sha256' member does not match the computed value.");
  EXPECT_EQ(readWith(changed(0), true), "The 'device' name does not match.");
  EXPECT_EQ(readWith(changed(68), true), "The 'data' member is invalid.");   // dmSize
  EXPECT_EQ(readWith(changed(221), true), "The 'data' member is invalid.");  // the tail's signature
  EXPECT_EQ(readWith(changed(100), true), "");                               // dmCollate: still a block of ours
}

// A printer name, job name or file path with a NUL character in it would reach the
// print server and the file system cut at the NUL, as another printer, document or
// file than the host named: the print methods refuse it as they refuse an empty
// name, and nothing prints; the printer descriptions answer it as a name the server
// does not know.
TEST(PrinterMethods, NamesWithANulNameNothing) {
  quillet::testing::TempFolder files;
  const std::string photo = files.file("photo.jpg"), receipt = files.file("receipt.html");
  // The photo and the receipt both exist and can be read, so a refusal below cannot be blamed on a
  // missing document.
  g_server->check("convert-im6.q16 -size 60x40 xc:orange " + quillet::testing::shellQuote(photo));
  quillet::testing::writeTextFile(
      receipt,
      R"(<div class="receipt"><section><table><tbody><tr><td>Thank you</td></tr></tbody></table></section></div>)");
  // A genuine devmode from the service, so that the photo requests are sound apart from the one
  // name under test.
  auto settings = g_service->callJson("getPrinterSettings", R"({"printer_name":"QuilletPhoto"})");
  ASSERT_TRUE(settings.HasMember("result"));
  const std::string devmode = quillet::testing::compact(settings["result"]["settings"]["devmode"]);
  auto photoPrinter = [&](const std::string& name) {
    return R"({"printer_name":")" + name + R"(","settings":{"devmode":)" + devmode + "}}";
  };
  // The pieces are pasted together as JSON text without escaping. The last argument goes inside
  // the resource object, so it is either empty or starts with a comma.
  auto job = [](const std::string& name, const std::string& url, const char* more) {
    return R"({"name":")" + name + R"(","resources":[{"url":")" + url + R"(","print_count":1)" + more + "}]}";
  };
  const char* fit = R"(,"fit_mode":"fit")";
  const std::string profile = R"(,"profile":{"import":"epson_tm88VI_80mm"})";
  const std::string printer = "Invalid argument:printer - Validation failed.";
  const std::string jobRefused = "Invalid argument:job - Validation failed.";
  const std::string unknown = "The printer name is invalid.";
  struct Case {
    std::string label, method, params, message;
  };
  const std::vector<Case> cases = {
      {"photo printer", "printJob",
       R"({"printer":)" + photoPrinter("QuilletPhoto\\u0000junk") + R"(,"job":)" + job("Photo", photo, fit) + "}",
       printer},
      {"photo job name", "printJob",
       R"({"printer":)" + photoPrinter("QuilletPhoto") + R"(,"job":)" + job("Photo\\u0000junk", photo, fit) + "}",
       jobRefused},
      {"photo url", "printJob",
       R"({"printer":)" + photoPrinter("QuilletPhoto") + R"(,"job":)" + job("Photo", photo + "\\u0000junk", fit) + "}",
       jobRefused},
      {"receipt printer", "printReceipt",
       R"({"printer":{"printer_name":"QuilletReceipt\u0000junk"},"job":)" + job("Receipt", receipt, "") + profile + "}",
       printer},
      {"receipt job name", "printReceipt",
       R"({"printer":{"printer_name":"QuilletReceipt"},"job":)" + job("Receipt\\u0000junk", receipt, "") + profile +
           "}",
       jobRefused},
      {"receipt url", "printReceipt",
       R"({"printer":{"printer_name":"QuilletReceipt"},"job":)" + job("Receipt", receipt + "\\u0000junk", "") +
           profile + "}",
       jobRefused},
      {"status", "getPrinterStatus", R"({"printer_name":"QuilletReceipt\u0000junk"})", unknown},
      {"settings", "getPrinterSettings", R"({"printer_name":"QuilletPhoto\u0000"})", unknown},
  };
  const auto before = g_server->completedJobs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto answer = g_service->callJson(c.method, c.params);
    // Records the failure and moves on, where an ASSERT would end the test and hide the results of
    // the remaining cases.
    if (!answer.HasMember("error")) {
      ADD_FAILURE() << quillet::testing::compact(answer);
      continue;
    }
    // rfind with position 0 tests for a prefix: getPrinterStatus expects 500, printJob and
    // printReceipt expect 400.
    EXPECT_EQ(answer["error"]["code"].GetInt(), c.method.rfind("get", 0) == 0 ? 500 : 400);
    EXPECT_EQ(answer["error"]["message"].GetString(), c.message);
  }
  // Waiting jobs and finished jobs are looked up separately, since a job that slipped through
  // could be in either list by now.
  EXPECT_EQ(g_server->check("lpstat -o"), "") << "no job waits";
  EXPECT_EQ(g_server->completedJobs().size(), before.size()) << "no job printed";
}

TEST(PrinterMethods, ServerWithoutQueuesAnswersErrors) {
  CupsServer empty(CupsServer::Queues::None);
  // Declared after the server, so it is destroyed before it.
  Service service({"CUPS_SERVER=" + empty.server()});
  auto listed = service.callJson("enumPrinters");
  ASSERT_TRUE(listed.HasMember("error"));
  EXPECT_EQ(listed["error"]["code"].GetInt(), 500);
  EXPECT_STREQ(listed["error"]["message"].GetString(), "EnumPrinters failed to return the info buffer size");
  // Without parameters these methods ask for the default printer, and here there is none. The
  // message differs from the one for an unknown name.
  for (const char* method : {"getPrinterStatus", "getPrinterSettings"}) {
    auto answer = service.callJson(method);
    ASSERT_TRUE(answer.HasMember("error")) << method;
    EXPECT_EQ(answer["error"]["code"].GetInt(), 500);
    EXPECT_STREQ(answer["error"]["message"].GetString(), "Cannot get the specified printer information.");
  }
  EXPECT_EQ(service.shutdown(), 0);
}

}  // namespace
}  // namespace ozn::printing

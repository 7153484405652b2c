// Paper and bin names, the driver-settings holder, the settings JSON and its
// reader, and the JSON form of a printer description.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>

#include "platform/spooler/devmode.h"
#include "platform/spooler/queue.h"
#include "printing/literals.h"
#include "printing/model/devmode.h"
#include "printing/model/printer_info.h"
#include "service/json.h"

namespace ozn::printing {
namespace {

using platform::spooler::DEVMODE;
using platform::spooler::kDevModeSize;

TEST(Literals, NamesPapersAndBins) {
  auto literals = Literals::instance();
  EXPECT_EQ(literals->papers.size(), 119u);
  EXPECT_EQ(literals->bins.size(), 14u);
  // The edges of the paper table: 118 still has a name, while 119, 0 and negative values are
  // unknown. From 256 upwards any value tried here is USER, and a reserved number such as 48 has a
  // name of its own.
  const std::pair<std::int16_t, const char*> papers[] = {{9, "A4"},      {1, "LETTER"},   {118, "PENV_10_ROTATED"},
                                                         {256, "USER"},  {300, "USER"},   {119, "unknown"},
                                                         {0, "unknown"}, {-3, "unknown"}, {48, "RESERVED_48"}};
  for (const auto& [value, name] : papers) EXPECT_EQ(literals->paperName(value), name) << value;
  // The bin numbers have gaps: 12 and 13 are unknown although 15 has a name, and 16 is just past
  // it.
  const std::pair<std::int16_t, const char*> bins[] = {
      {1, "UPPER"}, {15, "FORMSOURCE"}, {12, "unknown"}, {13, "unknown"}, {257, "USER"}, {7, "AUTO"}, {16, "unknown"}};
  for (const auto& [value, name] : bins) EXPECT_EQ(literals->binName(value), name) << value;
  // The three-quarters sign is the single Latin-1 byte BE, not UTF-8, so this text can't go into
  // JSON as it stands.
  EXPECT_STREQ(literals->papers.at(22).description, "Envelope #12 4 \xBE x 11");
  // The space at the end belongs to the text.
  EXPECT_STREQ(literals->papers.at(45).description, "10 x 11 in ");
}

// A settings block of ours for a queue named `name`.
model::DevMode sampleDevMode(const std::string& name = "Photo") {
  platform::spooler::Queue queue;
  queue.name = name;
  queue.color = true;
  queue.xdpi = queue.ydpi = 300;
  // Media sizes are in hundredths of a millimetre: 4 inches are 101.6 mm, so 10160. The settings
  // block holds tenths, which is why the JSON below shows 1016 and 1524.
  queue.defaultMedia = platform::spooler::Media{"na_index-4x6_4x6in", 10160, 15240};
  queue.defaultOutputBin = "face-down";
  std::string block = platform::spooler::default_devmode(queue);
  model::DevMode devMode;
  // The holder has to take its own copy of the bytes, since `block` is gone when this function
  // returns.
  devMode.assign(block.data(), block.size());
  return devMode;
}

TEST(DevMode, HolderCopiesAndChecks) {
  model::DevMode empty;
  EXPECT_FALSE(empty.valid());
  // Reading an empty holder gives null or an empty name without an exception; only changing it
  // throws.
  EXPECT_EQ(empty.lock(), nullptr);
  EXPECT_EQ(empty.deviceName(), u"");
  // The inner try compares the message and throws again, so that EXPECT_THROW can check the type
  // as well.
  EXPECT_THROW(
      {
        try {
          empty.setCopies(1);
        } catch (const std::logic_error& e) {
          EXPECT_STREQ(e.what(), "The device data has not been loaded.");
          throw;
        }
      },
      std::logic_error);

  model::DevMode devMode = sampleDevMode();
  // 0 and -1 lie below the range, and 32768 is one more than a signed 16-bit count can hold.
  for (int bad : {0, 32768, -1}) {
    try {
      devMode.setCopies(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "count");
    }
  }
  // The copy is made before the count changes, so 7 in one and 1 in the other proves that they
  // share no block.
  model::DevMode copy(devMode);
  devMode.setCopies(7);
  EXPECT_EQ(devMode.lock()->dmCopies, 7);
  EXPECT_EQ(copy.lock()->dmCopies, 1);
  EXPECT_NE(copy.lock(), devMode.lock());
  EXPECT_EQ(copy.deviceName(), u"Photo");

  // One byte less than the fixed header. The holder had a good block before, so this also shows
  // that a failed assign empties it rather than keeping the old settings.
  char small[kDevModeSize - 1] = {};
  copy.assign(small, sizeof small);
  EXPECT_FALSE(copy.valid());
}

TEST(DevModeJson, WritesTheFieldsInOrder) {
  model::DevMode devMode = sampleDevMode();
  // `dm` points into the holder's own block, so the changes made through it are what writeDevMode
  // reads, both here and in the second call below.
  DEVMODE* dm = devMode.lock();
  // A negative quality is one of the named levels, here LOW; a positive one is a resolution and is
  // written as a number, as 600 is further down.
  dm->dmPrintQuality = -2;
  // Only the paper number changes. The JSON then says A4 beside the width and length of the 4x6
  // sheet, since each member is taken from its own field.
  dm->dmPaperSize = 9;
  dm->dmICMMethod = 300;
  rapidjson::Document document;
  rapidjson::Value settings;
  model::writeDevMode(devMode, settings, document.GetAllocator());
  std::string json = json::toString(settings);
  std::string expectedStart =
      R"({"device_name":"Photo","driver_version":256,"orientation":"PORTRAIT","paper_size":"A4",)"
      R"("paper_width":1016,"paper_length":1524,"scale":100,"copies":1,"source":"AUTO","quality":"LOW",)"
      R"("color":"COLOR","duplex":"unknown","y_resolution":300,"collate":"FALSE",)"
      R"("form_name":"na_index-4x6_4x6in","icm_method":"USER","icm_intent":"unknown","media":"unknown",)"
      R"("devmode":{"data":"device:Photo\r\nbase64:)";
  // Only the start is compared, up to where the Base64 text begins; the data and its digest are
  // checked on their own below.
  EXPECT_EQ(json.substr(0, expectedStart.size()), expectedStart);

  const std::string data = settings["devmode"]["data"].GetString();
  // The digest covers the whole "data" text, the device line included, and not just the decoded
  // block.
  EXPECT_EQ(settings["devmode"]["sha256"].GetString(), model::digestBase64(data));
  // 7 is the length of "base64:", so the comparison starts at the first encoded character.
  EXPECT_EQ(data.substr(data.find("base64:") + 7), model::encodeBase64(dm, devMode.size()));

  dm->dmPrintQuality = 600;
  dm->dmPaperSize = 256;
  // The second call writes into the same value, which must replace the first result and not add to
  // it.
  model::writeDevMode(devMode, settings, document.GetAllocator());
  EXPECT_EQ(settings["quality"].GetInt(), 600);
  EXPECT_STREQ(settings["paper_size"].GetString(), "USER");
}

// The "devmode" object for `block` under `deviceName`, with a correct digest.
rapidjson::Value devmodeObject(const std::string& deviceName, const std::string& block,
                               rapidjson::Document::AllocatorType& allocator,
                               const std::string& separator = "\r\nbase64:") {
  // The separator is a parameter so that a case can leave out the line break and still have a
  // correct digest.
  std::string data = "device:" + deviceName + separator + model::encodeBase64(block.data(), block.size());
  rapidjson::Value object(rapidjson::kObjectType);
  // Passing the allocator copies the text into the document's memory; a mere reference would point
  // at `data`, which ends with this function.
  object.AddMember("data", rapidjson::Value(data, allocator), allocator);
  // Because the digest fits whatever data was given, a faulty block gets past the digest check and
  // reaches the checks behind it.
  object.AddMember("sha256", rapidjson::Value(model::digestBase64(data), allocator), allocator);
  return object;
}

// An empty result means that the value was accepted. Only invalid_argument is turned into text, so
// an exception of another type still fails the test, and `devMode` is left as the reader left it
// for the caller to look at.
std::string readError(const rapidjson::Value& value, model::DevMode& devMode) {
  try {
    model::readDevMode(value, devMode);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return {};
}

TEST(DevModeJson, RoundTripsByteForByte) {
  model::DevMode devMode = sampleDevMode();
  devMode.setCopies(3);
  rapidjson::Document document;
  rapidjson::Value settings;
  model::writeDevMode(devMode, settings, document.GetAllocator());
  // The target starts with another queue's settings, so equal bytes at the end can only come from
  // the JSON.
  model::DevMode back = sampleDevMode("Other");
  EXPECT_EQ(readError(settings["devmode"], back), "");
  // The sizes must agree before memcmp, which would otherwise read past the shorter block.
  ASSERT_EQ(back.size(), devMode.size());
  EXPECT_EQ(std::memcmp(back.lock(), devMode.lock(), devMode.size()), 0);
}

TEST(DevModeJson, ReaderRefusesWithItsTexts) {
  rapidjson::Document document;
  auto& allocator = document.GetAllocator();
  model::DevMode devMode = sampleDevMode();
  std::string block(reinterpret_cast<const char*>(devMode.lock()), devMode.size());
  rapidjson::Value good = devmodeObject("Photo", block, allocator);

  auto parsed = [&](const char* text) {
    rapidjson::Value value;
    rapidjson::Document d;
    d.Parse(text);
    // A deep copy into the outer allocator is needed, because `d` and the memory its values live
    // in end with the lambda.
    value.CopyFrom(d, allocator);
    return value;
  };
  // Every call starts from a fresh copy of the good object and leaves "sha256" alone, so an edit
  // to "data" shows up as a digest that no longer fits.
  auto edited = [&](auto change) {
    rapidjson::Value value(good, allocator);
    change(value);
    return value;
  };
  std::string data = good["data"].GetString();
  std::string otherName = block;
  otherName[0] = 'Q';  // the block's own name is now "Qhoto"
  std::string foreignTail = block;
  // The byte at kDevModeSize is the first one after the fixed header, so this spoils the start of
  // the tail and leaves the header and its name whole.
  foreignTail[kDevModeSize] = 'X';
  std::string shortBlock = block.substr(0, 100);

  struct Case {
    const char* what;
    rapidjson::Value value;
    const char* text;
    // Whether the target still holds a valid block after the refusal. Only the case with a sound
    // block under another name expects that; in the rest the reader has emptied a target that was
    // valid before.
    bool keepsBlock;
  };
  Case cases[] = {
      {"not an object", parsed("[]"), "An object is expected.", false},
      {"no data", parsed(R"({"sha256":"x"})"), "The 'data' member is missing.", false},
      {"data not a string", parsed(R"({"data":1,"sha256":"x"})"), "The 'data' member is not a string.", false},
      {"no sha256", parsed(R"({"data":"x"})"), "The 'sha256' member is missing.", false},
      {"sha256 not a string", parsed(R"({"data":"x","sha256":[]})"), "The 'sha256' member is not a string.", false},
      {"one Base64 character changed", edited([&](rapidjson::Value& v) {
         std::string changed = data;
         char& c = changed[changed.size() - 5];
         // Swapping with 'A', or with 'B' where an 'A' already stands, makes sure that the
         // character really changes. Five from the end is clear of the Base64 padding, which is
         // two characters at most.
         c = c == 'A' ? 'B' : 'A';
         v["data"].SetString(changed.c_str(), allocator);
       }),
       "The 'sha256' member does not match the computed value.", false},
      {"device name changed", edited([&](rapidjson::Value& v) {
         std::string changed = data;
         // Index 7 is the first letter after "device:".
         changed[7] = 'Q';
         v["data"].SetString(changed.c_str(), allocator);
       }),
       "The 'sha256' member does not match the computed value.", false},
      {"no base64 part", devmodeObject("Photo", block, allocator, "base64:"), "The 'data' member is invalid.", false},
      {"name inside differs", devmodeObject("Photo", otherName, allocator), "The 'device' name does not match.", true},
      {"block with a foreign tail", devmodeObject("Photo", foreignTail, allocator), "The 'data' member is invalid.",
       false},
      {"block too short", devmodeObject("Photo", shortBlock, allocator), "The 'device' name does not match.", false},
  };
  for (auto& c : cases) {
    // A new valid target for each case, so that one refusal can't hide the effect of the next.
    model::DevMode target = sampleDevMode();
    EXPECT_EQ(readError(c.value, target), c.text) << c.what;
    EXPECT_EQ(target.valid(), c.keepsBlock) << c.what;
  }
  model::DevMode target = sampleDevMode();
  // The short block yields an empty name, which matches the empty device name, so there is no
  // error text. The target is invalid all the same: a caller has to check valid() as well as catch
  // the exception.
  EXPECT_EQ(readError(devmodeObject("", shortBlock, allocator), target), "");
  EXPECT_FALSE(target.valid());
}

TEST(PrinterInfoJson, WritesMembersAndFlagsInOrder) {
  model::PrinterInfo info;
  info.printerName = u"Photo";
  info.driverName = u"Maker";
  info.portName = u"file:/dev/null";
  info.status = 0x80 | 0x400000;
  info.attributes = 0x40 | 0x20;
  info.maxCopies = 5;
  info.maxPaperWidth = 1270;
  rapidjson::Document document;
  rapidjson::Value value;
  model::writePrinterInfo(info, value, document.GetAllocator());
  std::vector<std::string> members;
  // RapidJSON keeps members in the order they were added, so the list can be compared as it is.
  for (auto& m : value.GetObject()) members.push_back(m.name.GetString());
  EXPECT_EQ(members, (std::vector<std::string>{
                         "driver_name",     "printer_name",     "port_name",        "server_name", "share_name",
                         "location",        "data_type",        "is_default",       "job_count",   "average_ppm",
                         "collating",       "duplex_printing",  "color_printing",   "max_copies",  "min_paper_width",
                         "max_paper_width", "min_paper_length", "max_paper_length", "orientation", "available_memory",
                         "driver_version",  "status",           "attributes"}));
  EXPECT_EQ(value["status"]["value"].GetUint(), 0x80u + 0x400000u);
  std::vector<std::string> setFlags;
  std::size_t flagCount = 0;
  // Flags that are not set are listed too, as false. The count therefore covers the whole table,
  // while `setFlags` picks out the two bits set above, lowest first.
  for (auto& m : value["status"]["flags"].GetObject()) {
    ++flagCount;
    if (m.value.GetBool()) setFlags.push_back(m.name.GetString());
  }
  EXPECT_EQ(flagCount, 27u);
  EXPECT_EQ(setFlags, (std::vector<std::string>{"OFFLINE", "DOOR_OPEN"}));
  EXPECT_EQ(value["attributes"]["value"].GetUint(), 0x60u);
  EXPECT_EQ(value["attributes"]["flags"].MemberCount(), 15u);
  EXPECT_TRUE(value["attributes"]["flags"]["LOCAL"].GetBool());
  EXPECT_EQ(std::string(value["attributes"]["flags"].MemberBegin()->name.GetString()), "QUEUED");

  // With an error the object shrinks to the three names and the error text. It is written over the
  // full object from before, so this also shows that no old member stays behind.
  info.error = u"Cannot get the printer default DEVMODE";
  model::writePrinterInfo(info, value, document.GetAllocator());
  EXPECT_EQ(json::toString(value), R"({"driver_name":"Maker","printer_name":"Photo","port_name":"file:/dev/null",)"
                                   R"("error":"Cannot get the printer default DEVMODE"})");
}

}  // namespace
}  // namespace ozn::printing

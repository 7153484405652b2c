// The spooler's pure parts: status and attribute bits of a queue, the driver
// settings block and its tail, the default settings, page geometry and
// capabilities of a queue description.

#include "platform/spooler/spooler.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/spooler/devmode.h"
#include "platform/spooler/queue.h"

namespace platform::spooler {
namespace {

struct StatusCase {
  const char* what;
  QueueState state;
  DWORD status;
};

// State 3 is idle in IPP, with 4 for processing and 5 for stopped, which the tests set over it. A
// plain QueueState without a state counts as an unknown server instead.
QueueState idle(std::vector<std::string> reasons = {}) {
  QueueState state;
  state.state = 3;
  state.reasons = std::move(reasons);
  return state;
}

TEST(PrinterStatus, MapsStateAndReasons) {
  QueueState stopped = idle({"paused"});
  stopped.state = 5;
  QueueState processing = idle();
  processing.state = 4;
  QueueState rejecting = idle();
  rejecting.accepting = false;
  QueueState remoteOffline = idle({"offline-report"});
  // Bit 0x2 of the type marks a remote queue, so the same offline reason also reports the server
  // as offline.
  remoteOffline.type = 0x2;
  QueueState deleting = idle();
  deleting.type = 0x100000;
  // A reason is a keyword with an optional severity at its end. "-error" adds PRINTER_STATUS_ERROR
  // to the keyword's own bit, while "-warning", "-report" or no ending add nothing:
  // "media-empty-error" gives two bits, "media-needed-warning" one. An unknown keyword gives 0,
  // and so does an ending without a keyword. Several reasons, or several bits for one state, are
  // joined with OR.
  const StatusCase cases[] = {
      {"idle", idle(), 0},
      {"unknown state", QueueState{}, PRINTER_STATUS_SERVER_UNKNOWN},
      {"stopped", stopped, PRINTER_STATUS_PAUSED},
      {"processing", processing, PRINTER_STATUS_PRINTING | PRINTER_STATUS_PROCESSING},
      {"rejecting", rejecting, PRINTER_STATUS_NOT_AVAILABLE},
      {"media empty", idle({"media-empty-error"}), PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_ERROR},
      {"media needed warning", idle({"media-needed-warning"}), PRINTER_STATUS_PAPER_OUT},
      {"jam", idle({"media-jam"}), PRINTER_STATUS_PAPER_JAM},
      {"offline and door open", idle({"offline-report", "door-open-warning"}),
       PRINTER_STATUS_OFFLINE | PRINTER_STATUS_DOOR_OPEN},
      {"remote offline", remoteOffline, PRINTER_STATUS_OFFLINE | PRINTER_STATUS_SERVER_OFFLINE},
      {"toner", idle({"toner-low-report", "marker-supply-empty-error"}),
       PRINTER_STATUS_TONER_LOW | PRINTER_STATUS_NO_TONER | PRINTER_STATUS_ERROR},
      {"media path", idle({"media-path-input-feed-error"}), PRINTER_STATUS_PAPER_PROBLEM | PRINTER_STATUS_ERROR},
      {"missing filter", idle({"cups-missing-filter-warning"}), PRINTER_STATUS_DRIVER_UPDATE_NEEDED},
      {"deleting", deleting, PRINTER_STATUS_PENDING_DELETION},
      {"unknown reason", idle({"something-new"}), 0},
      {"suffix alone is no keyword", idle({"-error"}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(printer_status(c.state), c.status) << c.what;
}

TEST(PrinterAttributes, MapsTypeAndQueue) {
  // An idle queue with nothing else set shows the bits that every queue here has, plus LOCAL.
  QueueState local = idle();
  EXPECT_EQ(printer_attributes(local),
            PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST | PRINTER_ATTRIBUTE_LOCAL);

  // Each field set here adds one bit: the model name RAW_ONLY, the two flags DEFAULT and SHARED,
  // and the USB address ENABLE_BIDI.
  QueueState raw = idle();
  raw.makeAndModel = "Local Raw Printer";
  raw.isDefault = true;
  raw.shared = true;
  raw.deviceUri = "usb://Maker/Model";
  EXPECT_EQ(printer_attributes(raw), PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST |
                                         PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_RAW_ONLY |
                                         PRINTER_ATTRIBUTE_DEFAULT | PRINTER_ATTRIBUTE_SHARED |
                                         PRINTER_ATTRIBUTE_ENABLE_BIDI);

  QueueState remoteFax = idle();
  // The remote bit puts NETWORK in the place of LOCAL, and 0x40000 adds FAX. The file: address
  // brings no ENABLE_BIDI.
  remoteFax.type = 0x2 | 0x40000;
  remoteFax.deviceUri = "file:/dev/null";
  EXPECT_EQ(printer_attributes(remoteFax), PRINTER_ATTRIBUTE_QUEUED | PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST |
                                               PRINTER_ATTRIBUTE_NETWORK | PRINTER_ATTRIBUTE_FAX);
}

TEST(FixedText, CutsOnCharacterBoundaries) {
  // A character outside the basic plane takes two UTF-16 units. After 31 letters only its first
  // half would fit into 32 units, so the cut falls before it and the result is 31 long; after 30
  // letters it fits whole.
  const std::u16string pair = u"\U0001F5A8";  // one character, two units
  struct Case {
    std::u16string text;
    std::size_t units;
    std::u16string expected;
  } cases[] = {
      {u"short", 32, u"short"},
      {std::u16string(40, u'a'), 32, std::u16string(32, u'a')},
      {std::u16string(31, u'a') + pair, 32, std::u16string(31, u'a')},  // the pair would be split
      {std::u16string(30, u'a') + pair + u"b", 32, std::u16string(30, u'a') + pair},
      {std::u16string(32, u'a'), 32, std::u16string(32, u'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_utf16(c.text, c.units), c.expected);
    char16_t field[CCHDEVICENAME];
    // The field starts full of 0xFF so that a missing zero after a short text would show. A text
    // of 32 units fills the field and leaves no room for a zero, so fixed_text has to stop at the
    // field's length.
    std::memset(field, 0xFF, sizeof field);
    set_fixed_text(field, CCHDEVICENAME, c.text);
    EXPECT_EQ(fixed_text(field, CCHDEVICENAME), c.expected);
  }
}

Queue photoQueue() {
  Queue queue;
  queue.name = "Photo";
  queue.state = idle();
  queue.color = true;
  queue.collate = true;
  queue.landscape = true;
  queue.maxCopies = 999;
  // The 4x6 sheet prints to its edges, while 5x7 has margins of 300 and 500, that is 3 mm and 5 mm
  // in hundredths. The geometry test depends on this difference.
  queue.media = {{"na_index-4x6_4x6in", 10160, 15240, 0, 0, 0, 0}, {"na_5x7_5x7in", 12700, 17780, 300, 300, 500, 500}};
  queue.minSize = Media{{}, 10160, 15240};
  queue.maxSize = Media{{}, 12700, 17780};
  queue.xdpi = queue.ydpi = 300;
  queue.defaultMedia = Media{"na_index-4x6_4x6in", 10160, 15240};
  queue.defaultType = "photographic-glossy";
  queue.defaultOutputBin = "face-down";
  queue.defaultColorMode = "color";
  queue.defaultSides = "one-sided";
  queue.defaultQuality = 4;
  return queue;
}

// Copies the fixed part out, so a test can read or change the fields without touching the block.
// The block must hold at least kDevModeSize bytes; the tail is left out.
DEVMODE headerOf(const std::string& block) {
  DEVMODE dm;
  std::memcpy(&dm, block.data(), kDevModeSize);
  return dm;
}

TEST(DefaultDevMode, CarriesTheQueueDefaults) {
  std::string block = default_devmode(photoQueue());
  TailOptions options;
  ASSERT_TRUE(is_our_devmode(block.data(), block.size(), &options));
  DEVMODE dm = headerOf(block);
  EXPECT_EQ(fixed_text(dm.dmDeviceName, CCHDEVICENAME), u"Photo");
  EXPECT_EQ(dm.dmSize, kDevModeSize);
  // The header states the length of its own tail, so header and extra together must make up the
  // whole block.
  EXPECT_EQ(dm.dmDriverExtra, block.size() - kDevModeSize);
  EXPECT_EQ(dm.dmOrientation, DMORIENT_PORTRAIT);
  EXPECT_EQ(dm.dmPaperSize, DMPAPER_USER);  // 4x6 in has no paper-size value
  EXPECT_EQ(dm.dmPaperWidth, 1016);
  EXPECT_EQ(dm.dmPaperLength, 1524);
  EXPECT_EQ(dm.dmCopies, 1);
  EXPECT_EQ(dm.dmDefaultSource, DMBIN_AUTO);
  // This field carries the resolution; the queue's quality level 4 travels in the tail as
  // "print-quality".
  EXPECT_EQ(dm.dmPrintQuality, 300);
  EXPECT_EQ(dm.dmYResolution, 300);
  EXPECT_EQ(dm.dmColor, DMCOLOR_COLOR);
  EXPECT_EQ(dm.dmDuplex, DMDUP_SIMPLEX);
  // The queue can collate, but that is an ability and not a default, so the setting stays off.
  EXPECT_EQ(dm.dmCollate, DMCOLLATE_FALSE);
  EXPECT_EQ(dm.dmMediaType, DMMEDIA_GLOSSY);
  EXPECT_EQ(fixed_text(dm.dmFormName, CCHFORMNAME), u"na_index-4x6_4x6in");
  // The mask limits the check to these five bits; others may be set as well.
  EXPECT_EQ(dm.dmFields & (DM_PAPERSIZE | DM_COPIES | DM_PRINTQUALITY | DM_MEDIATYPE | DM_FORMNAME),
            DM_PAPERSIZE | DM_COPIES | DM_PRINTQUALITY | DM_MEDIATYPE | DM_FORMNAME);
  // The whole tail is compared. The glossy type is missing from it because the header has a value
  // for that type, and the source because the queue names none.
  EXPECT_EQ(options,
            (TailOptions{{"media", "na_index-4x6_4x6in"}, {"output-bin", "face-down"}, {"print-quality", "4"}}));

  // A known size gets its paper number, here 9. A tray or media type without a number of its own
  // becomes a USER value in the header, and its real name goes into the tail.
  Queue a4 = photoQueue();
  a4.defaultMedia = Media{"iso_a4_210x297mm", 21000, 29700};
  a4.defaultSource = "tray-9";
  a4.defaultType = "labels";
  std::string other = default_devmode(a4);
  ASSERT_TRUE(is_our_devmode(other.data(), other.size(), &options));
  EXPECT_EQ(headerOf(other).dmPaperSize, 9);
  EXPECT_EQ(headerOf(other).dmDefaultSource, DMBIN_USER);
  EXPECT_EQ(headerOf(other).dmMediaType, DMMEDIA_USER);
  EXPECT_EQ(options.at("media-source"), "tray-9");
  EXPECT_EQ(options.at("media-type"), "labels");
}

TEST(DefaultDevMode, LongNamesAreCutToTheField) {
  Queue queue = photoQueue();
  queue.name = std::string(40, 'q');
  std::string block = default_devmode(queue);
  // 40 letters are cut to the 32 units of the field.
  EXPECT_EQ(fixed_text(headerOf(block).dmDeviceName, CCHDEVICENAME), std::u16string(32, u'q'));
}

TEST(OurDevMode, RefusesBlocksThatAreNotOurs) {
  const std::string good = default_devmode(photoQueue());
  // The block must pass unchanged, so that each refusal below can be put down to its one changed
  // part.
  ASSERT_TRUE(is_our_devmode(good.data(), good.size()));
  auto with = [&](std::size_t offset, unsigned char value) {
    std::string block = good;
    block[offset] = static_cast<char>(value);
    return block;
  };
  // The offsets below follow the tail's layout: the signature at 0, the option count at 4 and the
  // first option at 6. One byte stands before its name, which starts at 7, and two more before its
  // value, so for the 5 letters of "media" the value starts at 6 + 1 + 5 + 2 = 14.
  const std::size_t tail = kDevModeSize;
  struct Case {
    const char* what;
    std::string block;
  } cases[] = {
      {"short", good.substr(0, kDevModeSize - 1)},
      {"truncated tail", good.substr(0, good.size() - 1)},
      {"trailing byte", good + "x"},
      {"dmSize", with(offsetof(DEVMODE, dmSize), 0xDD)},
      {"dmSpecVersion", with(offsetof(DEVMODE, dmSpecVersion), 0x00)},
      {"dmDriverExtra", with(offsetof(DEVMODE, dmDriverExtra), good[offsetof(DEVMODE, dmDriverExtra)] + 1)},
      {"signature", with(tail, 'X')},
      {"option count", with(tail + 4, 9)},
      {"option name", with(tail + 7, '_')},  // "media" becomes "_edia"
      {"option value", with(tail + 6 + 1 + 5 + 2, 0x01)},
  };
  for (const auto& c : cases) EXPECT_FALSE(is_our_devmode(c.block.data(), c.block.size())) << c.what;
  // Encoding is as strict as reading: an option name outside the accepted set, or a control
  // character in a value, gives an empty tail.
  EXPECT_TRUE(encode_tail({{"finishings", "4"}}).empty());
  EXPECT_TRUE(encode_tail({{"media", "bad\nvalue"}}).empty());
}

TEST(PageGeometry, FollowsPaperMarginsResolutionAndOrientation) {
  Queue queue = photoQueue();
  // Builds the default block, changes a copy of its header and takes the options from the
  // unchanged block. So in each case below the tail still names the 4x6 sheet, whatever size the
  // header has.
  auto settings = [&](auto change) {
    std::string block = default_devmode(queue);
    DEVMODE dm = headerOf(block);
    change(dm);
    TailOptions options;
    is_our_devmode(block.data(), block.size(), &options);
    return page_geometry(queue, dm, options);
  };
  PageGeometry portrait = settings([](DEVMODE&) {});
  EXPECT_EQ(portrait.xdpi, 300);
  // 101.6 mm are 4 inches, at 300 dpi 1200 dots; the 6 inches of the length make 1800. Without
  // margins the printable area equals the sheet.
  EXPECT_EQ(portrait.width, 1200);
  EXPECT_EQ(portrait.height, 1800);
  EXPECT_EQ(portrait.horzRes, 1200);
  EXPECT_EQ(portrait.vertRes, 1800);
  EXPECT_EQ(portrait.offsetX, 0);

  // The sheet's width and length in the header decide: they match the queue's 5x7 entry, whose
  // margins apply, although the tail says 4x6.
  PageGeometry fiveBySeven = settings([](DEVMODE& dm) {
    dm.dmPaperWidth = 1270;
    dm.dmPaperLength = 1778;
  });
  EXPECT_EQ(fiveBySeven.width, 1500);
  EXPECT_EQ(fiveBySeven.height, 2100);
  // 3 / 25.4 x 300 is 35.4, so 35 dots; 5 mm come to 59.06, so 59. The printable size loses the
  // margin on both sides, 70 across and 118 down.
  EXPECT_EQ(fiveBySeven.offsetX, 35);  // 3 mm at 300 dpi
  EXPECT_EQ(fiveBySeven.offsetY, 59);  // 5 mm
  EXPECT_EQ(fiveBySeven.horzRes, 1500 - 70);
  EXPECT_EQ(fiveBySeven.vertRes, 2100 - 118);

  PageGeometry landscape = settings([](DEVMODE& dm) {
    dm.dmPaperWidth = 1270;
    dm.dmPaperLength = 1778;
    // The paper fields keep the upright sheet; orientation alone swaps width and height and turns
    // the margins along with the page.
    dm.dmOrientation = DMORIENT_LANDSCAPE;
  });
  EXPECT_EQ(landscape.width, 2100);
  EXPECT_EQ(landscape.height, 1500);
  EXPECT_EQ(landscape.offsetX, 59);  // the sheet's bottom margin
  EXPECT_EQ(landscape.offsetY, 35);  // the sheet's left margin
  EXPECT_EQ(landscape.horzRes, 2100 - 118);

  PageGeometry draft = settings([](DEVMODE& dm) {
    // The two resolutions work separately: 4 inches at 150 dpi are 600 dots across, 6 inches at 75
    // dpi are 450 down.
    dm.dmPrintQuality = 150;
    dm.dmYResolution = 75;
  });
  EXPECT_EQ(draft.width, 600);
  EXPECT_EQ(draft.height, 450);

  Queue raw;
  raw.name = "raw";
  std::string block = default_devmode(raw);
  // A queue without resolution or media has no page to measure, and an xdpi of 0 tells the caller
  // so.
  EXPECT_EQ(page_geometry(raw, headerOf(block), {}).xdpi, 0);
}

TEST(Capabilities, AnswerFromTheQueue) {
  Queue queue = photoQueue();
  EXPECT_EQ(capability(queue, DC_COLLATE), 1);
  EXPECT_EQ(capability(queue, DC_DUPLEX), 0);
  EXPECT_EQ(capability(queue, DC_COLORDEVICE), 1);
  EXPECT_EQ(capability(queue, DC_COPIES), 999);
  // Extents are in tenths of a millimetre, as in the settings block: 12700 x 17780 in the queue
  // becomes 1270 x 1778.
  EXPECT_EQ(capability(queue, DC_MAXEXTENT), make_extent(1270, 1778));
  EXPECT_EQ(capability(queue, DC_MINEXTENT), make_extent(1016, 1524));
  EXPECT_EQ(capability(queue, DC_ORIENTATION), 90);
  EXPECT_EQ(capability(queue, DC_VERSION), kDriverVersion);
  // -1 means that the queue has no answer. A capability that is known to be absent gives 0
  // instead, as DC_DUPLEX does above.
  EXPECT_EQ(capability(queue, DC_PRINTERMEM), -1);
  Queue raw;
  EXPECT_EQ(capability(raw, DC_COPIES), -1);
  EXPECT_EQ(capability(raw, DC_MAXEXTENT), -1);
  // Without landscape the rotation is 0, a real answer, while the copies and extent of the same
  // empty queue are unknown and give -1.
  EXPECT_EQ(capability(raw, DC_ORIENTATION), 0);
}

}  // namespace
}  // namespace platform::spooler

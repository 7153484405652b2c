// selectFiles end to end: quillet on a fixture machine (a phone, a memory card)
// and a private Xvfb, driven over its pipes while XTest plays the customer. The
// picker opens full screen, finds its source, and the customer selects pictures
// with All and presses OK, Cancel, Close, Alt+F4 or Retry at the places where the
// picker draws its buttons (1280 x 800 at 96 dpi: the action bar's buttons at
// y 736 to 784, All at x 436, OK and Retry at 864, Cancel at 1072; the toolbar's
// Close at 1212, 8). Every request gets one answer, after the window is gone.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "pickers/ui/resources.h"
#include "tests/e2e/program_icon.h"
#include "tests/e2e/service_fixture.h"
#include "tests/shell/support/machine.h"
#include "tests/support/x_display.h"

namespace {

using namespace quillet::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kTitle[] = "Select Files";
constexpr int kButtonsY = 760;
constexpr int kAllX = 536, kOkX = 964, kCancelX = 1172;
constexpr int kCloseX = 1236, kCloseY = 32;
// The buttons' colours on the screen (0xRRGGBB).
constexpr std::uint32_t kBlue = 0x2196F3, kGreen = 0x00C853, kRed = 0xD50000;

bool near(std::uint32_t a, std::uint32_t b, int tolerance = 24) {
  for (int shift = 0; shift <= 16; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

// The result of an answer line: its array of strings, or nothing for an error.
struct Answer {
  bool ok = false;
  std::vector<std::string> paths;
  int errorCode = 0;
  std::string errorText;
  std::string id;
};

Answer parse(const std::string& line) {
  Answer answer;
  rapidjson::Document document;
  document.Parse(line.c_str());
  EXPECT_FALSE(document.HasParseError()) << line;
  if (document.HasParseError() || !document.IsObject()) return answer;
  if (document.HasMember("id") && document["id"].IsInt()) answer.id = std::to_string(document["id"].GetInt());
  if (document.HasMember("result") && document["result"].IsArray()) {
    answer.ok = true;
    for (const auto& path : document["result"].GetArray()) answer.paths.emplace_back(path.GetString());
  } else if (document.HasMember("error")) {
    answer.errorCode = document["error"]["code"].GetInt();
    answer.errorText = document["error"]["message"].GetString();
  }
  return answer;
}

class SelectFiles : public ::testing::Test {
 protected:
  XDisplay display;
  Machine machine;
  TempFolder debug;
  std::unique_ptr<Service> service;

  void startService() {
    service = std::make_unique<Service>(std::vector<std::string>{"QUILLET_TEST_MACHINE=" + machine.root(),
                                                                 "QUILLET_DEBUG_OUTPUT=" + debug.file("debug.txt")},
                                        ChildProcess::Options{}, QUILLET_FIXTURE_BINARY);
  }
  void TearDown() override {
    if (service) {
      EXPECT_EQ(service->shutdown(), 0);
    }
  }
  std::string cache() const { return service->folder().file("cache"); }

  // Sends selectFiles and waits until its window is on the screen.
  void open(const std::string& params = "", const std::string& id = "1") {
    if (!service) startService();
    service->process().write(request("selectFiles", id, params));
    ASSERT_TRUE(waitFor([&] { return display.windowViewable(kTitle); })) << "the picker did not open";
  }
  // A button's colour near its top left corner, away from its caption.
  bool buttonShows(int x, std::uint32_t colour) { return near(display.pixel(x - 90, kButtonsY - 20), colour); }
  // Waits until the pictures are shown (All appears), selects them all and waits for OK.
  void selectAll() {
    ASSERT_TRUE(waitFor([&] { return buttonShows(kAllX, kBlue); })) << "no pictures were shown" << screenshot();
    display.click(kAllX, kButtonsY);
    ASSERT_TRUE(waitFor([&] { return buttonShows(kOkX, kGreen); })) << "OK did not appear" << screenshot();
  }
  // With QUILLET_TEST_SCREENSHOT set, the screen saved there (to look at a failure).
  std::string screenshot() {
    const char* path = std::getenv("QUILLET_TEST_SCREENSHOT");
    if (!path) return {};
    display.saveScreenshot(path);
    return std::string("; the screen is in ") + path;
  }
  std::string pickerText() {
    auto shown = display.shownWindow(kTitle);
    return shown ? shown->text : std::string();
  }
  // The next answer; the picker's window must be gone when it arrives.
  Answer answer(std::chrono::milliseconds timeout = 60s) {
    auto line = service->process().readLine(timeout);
    EXPECT_TRUE(line) << "no answer";
    if (!line) return {};
    EXPECT_FALSE(display.windowViewable(kTitle)) << "answered while the window is still shown";
    return parse(*line);
  }
};

TEST_F(SelectFiles, OkOnAPhoneAnswersTheCopiesInTheCacheAfterTheWindowIsGone) {
  open(R"({"lang":"en-US","maxFiles":10,"filter":"x"})");
  // The picker covers the screen.
  const auto shown = display.shownWindow(kTitle);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 1280);
  EXPECT_EQ(shown->height, 800);
  selectAll();
  display.click(kOkX, kButtonsY);
  const Answer got = answer();
  ASSERT_TRUE(got.ok);
  ASSERT_EQ(got.paths.size(), 3u) << "the two camera pictures and the SD card's picture";
  for (const auto& path : got.paths) {
    EXPECT_EQ(path.rfind(cache() + "/", 0), 0u) << path << " lies outside the cache";
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_GT(fs::file_size(path), 100u) << path;
  }
  EXPECT_NE(readTextFile(debug.file("debug.txt")).find("quillet:filepicker:run lang:en-US maxFiles:10 filter:x"),
            std::string::npos);
  // The host may print them after the service has ended.
  EXPECT_EQ(service->shutdown(), 0);
  for (const auto& path : got.paths) EXPECT_TRUE(fs::is_regular_file(path)) << path << " went with the service";
  service.reset();
}

// A cache folder the copy cannot use: made so after start-up, and mended again.
struct BrokenCache {
  const char* name;
  std::function<bool(const std::string& cache, const std::string& elsewhere)> make;  // false: not here
  std::function<void(const std::string& cache)> mend;
};

void PrintTo(const BrokenCache& b, std::ostream* out) { *out << b.name; }

class SelectFilesIntoABrokenCache : public SelectFiles, public ::testing::WithParamInterface<BrokenCache> {};

TEST_P(SelectFilesIntoABrokenCache, ShowsTheCopyFailureAndRetryCopiesOnceMended) {
  TempFolder elsewhere;
  startService();
  ASSERT_TRUE(service->call("ping", "9")) << "the service is up, its cache folder made";
  if (!GetParam().make(cache(), elsewhere.path())) GTEST_SKIP() << "root writes into any folder";
  open();
  selectAll();
  display.click(kOkX, kButtonsY);
  const std::string failure =
      "Cannot copy a file.\r\n\r\nPlease be sure your removable card or USB device is connected.\r\n\r\n"
      "Press the Retry button to continue or press the Cancel button to exit.";
  ASSERT_TRUE(waitFor([&] { return pickerText() == failure; })) << pickerText() << screenshot();
  ASSERT_TRUE(waitFor([&] { return buttonShows(kOkX, kGreen) && buttonShows(kCancelX, kRed); }, 10s))
      << "Retry and Cancel" << screenshot();
  EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "nothing is written through a link";

  GetParam().mend(cache());
  display.click(kOkX, kButtonsY);  // Retry
  const Answer got = answer();
  ASSERT_TRUE(got.ok);
  ASSERT_EQ(got.paths.size(), 3u);
  for (const auto& path : got.paths) EXPECT_TRUE(fs::is_regular_file(path)) << path;
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

INSTANTIATE_TEST_SUITE_P(
    SelectFiles, SelectFilesIntoABrokenCache,
    ::testing::Values(BrokenCache{"LetterFoldersPlantedAsLinks",
                                  [](const std::string& cache, const std::string& elsewhere) {
                                    plantLetterLinks(cache, elsewhere);
                                    return true;
                                  },
                                  removeLetterLinks},
                      BrokenCache{"AReadOnlyCacheFolder",
                                  [](const std::string& cache, const std::string&) {
                                    fs::permissions(cache, fs::perms::owner_read | fs::perms::owner_exec);
                                    return ::geteuid() != 0;
                                  },
                                  [](const std::string& cache) { fs::permissions(cache, fs::perms::owner_all); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectFiles, OkOnAMemoryCardAnswersItsOwnFilesWhateverTheCaseOfTheirExtensions) {
  fs::remove_all(machine.phone());
  makePicture(machine.card() + "/BEACH.JPG", 64, 48, "#0000ff");
  open();
  selectAll();
  display.click(kOkX, kButtonsY);
  const Answer got = answer();
  ASSERT_TRUE(got.ok);
  // The card's root holds the picture and Scan.PDF; they are delivered where they are.
  std::vector<std::string> expected = {machine.card() + "/BEACH.JPG", machine.card() + "/Scan.PDF"};
  auto paths = got.paths;
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, expected);
}

// A row of the screen (x from 0 to 1279) at y.
std::vector<std::uint32_t> screenRow(XDisplay& display, int y) {
  const auto area = display.area(0, y, 1280, 1);
  return area.pixels;
}

// The pixels of the row, every `step`-th from `from` to `to`, that are not near
// the colour, as a text ("what at x: colour; ..."); empty when there is none.
std::string offColours(const std::vector<std::uint32_t>& row, int from, int to, int step, std::uint32_t colour,
                       const char* what) {
  std::ostringstream off;
  for (int x = from; x < to; x += step) {
    const auto got = row[static_cast<std::size_t>(x)];
    if (!near(got, colour, colour == 0xFFFFFF ? 8 : 24))
      off << what << " at " << x << ": " << std::hex << got << std::dec << "; ";
  }
  return off.str();
}

// The grid of a folder stands clear of its edges: at the folder's start its first
// column begins at the side margin, right of the left fade, and at its end the
// last column ends at the side margin, left of the right fade and the arrow. The
// card's 40 pictures: the first blue, the last red, the others grey; at 96 dpi the
// grid's one row of pictures crosses y 420.
TEST_F(SelectFiles, TheGridStandsClearOfItsEdgesAtAFoldersStartAndEnd) {
  fs::remove_all(machine.phone());
  fs::remove(machine.card() + "/Scan.PDF");
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/A%03d.jpg", i);
    makePicture(machine.card() + name, 200, 150, i == 0 ? "#0000ff" : i == 39 ? "#ff0000" : "#808080");
  }
  open();
  constexpr int kRow = 420;
  ASSERT_TRUE(waitFor([&] { return buttonShows(kAllX, kBlue); })) << screenshot();
  // Waited for until the pictures have flown in.
  std::string off;
  const auto start = [&] {
    const auto row = screenRow(display, kRow);
    off = offColours(row, 0, 80, 4, 0xFFFFFF, "left of the first column") +
          offColours(row, 100, 260, 8, 0x0000FF, "the first picture");
    return off.empty();
  };
  ASSERT_TRUE(waitFor(start)) << off << screenshot();

  // To the end, by the arrow key a page at a time.
  display.movePointer(640, kRow);
  const auto lastShown = [&] { return near(screenRow(display, kRow)[1100], 0xFF0000); };
  for (int page = 0; page < 12 && !lastShown(); ++page) {
    display.key("Right");
    waitFor(lastShown, 2s);
  }
  const auto end = [&] {
    const auto row = screenRow(display, kRow);
    off = offColours(row, 1196, 1280, 4, 0xFFFFFF, "right of the last column") +
          offColours(row, 1024, 1180, 8, 0xFF0000, "the last picture");
    return off.empty();
  };
  ASSERT_TRUE(waitFor(end)) << off << screenshot();
  display.click(kCancelX, kButtonsY);
  EXPECT_TRUE(answer().ok);
}

// The memory card opened by itself stands as the newest history entry in the
// carousel's top left corner (13 to 113 below the toolbar's 64) showing the
// drive's picture from the icon theme.
TEST_F(SelectFiles, TheOpenedDriveShowsItsPictureInTheHistoryCorner) {
  fs::remove_all(machine.phone());
  machine.addDriveIcon("drive-removable-media", 256, "#3366cc");
  open();
  const auto entryShown = [&] {
    const auto square = display.area(13, 64 + 13, 100, 100);
    int matching = 0;
    for (int y = 10; y < 100; y += 10)
      for (int x = 10; x < 100; x += 10) matching += near(square.at(13 + x, 77 + y), 0x3366CC) ? 1 : 0;
    return matching >= 75;
  };
  ASSERT_TRUE(waitFor(entryShown)) << "the card's picture in the corner" << screenshot();
  display.click(kCancelX, kButtonsY);
  EXPECT_TRUE(answer().ok);
}

TEST_F(SelectFiles, MaxFilesKeepsTheAnswerWithinItsCount) {
  open(R"({"maxFiles":2})");
  selectAll();
  display.click(kOkX, kButtonsY);
  const Answer got = answer();
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.paths.size(), 2u);
}

struct Ending {
  const char* name;
  std::function<void(XDisplay&)> act;
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

class SelectFilesEnding : public SelectFiles, public ::testing::WithParamInterface<Ending> {};

TEST_P(SelectFilesEnding, AnswersAnEmptyListOnceTheWindowIsGone) {
  open();
  selectAll();
  const auto pressed = std::chrono::steady_clock::now();
  GetParam().act(display);
  const Answer got = answer();
  EXPECT_TRUE(got.ok);
  EXPECT_TRUE(got.paths.empty());
  EXPECT_GE(std::chrono::steady_clock::now() - pressed, 400ms) << "the window stays half a second after the answer";
  // One answer only: the next line is the ping's.
  auto pong = service->call("ping", "7");
  ASSERT_TRUE(pong);
  EXPECT_NE(pong->find("\"id\":7"), std::string::npos) << *pong;
}

INSTANTIATE_TEST_SUITE_P(SelectFiles, SelectFilesEnding,
                         ::testing::Values(Ending{"Cancel", [](XDisplay& d) { d.click(kCancelX, kButtonsY); }},
                                           Ending{"Close", [](XDisplay& d) { d.click(kCloseX, kCloseY); }},
                                           Ending{"AltF4", [](XDisplay& d) { d.key("F4", {"Alt_L"}); }},
                                           Ending{"WindowManagerClose",
                                                  [](XDisplay& d) { EXPECT_TRUE(d.requestClose(kTitle)); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A shutdown that comes while the customer picks closes the picker, which answers
// as Cancel does, before quillet ends.
TEST_F(SelectFiles, AShutdownWhileThePickerIsOpenAnswersItAsCancelledBeforeQuilletEnds) {
  open();
  auto& process = service->process();
  process.write(request("shutdown", R"("bye")"));
  EXPECT_EQ(process.readLine(), R"({"jsonrpc":"2.0","id":"bye","result":"OK"})");
  EXPECT_EQ(process.readLine(), R"({"jsonrpc":"2.0","id":1,"result":[]})");
  EXPECT_EQ(process.wait(), 0);
  EXPECT_FALSE(display.windowViewable(kTitle));
  service.reset();
}

TEST_F(SelectFiles, NoSourceShowsItsTextAndRetryFindsTheDrivePluggedInMeanwhile) {
  fs::remove_all(machine.phone());
  for (const auto& drive : {machine.card(), machine.stick(), machine.root() + "/media/CARD2"}) machine.unmount(drive);
  open();
  ASSERT_TRUE(waitFor([&] { return pickerText().find("No device with images has been found.") != std::string::npos; }))
      << pickerText();
  EXPECT_TRUE(carriesProgramIcon(display, display.shownWindow(kTitle)->id, ozn::ui::resource::filePickerIcon))
      << "the file picker's icon";
  EXPECT_EQ(pickerText(),
            "No device with images has been found.\r\n\r\nPlease connect your phone, memory card or USB device.\r\n\r\n"
            "When connecting your phone, make sure you have the screen unlocked\r\n\r\n"
            "and allow access to the photos on your device.\r\n\r\n"
            "Press the Retry button to continue or Cancel to exit.");
  ASSERT_TRUE(waitFor([&] { return buttonShows(kOkX, kGreen) && buttonShows(kCancelX, kRed); })) << "Retry and Cancel";

  // ping is answered while the picker is open, and a second picker is refused.
  auto pong = service->call("ping", "2");
  ASSERT_TRUE(pong);
  EXPECT_NE(pong->find("\"id\":2"), std::string::npos);
  auto second = service->call("selectFiles", "3");
  ASSERT_TRUE(second);
  const Answer refused = parse(*second);
  EXPECT_EQ(refused.errorCode, 500);
  EXPECT_EQ(refused.errorText, "The filepicker is already running.");

  const std::string stick = machine.root() + "/media/NEW";
  machine.mount(stick, true);
  makePicture(stick + "/new.png", 40, 30, "#00ff00");
  display.click(kOkX, kButtonsY);  // Retry
  selectAll();
  display.click(kOkX, kButtonsY);
  const Answer got = answer();
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.paths, std::vector<std::string>{stick + "/new.png"});
}

TEST_F(SelectFiles, AtOneAndAHalfTimesThePanesScaleWithTheDisplay) {
  display.setDpi(144);
  open();
  // Toolbar 96 pixels high and black; action bar 120 high with 72-pixel buttons
  // 300 wide (All at 334, Cancel at 968, both from y 704), the carousel and the
  // media grid white between them.
  const int buttonsTop = 704;
  const auto scaled = [&] {
    return near(display.pixel(344, buttonsTop + 6), kBlue) && near(display.pixel(978, buttonsTop + 6), kRed) &&
           near(display.pixel(640, 4), 0x000000) && near(display.pixel(640, 92), 0x000000) &&  // the toolbar
           !near(display.pixel(640, 100), 0x000000) &&                                         // the carousel under it
           near(display.pixel(10, 684), 0x000000) && !near(display.pixel(10, 676), 0x000000);  // the action bar's top
  };
  ASSERT_TRUE(waitFor(scaled)) << screenshot();
  display.click(1118, buttonsTop + 36);
  const Answer got = answer();
  EXPECT_TRUE(got.ok);
  EXPECT_TRUE(got.paths.empty());
}

// The display goes while the grid's pictures are selected and their thumbnails
// still load: the request fails as one made while the display is gone does.
TEST_F(SelectFiles, ALostDisplayFailsTheRequestOnceAndTheServiceGoesOn) {
  open();
  selectAll();
  display.stopServer();
  auto line = service->process().readLine();
  ASSERT_TRUE(line);
  const Answer got = parse(*line);
  EXPECT_FALSE(got.ok) << *line;
  EXPECT_EQ(got.errorCode, 500) << *line;
  EXPECT_EQ(got.errorText, "The device is not connected.");
  EXPECT_EQ(got.id, "1");
  auto pong = service->call("ping", "8");
  ASSERT_TRUE(pong);
  EXPECT_NE(pong->find("\"id\":8"), std::string::npos) << *pong;
}

TEST(SelectFilesWithoutDisplay, AFailedStartAnswersItsErrorAndTheNextRequestToo) {
  Machine machine;
  ChildProcess::Options options;
  options.unsetEnvironment = {"DISPLAY"};
  Service service({"QUILLET_TEST_MACHINE=" + machine.root()}, options, QUILLET_FIXTURE_BINARY);
  for (const char* id : {"1", "2"}) {
    auto line = service.call("selectFiles", id);
    ASSERT_TRUE(line) << "request " << id;
    const Answer got = parse(*line);
    EXPECT_FALSE(got.ok) << *line;
    EXPECT_EQ(got.errorCode, 500) << *line;
    EXPECT_NE(got.errorText, "The filepicker is already running.");
  }
  EXPECT_EQ(service.shutdown(), 0);
}

}  // namespace

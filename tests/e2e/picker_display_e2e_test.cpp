// Both pickers (selectFiles and editPrinterSettings) and the display under them,
// end to end: quillet on a fixture machine and a private Xvfb, watched and pushed
// about by other X clients. Whatever happens to a picker's window or its display,
// the request gets one answer, after the window is gone, and a later request opens
// a picker again; a topmost picker stays above other windows; a picker opens over
// the host's window on its monitor and hands the host the focus back when it goes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/e2e/service_fixture.h"
#include "tests/shell/support/machine.h"
#include "tests/support/json_text.h"
#include "tests/support/wait.h"
#include "tests/support/x_client.h"
#include "tests/support/x_display.h"

namespace {

using namespace quillet::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A button of the action bar (at y 736 to 784 on a screen of 1280 x 800): the
// middle of it, and its colour near its top left corner, away from its caption.
constexpr int kButtonsY = 760;
struct Button {
  int x;
  std::uint32_t colour;
};

struct Picker {
  const char* name;
  const char* method;
  const char* title;
  const char* cancelled;  // the answer of a picker that went without OK
  Button ready;           // the button that shows once the customer may cancel
  Button cancel;
};

// The file picker offers All once it shows the fixture machine's pictures, the
// printer picker Retry once it has found no printer.
constexpr Picker kFiles{"SelectFiles", "selectFiles", "Select Files", "[]", {536, 0x2196F3}, {1172, 0xD50000}};
constexpr Picker kPrinters{"EditPrinterSettings",   "editPrinterSettings", "Printer configuration",
                           R"({"cancelled":true})", {842, 0x00C853},       {1134, 0xD50000}};

void PrintTo(const Picker& picker, std::ostream* out) { *out << picker.name; }

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  return quillet::testing::waitUntil(done, timeout, 20ms);
}

// The answer's "result" as compact JSON, or "error <code>: <message>".
std::string outcome(const std::optional<std::string>& line) {
  if (!line) return "no answer";
  rapidjson::Document document;
  document.Parse(line->c_str());
  if (document.HasParseError() || !document.IsObject()) return "not JSON: " + *line;
  if (document.HasMember("result")) return compact(document["result"]);
  if (document.HasMember("error") && document["error"].IsObject())
    return "error " + std::to_string(document["error"]["code"].GetInt()) + ": " +
           document["error"]["message"].GetString();
  return *line;
}

const std::string kNotConnected = "error 500: The device is not connected.";

bool shows(XDisplay& display, const Button& button) {
  const std::uint32_t got = display.pixel(button.x - 90, kButtonsY - 20);
  for (int shift = 0; shift <= 16; shift += 8)
    if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((button.colour >> shift) & 0xFF)) > 24)
      return false;
  return true;
}

// The picker once it shows and the keys go to it: it has the input focus, or a
// window manager that lets the focus follow the pointer gave the focus to the
// pointer's root (PointerRoot, 1) and the pointer is over the picker.
std::optional<XDisplay::ShownWindow> waitForPicker(XDisplay& display, const Picker& picker) {
  XClient observer(display.name());
  std::optional<XDisplay::ShownWindow> shown;
  unsigned long focus = 0;
  auto underPointer = [&](const XDisplay::ShownWindow& w) {
    const auto at = observer.pointer();
    return at.x >= w.x && at.x < w.x + w.width && at.y >= w.y && at.y < w.y + w.height;
  };
  EXPECT_TRUE(waitFor([&] {
    focus = observer.inputFocus();
    return (shown = display.shownWindow(picker.title)).has_value() &&
           (focus == shown->id || (focus == 1 && display.hasWindowManager() && underPointer(*shown)));
  })) << (shown ? "the picker has no focus (it is at 0x" : "the picker did not open (")
      << std::hex << (shown ? shown->id : 0) << ", the focus at 0x" << focus << ")";
  return shown;
}

// quillet on the fixture machine (its phone and card give the file picker pictures
// to show), with a print server address that nobody serves (the printer picker
// finds no printer and says so).
class PickerService {
 public:
  explicit PickerService(ChildProcess::Options options = {}, std::vector<std::string> environment = {}) {
    // The service's own variables go with the folders it makes.
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    options.environment.clear();
    environment.push_back("QUILLET_TEST_MACHINE=" + machine_.root());
    environment.push_back("CUPS_SERVER=" + folder_.file("cups.sock"));
    service_ = std::make_unique<Service>(std::move(environment), std::move(options), QUILLET_FIXTURE_BINARY);
  }
  ~PickerService() {
    if (service_) {
      EXPECT_EQ(service_->shutdown(), 0);
    }
  }

  void send(const Picker& picker, const std::string& params = "", const std::string& id = "1") {
    ASSERT_TRUE(service_->process().write(request(picker.method, id, params)));
  }
  std::optional<std::string> answer(std::chrono::milliseconds timeout = 30s) {
    return service_->process().readLine(timeout);
  }
  std::string call(const Picker& picker, const std::string& params = "", std::chrono::milliseconds timeout = 30s) {
    return outcome(service_->call(picker.method, "1", params, timeout));
  }
  // ping gets its own answer: nothing else was queued for the host.
  void expectOnlyPingAnswers() {
    auto pong = service_->call("ping", "9");
    ASSERT_TRUE(pong) << "ping was not answered";
    EXPECT_EQ(outcome(pong), "\"OK\"") << *pong;
  }
  ChildProcess& process() { return service_->process(); }
  Machine& machine() { return machine_; }

 private:
  Machine machine_;
  TempFolder folder_;
  std::unique_ptr<Service> service_;
};

class PickerDisplay : public ::testing::TestWithParam<Picker> {
 protected:
  const Picker& picker() const { return GetParam(); }

  // Sends the request and waits until its picker shows; its X window.
  unsigned long open(XDisplay& display, PickerService& service, const std::string& params = "") {
    service.send(picker(), params);
    auto shown = waitForPicker(display, picker());
    return shown ? shown->id : 0;
  }
};

#define PICKERS(suite)                                                           \
  INSTANTIATE_TEST_SUITE_P(Pickers, suite, ::testing::Values(kFiles, kPrinters), \
                           [](const auto& info) { return std::string(info.param.name); })

// Each picker with each of the cases, named by both.
#define PICKERS_WITH(prefix, suite, cases)                                            \
  INSTANTIATE_TEST_SUITE_P(                                                           \
      prefix, suite, ::testing::Combine(::testing::Values(kFiles, kPrinters), cases), \
      [](const auto& info) { return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name; })

// --- The answer and the window --------------------------------------------------------

TEST_P(PickerDisplay, TheAnswerLeavesOnlyOnceTheServerHasDestroyedTheWindow) {
  XDisplay display;
  PickerService service;
  XClient other(display.name());
  for (int round = 0; round < 2; ++round) {
    const unsigned long window = open(display, service);
    ASSERT_NE(window, 0u);
    display.key("F4", {"Alt_L"});
    // The server serves only the test, but for a moment now and then in which it
    // takes the requests that wait: a picker that lets its answer go before the
    // server has destroyed its window is caught at it.
    std::optional<std::string> line;
    bool onTheServer = false;
    // Between looks the server is let go, so that the others are served meanwhile.
    quillet::testing::waitUntil(
        [&] {
          other.grabServer();
          line = service.answer(20ms);
          onTheServer = line && other.exists(window);
          other.ungrabServer();
          return line.has_value();
        },
        30s, 1ms);
    ASSERT_TRUE(line) << "no answer in round " << round;
    EXPECT_FALSE(onTheServer) << "round " << round << ": the answer came while the window was still on the server";
    EXPECT_EQ(outcome(line), picker().cancelled);
  }
  service.expectOnlyPingAnswers();
}

TEST_P(PickerDisplay, AKilledConnectionAnswersOnceAndTheNextRequestOpensAPickerOnANewConnection) {
  XDisplay display;
  PickerService service;
  XClient other(display.name());
  // More rounds than the pool has threads: no request stays behind holding one.
  for (int round = 0; round < 10; ++round) {
    const unsigned long window = open(display, service);
    ASSERT_NE(window, 0u) << "round " << round;
    other.killClient(window);
    EXPECT_EQ(outcome(service.answer()), picker().cancelled) << "round " << round;
    EXPECT_TRUE(waitFor([&] { return !display.shownWindow(picker().title); }));
  }
  service.expectOnlyPingAnswers();
}

TEST_P(PickerDisplay, AServerThatStopsAnsweringCountsAsGoneUntilItAnswersAgain) {
  XDisplay display;
  PickerService service;
  ASSERT_NE(open(display, service), 0u);
  display.key("F4", {"Alt_L"});
  EXPECT_EQ(outcome(service.answer()), picker().cancelled);

  // The next picker waits on the server, which takes the requests and answers none.
  display.freezeServer();
  const auto sent = Clock::now();
  std::string got = service.call(picker(), "", 30s);
  const auto waited = Clock::now() - sent;
  display.thawServer();
  EXPECT_EQ(got, kNotConnected);
  EXPECT_LT(waited, 20s);

  ASSERT_NE(open(display, service), 0u) << "a picker once the server answers again";
  display.key("F4", {"Alt_L"});
  EXPECT_EQ(outcome(service.answer()), picker().cancelled);
  service.expectOnlyPingAnswers();
}

// Picker after picker, each closed while it still works: the file picker over a
// card whose root holds 171 pictures, closed at once (its search or the first
// thumbnails still under way), or once its grid shows (the loader threads still
// making thumbnails) by Cancel, by Alt+F4, or by OK after All (the copy answers the
// pictures in view); the printer picker closed at once. Every round answers once and the
// service ends cleanly (a sanitizer build's service that saw a race or a freed
// object used does not). QUILLET_PICKER_ROUNDS sets the number of rounds.
TEST_P(PickerDisplay, PickerAfterPickerClosedWhileItsThumbnailsLoadAnswersEveryRound) {
  constexpr int kPictures = 171;
  constexpr Button kAll = kFiles.ready, kOk{964, 0x00C853};
  XDisplay display;
  PickerService service;
  const bool files = std::string(picker().method) == "selectFiles";
  if (files) {
    std::filesystem::remove_all(service.machine().phone());
    for (int i = 0; i < kPictures; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "/P%03d.jpg", i);
      makePicture(service.machine().card() + name, 640, 480, i % 2 ? "#808080" : "#3366cc");
    }
  }
  const char* rounds = std::getenv("QUILLET_PICKER_ROUNDS");
  const int count = rounds ? std::max(1, std::atoi(rounds)) : 20;
  for (int round = 0; round < count; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NE(open(display, service), 0u);
    const int ending = files ? round % 4 : 0;
    if (ending > 0) {
      ASSERT_TRUE(waitFor([&] { return shows(display, kAll); })) << "the grid did not show";
    }
    std::string expected = picker().cancelled;
    switch (ending) {
      case 0: display.key("F4", {"Alt_L"}); break;
      case 1: display.click(kFiles.cancel.x, kButtonsY); break;
      case 2:
        display.click(kAll.x, kButtonsY);
        ASSERT_TRUE(waitFor([&] { return shows(display, kOk); })) << "OK did not appear";
        display.click(kOk.x, kButtonsY);
        expected.clear();
        break;
      case 3: display.key("F4", {"Alt_L"}); break;
    }
    const std::string got = outcome(service.answer(60s));
    if (expected.empty()) {
      rapidjson::Document document;
      document.Parse(got.c_str());
      ASSERT_TRUE(document.IsArray()) << got.substr(0, 200);
      EXPECT_GT(document.Size(), 0u) << "All selects the pictures in view";
    } else {
      ASSERT_EQ(got, expected);
    }
    ASSERT_TRUE(waitFor([&] { return !display.shownWindow(picker().title); }));
  }
  service.expectOnlyPingAnswers();
  const std::string errors = service.process().errorOutput();
  EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
}

PICKERS(PickerDisplay);

// --- How the window goes ---------------------------------------------------------------

// A picker's window that goes without OK: by the customer's Cancel, closed by the
// window manager (WM_DELETE_WINDOW), destroyed by another client (its window, or
// the whole connection), or with its display. Only the last is a fault the host
// should hear of: it answers as a request made while the display is gone does.
struct Ending {
  const char* name;
  std::function<void(XDisplay&, const Picker&, unsigned long window)> act;
  bool displayGoes;
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

const Ending kEndings[] = {
    {"CustomersCancel",
     [](XDisplay& display, const Picker& picker, unsigned long) {
       ASSERT_TRUE(waitFor([&] { return shows(display, picker.ready) && shows(display, picker.cancel); }))
           << "Cancel was not offered";
       display.click(picker.cancel.x, kButtonsY);
     },
     false},
    {"WindowManagerClose",
     [](XDisplay& display, const Picker& picker, unsigned long) { EXPECT_TRUE(display.requestClose(picker.title)); },
     false},
    {"DestroyedByAnotherClient",
     [](XDisplay& display, const Picker&, unsigned long window) { XClient(display.name()).destroyWindow(window); },
     false},
    {"ConnectionKilledByAnotherClient",
     [](XDisplay& display, const Picker&, unsigned long window) { XClient(display.name()).killClient(window); }, false},
    {"DisplayLost", [](XDisplay& display, const Picker&, unsigned long) { display.stopServer(); }, true},
};

class PickerEnding : public ::testing::TestWithParam<std::tuple<Picker, Ending>> {};

TEST_P(PickerEnding, TheRequestAnswersOnceAndTheNextPickerOpens) {
  const auto& [picker, ending] = GetParam();
  XDisplay display;
  PickerService service;
  // The second round opens on the same display, or on the server started again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    service.send(picker);
    const auto shown = waitForPicker(display, picker);
    ASSERT_TRUE(shown);
    ASSERT_NO_FATAL_FAILURE(ending.act(display, picker, shown->id));
    EXPECT_EQ(outcome(service.answer()), ending.displayGoes ? kNotConnected : picker.cancelled);
    if (ending.displayGoes) {
      EXPECT_EQ(service.call(picker), kNotConnected) << "a request while no server answers";
      display.restartServer();
    } else {
      EXPECT_TRUE(waitFor([&] { return !display.shownWindow(picker.title); }));
    }
    service.expectOnlyPingAnswers();
  }
}

PICKERS_WITH(Endings, PickerEnding, ::testing::ValuesIn(kEndings));

// --- Without a usable display ---------------------------------------------------------

// An X server at 127.0.0.1 that takes connections and then refuses every client
// (as a server does that wants credentials the client lacks) or answers nobody.
class FakeXServer {
 public:
  enum class Mode { refuses, silent, absent };

  explicit FakeXServer(Mode mode) : mode_(mode) {
    for (int number = 1000; number < 2000 && display_.empty(); ++number) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 64) == 0) {
        display_ = "127.0.0.1:" + std::to_string(number);
        listener_ = fd;
      } else {
        ::close(fd);
      }
    }
    if (listener_ < 0) throw std::runtime_error("no free port for a display");
    if (mode_ == Mode::absent) {
      ::close(listener_);  // nobody listens there any more
      listener_ = -1;
      return;
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeXServer() {
    if (thread_.joinable()) {
      (void)!::write(wake_[1], "x", 1);
      thread_.join();
      for (int fd : {wake_[0], wake_[1]}) ::close(fd);
    }
    if (listener_ >= 0) ::close(listener_);
  }
  const std::string& display() const { return display_; }

 private:
  void serve() {
    std::vector<int> clients;
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (int fd : clients) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) break;
      if (fds[1].revents) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) clients.push_back(client);
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        char request[512];
        if (::read(fds[i].fd, request, sizeof request) <= 0 || mode_ != Mode::refuses) continue;
        // Failed, a reason of 20 bytes, protocol 11.0, 5 words of reason.
        const char refusal[] = "\0\024\013\0\0\0\005\0No protocol given.  ";
        (void)!::write(fds[i].fd, refusal, 8 + 20);
      }
    }
    for (int fd : clients) ::close(fd);
  }

  Mode mode_;
  std::string display_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

struct Unusable {
  const char* name;
  std::function<ChildProcess::Options(std::unique_ptr<FakeXServer>&)> environment;
};

void PrintTo(const Unusable& u, std::ostream* out) { *out << u.name; }

ChildProcess::Options withDisplay(const std::string& value) {
  ChildProcess::Options options;
  options.environment = {"DISPLAY=" + value};
  return options;
}

ChildProcess::Options onFakeServer(std::unique_ptr<FakeXServer>& server, FakeXServer::Mode mode) {
  server = std::make_unique<FakeXServer>(mode);
  return withDisplay(server->display());
}

const Unusable kUnusable[] = {
    {"Unset",
     [](auto&) {
       ChildProcess::Options options;
       options.unsetEnvironment = {"DISPLAY"};
       return options;
     }},
    {"Empty", [](auto&) { return withDisplay(""); }},
    {"NoServer", [](auto& server) { return onFakeServer(server, FakeXServer::Mode::absent); }},
    {"RefusingServer", [](auto& server) { return onFakeServer(server, FakeXServer::Mode::refuses); }},
    {"SilentServer", [](auto& server) { return onFakeServer(server, FakeXServer::Mode::silent); }},
};

class WithoutDisplay : public ::testing::TestWithParam<std::tuple<Picker, Unusable>> {};

TEST_P(WithoutDisplay, EveryRequestAnswersThatTheDeviceIsNotConnectedInTime) {
  const auto& [picker, unusable] = GetParam();
  std::unique_ptr<FakeXServer> server;
  PickerService service(unusable.environment(server));
  for (const char* id : {"1", "2"}) {
    const auto sent = Clock::now();
    EXPECT_EQ(service.call(picker, "", 30s), kNotConnected) << "request " << id;
    EXPECT_LT(Clock::now() - sent, 20s) << "request " << id;
  }
  service.expectOnlyPingAnswers();
}

PICKERS_WITH(Displays, WithoutDisplay, ::testing::ValuesIn(kUnusable));

// --- Topmost --------------------------------------------------------------------------

struct Stacking {
  const char* name;
  bool windowManager;
  std::string params;
  bool bypassingWindow;  // the other window bypasses the window manager (a menu, a keyboard)
  bool pickerStaysAbove;
};

void PrintTo(const Stacking& s, std::ostream* out) { *out << s.name; }

class PickerStacking : public ::testing::TestWithParam<std::tuple<Picker, Stacking>> {};

TEST_P(PickerStacking, ATopmostPickerStaysAboveOtherWindows) {
  const auto& [picker, stacking] = GetParam();
  XDisplay display(XDisplay::Options{1280, 800, stacking.windowManager});
  PickerService service;
  service.send(picker, stacking.params);
  auto shown = waitForPicker(display, picker);
  ASSERT_TRUE(shown);
  // The keys go to the picker, which has the focus; the pointer rests on it, away
  // from the other window.
  display.movePointer(1100, 700);
  XClient other(display.name());
  const auto window = other.createWindow("Another program", {100, 100, 400, 300}, 0x00FF00, stacking.bypassingWindow);
  if (stacking.pickerStaysAbove) {
    EXPECT_TRUE(waitFor([&] { return other.above(shown->id, window); }, 10s)) << "the other window covers the picker";
    display.key("F4", {"Alt_L"});
  } else {
    // Until the picker has closed (it closes on a key that came after the other
    // window, so it has seen that window come), the other window stays above.
    EXPECT_TRUE(other.above(window, shown->id));
    display.key("F4", {"Alt_L"});
    bool covered = true;
    quillet::testing::waitUntil(
        [&] {
          covered = !other.above(shown->id, window);
          return !covered || !display.shownWindow(picker.title);
        },
        quillet::testing::kWaitBound, 10ms);
    EXPECT_TRUE(covered) << "the picker came above the other window";
  }
  EXPECT_EQ(outcome(service.answer()), picker.cancelled);
}

const Stacking kStackings[] = {
    {"PlainXvfb", false, "", false, true},
    {"PlainXvfbNotTopmost", false, R"({"topmost":false})", false, false},
    {"PlainXvfbUnderAMenu", false, "", true, false},
    {"WindowManager", true, "", false, true},
    {"WindowManagerNotTopmost", true, R"({"topmost":false})", false, false},
};

PICKERS_WITH(Desktops, PickerStacking, ::testing::ValuesIn(kStackings));

// --- The host's window ----------------------------------------------------------------

struct Host {
  const char* name;
  bool windowManager;
};

void PrintTo(const Host& h, std::ostream* out) { *out << h.name; }

class PickerOwner : public ::testing::TestWithParam<std::tuple<Picker, Host>> {
 protected:
  // Two monitors side by side, the left one primary.
  static constexpr int kMonitor = 1280;
};

TEST_P(PickerOwner, OpensOverTheHostsMonitorAndGivesTheHostTheFocusBack) {
  const auto& [picker, host] = GetParam();
  XDisplay display(XDisplay::Options{2 * kMonitor, 800, host.windowManager});
  XClient program(display.name());
  program.setMonitors({{0, 0, kMonitor, 800}, {kMonitor, 0, kMonitor, 800}});
  const auto hostWindow = program.createWindow("Host", {kMonitor + 200, 100, 600, 400}, 0x0000FF);
  // Another program's window over the host's left half.
  XClient other(display.name());
  const auto cover = other.createWindow("Another program", {kMonitor + 100, 50, 400, 600}, 0x00FF00);
  ASSERT_TRUE(other.above(cover, hostWindow));
  // The pointer over the host's right half, where it rests when the picker goes.
  display.movePointer(kMonitor + 700, 300);

  PickerService service;
  char owner[32];
  std::snprintf(owner, sizeof owner, "%lx", hostWindow);
  service.send(picker, std::string(R"({"owner":")") + owner + R"("})");
  auto shown = waitForPicker(display, picker);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->x, kMonitor);
  EXPECT_EQ(shown->y, 0);
  EXPECT_EQ(shown->width, kMonitor);
  EXPECT_EQ(shown->height, 800);

  display.key("F4", {"Alt_L"});
  EXPECT_EQ(outcome(service.answer()), picker.cancelled);
  EXPECT_TRUE(waitFor([&] { return program.above(hostWindow, cover); }, 10s)) << "the host was not raised";
  EXPECT_TRUE(waitFor([&] { return program.inputFocus() == hostWindow; }, 10s)) << "the host has no focus";
}

TEST_P(PickerOwner, ANumberThatIsNoWindowIsNoOwner) {
  const auto& [picker, host] = GetParam();
  XDisplay display(XDisplay::Options{2 * kMonitor, 800, host.windowManager});
  XClient program(display.name());
  program.setMonitors({{0, 0, kMonitor, 800}, {kMonitor, 0, kMonitor, 800}});
  auto gone = program.createWindow("Host", {kMonitor + 200, 100, 600, 400}, 0x0000FF);
  program.destroyWindow(gone);
  ASSERT_FALSE(program.exists(gone));

  // The pointer rests on the primary monitor, where the pickers open.
  display.movePointer(600, 400);

  char destroyed[32];
  std::snprintf(destroyed, sizeof destroyed, "%lx", gone);
  PickerService service;
  for (const std::string& owner : {std::string(destroyed), std::string("1fffffff"), std::string("zz")}) {
    service.send(picker, R"({"owner":")" + owner + R"("})");
    auto shown = waitForPicker(display, picker);
    ASSERT_TRUE(shown) << owner;
    EXPECT_EQ(shown->x, 0) << owner << ": on the primary monitor";
    EXPECT_EQ(shown->width, kMonitor) << owner;
    display.key("F4", {"Alt_L"});
    EXPECT_EQ(outcome(service.answer()), picker.cancelled) << owner;
  }
}

PICKERS_WITH(Desktops, PickerOwner, ::testing::Values(Host{"PlainXvfb", false}, Host{"WindowManager", true}));

}  // namespace

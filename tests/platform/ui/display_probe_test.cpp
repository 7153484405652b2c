// The display probe against stand-ins for a display on this machine: a listening
// socket (the abstract name of a local display, a socket file, or TCP on the
// loopback) that refuses every client, hangs up on it, or takes the connection and
// never answers. A caller that keeps a PendingProbe asks a display that left it
// unanswered again on the same connection.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/x11_probe.h"
#include "tests/support/temp_folder.h"

using namespace platform::ui::x11;
using namespace quillet::testing;
using namespace std::chrono_literals;

namespace {

// A bound for probes that end with an answer long before it.
constexpr auto kGenerous = 20s;
// A bound for probes of a display that never answers.
constexpr auto kShort = 300ms;

sockaddr_un unixAddress(const std::string& path, bool abstract, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return address;
}

// A socket bound to the address, not listening yet: while it is, nobody else
// listens there and a client that tries the address is refused. -1 when the
// address is taken (or not to be had here).
int bound(int family, const sockaddr* address, socklen_t length) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0 && ::bind(fd, address, length) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

int boundTcp(int family, int number) {
  const auto port = htons(static_cast<std::uint16_t>(6000 + number));
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = port;
    return bound(AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = port;
  return bound(AF_INET6, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

bool ipv6() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool can = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return can;
}

// A stand-in display. It holds every address a client may try for its display
// number (the abstract name, TCP on both loopbacks; there is no socket file) and
// listens on one of them, or on a socket file of its own, or on none; unless it is
// silent, a thread takes its connections, reads the setup and answers as its kind
// says.
class Display {
 public:
  enum class Kind { refuses, hangs_up, silent };
  enum class Where { local, local_over_tcp, file, tcp, tcp6, nowhere };

  Display(Where where, Kind kind) : kind_(kind) {
    // Suites run side by side: the bound addresses say which numbers are taken.
    const int first = 4000 + static_cast<int>(::getpid() % 1000) * 7;
    const bool has_ipv6 = ipv6();
    for (int number = first; number < first + 7000 && number_ < 0; ++number) {
      struct stat file {};
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      if (::stat(path.c_str(), &file) == 0) continue;
      socklen_t length;
      sockaddr_un address = unixAddress(path, true, length);
      held_[0] = bound(AF_UNIX, reinterpret_cast<sockaddr*>(&address), length);
      held_[1] = boundTcp(AF_INET, number);
      held_[2] = has_ipv6 ? boundTcp(AF_INET6, number) : -2;
      if (std::all_of(std::begin(held_), std::end(held_), [](int fd) { return fd != -1; })) {
        number_ = number;
      } else {
        for (int fd : held_)
          if (fd >= 0) ::close(fd);
      }
    }
    if (number_ < 0) throw std::runtime_error("no free display number");
    const std::string number = std::to_string(number_);
    switch (where) {
      case Where::local: listen(held_[0], ":" + number); break;
      case Where::local_over_tcp: listen(held_[1], ":" + number); break;
      case Where::tcp: listen(held_[1], "127.0.0.1:" + number); break;
      case Where::tcp6: listen(held_[2], "[::1]:" + number); break;
      case Where::file: {
        folder_ = std::make_unique<TempFolder>();
        const std::string path = folder_->file("X0");
        socklen_t length;
        sockaddr_un address = unixAddress(path, false, length);
        file_ = bound(AF_UNIX, reinterpret_cast<sockaddr*>(&address), length);
        listen(file_, path);
        break;
      }
      case Where::nowhere: name_ = ":" + number; break;
    }
    if (listener_ >= 0 && kind_ != Kind::silent) thread_ = std::thread([this] { serve(); });
  }
  ~Display() {
    if (thread_.joinable()) {
      // A listener shut down wakes the thread's wait for connections.
      stopping_ = true;
      stopListening();
      thread_.join();
    }
    for (int fd : taken_) ::close(fd);
    for (int fd : held_)
      if (fd >= 0) ::close(fd);
    if (file_ >= 0) ::close(file_);
  }

  // False when the address it was to listen on is not to be had here.
  bool usable() const { return listener_ >= 0; }
  const std::string& name() const { return name_; }

  // A silent display's next waiting connection, taken and kept open: -1 when no
  // client has connected since the last one taken.
  int take() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) taken_.push_back(fd);
    return fd;
  }
  // It refuses connections from now on (the address stays held).
  void stopListening() { ::shutdown(listener_, SHUT_RD); }

 private:
  void listen(int fd, std::string name) {
    name_ = std::move(name);
    if (fd >= 0 && ::listen(fd, 8) == 0) listener_ = fd;
  }

  void serve() {
    while (!stopping_) {
      pollfd listening{listener_, POLLIN, 0};
      if (::poll(&listening, 1, -1) < 0 || stopping_) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      pollfd request{client, POLLIN, 0};
      char setup[12];
      if (::poll(&request, 1, 10000) == 1 && ::read(client, setup, sizeof setup) > 0 && kind_ == Kind::refuses) {
        // Failed, a reason of 20 bytes, protocol 11.0, 5 words of reason.
        const char refusal[] = "\0\024\013\0\0\0\005\0No protocol given.  ";
        (void)!::write(client, refusal, 8 + 20);
      }
      ::close(client);
    }
  }

  Kind kind_;
  int number_ = -1;
  std::string name_;
  int held_[3] = {-1, -1, -1};  // the abstract name, 127.0.0.1 and ::1 (-2: no IPv6 here)
  std::unique_ptr<TempFolder> folder_;
  int file_ = -1;
  int listener_ = -1;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
  std::vector<int> taken_;
};

// Whether the client's end of a taken connection has been closed.
bool closedByClient(int fd) {
  pollfd watched{fd, POLLIN, 0};
  char bytes[64];
  for (;;) {
    if (::poll(&watched, 1, 10000) != 1) return false;
    ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n <= 0) return n == 0;
  }
}

struct Case {
  const char* name;
  Display::Where where;
  Display::Kind kind;
  ProbeResult expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DisplayProbe : public ::testing::TestWithParam<Case> {};

TEST_P(DisplayProbe, TellsWhetherTheDisplayAnswers) {
  const Case& c = GetParam();
  Display display(c.where, c.kind);
  if (!display.usable() && c.where == Display::Where::tcp6) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_TRUE(display.usable());
  const auto bound = c.expected == ProbeResult::silent ? kShort : kGenerous;
  EXPECT_EQ(probe_display(display.name(), bound), c.expected) << display.name();
  PendingProbe pending;
  EXPECT_EQ(probe_display(display.name(), bound, pending), c.expected) << display.name();
  EXPECT_EQ(pending.holds(display.name()), c.expected == ProbeResult::silent);
}

INSTANTIATE_TEST_SUITE_P(
    Displays, DisplayProbe,
    ::testing::Values(Case{"LocalRefusing", Display::Where::local, Display::Kind::refuses, ProbeResult::answered},
                      Case{"LocalHangingUp", Display::Where::local, Display::Kind::hangs_up, ProbeResult::answered},
                      Case{"LocalSilent", Display::Where::local, Display::Kind::silent, ProbeResult::silent},
                      Case{"LocalOnlyOverTcp", Display::Where::local_over_tcp, Display::Kind::refuses,
                           ProbeResult::answered},
                      Case{"SocketFile", Display::Where::file, Display::Kind::refuses, ProbeResult::answered},
                      Case{"SocketFileSilent", Display::Where::file, Display::Kind::silent, ProbeResult::silent},
                      Case{"TcpRefusing", Display::Where::tcp, Display::Kind::refuses, ProbeResult::answered},
                      Case{"TcpSilent", Display::Where::tcp, Display::Kind::silent, ProbeResult::silent},
                      Case{"Ipv6InBrackets", Display::Where::tcp6, Display::Kind::refuses, ProbeResult::answered}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayProbeNames, NamesOfNoDisplayAreUnreachable) {
  Display gone(Display::Where::nowhere, Display::Kind::silent);
  for (const std::string& name : {std::string(""), std::string("nonsense"), std::string(":x"), std::string(":99999"),
                                  std::string("decnet/host:0"), gone.name()})
    EXPECT_EQ(probe_display(name, kGenerous), ProbeResult::unreachable) << "'" << name << "'";
}

// Without a PendingProbe, the probe's connection goes with it.
TEST(DisplayProbeAlone, ClosesTheConnectionLeftUnanswered) {
  Display display(Display::Where::local, Display::Kind::silent);
  ASSERT_TRUE(display.usable());
  EXPECT_EQ(probe_display(display.name(), kShort), ProbeResult::silent);
  const int connection = display.take();
  ASSERT_GE(connection, 0);
  EXPECT_TRUE(closedByClient(connection));
}

// A silent local display that a probe keeping a PendingProbe has asked once; the
// display's end of the connection that is kept.
class KeptConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display.usable());
    ASSERT_EQ(probe_display(display.name(), kShort, pending), ProbeResult::silent);
    ASSERT_TRUE(pending.holds(display.name()));
    connection = display.take();
    ASSERT_GE(connection, 0);
  }

  Display display{Display::Where::local, Display::Kind::silent};
  PendingProbe pending;
  int connection = -1;
};

TEST_F(KeptConnection, IsAskedAgainUntilTheDisplayAnswersOnIt) {
  // The display is asked on the kept connection, within the short bound, however
  // long the caller's bound is: no new connection.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_display(display.name(), kGenerous, pending), ProbeResult::silent);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kGenerous / 2);
  EXPECT_LT(display.take(), 0) << "a new connection";
  EXPECT_TRUE(pending.holds(display.name()));

  // The answer comes on the kept connection.
  ASSERT_EQ(::write(connection, "\0", 1), 1);
  EXPECT_EQ(probe_display(display.name(), kGenerous, pending), ProbeResult::answered);
  EXPECT_LT(display.take(), 0) << "a new connection";
  EXPECT_FALSE(pending.holds(display.name()));
  EXPECT_TRUE(closedByClient(connection));
}

TEST_F(KeptConnection, ThatEndedGivesWayToAFreshProbe) {
  ::shutdown(connection, SHUT_RDWR);
  EXPECT_EQ(probe_display(display.name(), kShort, pending), ProbeResult::silent);
  EXPECT_TRUE(pending.holds(display.name()));
  const int again = display.take();
  ASSERT_GE(again, 0) << "the fresh probe's connection";

  // Once that one has ended too and the display takes no connection any more, the
  // fresh probe finds nobody.
  ::shutdown(again, SHUT_RDWR);
  display.stopListening();
  EXPECT_EQ(probe_display(display.name(), kGenerous, pending), ProbeResult::unreachable);
  EXPECT_FALSE(pending.holds(display.name()));
}

TEST_F(KeptConnection, IsDroppedByAProbeOfAnotherDisplay) {
  EXPECT_EQ(probe_display("nonsense", kShort, pending), ProbeResult::unreachable);
  EXPECT_FALSE(pending.holds(display.name()));
  EXPECT_TRUE(closedByClient(connection));
}

}  // namespace

// The probe of a display: one connection of our own, the setup request, and a
// bounded wait for the reply.

#include "platform/linux/x11_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace platform::ui::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// What a display name says: "[protocol/][host]:number[.screen]", or a socket path
// (which may end with ":number[.screen]"). An IPv6 host may stand in brackets.
struct Address {
  // Left empty when the name has no "protocol/" part. The probe then goes by the host alone.
  std::string protocol;
  std::string host;
  // When this is set, parse() has filled in nothing else, so number stays 0.
  std::string path;  // a socket path given as the name
  int number = 0;
};

// Splits a display name from both ends: the protocol up to the first slash, the number after the
// last colon. Nothing comes back for an empty name, one without a colon (unless it is a path) or a
// bad number. "tcp/[::1]:2.0" gives protocol "tcp", host "::1" and number 2.
std::optional<Address> parse(std::string_view name) {
  Address address;
  if (name.empty()) return std::nullopt;
  if (name.front() == '/') {
    // Only the last colon ends the path, and what follows it is dropped unread.
    std::size_t colon = name.rfind(':');
    address.path = std::string(colon == std::string_view::npos ? name : name.substr(0, colon));
    return address;
  }
  // The slash must stand before the last colon; one behind it does not mark a protocol.
  if (std::size_t slash = name.find('/'); slash != std::string_view::npos && slash < name.rfind(':')) {
    address.protocol = std::string(name.substr(0, slash));
    name.remove_prefix(slash + 1);
  }
  // The last colon, because an IPv6 host has colons of its own.
  std::size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  address.host = std::string(name.substr(0, colon));
  if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']')
    address.host = address.host.substr(1, address.host.size() - 2);
  std::string_view number = name.substr(colon + 1);
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), address.number);
  // The upper limit keeps 6000 + number a valid port: 6000 + 59535 = 65535.
  if (error != std::errc() || end == number.data() || address.number < 0 || address.number > 59535) return std::nullopt;
  // Only a dot may follow the number. The screen behind it is not examined, as it makes no
  // difference to the connection.
  if (end != number.data() + number.size() && *end != '.') return std::nullopt;
  return address;
}

// The time left as a timeout for poll, computed anew before each wait so that retries cannot
// stretch the deadline. It is never negative, since poll takes a negative timeout as no limit;
// with less than a millisecond left it is 0 and poll returns at once.
int milliseconds_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The callers treat pending_too_long as a server that is there but silent, which ends the search,
// and failed as a reason to try the next way in.
enum class Connect { connected, pending_too_long, failed };

// A non-blocking connect, finished within the deadline.
Connect connect_socket(int fd, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
  if (::connect(fd, address, length) == 0) return Connect::connected;
  if (errno == EAGAIN) return Connect::pending_too_long;  // a full backlog: nobody takes connections
  if (errno != EINPROGRESS) return Connect::failed;
  pollfd watched{fd, POLLOUT, 0};
  int ready;
  do ready = ::poll(&watched, 1, milliseconds_left(deadline));
  while (ready < 0 && errno == EINTR);
  if (ready == 0) return Connect::pending_too_long;
  // A socket turns writable when its connect is over, whether it succeeded or not; SO_ERROR tells
  // which.
  int error = 0;
  socklen_t size = sizeof error;
  if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return Connect::failed;
  return Connect::connected;
}

// What came back on a connection whose setup was sent.
enum class Reply { came, ended, none };

// The wait for the first reply byte, or for the connection's end.
Reply await_reply(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd watched{fd, POLLIN, 0};
    int ready = ::poll(&watched, 1, milliseconds_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // A failed poll counts as no reply, just like a timeout.
    if (ready <= 0) return Reply::none;
    unsigned char first = 0;
    ssize_t n = ::recv(fd, &first, 1, 0);
    // Readiness can prove false, and the non-blocking recv then reports EAGAIN; the loop waits
    // again for what is left of the time.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A recv of 0 is an orderly close, and any other error, such as a reset, also means the
    // connection is over.
    return n == 1 ? Reply::came : Reply::ended;
  }
}

// Owns one non-blocking stream socket. The descriptor is -1 when the system gave none, so users
// check fd() before connecting.
class Socket {
 public:
  explicit Socket(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  // Hands the descriptor to the caller, who must close it; the -1 left behind keeps the destructor
  // from closing it too.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Where a probe puts the connection that the server took and left unanswered (its
// descriptor, -1 until then); null when the probe keeps none.
using Kept = int*;

// The setup request without authorisation, and the wait for the first reply byte.
ProbeResult ask(Socket& socket, Clock::time_point deadline, Kept kept) {
  const int fd = socket.fd();
  const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t sent = 0;
  while (sent < sizeof setup) {
    // MSG_NOSIGNAL makes a closed connection an error return here; without it, SIGPIPE could end
    // the process.
    ssize_t n = ::send(fd, setup + sent, sizeof setup - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd watched{fd, POLLOUT, 0};
      // The request is not fully sent, so no reply can be expected on this connection; it is
      // closed rather than kept.
      if (::poll(&watched, 1, milliseconds_left(deadline)) <= 0) return ProbeResult::silent;
      continue;
    }
    return ProbeResult::answered;  // the other side closed the connection
  }
  if (await_reply(fd, deadline) != Reply::none) return ProbeResult::answered;
  // Ownership passes to the caller here, and only after the whole request went out unanswered.
  if (kept != nullptr) *kept = socket.release();
  return ProbeResult::silent;
}

// No value means that no connection was made and another way may be tried; silent means that
// something is there, and the search stops.
std::optional<ProbeResult> probe_unix(const std::string& path, bool abstract, Clock::time_point deadline, Kept kept) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a zero byte in sun_path, so the text moves up by one.
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // An abstract name is delimited by this length alone, so it must not count a terminator, while a
  // file path counts its own. For "/tmp/.X11-unix/X0" (17 characters) both come to the offset of
  // sun_path plus 18.
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  Socket socket(AF_UNIX);
  if (socket.fd() < 0) return std::nullopt;
  switch (connect_socket(socket.fd(), reinterpret_cast<const sockaddr*>(&address), length, deadline)) {
    case Connect::connected: return ask(socket, deadline, kept);
    case Connect::pending_too_long: return ProbeResult::silent;
    case Connect::failed: return std::nullopt;
  }
  return std::nullopt;
}

// Tries the host's addresses in the order the resolver gives them, all against the same deadline.
// The first that connects or stays pending decides; refused ones are passed over.
std::optional<ProbeResult> probe_tcp(const std::string& host, int family, int port, Clock::time_point deadline,
                                     Kept kept) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  std::optional<ProbeResult> result;
  for (addrinfo* at = found; at != nullptr && !result; at = at->ai_next) {
    Socket socket(at->ai_family);
    if (socket.fd() < 0) continue;
    switch (connect_socket(socket.fd(), at->ai_addr, at->ai_addrlen, deadline)) {
      case Connect::connected: result = ask(socket, deadline, kept); break;
      case Connect::pending_too_long: result = ProbeResult::silent; break;
      case Connect::failed: break;
    }
  }
  ::freeaddrinfo(found);
  return result;
}

// Picks the ways to connect from the parsed name and takes the first that yields a result. An
// unknown protocol matches no branch and ends as unreachable.
ProbeResult probe(std::string_view name, Clock::time_point deadline, Kept kept) {
  auto address = parse(name);
  if (!address) return ProbeResult::unreachable;
  const int port = 6000 + address->number;
  const std::string& protocol = address->protocol;
  std::optional<ProbeResult> result;
  if (!address->path.empty()) {
    result = probe_unix(address->path, false, deadline, kept);
  } else if (protocol == "unix" || address->host == "unix" || (address->host.empty() && protocol.empty())) {
    const std::string file = "/tmp/.X11-unix/X" + std::to_string(address->number);
    result = probe_unix(file, true, deadline, kept);
    // Reached only when the abstract socket took no connection; a silent one is already a result.
    if (!result) result = probe_unix(file, false, deadline, kept);
    // Only a bare ":number" falls back to TCP; a name that says "unix" stays with local sockets.
    if (!result && address->host.empty() && protocol.empty())
      result = probe_tcp("localhost", AF_UNSPEC, port, deadline, kept);
  } else if (protocol.empty() || protocol == "tcp" || protocol == "inet" || protocol == "inet6") {
    const int family = protocol == "inet" ? AF_INET : protocol == "inet6" ? AF_INET6 : AF_UNSPEC;
    result = probe_tcp(address->host.empty() ? "localhost" : address->host, family, port, deadline, kept);
  }
  return result.value_or(ProbeResult::unreachable);
}

}  // namespace

// May be called repeatedly, or with nothing held: the descriptor is -1 after the first call.
void PendingProbe::drop() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  name_.clear();
}

ProbeResult probe_display(std::string_view name, std::chrono::milliseconds bound) {
  return probe(name, Clock::now() + bound, nullptr);
}

ProbeResult probe_display(std::string_view name, std::chrono::milliseconds bound, PendingProbe& pending) {
  const auto now = Clock::now();
  const auto deadline = now + bound;
  if (pending.holds(name)) {
    // With a bound of 5000 ms the kept connection gets 250 ms; with a bound of 100 ms it gets 100
    // ms.
    switch (await_reply(pending.fd_, std::min(deadline, now + kPendingAnswerBound))) {
      // The connection stays in `pending` for the next probe.
      case Reply::none: return ProbeResult::silent;
      // The reply's first byte has been read, so the connection has served its purpose.
      case Reply::came: pending.drop(); return ProbeResult::answered;
      case Reply::ended: break;  // the server that left it unanswered is gone: ask afresh
    }
  }
  pending.drop();
  int kept = -1;
  // The deadline is still the one set on entry, so time spent on the kept connection counts
  // against the bound.
  const ProbeResult result = probe(name, deadline, &kept);
  // Silence alone does not fill this: a connect that stayed pending, or a request sent in part,
  // leaves nothing to keep.
  if (kept >= 0) {
    pending.fd_ = kept;
    // The name is kept as the caller spelt it, and holds() compares text: ":0" and ":0.0" count as
    // different displays.
    pending.name_ = std::string(name);
  }
  return result;
}

}  // namespace platform::ui::x11

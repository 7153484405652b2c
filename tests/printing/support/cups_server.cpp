#include "tests/printing/support/cups_server.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>

namespace quillet::testing {

std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

namespace {

CupsServer::Result runShell(const std::string& command) {
  CupsServer::Result result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

CupsServer::CupsServer(Queues queues) {
  std::string command = shellQuote(QUILLET_PRINT_SERVER_SCRIPT) + " start " + shellQuote(folder_.path());
  if (queues == Queues::None) command += " --no-queues";
  Result started = runShell(command);
  if (started.status != 0) throw std::runtime_error("print-server failed: " + started.output);
  server_ = started.output.substr(0, started.output.find('\n'));
  if (const char* previous = std::getenv("CUPS_SERVER")) {
    previous_ = previous;
    hadPrevious_ = true;
  }
  ::setenv("CUPS_SERVER", server_.c_str(), 1);
}

CupsServer::~CupsServer() {
  runShell(shellQuote(QUILLET_PRINT_SERVER_SCRIPT) + " stop " + shellQuote(folder_.path()));
  if (hadPrevious_)
    ::setenv("CUPS_SERVER", previous_.c_str(), 1);
  else
    ::unsetenv("CUPS_SERVER");
}

std::string CupsServer::ppd(std::string_view name) const { return folder_.path() + "/ppd/" + std::string(name) + ".ppd"; }

std::string CupsServer::printerUri(std::string_view queue) const {
  auto encoded = [](std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
      }
    }
    return out;
  };
  return "ipp://" + encoded(server_) + "/printers/" + encoded(queue);
}

CupsServer::Result CupsServer::run(const std::string& command) const {
  return runShell("CUPS_SERVER=" + shellQuote(server_) + " " + command);
}

std::string CupsServer::check(const std::string& command) const {
  Result result = run(command);
  EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
  return result.output;
}

void CupsServer::addQueue(const std::string& name, const std::string& deviceUri, const std::string& ppd,
                          const std::string& more) const {
  std::string command = "lpadmin -p " + shellQuote(name) + " -E -v " + shellQuote(deviceUri);
  if (!ppd.empty()) command += " -P " + shellQuote(ppd);
  if (!more.empty()) command += " " + more;
  check(command);
}

void CupsServer::removeQueue(const std::string& name) const { check("lpadmin -x " + shellQuote(name)); }

}  // namespace quillet::testing

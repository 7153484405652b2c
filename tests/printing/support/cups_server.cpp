/*
 * Drives a CUPS server through shell commands and reads the text they print. The constructor
 * starts the server by script, takes the socket from the first line of the script's output and
 * only then points CUPS_SERVER at it; the destructor undoes both. Queries go through run() to
 * ipptool, and their plain text output is searched for attribute labels. Because the server works
 * on its own time, methods that wait repeat such a query every 50 ms until it gives what is wanted
 * or kWaitBound passes. Signals go to the process named in the server's pid file.
 */
#include "tests/printing/support/cups_server.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quillet::testing {

// Inside single quotes the shell reads everything literally except the quote itself, so each quote
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text
// becomes '', which is still one argument.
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

// The status stays -1 when the pipe cannot be opened, and is -1 too when the shell is ended by a
// signal, so a status of 0 means that the command ran and succeeded.
CupsServer::Result runShell(const std::string& command) {
  CupsServer::Result result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  // The output is read to its end first: a command that fills the pipe would block, and pclose
  // would wait for it for ever.
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

// The socket is known only after start(), so the environment is changed last. If start() throws,
// no destructor runs, and CUPS_SERVER is still as it was.
CupsServer::CupsServer(Queues queues) : queues_(queues) {
  start();
  if (const char* previous = std::getenv("CUPS_SERVER")) {
    previous_ = previous;
    hadPrevious_ = true;
  }
  ::setenv("CUPS_SERVER", server_.c_str(), 1);
}

void CupsServer::start() {
  std::string command = shellQuote(QUILLET_PRINT_SERVER_SCRIPT) + " start " + shellQuote(folder_.path());
  if (queues_ == Queues::None) command += " --no-queues";
  Result started = runShell(command);
  if (started.status != 0) {
    // A server that does not come up (a loaded machine) gets a second try.
    const std::string first = started.output;
    // The script's stop runs between the tries, so that the second start does not meet what the
    // first one left in the folder.
    stop();
    started = runShell(command);
    if (started.status != 0)
      throw std::runtime_error("print-server failed: " + first + "\nand again: " + started.output);
  }
  // Only the first line is the socket. Without a newline find() gives npos, and substr then takes
  // the whole output.
  server_ = started.output.substr(0, started.output.find('\n'));
}

// A process stopped by SIGSTOP does not act on an ordinary request to end until it is continued,
// so a paused server is resumed before the script stops it.
CupsServer::~CupsServer() {
  if (paused_) resume();
  runShell(shellQuote(QUILLET_PRINT_SERVER_SCRIPT) + " stop " + shellQuote(folder_.path()));
  // The flag tells a variable that was set but empty from one that was not set at all.
  if (hadPrevious_)
    ::setenv("CUPS_SERVER", previous_.c_str(), 1);
  else
    ::unsetenv("CUPS_SERVER");
}

std::string CupsServer::ppd(std::string_view name) const {
  return folder_.path() + "/ppd/" + std::string(name) + ".ppd";
}

// The socket is a path, and its slashes would end the host part of the URI, so they are encoded:
// '/' is 0x2F, its high half 2 and low half 15 pick '2' and 'F', giving %2F. An empty queue gives
// a URI ending in "/printers/", which completedJobs() and jobStateNow() cut off again.
std::string CupsServer::printerUri(std::string_view queue) const {
  auto encoded = [](std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Unsigned, since a negative char is not allowed in isalnum and would give a wrong index into
    // the digits.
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

// The assignment covers the first command of a pipeline only. The lp in submitHeldJob() takes
// CUPS_SERVER from this process's environment, where the constructor put it.
CupsServer::Result CupsServer::run(const std::string& command) const {
  return runShell("CUPS_SERVER=" + shellQuote(server_) + " " + command);
}

// The expectation does not end the test, so callers get the output of a failed command too and
// must cope with it.
std::string CupsServer::check(const std::string& command) const {
  Result result = run(command);
  EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
  return result.output;
}

std::vector<CupsServer::Job> CupsServer::completedJobs() const {
  std::string uri = printerUri("");
  uri.resize(uri.size() - std::string("printers/").size());
  Result listed = run("ipptool -tv " + shellQuote(uri) + " get-completed-jobs.test");
  // The attributes of each job come together, in the server's order.
  std::vector<Job> jobs;
  bool hasName = false;
  // The output has no mark used here between jobs, so a new one begins when the attribute just
  // read is already filled in the last one. With id 7, name a, id 8, the second id finds 7 there
  // and opens a new job; it works as well when names come before ids. A name may be empty, so
  // hasName records it instead of the text.
  auto current = [&](bool forName) -> Job& {
    if (jobs.empty() || (forName ? hasName : jobs.back().id != 0)) {
      jobs.emplace_back();
      hasName = false;
    }
    return jobs.back();
  };
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    auto value = [&](const char* name) -> std::optional<std::string> {
      auto at = line.find(name);
      if (at == std::string::npos) return std::nullopt;
      auto eq = line.find(" = ", at);
      return eq == std::string::npos ? std::nullopt : std::optional(line.substr(eq + 3));
    };
    if (auto id = value("job-id (integer)")) {
      current(false).id = std::stoi(*id);
    } else if (auto name = value("job-name (nameWithoutLanguage)")) {
      current(true).name = *name;
      hasName = true;
    }
  }
  for (Job& job : jobs) {
    char file[32];
    // The spool pads numbers to five digits: job 12 is d00012-001.
    std::snprintf(file, sizeof file, "/d%05d-001", job.id);
    job.document = readTextFile(spoolFolder() + file);
  }
  std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
  return jobs;
}

CupsServer::Job CupsServer::waitForJob(int id) const {
  return waitFor(
             [&] {
               for (Job& job : completedJobs())
                 if (job.id == id) return std::optional<Job>(std::move(job));
               // The lambda's return type is deduced, so both returns must name the same optional
               // type; a bare nullopt would not compile.
               return std::optional<Job>();
             },
             kWaitBound, 50ms)
      .value_or(Job{});
}

// The list is cleared on each poll, or a job seen twice would be counted twice. With `expected` 0
// the first poll already satisfies the condition.
std::vector<CupsServer::Job> CupsServer::jobsAfter(int after, std::size_t expected) const {
  std::vector<Job> jobs;
  waitUntil(
      [&] {
        jobs.clear();
        for (Job& job : completedJobs())
          if (job.id > after) jobs.push_back(std::move(job));
        return jobs.size() >= expected;
      },
      kWaitBound, 50ms);
  return jobs;
}

// An empty answer counts as not yet final, so a job the server does not list is asked for until
// the time is up.
std::string CupsServer::jobState(int id) const {
  return waitFor(
             [&]() -> std::optional<std::string> {
               std::string state = jobStateNow(id);
               if (!state.empty() && state != "pending" && state != "processing" && state != "pending-held")
                 return state;
               return std::nullopt;
             },
             kWaitBound, 50ms)
      .value_or("unknown");
}

std::string CupsServer::jobStateNow(int id) const {
  std::string uri = printerUri("");
  uri.replace(uri.size() - std::string("printers/").size(), std::string::npos, "jobs/" + std::to_string(id));
  auto result = run("ipptool -tv " + shellQuote(uri) + " get-job-attributes.test");
  auto at = result.output.find("job-state (enum) = ");
  if (at == std::string::npos) return {};
  // The label "job-state (enum) = " has 19 characters, so the state starts at `at` + 19 and runs
  // to the end of the line.
  return result.output.substr(at + 19, result.output.find('\n', at) - at - 19);
}

int CupsServer::submitHeldJob(const std::string& queue) const {
  const std::string answer = check("printf held | lp -H indefinite -o raw -d " + shellQuote(queue));
  const std::string prefix = "request id is " + queue + "-";
  const auto at = answer.find(prefix);
  EXPECT_NE(at, std::string::npos) << answer;
  // lp answers like "request id is Photo-12 (1 file(s))"; atoi starts after the dash and stops at
  // the space, giving 12.
  return at == std::string::npos ? 0 : std::atoi(answer.c_str() + at + prefix.size());
}

void CupsServer::addQueue(const std::string& name, const std::string& deviceUri, const std::string& ppd,
                          const std::string& more) const {
  std::string command = "lpadmin -p " + shellQuote(name) + " -E -v " + shellQuote(deviceUri);
  if (!ppd.empty()) command += " -P " + shellQuote(ppd);
  // `more` goes to the shell unquoted so that it can hold several options; the caller quotes the
  // values in it.
  if (!more.empty()) command += " " + more;
  check(command);
}

void CupsServer::removeQueue(const std::string& name) const { check("lpadmin -x " + shellQuote(name)); }

void CupsServer::addCaptureQueue(const std::string& name, const std::string& ppd, const std::string& more) const {
  const std::string backend = folder_.path() + "/bin/backend/quillet-capture";
  // The backend is written once and shared by later capture queues. After replace() has emptied
  // the folder it is missing, and the next call writes it again.
  if (readTextFile(backend).empty()) {
    runShell("mkdir -p " + shellQuote(captureFolder()) + " && chmod 0700 " + shellQuote(captureFolder()));
    // CUPS runs a backend without arguments to list its devices, and otherwise with job id, user,
    // title, copies, options and perhaps a file; without the file the document comes on standard
    // input. The rename comes last, so job-<id>.pdf appears only when the document is whole and
    // the options are written, which waitForCapture() depends on.
    writeTextFile(backend,
                  "#!/bin/sh\n"
                  "# Keeps each job's document and options in the folder of the device URI.\n"
                  "if [ $# -eq 0 ]; then echo 'direct quillet-capture \"Unknown\" \"Capture\"'; exit 0; fi\n"
                  "folder=${DEVICE_URI#quillet-capture:}\n"
                  "umask 077\n"
                  "cat ${6:+\"$6\"} > \"$folder/job-$1.tmp\"\n"
                  "printf 'copies=%s\\n%s\\n' \"$4\" \"$5\" > \"$folder/job-$1.options\"\n"
                  "mv \"$folder/job-$1.tmp\" \"$folder/job-$1.pdf\"\n");
    runShell("chmod 0700 " + shellQuote(backend));
  }
  // The URI's scheme is the backend's file name, by which the server finds it; the rest is the
  // folder that the script cuts out of DEVICE_URI.
  addQueue(name, "quillet-capture:" + captureFolder(), ppd, more);
}

CupsServer::Capture CupsServer::waitForCapture(int id) const {
  const std::string stem = captureFolder() + "/job-" + std::to_string(id);
  return waitFor(
             [&]() -> std::optional<Capture> {
               std::string options = readTextFile(stem + ".options");
               std::string document = readTextFile(stem + ".pdf");
               if (options.empty() || document.empty()) return std::nullopt;
               Capture capture;
               capture.document = std::move(document);
               auto cut = options.find('\n');
               // For a first line "copies=2" the newline is at 8 and the prefix has 7 characters,
               // so one character, "2", is taken; the options start at 9.
               capture.copies = options.substr(std::string("copies=").size(), cut - std::string("copies=").size());
               capture.options = cut == std::string::npos ? std::string() : options.substr(cut + 1);
               capture.found = true;
               return capture;
             },
             kWaitBound, 50ms)
      .value_or(Capture{});
}

void CupsServer::setMaxCopies(int copies) const {
  const std::string conf = folder_.path() + "/conf/cupsd.conf";
  std::string text = readTextFile(conf);
  auto at = text.find("MaxCopies ");
  std::string line = "MaxCopies " + std::to_string(copies);
  if (at == std::string::npos)
    text += line + "\n";
  else
    text.replace(at, text.find('\n', at) - at, line);
  writeTextFile(conf, text);
  // SIGHUP makes cupsd read its configuration again. The signal returns before that is done, hence
  // the polling of QuilletPhoto below, which must exist.
  check("kill -HUP $(cat " + shellQuote(folder_.path() + "/cupsd.pid") + ")");
  const std::string wanted = "copies-supported (rangeOfInteger) = 1-" + std::to_string(copies);
  if (!waitUntil(
          [&] {
            Result answer =
                run("ipptool -tv " + shellQuote(printerUri("QuilletPhoto")) + " get-printer-attributes.test");
            return answer.output.find(wanted) != std::string::npos;
          },
          kWaitBound, 50ms))
    ADD_FAILURE() << "the server did not take MaxCopies " << copies;
}

void CupsServer::stop() const {
  runShell(shellQuote(QUILLET_PRINT_SERVER_SCRIPT) + " stop " + shellQuote(folder_.path()));
}

int CupsServer::pid() const {
  std::ifstream file(folder_.path() + "/cupsd.pid");
  int id = 0;
  file >> id;
  // A missing or unreadable file leaves 0. It must not reach kill(), where 0 or a negative number
  // means a whole process group.
  if (id <= 0) throw std::runtime_error("the print server has no pid file");
  return id;
}

void CupsServer::pause() {
  if (::kill(pid(), SIGSTOP) != 0) throw std::runtime_error("cannot stop the print server");
  paused_ = true;
}

void CupsServer::resume() {
  if (::kill(pid(), SIGCONT) != 0) throw std::runtime_error("cannot continue the print server");
  paused_ = false;
}

void CupsServer::replace() {
  // Taken first, because the pid file goes when the folder is emptied. SIGKILL also ends a stopped
  // process, so no resume() is needed.
  const int ended = pid();
  if (::kill(ended, SIGKILL) != 0) throw std::runtime_error("cannot end the print server");
  paused_ = false;
  // Gone, or a zombie that its parent (not this process) has yet to collect.
  const std::string stat = "/proc/" + std::to_string(ended) + "/stat";
  if (!waitUntil([&] {
        const std::string text = readTextFile(stat);
        // The line reads like "1234 (cupsd) Z 1": the state follows the last ") ", searched from
        // the end because the name in parentheses may hold parentheses itself. Empty text means
        // that the process is gone.
        const auto state = text.rfind(") ");
        return text.empty() || (state != std::string::npos && text.compare(state, 3, ") Z") == 0);
      }))
    throw std::runtime_error("the print server did not end");
  // The star stands outside the quotes so that the shell expands it; the folder itself stays.
  runShell("rm -rf " + shellQuote(folder_.path()) + "/*");
  const std::string socket = server_;
  start();
  // CUPS_SERVER is not set again here, so a server on another socket would be out of reach for the
  // process's own clients.
  if (server_ != socket) throw std::runtime_error("the fresh print server listens on " + server_);
}

}  // namespace quillet::testing

/*
 * Starts benchmarked programs through the launcher with posix_spawn and turns what it reports into
 * exit codes, times and peak memory. A run wires descriptors to the standard streams, spawns one
 * launcher per program, then reads each report pipe to its end before reaping that launcher. The
 * end of a pipe is the signal that everything here waits on, so our copies of write ends must be
 * closed before reading. A long-lived program follows the same path in two halves, its pid being
 * read at the start and the rest of its report at the end. Linux calls for thread lists, processor
 * time and affinity complete it.
 */
#include "bench/support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace quillet::bench {
namespace {

// Reads errno, so the failed call has to be the last one that set it; code that gets its error as
// a return value stores it in errno first.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// A file descriptor closed on destruction.
class descriptor {
 public:
  descriptor() = default;
  explicit descriptor(int fd) : fd_(fd) {}
  ~descriptor() { reset(); }
  descriptor(descriptor&& other) noexcept : fd_(other.release()) {}
  // Assigning closes the descriptor held so far. run_pipeline relies on this to drop its copy of a
  // link's read end as soon as the next stage has been started.
  descriptor& operator=(descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct pipe_pair {
  descriptor read, write;
};

pipe_pair make_pipe() {
  int fds[2];
  // Close-on-exec keeps these descriptors out of every program started later. A stray copy of a
  // write end in another child would hold back the end of the pipe. The copies that dup2 makes in
  // the child lack the flag and so survive the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
  return {descriptor(fds[0]), descriptor(fds[1])};
}

descriptor open_file(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot open " + path);
  return descriptor(fd);
}

// Our environment with the options' variables added or replaced.
std::vector<std::string> environment_of(const process_options& options) {
  std::map<std::string, std::string> variables;
  // The map keeps one value per name, so later entries win. Entries split at the first '=':
  // "A=b=c" sets A to "b=c". An inherited entry without '=' is dropped, while an option "A"
  // without one becomes "A=".
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto equals = entry.find('=');
    if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  for (const auto& entry : options.environment) {
    const auto equals = entry.find('=');
    variables[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into the strings themselves, so the vector must stay alive and unchanged until
// the spawn has returned. The closing null ends the list, as exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// The launcher report's descriptor number in the launcher.
constexpr int report_fd = 3;

// One program started through the launcher, with the given descriptors as its
// standard streams; returns the launcher's pid and the read end of its report.
pid_t spawn(const argv_type& argv, int in, int out, int err, const process_options& options, descriptor& report) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  // The write end closes here when this function returns, which leaves the launcher as its holder;
  // reading the report then ends when the launcher does.
  pipe_pair reports = make_pipe();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out, 1);
  ::posix_spawn_file_actions_adddup2(&actions, err, 2);
  ::posix_spawn_file_actions_adddup2(&actions, reports.write.get(), report_fd);
  // The change of directory happens in the child. The files for the standard streams were opened
  // by the caller before, so their relative paths still refer to our own directory.
  if (!options.working_directory.empty())
    ::posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());

  std::vector<std::string> args{QUILLET_BENCH_LAUNCHER, std::to_string(report_fd)};
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<std::string> variables = environment_of(options);
  auto arg_pointers = pointers(args);
  auto variable_pointers = pointers(variables);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(), variable_pointers.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // posix_spawn returns its error number instead of setting errno. This branch covers a launcher
    // that cannot start; a program that cannot start shows up as code 127 in the launcher's
    // report.
    errno = spawned;
    fail("cannot start " + args[0]);
  }
  report = std::move(reports.read);
  return pid;
}

// Everything the launcher wrote, up to its end.
std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (errno != EINTR) {
      fail("read");
    }
  }
}

void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
}

struct launcher_report {
  pid_t pid = -1;
  bool done = false;
  int code = -1;
  long long start_ns = 0, end_ns = 0;
  long peak_kib = 0;
};

launcher_report parse_report(const std::string& text) {
  launcher_report report;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word == "pid") {
      in >> report.pid;
    } else if (word == "done") {
      in >> report.code >> report.start_ns >> report.end_ns >> report.peak_kib;
      // Only a line with all four numbers counts as done. A report cut short leaves this false,
      // which callers treat as no result.
      report.done = static_cast<bool>(in);
    }
  }
  return report;
}

}  // namespace

process_result run_pipeline(const std::vector<argv_type>& stages, const process_options& options) {
  if (stages.empty()) throw std::invalid_argument("no program to start");
  descriptor input = open_file(options.input, O_RDONLY);
  // All stages get copies of this one open file and so share its write position, which lets their
  // messages follow one another instead of overwriting each other.
  descriptor error = open_file(options.error, O_WRONLY | O_CREAT | O_TRUNC);
  descriptor output;
  pipe_pair captured;
  if (options.capture_output) {
    captured = make_pipe();
  } else {
    output = open_file(options.output, O_WRONLY | O_CREAT | O_TRUNC);
  }

  std::vector<pid_t> launchers;
  std::vector<descriptor> reports(stages.size());
  descriptor previous = std::move(input);
  try {
    for (std::size_t i = 0; i < stages.size(); ++i) {
      const bool last = i + 1 == stages.size();
      // Declared inside the loop so that our write end closes at the end of each turn. Otherwise
      // the next stage would never see the end of its input.
      pipe_pair link;
      if (!last) link = make_pipe();
      const int out = !last ? link.write.get() : options.capture_output ? captured.write.get() : output.get();
      launchers.push_back(spawn(stages[i], previous.get(), out, error.get(), options, reports[i]));
      previous = std::move(link.read);
    }
  } catch (...) {
    for (const pid_t pid : launchers) {
      ::kill(pid, SIGKILL);
      wait_for(pid);
    }
    throw;
  }
  previous.reset();
  // Must come before the output is read: while we hold a write end ourselves, read_all would wait
  // forever.
  captured.write.reset();
  output.reset();

  process_result result;
  // Drained before waiting for any launcher, since a program whose output fills the pipe blocks
  // until someone reads and would never exit.
  if (options.capture_output) result.output = read_all(captured.read.get());
  long long start = 0, end = 0;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const launcher_report report = parse_report(read_all(reports[i].get()));
    wait_for(launchers[i]);
    if (!report.done) throw std::runtime_error("the launcher of " + stages[i][0] + " gave no report");
    // The launchers all read the same monotonic clock, so their times can be compared across
    // processes. Stages running from 100 to 900 ns and from 150 to 950 ns give 850 ns, not the sum
    // of 1600.
    start = i == 0 ? report.start_ns : std::min(start, report.start_ns);
    end = std::max(end, report.end_ns);
    result.peak_kib = std::max(result.peak_kib, report.peak_kib);
    // Starts at -1 and is replaced until a code above 0 arrives. Stages that exit with 0, 3 and 0
    // take it from -1 to 0 to 3, where it stays.
    if (result.exit_code <= 0) result.exit_code = report.code;
  }
  result.seconds = static_cast<double>(end - start) / 1e9;
  return result;
}

process_result run_process(const argv_type& argv, const process_options& options) {
  return run_pipeline({argv}, options);
}

// ---- piped_process ----

piped_process::piped_process(const argv_type& argv, const process_options& options) {
  pipe_pair in = make_pipe(), out = make_pipe();
  descriptor error = open_file(options.error, O_WRONLY | O_CREAT | O_TRUNC);
  descriptor report;
  launcher_ = spawn(argv, in.read.get(), out.write.get(), error.get(), options, report);
  // Ownership passes to the plain members only after the spawn has succeeded; if it throws, the
  // local descriptors close themselves. The program's ends close when the constructor returns.
  input_ = in.write.release();
  output_ = out.read.release();
  report_ = report.release();
  // The first line of the report names the program's own pid.
  std::string line;
  // Read byte by byte to stop exactly after the first line. A larger read could swallow the "done"
  // line that finish() needs.
  char c = 0;
  while (::read(report_, &c, 1) == 1 && c != '\n') line += c;
  pid_ = parse_report(line).pid;
  if (pid_ <= 0) {
    // The destructor does not run for a constructor that throws, so the launcher is reaped and the
    // pipes are closed by hand.
    finish();
    ::close(output_);
    output_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

piped_process::~piped_process() {
  if (launcher_ > 0) {
    // The program is killed, not the launcher, which then sees it end, writes its report and
    // exits, so that finish() can return.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    try {
      finish();
    } catch (...) {
    }
  }
  if (output_ >= 0) ::close(output_);
}

bool piped_process::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(input_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void piped_process::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

bool piped_process::fill(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Computed anew on each turn from a fixed deadline, so interrupted calls do not lengthen the
    // wait. Once the deadline has passed, poll still looks once with a timeout of 0 and takes
    // output that is already there.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wanted{output_, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<std::string> piped_process::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t searched = consumed_;
  for (;;) {
    const auto end = buffer_.find('\n', searched);
    if (end != std::string::npos) {
      std::size_t stop = end;
      // The bound keeps the test inside the current line. With "ab\r\ncd\n" the first call finds
      // the LF at 3, cuts the CR, returns "ab" and sets consumed_ to 4; the second returns "cd"
      // and empties the buffer.
      if (stop > consumed_ && buffer_[stop - 1] == '\r') --stop;
      std::string line = buffer_.substr(consumed_, stop - consumed_);
      consumed_ = end + 1;
      if (consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
      }
      return line;
    }
    // The text so far holds no LF, so the next search starts at the new bytes. On a timeout the
    // partial line stays buffered for a later call.
    searched = buffer_.size();
    if (!fill(deadline)) return std::nullopt;
  }
}

process_result piped_process::finish() {
  close_input();
  process_result result;
  // A repeated call finds no launcher and returns the default result, with exit code -1.
  if (launcher_ <= 0) return result;
  const auto start = std::chrono::steady_clock::now();
  const std::string rest = read_all(report_);
  ::close(report_);
  report_ = -1;
  wait_for(launcher_);
  launcher_ = -1;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const launcher_report report = parse_report(rest);
  if (report.done) {
    result.exit_code = report.code;
    result.peak_kib = report.peak_kib;
  }
  return result;
}

void piped_process::signal(int number) {
  // After finish() the pid may belong to another process, so launcher_, cleared there, guards the
  // call.
  if (pid_ > 0 && launcher_ > 0) ::kill(pid_, number);
}

std::string service_binary(const char* built) {
  const char* other = std::getenv("QUILLET_BENCH_SERVICE");
  return other != nullptr && *other ? other : built;
}

// ---- processors ----

namespace {

// The ids of a process's threads.
std::vector<pid_t> threads_of(pid_t pid) {
  std::vector<pid_t> ids;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return ids;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
  ::closedir(dir);
  return ids;
}

}  // namespace

double cpu_seconds(pid_t pid) {
  double seconds = 0;
  for (pid_t thread : threads_of(pid)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/schedstat");
    unsigned long long nanoseconds = 0;
    // The first field of schedstat is the time spent on a processor in nanoseconds: 1500000000
    // adds 1.5. A thread that ended since the listing cannot be read and adds nothing.
    if (stat >> nanoseconds) seconds += static_cast<double>(nanoseconds) * 1e-9;
  }
  return seconds;
}

bool run_apart(const std::vector<pid_t>& programs) {
  cpu_set_t all;
  CPU_ZERO(&all);
  if (::sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) return false;
  int own = -1;
  // Takes the highest allowed processor: with 0 to 3 allowed, we get 3 and the programs 0 to 2.
  // Programs must already be running, as one started afterwards would inherit our single
  // processor.
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && own < 0; --cpu)
    if (CPU_ISSET(cpu, &all)) own = cpu;
  cpu_set_t mine, others = all;
  CPU_ZERO(&mine);
  CPU_SET(own, &mine);
  CPU_CLR(own, &others);
  for (pid_t program : programs)
    for (pid_t thread : threads_of(program))
      if (::sched_setaffinity(thread, sizeof others, &others) != 0) fail("sched_setaffinity");
  // The affinity call acts on a single thread, so each of our own is moved in turn.
  for (pid_t thread : threads_of(::getpid()))
    if (::sched_setaffinity(thread, sizeof mine, &mine) != 0) fail("sched_setaffinity");
  return true;
}

}  // namespace quillet::bench

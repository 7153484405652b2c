#pragma once
// Programs started by a benchmark the way a host starts them: from an argument
// vector, without a shell, their standard streams on files, pipes or the null device.
//
// run_process and run_pipeline start, wait and measure one run: the wall time from
// before the first spawn to after the last wait, and the largest peak resident memory
// of the children (ru_maxrss from wait4). piped_process keeps a program running with
// pipes on its standard input and output, for benchmarks that drive a service with
// requests; its peak memory is known once it has ended.
//
// Every program runs under quillet_bench_launcher (see launcher.cpp), a small parent
// that times it, waits for it and reports its peak memory, so that the memory of the
// benchmark process itself is not counted as the program's.
//
// Failures to start a program or to talk to it throw std::runtime_error; a program's
// own failure is its exit code in the result.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::bench {

using argv_type = std::vector<std::string>;  // the program's absolute path first

struct process_options {
  std::string input = "/dev/null";       // the file on standard input
  std::string output = "/dev/null";      // the file standard output goes to (truncated)
  std::string error = "/dev/null";       // the file standard error goes to (truncated)
  bool capture_output = false;           // standard output into process_result::output instead
  std::vector<std::string> environment;  // "NAME=value", added to or replacing ours
  std::string working_directory;         // empty: ours
};

struct process_result {
  double seconds = 0;
  long peak_kib = 0;   // the largest ru_maxrss of the children
  int exit_code = -1;  // of the last program; 128 + n after signal n
  std::string output;  // with capture_output
  bool ok() const { return exit_code == 0; }
};

// One program, started and waited for.
process_result run_process(const argv_type& argv, const process_options& options = {});

// Programs whose standard output feeds the next one's standard input; the options'
// input goes to the first, output to the last, error to all. Fails unless every
// program exits with 0 (exit_code is then the first non-zero code).
process_result run_pipeline(const std::vector<argv_type>& stages, const process_options& options = {});

// A program with pipes on its standard input and output. The destructor kills a child
// that still runs.
class piped_process {
 public:
  // options.input, output and capture_output are not used: both are pipes.
  explicit piped_process(const argv_type& argv, const process_options& options = {});
  ~piped_process();
  piped_process(const piped_process&) = delete;
  piped_process& operator=(const piped_process&) = delete;

  // The program's own pid.
  pid_t pid() const { return pid_; }

  // Writes all bytes to the program's input; false once it has closed it.
  bool write(std::string_view bytes);
  void close_input();

  // The next line of output without its line end (LF or CR LF); nothing when the
  // output ended or no line came within the timeout.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Closes the program's input and waits for it to end, which it must do on the end of
  // its input or after a signal; the result has its exit code and peak memory, the
  // time is that of the wait alone.
  process_result finish();
  void signal(int number);

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;       // the program
  pid_t launcher_ = -1;  // its parent, which reports on it
  int input_ = -1;
  int output_ = -1;
  int report_ = -1;
  std::string buffer_;
  std::size_t consumed_ = 0;
};

// The quillet binary to measure: QUILLET_BENCH_SERVICE when it is set (another
// build, to compare two), else `built`, the one built beside the benchmark.
std::string service_binary(const char* built);

// The processor time that a running program has used so far, all its threads
// together (their schedstat), in seconds; threads that have ended are not counted.
double cpu_seconds(pid_t pid);

// Puts this process on one processor of its own and every thread of the programs on
// the other processors (threads they start later inherit that); false, with nothing
// changed, on a machine of one processor.
bool run_apart(const std::vector<pid_t>& programs);

}  // namespace quillet::bench

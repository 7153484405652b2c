#pragma once
// A private CUPS server for the tests (scripts/print-server in a temporary folder):
// the virtual photo printer QuilletPhoto (the default) and receipt printer
// QuilletReceipt, or no queue at all. The server lives as long as the object; the
// process's CUPS_SERVER names it while it runs. Queues and jobs are set up and read
// back with the server's own tools (lpadmin, lpstat, ipptool) through run().

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/wait.h"

namespace quillet::testing {

class CupsServer {
 public:
  enum class Queues { Virtual, None };
  explicit CupsServer(Queues queues = Queues::Virtual);
  ~CupsServer();
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // The CUPS_SERVER value (the server's socket).
  const std::string& server() const { return server_; }
  const std::string& folder() const { return folder_.path(); }
  // Where the virtual printers' documents land (job-<id>.pdf, job-<id>.prn).
  std::string outputFolder() const { return folder_.path() + "/output"; }
  // The spool folder, which keeps every job's document (d<id>-001).
  std::string spoolFolder() const { return folder_.path() + "/spool"; }
  // The printer descriptions "photo" and "receipt".
  std::string ppd(std::string_view name) const;
  // The printer URI of a queue for ipptool.
  std::string printerUri(std::string_view queue) const;

  struct Result {
    int status = -1;
    std::string output;  // standard output and standard error
  };
  // Runs a shell command with CUPS_SERVER set to this server.
  Result run(const std::string& command) const;
  // run() that fails the test when the command fails.
  std::string check(const std::string& command) const;

  // A finished job from the server's history, with the document it printed (as the
  // spool keeps it).
  struct Job {
    int id = 0;
    std::string name;
    std::string document;
  };
  // The completed jobs, oldest first.
  std::vector<Job> completedJobs() const;
  // The completed job `id`, waiting for it to finish (within kWaitBound); id 0 when
  // it does not.
  Job waitForJob(int id) const;
  // The completed jobs after job `after`, oldest first, once there are `expected` of
  // them (waiting within kWaitBound; fewer when they do not come).
  std::vector<Job> jobsAfter(int after, std::size_t expected = 0) const;
  // The final state of job `id` ("completed", "canceled", "aborted", ...), waiting
  // while it is pending or processing (within kWaitBound); "unknown" when it stays so.
  std::string jobState(int id) const;
  // The state of job `id` as the server tells it now ("pending-held", ...); empty
  // when it knows no such job.
  std::string jobStateNow(int id) const;

  // A job of another client on `queue` (lp), held until released (-H indefinite): its
  // id, 0 when lp fails (the test fails too).
  int submitHeldJob(const std::string& queue) const;

  // lpadmin -p name -E -v uri [-P ppd] [more]
  void addQueue(const std::string& name, const std::string& deviceUri, const std::string& ppd = {},
                const std::string& more = {}) const;
  void removeQueue(const std::string& name) const;

  // A queue whose backend keeps each job's document and options in captureFolder()
  // (the server's owner's alone, as the server's own folders are):
  // job-<id>.pdf and job-<id>.options ("copies=" and the backend's copies argument on
  // the first line, the job's options as the backend receives them on the second).
  void addCaptureQueue(const std::string& name, const std::string& ppd, const std::string& more = {}) const;
  std::string captureFolder() const { return folder_.path() + "/capture"; }
  struct Capture {
    std::string document;
    std::string copies;
    std::string options;
    bool found = false;
  };
  // The capture of job `id`, waiting for its backend to finish (within kWaitBound).
  Capture waitForCapture(int id) const;

  // Sets the server's MaxCopies (the copies-supported bound of every queue) and
  // waits until QuilletPhoto reports it.
  void setMaxCopies(int copies) const;
  // Stops the server early (the destructor then has nothing left to stop).
  void stop() const;
  // Stops the server's process where it is (SIGSTOP): it keeps its socket and
  // connections are taken, but nothing is answered; resume() continues it
  // (SIGCONT), and so does the destructor before it ends the server.
  void pause();
  void resume();
  // Ends the server at once, paused or not (SIGKILL), and starts a fresh one in its
  // place on the same socket, its folder emptied first (queues, spool, job history
  // and output): a print server started again with its state lost, whose job
  // numbers start at 1 again. The virtual queues, or none, as the first had.
  void replace();

 private:
  // Starts the server in the folder (the script finds it running, else starts it)
  // and takes its socket.
  void start();
  // The server's process id, from its pid file.
  int pid() const;

  TempFolder folder_;
  Queues queues_;
  bool paused_ = false;
  std::string server_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Single-quotes a text for the shell.
std::string shellQuote(std::string_view text);

}  // namespace quillet::testing

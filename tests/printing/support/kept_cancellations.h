#pragma once
// What the suites of spooler documents share for a print server that stops
// answering while a document goes to it: waits for the server of one second, the
// spooler's notes collected while a test runs, and the note of a kept cancellation
// that a server started afresh does not take.

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler/spooler.h"

namespace quillet::testing {

// Waits for the print server of one second while it lives.
struct OneSecondServerWaits {
  OneSecondServerWaits() { ::setenv("QUILLET_PRINT_SERVER_TIMEOUT", "1", 1); }
  ~OneSecondServerWaits() { ::unsetenv("QUILLET_PRINT_SERVER_TIMEOUT"); }
  OneSecondServerWaits(const OneSecondServerWaits&) = delete;
  OneSecondServerWaits& operator=(const OneSecondServerWaits&) = delete;
};

// The lines that the spooler tells its note writer while it lives.
class SpoolerNotes {
 public:
  SpoolerNotes() {
    std::lock_guard lock(state().mutex);
    state().lines.clear();
    platform::spooler::set_note_writer(&collect);
  }
  ~SpoolerNotes() { platform::spooler::set_note_writer(nullptr); }
  SpoolerNotes(const SpoolerNotes&) = delete;
  SpoolerNotes& operator=(const SpoolerNotes&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(state().mutex);
    return state().lines;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  static State& state() {
    static State instance;
    return instance;
  }
  static void collect(std::string_view line) noexcept {
    try {
      std::lock_guard lock(state().mutex);
      state().lines.emplace_back(line);
    } catch (...) {
    }
  }
};

// The note of a cancellation dropped on a server whose job of that number is another.
inline std::string droppedForAnotherJob(int id, const std::string& queue) {
  return "The cancellation of job " + std::to_string(id) + " of " + queue +
         ", kept while its print server did not answer, is dropped: the server holds another job of that number.";
}

}  // namespace quillet::testing

#pragma once
// The log channel of the utility library, on Boost.Log.
//
// A cutl::log_channel is a named channel that writes text records with a severity
// into one file. Start-up makes one: std::make_shared<cutl::log_channel>(folder,
// "quillet.log", "main").
//
// Writing a record (UTF-8 text, safe from any thread):
//
//   cutl::log(channel, cutl::log_level::warn) << "cannot copy metadata: " << name;
//   cutl::log(channel) << "found decoder for " << mime;    // log_level::info
//   channel->write(cutl::log_level::error, text);          // one finished text
//
// cutl::log takes a channel by reference or by shared pointer (a null pointer drops
// the record) and returns a cutl::log_record that pushes the text as one record when
// it is destroyed, at the end of the full expression.
//
// The file: the name unchanged when it holds a "." anywhere, else name + "_" +
// channel + ".log"; an empty name gives the dated name YYYYMMDD_HHMMSS_<pid>_<channel>.log
// (local time). It lies in the folder (UTF-16 path; created with its parents when
// missing), is opened for appending in binary mode, and each record is one line:
//
//   2019-11-19T15:30:12.123456 [INFO] abc<CR><LF>
//
// (local time stamp with microseconds; "[INFO]", "[WARN]", "[ERROR]", or the decimal
// number for any other level), written with one write each, so that the records of
// several processes appending to one file never mix. Only records of the channel's
// own name reach its file. Records also carry the global attributes "LineID",
// "TimeStamp", "PID" and the logger's "Channel" and "Severity", which are not
// written. The file is the user's own: made with mode 0600, never opened through a
// link, and refused when it is not a regular file or belongs to someone else (a log
// folder may be shared). A folder that can't be created or a file that can't be
// opened or is refused does not throw: the records are lost, and each later record
// tries the file again.
//
// The file is bounded (log_limits::file_bytes, 16 MiB): the record that takes it
// past the bound has it moved to the same name with ".1" appended, in place of the
// older copy, and the next record starts a new file; a copy that can't be replaced
// (a folder, someone else's file in a shared folder) has the file emptied in place
// instead. The move is made under a lock of the file, so that of several processes
// appending to it one moves it; before each record, a channel whose file is no
// longer at its path (moved aside by another process, removed) opens the one there.
// The moved copy is the same file, with its mode and owner.
//
// A record with the same level and text as the one before it is not written but
// counted; the count is written as a record of that level,
//
//   2019-11-19T15:30:13.200000 [ERROR] last message repeated 41 times<CR><LF>
//
// when a different record comes, when the first repeat counted is
// log_limits::repeat_interval (10 s) old, at flush() and when the channel goes.
// Repeats after a count are counted afresh.
//
// The channel's sink stays registered in the Boost.Log core (which holds its own
// reference) until the process ends, so a later channel of the same name writes to
// both files: make one channel per name.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace cutl {

enum class log_level : std::int32_t { info = 0, warn = 1, error = 2 };

// Writes "[INFO]", "[WARN]" or "[ERROR]"; any other value as its decimal number.
std::ostream& write_log_level(std::ostream& os, log_level level);
std::ostream& operator<<(std::ostream& os, log_level level);

struct log_sink;  // the Boost.Log sink (defined in log_channel.cpp)

// What the log keeps (above).
struct log_limits {
  std::uint64_t file_bytes = 16u << 20;  // the file is moved aside once it passes this
  std::chrono::milliseconds repeat_interval = std::chrono::seconds(10);  // a count waits at most this long
};

class log_channel_impl {
 public:
  // Throws std::runtime_error "could not convert calendar time to local time" when
  // the current time has no local form; nothing else throws for folder or file errors.
  log_channel_impl(const std::string& channel, const std::u16string& folder, const std::string& file,
                   const log_limits& limits = {});
  ~log_channel_impl();

  log_channel_impl(const log_channel_impl&) = delete;
  log_channel_impl& operator=(const log_channel_impl&) = delete;

  // `name` unchanged when it holds a "." anywhere, otherwise name + "_" + channel +
  // ".log"; widened from UTF-8.
  static void file_name(const std::string& name, const std::string& channel, std::u16string& out);
  // YYYYMMDD_HHMMSS_<pid> (from `local`), passed through file_name.
  static void dated_file_name(long pid, const std::tm& local, const std::string& channel, std::u16string& out);

  std::string channel;                   // UTF-8 name
  std::u16string folder;                 // folder path
  std::string file;                      // file name passed in (may be empty)
  std::shared_ptr<std::ostream> stream;  // the open file
  std::shared_ptr<log_sink> sink;        // synchronous text-stream sink
  std::u16string path;                   // full path of the file
};

class log_channel {
 public:
  log_channel(const std::u16string& folder, const std::string& file, const std::string& channel,
              const log_limits& limits = {});
  // Writes the count of repeats not written yet.
  ~log_channel();

  log_channel(const log_channel&) = delete;
  log_channel& operator=(const log_channel&) = delete;

  // Writes one record with the given level (safe from any thread).
  void write(log_level level, std::string_view text);
  void write(std::string_view text) { write(log_level::info, text); }
  // Writes the count of repeats not written yet, as at the end of a run.
  void flush();

  const std::string& name() const noexcept { return impl_->channel; }
  const std::u16string& path() const noexcept { return impl_->path; }
  const std::shared_ptr<log_channel_impl>& impl() const noexcept { return impl_; }

 private:
  struct logger;   // the Boost.Log severity-and-channel logger
  struct repeats;  // the record before and the count of its repeats

  void push(log_level level, std::string_view text);
  // With the repeats' lock held.
  void write_count();
  void start_clock() noexcept;

  std::shared_ptr<log_channel_impl> impl_;
  std::unique_ptr<logger> logger_;
  std::unique_ptr<repeats> repeats_;
};

// One record being written: collects streamed text and pushes it when destroyed.
class log_record {
 public:
  log_record(log_channel* channel, log_level level) : channel_(channel), level_(level) {}
  log_record(log_record&& other) noexcept
      : channel_(other.channel_), level_(other.level_), text_(std::move(other.text_)) {
    other.channel_ = nullptr;
  }
  log_record& operator=(log_record&&) = delete;
  ~log_record();

  template <class T>
  log_record& operator<<(const T& value) {
    if (channel_ != nullptr) text_ << value;
    return *this;
  }

 private:
  log_channel* channel_;
  log_level level_;
  std::ostringstream text_;
};

inline log_record log(log_channel& channel, log_level level = log_level::info) { return log_record(&channel, level); }
inline log_record log(const std::shared_ptr<log_channel>& channel, log_level level = log_level::info) {
  return log_record(channel.get(), level);
}

}  // namespace cutl

// The one translation unit of cutl that uses Boost.Log.
#include "cutl/log_channel.h"

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/make_shared.hpp>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>

#include "cutl/encoding.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/stdio.h"

namespace cutl {

namespace logging = boost::log;
namespace attrs = boost::log::attributes;
namespace expr = boost::log::expressions;
namespace sinks = boost::log::sinks;
namespace keywords = boost::log::keywords;

using sink_type = sinks::synchronous_sink<sinks::text_ostream_backend>;

struct log_sink {
  boost::shared_ptr<sink_type> sink;
};

namespace {

// The log file at its path, which several processes may append to: each record
// goes out in one write, into the file that the path names by then, and a record
// that takes the file past its bound has it moved aside.
class log_file {
 public:
  log_file(std::string path, std::uint64_t bound) : path_(std::move(path)), aside_(path_ + ".1"), bound_(bound) {
    std::uint64_t size = 0;
    follow(size);
  }
  ~log_file() { platform::file::close(handle_); }
  log_file(const log_file&) = delete;
  log_file& operator=(const log_file&) = delete;

  void write(std::string_view record) noexcept {
    std::uint64_t size = 0;
    if (!follow(size)) return;  // lost
    std::size_t written = 0;
    platform::stdio::write_file(handle_, record.data(), record.size(), &written);
    if (size + written >= bound_) move_aside();
  }

 private:
  // Opens the file at the path unless the handle is that file: another process may
  // have moved it aside, or someone removed it. False while there is none to write;
  // else `size` is the file's size before the record.
  bool follow(std::uint64_t& size) noexcept {
    if (handle_ != platform::file::INVALID_HANDLE_VALUE && platform::file::is_at_path(handle_, path_.c_str(), &size))
      return true;
    platform::file::close(handle_);
    handle_ = platform::file::open_private_for_append(path_.c_str());
    return handle_ != platform::file::INVALID_HANDLE_VALUE && platform::file::get_size(handle_, &size);
  }

  // The file has reached its bound (as far as this process can tell).
  void move_aside() noexcept {
    std::uint64_t size = 0;
    // Of several processes that find it full, the one that takes the lock moves it.
    // Another finds the lock taken (then the one holding it is at the move), or
    // finds the file moved once it has the lock; it follows with its next record.
    if (!platform::file::try_lock(handle_)) return;
    if (platform::file::is_at_path(handle_, path_.c_str(), &size) && size >= bound_ &&
        !platform::file::move_replacing(path_.c_str(), aside_.c_str()))
      platform::file::set_size(handle_, 0);  // the older copy stays (not ours to replace): start again in place
    platform::file::unlock(handle_);
  }

  const std::string path_, aside_;
  const std::uint64_t bound_;
  platform::file::Handle handle_ = platform::file::INVALID_HANDLE_VALUE;
};

// The log file's stream: collects one record and writes it whenever the sink
// flushes (after every record). A record that cannot be written is lost, and the
// stream stays good for the next.
class log_file_buffer : public std::streambuf {
 public:
  log_file_buffer(std::string path, std::uint64_t bound) : file_(std::move(path), bound) {}
  ~log_file_buffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      const char one = traits_type::to_char_type(c);
      put(&one, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    put(text, static_cast<std::size_t>(count));
    return count;
  }
  int sync() override {
    if (!lost_ && !record_.empty()) file_.write(record_);
    lost_ = false;
    record_.clear();
    if (record_.capacity() > kKeptCapacity) std::string().swap(record_);  // after a long record
    return 0;
  }

 private:
  static constexpr std::size_t kKeptCapacity = 64 * 1024;

  void put(const char* text, std::size_t count) noexcept {
    try {
      if (!lost_) record_.append(text, count);
    } catch (...) {
      lost_ = true;  // a whole record or none
    }
  }

  log_file file_;
  std::string record_;
  bool lost_ = false;
};

class log_file_stream : public std::ostream {
 public:
  log_file_stream(std::string path, std::uint64_t bound) : std::ostream(nullptr), buffer_(std::move(path), bound) {
    rdbuf(&buffer_);
  }

 private:
  log_file_buffer buffer_;
};

}  // namespace

struct log_channel::logger {
  logging::sources::severity_channel_logger_mt<log_level, std::string> source;
  explicit logger(const std::string& channel)
      : source(keywords::channel = channel, keywords::severity = log_level::info) {}
};

std::ostream& write_log_level(std::ostream& os, log_level level) {
  switch (level) {
    case log_level::info: return os << "[INFO]";
    case log_level::warn: return os << "[WARN]";
    case log_level::error: return os << "[ERROR]";
  }
  return os << static_cast<std::int32_t>(level);
}

std::ostream& operator<<(std::ostream& os, log_level level) { return write_log_level(os, level); }

// ---- log_channel_impl ------------------------------------------------------------

void log_channel_impl::file_name(const std::string& name, const std::string& channel, std::u16string& out) {
  const std::string narrow = name.find('.') != std::string::npos ? name : name + "_" + channel + ".log";
  cutl::encoding::utf8_to_utf16(narrow.data(), narrow.size(), out);
}

void log_channel_impl::dated_file_name(long pid, const std::tm& local, const std::string& channel,
                                       std::u16string& out) {
  char text[96];
  std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d_%ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, pid);
  file_name(text, channel, out);
}

log_channel_impl::log_channel_impl(const std::string& channel_name, const std::u16string& folder_path,
                                   const std::string& file_name_in, const log_limits& limits)
    : channel(channel_name), folder(folder_path), file(file_name_in) {
  // 1. The process id and the local time (second resolution).
  const long pid = static_cast<long>(platform::process::current_process_id());
  // Throws std::runtime_error "could not convert calendar time to local time".
  const std::tm local = boost::posix_time::to_tm(boost::posix_time::second_clock::local_time());

  // 2. The global attributes (an attribute already there is kept).
  const auto core = logging::core::get();
  core->add_global_attribute("LineID", attrs::counter<unsigned int>(1, 1));
  core->add_global_attribute("TimeStamp", attrs::local_clock());
  core->add_global_attribute("PID", attrs::constant<int>(static_cast<int>(pid)));

  // 3. The folder and its parents; errors are ignored.
  const boost::filesystem::path dir(cutl::encoding::to_utf8(folder));
  if (!dir.empty()) {
    boost::system::error_code ec;
    const auto st = boost::filesystem::status(dir, ec);
    if (ec || st.type() == boost::filesystem::file_not_found) {
      boost::system::error_code ignored;
      boost::filesystem::create_directories(dir, ignored);
    }
  }

  // 4. The file name; 5. the path.
  std::u16string name;
  if (!file.empty()) {
    file_name(file, channel, name);
  } else {
    dated_file_name(pid, local, channel, name);
  }
  const boost::filesystem::path full = dir / cutl::encoding::to_utf8(name);
  const std::string full_utf8 = full.string();
  cutl::encoding::utf8_to_utf16(full_utf8.data(), full_utf8.size(), path);

  // 6. The stream: appending, no text translation, to a regular file of the user's
  // own (made 0600; a link is not followed), moved aside past its bound. While the
  // file can't be opened the records are lost.
  stream = std::make_shared<log_file_stream>(full_utf8, limits.file_bytes);

  // 7. The sink: flush after every record, only records of this channel.
  auto backend = boost::make_shared<sinks::text_ostream_backend>();
  std::shared_ptr<std::ostream> owner = stream;
  backend->add_stream(boost::shared_ptr<std::ostream>(owner.get(), [owner](std::ostream*) mutable { owner.reset(); }));
  backend->auto_flush(true);
  auto frontend = boost::make_shared<sink_type>(backend);
  frontend->set_filter(expr::has_attr<std::string>("Channel") && expr::attr<std::string>("Channel") == channel);

  // 8. The line: time stamp, level, text and CR; the back end adds the LF.
  frontend->set_formatter(
      expr::stream << expr::format_date_time<boost::posix_time::ptime>("TimeStamp", "%Y-%m-%dT%H:%M:%S.%f") << ' '
                   << expr::attr<log_level>("Severity") << ' ' << expr::smessage << '\r');

  // 9. Registered in the core, which keeps it until the process ends.
  core->add_sink(frontend);
  sink = std::make_shared<log_sink>(log_sink{frontend});
}

log_channel_impl::~log_channel_impl() = default;

// ---- log_channel -------------------------------------------------------------------

// The record before and the repeats of it not written yet. A thread of the channel,
// started with the first repeat, writes their count once the first of them is
// `interval` old.
struct log_channel::repeats {
  explicit repeats(std::chrono::milliseconds interval) : interval(interval) {}

  const std::chrono::milliseconds interval;
  std::mutex mutex;  // over what follows, and the order in which records are pushed
  std::condition_variable changed;
  bool known = false;  // level and text hold the record before
  log_level level = log_level::info;
  std::string text;
  std::uint64_t count = 0;                    // its repeats not written yet
  std::chrono::steady_clock::time_point due;  // when their count is written at the latest
  bool ending = false;
  std::thread clock;
};

log_channel::log_channel(const std::u16string& folder, const std::string& file, const std::string& channel,
                         const log_limits& limits)
    : impl_(std::make_shared<log_channel_impl>(channel, folder, file, limits)),
      logger_(std::make_unique<logger>(channel)),
      repeats_(std::make_unique<repeats>(limits.repeat_interval)) {}

log_channel::~log_channel() {
  repeats& r = *repeats_;
  {
    std::lock_guard lock(r.mutex);
    r.ending = true;
    try {
      write_count();
    } catch (...) {
      // a destructor does not throw; the count is lost
    }
  }
  r.changed.notify_all();
  if (r.clock.joinable()) r.clock.join();
}

void log_channel::write(log_level level, std::string_view text) {
  repeats& r = *repeats_;
  std::lock_guard lock(r.mutex);
  if (r.known && level == r.level && text == r.text) {
    if (r.count++ == 0) {
      r.due = std::chrono::steady_clock::now() + r.interval;
      start_clock();
      r.changed.notify_all();
    }
    return;
  }
  write_count();
  r.known = false;
  push(level, text);
  r.level = level;
  r.text = std::string(text);  // sized to this record, whatever the one before held
  r.known = true;
}

void log_channel::flush() {
  std::lock_guard lock(repeats_->mutex);
  write_count();
}

void log_channel::write_count() {
  repeats& r = *repeats_;
  if (r.count == 0) return;
  const std::uint64_t count = r.count;
  r.count = 0;
  push(r.level, "last message repeated " + std::to_string(count) + " times");
}

void log_channel::start_clock() noexcept {
  repeats& r = *repeats_;
  if (r.clock.joinable()) return;
  try {
    r.clock = std::thread([this, &r] {
      platform::console::block_ctrl_signals();  // they are for the console's thread
      std::unique_lock lock(r.mutex);
      while (!r.ending) {
        if (r.count == 0) {
          r.changed.wait(lock);
        } else if (std::chrono::steady_clock::now() < r.due) {
          r.changed.wait_until(lock, r.due);
        } else {
          try {
            write_count();
          } catch (...) {
            // the count is lost
          }
        }
      }
    });
  } catch (...) {
    // Without the thread, the count is written by the next different record or at the end.
  }
}

void log_channel::push(log_level level, std::string_view text) {
  logging::record rec = logger_->source.open_record(keywords::severity = level);
  if (!rec) return;  // no sink takes it
  {
    logging::record_ostream strm(rec);
    strm.write(text.data(), static_cast<std::streamsize>(text.size()));
    strm.flush();
  }
  logger_->source.push_record(std::move(rec));
}

log_record::~log_record() {
  if (channel_ == nullptr) return;
  try {
    channel_->write(level_, text_.str());
  } catch (...) {
    // A destructor does not throw; a record that can't be written is lost.
  }
}

}  // namespace cutl

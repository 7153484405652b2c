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

#include <cstdio>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>

#include "cutl/encoding.h"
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

// The log file's stream: a buffer over the file opened for appending, written out
// whenever the sink flushes (after every record). A file that did not open leaves
// the stream failed, and what is written to it is lost.
class log_file_buffer : public std::streambuf {
 public:
  explicit log_file_buffer(platform::file::Handle handle) : handle_(handle) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~log_file_buffer() override {
    write_out();
    platform::file::close(handle_);
  }
  log_file_buffer(const log_file_buffer&) = delete;
  log_file_buffer& operator=(const log_file_buffer&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (!write_out()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return write_out() ? 0 : -1; }

 private:
  bool write_out() {
    const std::size_t count = static_cast<std::size_t>(pptr() - pbase());
    if (count == 0) return true;
    std::size_t written = 0;
    const bool ok = platform::stdio::write_file(handle_, pbase(), count, &written);
    setp(buffer_, buffer_ + sizeof buffer_);
    return ok;
  }

  platform::file::Handle handle_;
  char buffer_[8192];
};

class log_file_stream : public std::ostream {
 public:
  explicit log_file_stream(const std::string& path) : std::ostream(nullptr) {
    const platform::file::Handle handle = platform::file::open_private_for_append(path.c_str());
    if (handle == platform::file::INVALID_HANDLE_VALUE) return;  // stays failed
    buffer_ = std::make_unique<log_file_buffer>(handle);
    rdbuf(buffer_.get());
  }

 private:
  std::unique_ptr<log_file_buffer> buffer_;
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
                                   const std::string& file_name_in)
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
  // own (made 0600; a link is not followed). A failed open leaves the stream failed
  // and the records are lost.
  stream = std::make_shared<log_file_stream>(full_utf8);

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

log_channel::log_channel(const std::u16string& folder, const std::string& file, const std::string& channel)
    : impl_(std::make_shared<log_channel_impl>(channel, folder, file)), logger_(std::make_unique<logger>(channel)) {}

log_channel::~log_channel() = default;

void log_channel::write(log_level level, std::string_view text) {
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

#include "service/util.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/sha.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <mutex>
#include <stdexcept>

#include "cutl/encoding.h"
#include "cutl/log_channel.h"
#include "platform/debug.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/stdio.h"

namespace ozn {

const char* WindowsErrorCategory::name() const noexcept { return "Windows"; }

std::string WindowsErrorCategory::message(int code) const {
  auto text = platform::system_message(static_cast<platform::DWORD>(code));
  if (!text) return "Unspecified error.";
  auto first = text->find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return "Unspecified error.";
  auto last = text->find_last_not_of(" \t\r\n\v\f");
  return text->substr(first, last - first + 1);
}

const WindowsErrorCategory& windowsErrorCategory() noexcept {
  static const WindowsErrorCategory category;
  return category;
}

}  // namespace ozn

namespace ozn::util {

using cutl::encoding::to_utf16;
using cutl::encoding::to_utf8;

std::u16string getEnvironmentVariable(const std::u16string& name) {
  auto value = platform::process::get_environment_variable(to_utf8(name));
  return value ? to_utf16(*value) : std::u16string();
}

std::u16string modulePath() {
  std::string path = platform::process::module_file_name();
  if (path.empty()) throw std::system_error(lastErrorCode());
  return to_utf16(path);
}

std::u16string homeDirectory() {
  std::u16string home = getEnvironmentVariable(u"QUILLET_HOME");
  if (!home.empty()) return home;
  return to_utf16(std::filesystem::path(to_utf8(modulePath())).parent_path().string());
}

std::string readFile(const std::u16string& path) {
  const platform::file::Handle file = platform::file::open_for_reading(to_utf8(path).c_str());
  if (file == platform::file::INVALID_HANDLE_VALUE) return {};
  std::string content;
  std::uint64_t size = 0;
  if (platform::file::get_size(file, &size) && size >= 1 && size <= 4294967295u) {
    try {
      content.resize(static_cast<std::size_t>(size));
      // The whole size or nothing: a short read is a failure.
      std::uint64_t read = 0;
      if (!platform::file::read(file, content.data(), content.size(), &read) || read != content.size()) content.clear();
    } catch (const std::bad_alloc&) {
      content.clear();
    }
  }
  platform::file::close(file);
  return content;
}

platform::ui::HWND parseWindowHandle(const std::string& text) {
  if (text.empty()) return nullptr;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(begin, &end, 16);
  if (end == begin || errno == ERANGE || value == 0) return nullptr;
  auto window = reinterpret_cast<platform::ui::HWND>(static_cast<std::uintptr_t>(value));
  return platform::ui::is_window(window) ? window : nullptr;
}

std::string sha1Base64Url(const void* data, std::size_t size) {
  if (data == nullptr) throw std::invalid_argument("data");
  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  CryptoPP::SHA1().CalculateDigest(digest, static_cast<const CryptoPP::byte*>(data), size);
  std::string text;
  CryptoPP::Base64URLEncoder encoder(new CryptoPP::StringSink(text), false);
  encoder.Put(digest, sizeof digest);
  encoder.MessageEnd();
  // The URL alphabet of this library pads nothing, but be exact about it.
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::u16string nameHash(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  std::string hash = sha1Base64Url(bytes.data(), bytes.size());
  return std::u16string(hash.begin(), hash.end());
}

std::error_code lastErrorCode() {
  return std::error_code(static_cast<int>(platform::last_error()), windowsErrorCategory());
}

void LastError::capture() {
  code_ = platform::last_error();
  text_.clear();
  hasText_ = false;
  if (code_ == 0) return;
  if (auto text = platform::system_message(code_)) {
    text_ = to_utf16(*text);
    hasText_ = true;
  }
}

std::u16string LastError::message() const {
  if (!hasText_) return {};
  const std::locale& locale = std::locale();
  auto blank = [&](char16_t c) { return c < 0x80 && std::isspace(static_cast<char>(c), locale); };
  std::size_t first = 0, last = text_.size();
  while (first < last && blank(text_[first])) ++first;
  while (last > first && blank(text_[last - 1])) --last;
  return text_.substr(first, last - first);
}

void LastError::debugPrint() const {
  if (!hasText_) return;
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "[ERROR] [0x%08X] ", code_);
  platform::output_debug_string(prefix);
  platform::output_debug_string(to_utf8(text_));
}

namespace {

// Standard error, which nobody may read: a line is written at once or dropped, and
// the lines dropped are counted for the next line that goes out.
struct StandardError {
  std::mutex mutex;
  std::shared_ptr<cutl::log_channel> log;  // gets every line
  std::uint64_t dropped = 0;               // lines not written since the last one that was
  bool cut = false;                        // the last write ended inside its line
};

StandardError& standardError() {
  static StandardError* state = new StandardError;  // lines may come while the process ends
  return *state;
}

}  // namespace

void logStandardError(std::shared_ptr<cutl::log_channel> channel) noexcept {
  StandardError& state = standardError();
  std::lock_guard lock(state.mutex);
  state.log = std::move(channel);
}

void writeStandardError(std::string_view text) noexcept {
  try {
    StandardError& state = standardError();
    std::lock_guard lock(state.mutex);
    if (state.log) {
      try {
        state.log->write(cutl::log_level::error, text);
      } catch (...) {
        // the log is lost for this line; standard error still gets it
      }
    }
    std::string line;
    if (state.cut) line += '\n';
    if (state.dropped > 0)
      line += std::to_string(state.dropped) + " lines of standard error were dropped while it was not read.\n";
    const std::size_t head = line.size();
    line.append(text).append(1, '\n');
    std::size_t written = 0;
    platform::stdio::write_file_without_waiting(platform::stdio::get_std_handle(platform::stdio::STD_ERROR_HANDLE),
                                                line.data(), line.size(), &written);
    if (written == line.size()) {
      state.dropped = 0;
      state.cut = false;
    } else if (written > 0) {
      // Only a line longer than the pipe takes at once is cut: the next one starts
      // on a line of its own, and counts this one (and the earlier ones, when their
      // count was cut too).
      state.dropped = written >= head ? 1 : state.dropped + 1;
      state.cut = true;
    } else {
      ++state.dropped;
    }
  } catch (...) {
  }
}

}  // namespace ozn::util

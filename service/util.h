#pragma once
// Helpers at the border between the service's UTF-8 strings and the platform:
// environment variables, the executable's path and home folder, whole-file reads,
// window handles given as text, the name hash for kernel objects and cache names,
// and the two ways in which system error codes become texts (the "Windows" error
// category for std::system_error, and LastError for reports and debugger lines).
//
// Wide strings are std::u16string holding UTF-16.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/error.h"
#include "platform/ui/window.h"

namespace cutl {
class log_channel;
}

namespace ozn {

// The category of system error codes; message() gives the system's English text.
class WindowsErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override;
  std::string message(int code) const override;
};

const WindowsErrorCategory& windowsErrorCategory() noexcept;

}  // namespace ozn

namespace ozn::util {

// The variable's value; empty when it is unset or empty.
std::u16string getEnvironmentVariable(const std::u16string& name);
// The full path of the running executable; throws std::system_error on failure.
std::u16string modulePath();
// QUILLET_HOME when set and not empty, else the executable's folder.
std::u16string homeDirectory();
// The whole file, or an empty string when it cannot be read, is empty or larger
// than 4,294,967,295 bytes.
std::string readFile(const std::u16string& path);
// A window handle written in hexadecimal ("0x" prefix optional), or null when the
// text holds no number, the number does not fit or names no window.
platform::ui::HWND parseWindowHandle(const std::string& text);

// The Base64URL text (27 characters, no padding) of the SHA-1 of the text's
// UTF-16LE bytes.
std::u16string nameHash(const std::u16string& text);
// The Base64URL text of the SHA-1 of the bytes; throws std::invalid_argument
// "data" for a null pointer.
std::string sha1Base64Url(const void* data, std::size_t size);

// The calling thread's last error in the "Windows" category.
std::error_code lastErrorCode();

// One captured system error with its text, for error reports and debugger lines.
class LastError {
 public:
  // Records the calling thread's last error and its system text (none for 0).
  void capture();
  platform::DWORD code() const noexcept { return code_; }
  // The text with white space trimmed at both ends; empty when there is none.
  std::u16string message() const;
  // "[ERROR] [0x%08.8X] " and the untrimmed text to the debugger output; nothing
  // when there is no text.
  void debugPrint() const;

 private:
  std::u16string text_;
  bool hasText_ = false;
  platform::DWORD code_ = 0;
};

// One line (the text and a line end) to standard error, in a single write so that
// lines of concurrent writers do not mix, and to the log channel given to
// logStandardError. Standard error is written only as far as it takes the line at
// once, never waited for (a host may leave it unread): a line that does not go is
// dropped, and the next line that goes is preceded by one that counts the lines
// dropped ("<n> lines of standard error were dropped while it was not read."). The
// log gets every line.
void writeStandardError(std::string_view text) noexcept;
// The log channel that gets the lines of standard error as errors; none with null.
void logStandardError(std::shared_ptr<cutl::log_channel> channel) noexcept;

}  // namespace ozn::util

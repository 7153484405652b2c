/*
 * Reads the configuration file into memory, hands the text to parse_settings and keeps the result
 * only when every step succeeded. A failing step reports one text through the FailureReporter and
 * returns false. File kind and size are checked before any content is read.
 */
#include "starter/document.h"

#include <filesystem>
#include <stdexcept>

#include "cutl/encoding.h"
#include "cutl/io/file_reader.h"
#include "platform/file.h"
#include "starter/launch.h"

namespace Tovrin {
namespace {

std::string open_failure(const std::string& path) {
  return "Cannot open the Tovrin configuration file:\r\n" + path + "\r\n" + cutl::encoding::to_utf8(last_error_text());
}

}  // namespace

bool MainDocument::load(const std::string& path, FailureReporter& failures) {
  // Dropped first, so that a failed reload does not leave the earlier settings in place.
  settings_.reset();
  cutl::io::windows::unbuffered::file_reader file;
  if (file.open(path).failed()) {
    failures.report_failure(open_failure(path));
    return false;
  }
  // A pipe or a device could make Tovrin wait for ever, or read without end.
  if (!platform::file::is_regular_file(file.handle())) {
    failures.report_failure("Cannot open the Tovrin configuration file:\r\n" + path + "\r\nIt is not a regular file.");
    return false;
  }
  std::uint64_t size = 0, position = 0;
  // Seeking to the end yields the size; the second seek returns to the start, where reading must
  // begin.
  if (file.seek(0, cutl::io::seek_end, size).failed() || file.seek(0, cutl::io::seek_begin, position).failed()) {
    failures.report_failure(open_failure(path));
    return false;
  }
  const std::string invalid = "Invalid Tovrin configuration file:\r\n" + path;
  if (size > max_configuration_size) {
    failures.report_failure(invalid);
    return false;
  }

  std::string text(static_cast<std::size_t>(size), '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    std::uint64_t count = 0;
    if (file.read(text.data() + filled, text.size() - filled, count).failed()) {
      failures.report_failure(open_failure(path));
      return false;
    }
    // The file ended before the size measured above; the resize below drops the unfilled rest.
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  text.resize(filled);

  std::shared_ptr<Settings> settings;
  std::string reason;
  try {
    settings = parse_settings(text.c_str());
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (!settings) {
    failures.report_failure(invalid + "\r\n" + reason);
    return false;
  }
  // For /etc/tovrin/main.json the folder is /etc/tovrin.
  settings->base_dir = cutl::encoding::to_utf16(std::filesystem::path(path).parent_path().string());
  settings_ = std::move(settings);
  return true;
}

}  // namespace Tovrin

/*
 * Gathers the record of an executable from an INI text, the file's last-write time and its version
 * block. fromModule finds the running program's path and hands it to fromFile, which takes in the
 * INI text first and then adds what the file itself tells. A step that finds nothing ends the work
 * early and leaves the record with what it has so far. parseVersion turns the FileVersion text of
 * either source into four numbers.
 */
#include "service/module_info.h"

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "cutl/encoding.h"
#include "cutl/text_encoder.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/version_info.h"

namespace ozn {

// The names that fromFile looks up in the version block's string table, spelled as the block
// spells them.
std::vector<std::string> ModuleInfo::defaultKeys() {
  return {"CompanyName",    "FileDescription",  "FileVersion", "InternalName",
          "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"};
}

ModuleInfo::ModuleInfo() : keys(defaultKeys()) {}

// The keys are made anew instead of being taken from other, which therefore keeps its own list.
// Declaring the moves also makes the class non-copyable.
ModuleInfo::ModuleInfo(ModuleInfo&& other) noexcept
    : keys(defaultKeys()),
      path(std::move(other.path)),
      fileTime(other.fileTime),
      version(other.version),
      values(std::move(other.values)) {}

ModuleInfo& ModuleInfo::operator=(ModuleInfo&& other) noexcept {
  keys = defaultKeys();
  path = std::move(other.path);
  fileTime = other.fileTime;
  version = other.version;
  values = std::move(other.values);
  return *this;
}

// Accepts only the handle of the running program itself. For another handle, or when the file name
// cannot be had, the record comes back without a path and the INI text is not read.
ModuleInfo ModuleInfo::fromModule(platform::ui::HINSTANCE module, const std::string& ini) {
  if (module != platform::process::module_handle()) return ModuleInfo();
  std::string file = platform::process::module_file_name();
  if (file.empty()) return ModuleInfo();
  return fromFile(cutl::encoding::to_utf16(file), ini);
}

ModuleInfo ModuleInfo::fromFile(const std::u16string& path, const std::string& ini) {
  ModuleInfo info;
  info.path = path;
  // Comes before the version block is read because emplace leaves an existing name alone: a text
  // given in the INI stays in values.
  info.mergeIni(ini);

  const std::string file = cutl::encoding::to_utf8(path);
  platform::file::write_time written;
  // When the time cannot be read, fileTime stays not-a-date-time. Nanoseconds are cut to whole
  // microseconds, so 1234567 becomes 1234.
  if (platform::file::get_last_write_time(file.c_str(), &written)) {
    info.fileTime =
        boost::posix_time::from_time_t(written.seconds) + boost::posix_time::microseconds(written.nanoseconds / 1000);
  }

  platform::DWORD size = platform::version::get_file_version_info_size(file);
  if (size == 0) return info;
  std::vector<std::uint8_t> block(size);
  if (!platform::version::get_file_version_info(file, size, block.data())) return info;

  const void* value = nullptr;
  unsigned length = 0;
  // Checks only that the block has a root entry; the value it yields is overwritten by the next
  // query.
  if (!platform::version::ver_query_value(block.data(), u"\\", &value, &length)) return info;
  // The translation is a pair of 16-bit numbers, language and code page, hence at least 4 bytes.
  // Only the first pair is used.
  if (!platform::version::ver_query_value(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 4)
    return info;
  std::uint16_t translation[2];
  std::memcpy(translation, value, sizeof translation);
  char prefix[40];
  // The string table is named by the pair in hex: 0x0409 and 0x04b0 give
  // \StringFileInfo\040904b0\, to which each key is appended.
  std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);

  cutl::encoding::utf8_encoder encoder;
  auto toUtf8 = [&encoder](const char16_t* text, std::size_t count) {
    encoder.clear();
    encoder.encode(text, count);
    return encoder.result();
  };
  for (const std::string& key : info.keys) {
    std::u16string query = cutl::encoding::to_utf16(prefix + key);
    // A key missing from the block is skipped and the others are still read.
    if (!platform::version::ver_query_value(block.data(), query, &value, &length) || value == nullptr) continue;
    std::u16string wideKey = cutl::encoding::to_utf16(key);
    // For these texts length counts UTF-16 units, not bytes as for the translation, so the copy
    // multiplies it by the unit size.
    std::u16string wideValue(length, u'\0');
    std::memcpy(wideValue.data(), value, length * sizeof(char16_t));
    std::string text = toUtf8(wideValue.data(), wideValue.size());
    std::string name = toUtf8(wideKey.data(), wideKey.size());
    info.values.emplace(name, text);
    if (key == "FileVersion") info.version = parseVersion(text);
  }
  return info;
}

void ModuleInfo::mergeIni(const std::string& ini) {
  if (ini.empty()) return;
  std::istringstream in(ini);
  boost::property_tree::ptree tree;
  // The whole text is parsed before anything is merged, so a parse error leaves values and version
  // as they were.
  boost::property_tree::ini_parser::read_ini(in, tree);
  for (const auto& [name, node] : tree) {
    if (!node.empty()) continue;  // a section, not a top-level entry
    const std::string text = node.get_value<std::string>();
    values.emplace(name, text);
    if (name == "FileVersion") version = parseVersion(text);
  }
}

// Takes the first four runs of digits, whatever separates them: "v1.2.3 build 45" gives 1, 2, 3,
// 45. Places without a number stay 0.
std::array<std::uint32_t, 4> ModuleInfo::parseVersion(const std::string& text) {
  std::array<std::uint32_t, 4> numbers{0, 0, 0, 0};
  std::size_t at = 0;
  while (at < text.size() && !std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  if (at == text.size()) return numbers;

  std::size_t place = 0;
  std::string digits;
  auto store = [&] {
    // strtoul sets errno only on failure, so it is cleared first. A number above 2147483647 leaves
    // 0 but still uses up its place: "1.4294967296.3" gives 1, 0, 3, 0.
    errno = 0;
    unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
    if (errno != ERANGE && value <= 2147483647UL) numbers[place] = static_cast<std::uint32_t>(value);
    ++place;
    digits.clear();
  };
  // The limit counts from the first digit, not from the start of the text.
  constexpr std::size_t kExamined = 80;
  const std::size_t end = std::min(text.size(), at + kExamined);
  for (std::size_t i = at; i < end && place < 4; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      digits += text[i];
      if (digits.size() == 64) {  // too long to be a number: its place stays 0
        ++place;
        digits.clear();
      }
    } else if (!digits.empty()) {
      store();
    }
  }
  // A number still open is kept at the end of the text, dropped at the limit.
  if (!digits.empty() && place < 4 && end == text.size()) store();
  return numbers;
}

}  // namespace ozn

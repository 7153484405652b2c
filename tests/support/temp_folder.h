#pragma once
// A fresh folder under the temporary folder for one test, removed with everything in
// it when the test is done, and whole-file reads and writes for what the tests put in
// it and read back.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillet::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes `content` into the folder's file `name`; the file's path.
  std::string write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// A whole file; empty when it cannot be read. That includes a file that opens and
// then fails on read, as /proc/<pid>/... does once the process has ended: the stream
// reports such a read by throwing, whatever its exception mask.
inline std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Replaces a file's content; throws std::runtime_error when it cannot be written.
inline void writeTextFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string TempFolder::write(std::string_view name, std::string_view content) const {
  std::string path = file(name);
  writeTextFile(path, content);
  return path;
}

}  // namespace quillet::testing

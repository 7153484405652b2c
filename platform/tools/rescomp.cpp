// The resource compiler: turns a manifest into the resource table that the build
// places in an executable's "quillet_rsrc" section.
//
// Manifest lines:
//   resource <TYPE> <ID> <path>     a file's bytes (paths relative to the manifest)
//   version <Key> <text>            one text of the version block ("VERSION" 1);
//                                   FileVersion and ProductVersion also fill the
//                                   block's fixed numbers
//   # ...                           a comment
//
// Usage: quillet_rescomp <manifest> <output>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "platform/version_info.h"

namespace {

void pack_version(const std::string& text, platform::DWORD& ms, platform::DWORD& ls) {
  unsigned v[4] = {0, 0, 0, 0};
  std::sscanf(text.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  ms = (v[0] << 16) | (v[1] & 0xFFFF);
  ls = (v[2] << 16) | (v[3] & 0xFFFF);
}

// Ends the process with status 1, so callers need no return path after it.
[[noreturn]] void fail(const std::string& text) {
  std::cerr << "rescomp: " << text << "\n";
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: quillet_rescomp <manifest> <output>");
  const std::filesystem::path manifest = argv[1];
  std::ifstream in(manifest);
  if (!in) fail("cannot read " + manifest.string());

  std::vector<platform::resources::Entry> entries;
  std::vector<std::pair<std::string, std::string>> strings;
  platform::version::VS_FIXEDFILEINFO fixed;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in an error message matches the manifest's
    // own line.
    ++number;
    std::istringstream words(line);
    std::string kind;
    // A blank line yields no word, and the short circuit then keeps kind[0] from being read.
    if (!(words >> kind) || kind[0] == '#') continue;
    if (kind == "resource") {
      std::string type, file;
      std::uint32_t id = 0;
      if (!(words >> type >> id >> file)) fail("line " + std::to_string(number) + ": resource <TYPE> <ID> <path>");
      std::filesystem::path path = file;
      // Makes the result independent of the working directory the tool is started in.
      if (path.is_relative()) path = manifest.parent_path() / path;
      std::ifstream data(path, std::ios::binary);
      if (!data) fail("cannot read " + path.string());
      entries.push_back({type, id, std::vector<std::uint8_t>(std::istreambuf_iterator<char>(data), {})});
    } else if (kind == "version") {
      std::string key, text;
      if (!(words >> key)) fail("line " + std::to_string(number) + ": version <Key> <text>");
      // Takes the rest of the line, inner spaces included; a key without text is stored with an
      // empty one.
      std::getline(words >> std::ws, text);
      if (key == "FileVersion") pack_version(text, fixed.dwFileVersionMS, fixed.dwFileVersionLS);
      if (key == "ProductVersion") pack_version(text, fixed.dwProductVersionMS, fixed.dwProductVersionLS);
      // Keeps repeated keys as separate texts, whereas a repeated FileVersion overwrites the fixed
      // numbers.
      strings.emplace_back(key, text);
    } else {
      fail("line " + std::to_string(number) + ": unknown directive " + kind);
    }
  }
  // Waits until the loop is done, since any later line may still add a text or change the fixed
  // numbers.
  if (!strings.empty())
    entries.push_back({platform::version::kResourceType, platform::version::kResourceId,
                       platform::version::make_version_block(fixed, 0x0409, 0x04B0, strings)});

  // Opened only after the whole manifest has been read, so a manifest error leaves an earlier
  // output untouched.
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  auto table = platform::resources::make_table(entries);
  out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
  if (!out) fail(std::string("cannot write ") + argv[2]);
  return 0;
}

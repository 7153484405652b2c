/*
 * Builds the profile in memory as a 128-byte header, a tag table with a single entry, and the
 * description data, with numbers stored big-endian. Sizes are filled in once the parts they
 * measure are complete.
 */
#pragma once
// A small but well-formed ICC profile for the suites: the header and one
// description tag.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quillet::testing {

inline std::vector<std::uint8_t> makeIccProfile(const std::string& description) {
  std::vector<std::uint8_t> p(128, 0);
  auto put32 = [&p](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  auto text = [&p](std::size_t at, const char* four) { std::copy(four, four + 4, p.begin() + static_cast<long>(at)); };
  put32(8, 0x02100000);
  text(12, "mntr");
  text(16, "RGB ");
  text(20, "XYZ ");
  text(36, "acsp");
  put32(68, 0x0000F6D6);
  put32(72, 0x00010000);
  put32(76, 0x0000D32D);
  std::vector<std::uint8_t> desc = {'d', 'e', 's', 'c', 0, 0, 0, 0};
  // The count includes the terminating null. For "Test" it is 5, and the tag takes 8 + 4 + 5 + 79
  // = 96 bytes, already a multiple of 4.
  const auto n = static_cast<std::uint32_t>(description.size() + 1);
  for (int i = 0; i < 4; ++i) desc.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * i)));
  desc.insert(desc.end(), description.begin(), description.end());
  desc.push_back(0);
  desc.resize(desc.size() + 12 + 67, 0);
  while (desc.size() % 4) desc.push_back(0);
  p.resize(132 + 12);
  put32(128, 1);
  text(132, "desc");
  // The data follows the table: 128 + 4 + 12 = 144.
  put32(136, 144);
  put32(140, static_cast<std::uint32_t>(desc.size()));
  p.insert(p.end(), desc.begin(), desc.end());
  put32(0, static_cast<std::uint32_t>(p.size()));
  return p;
}

}  // namespace quillet::testing

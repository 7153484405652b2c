#pragma once
// 128-bit GUIDs: the identifiers of interfaces, classes and formats in the
// platform's COM-shaped layers (streams, the imaging and drawing layers). The
// constants keep their published values, so that tables and logs keyed by them
// carry the well-known identifiers.

#include <array>
#include <cstdint>
#include <string>

namespace platform {

struct guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend constexpr bool operator==(const guid&, const guid&) = default;
};

// The registry form in lower case: {cacaf262-9370-4615-a13b-9f5539da4c0a}.
std::string to_string(const guid& id);

}  // namespace platform

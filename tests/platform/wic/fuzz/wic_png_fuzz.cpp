// Fuzz target: the imaging layer's PNG decoder on arbitrary bytes.
#include "tests/platform/wic/fuzz/decode_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return wic_fuzz::decode_one(platform::wic::container_format_png, data, size);
}

// Fuzzes the signature matchers of the MIME table and the two-needle search, on every
// prefix length up to the longest signature.

#include <cstddef>
#include <cstdint>

#include "media/mime_types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto table = media::mime_types::create();
  for (const auto& handler : table->handlers()) {
    handler->matches(data, size);
    const std::size_t n = handler->signature_size();
    if (n <= size) handler->matches(data, n);
    if (n > 0 && n - 1 <= size) handler->matches(data, n - 1);
  }
  if (size >= 2) {
    // The first byte splits the rest into two needles and a haystack.
    const std::size_t a = data[0] % (size - 1);
    const std::size_t b = (size - 1 - a) / 2;
    media::contains_in_order(data + 1 + a + b, size - 1 - a - b, data + 1, a, data + 1 + a, b);
  }
  return 0;
}

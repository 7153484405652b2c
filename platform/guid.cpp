/*
 * Formats a GUID with zero-padded fields, so that the text is always 38 characters and fits the
 * buffer.
 */
#include "platform/guid.h"

#include <cstdio>

namespace platform {

std::string to_string(const guid& id) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", id.data1, id.data2, id.data3,
                id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
  return text;
}

}  // namespace platform

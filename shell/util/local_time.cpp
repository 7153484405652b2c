/*
 * Turns local calendar fields into an instant by reading them as UTC, subtracting the zone's
 * offset and converting the result back as a check; whatever fails a check is left to mktime.
 */
#include "shell/util/local_time.h"

namespace ozn::shell::util {

namespace {

constexpr long kNoOffset = -(1L << 40);

long offsetAt(std::time_t when, std::tm& local) {
  return localtime_r(&when, &local) != nullptr ? local.tm_gmtoff : kNoOffset;
}

bool sameFields(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

}  // namespace

std::time_t localSeconds(std::tm parts) {
  parts.tm_isdst = -1;
  std::tm asUtc = parts;
  const std::time_t guess = timegm(&asUtc);
  std::tm local{};
  // timegm normalizes its argument, so fields such as 30 February differ here and go to mktime.
  if (guess != static_cast<std::time_t>(-1) && sameFields(asUtc, parts)) {
    const long offset = offsetAt(guess, local);
    // At UTC+2, 12:00 gives a guess of 12:00 UTC and a candidate of 10:00 UTC.
    const std::time_t candidate = guess - offset;
    std::tm around{};
    if (offset != kNoOffset && offsetAt(candidate, local) == offset && sameFields(local, parts) &&
        offsetAt(candidate - 86400, around) == offset && offsetAt(candidate + 86400, around) == offset)
      return candidate;
  }
  return std::mktime(&parts);
}

}  // namespace ozn::shell::util

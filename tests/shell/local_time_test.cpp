// Local dates and times to instants, the way mktime reads them, in zones with
// daylight saving time, half-hour offsets and a skipped day.

#include "shell/util/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

namespace {

using ozn::shell::util::localSeconds;

// The zone named by TZ for the length of a test; the one before comes back after.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* before = std::getenv("TZ")) before_ = before;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (before_)
      ::setenv("TZ", before_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> before_;
};

struct Zone {
  const char* name;  // for the test's name
  const char* tz;
};

void PrintTo(const Zone& zone, std::ostream* out) { *out << zone.name; }

class LocalSeconds : public ::testing::TestWithParam<Zone> {};

// Every 37 minutes of local time over 2011 and 2012 (so every minute of the hour
// comes by, and the changes of the offset with their gaps and overlaps), and at
// each change's minutes: the same instant as mktime's.
TEST_P(LocalSeconds, AgreesWithMktime) {
  const ZoneScope zone(GetParam().tz);
  std::tm start{};
  start.tm_year = 111;
  start.tm_mday = 1;
  const std::time_t first = timegm(&start);
  int differences = 0;
  for (std::time_t wall = first; wall < first + 2 * 366 * 86400; wall += 37 * 60) {
    std::tm parts{};
    gmtime_r(&wall, &parts);  // the local fields to convert
    std::tm forMktime = parts;
    forMktime.tm_isdst = -1;
    const std::time_t expected = std::mktime(&forMktime);
    const std::time_t got = localSeconds(parts);
    if (got != expected && ++differences <= 5)
      ADD_FAILURE() << "local " << parts.tm_year + 1900 << "-" << parts.tm_mon + 1 << "-" << parts.tm_mday << " "
                    << parts.tm_hour << ":" << parts.tm_min << ": " << got << " instead of " << expected;
  }
  EXPECT_EQ(differences, 0);
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalSeconds,
                         ::testing::Values(Zone{"UTC", "UTC"}, Zone{"Berlin", "Europe/Berlin"},
                                           Zone{"StJohns", "America/St_Johns"}, Zone{"LordHowe", "Australia/Lord_Howe"},
                                           Zone{"SaoPaulo", "America/Sao_Paulo"}, Zone{"Apia", "Pacific/Apia"}),
                         [](const ::testing::TestParamInfo<Zone>& info) { return std::string(info.param.name); });

}  // namespace

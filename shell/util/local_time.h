#pragma once
// The instant of a local date and time, as std::mktime gives it for tm_isdst -1.
//
// mktime looks at the time zone's file on every call, and a search converts the dates
// of thousands of pictures. A time that the zone maps to one instant, with the zone's
// offset unchanged for a day on either side, is found from the offset that
// localtime_r reports (which reads the zone once); every other time, near a change of
// the offset, in a gap or in an overlap, goes to mktime itself.

#include <ctime>

namespace ozn::shell::util {

// The seconds since 1970 of the local time in `parts` (its tm_isdst is ignored), or
// -1 when mktime gives -1.
std::time_t localSeconds(std::tm parts);

}  // namespace ozn::shell::util

// Error codes from errno values and their texts: the Windows code where one stands
// for the value, else a code of the value's own with the C library's text.

#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace platform;

namespace {

struct FromErrno {
  const char* name;
  int err;
  DWORD code;
  const char* text;
};
void PrintTo(const FromErrno& c, std::ostream* out) { *out << c.name; }

class ErrnoCodes : public ::testing::TestWithParam<FromErrno> {};

TEST_P(ErrnoCodes, CarryTheTextOfWhatHappened) {
  EXPECT_EQ(set_last_error_from_errno(GetParam().err), GetParam().code);
  EXPECT_EQ(last_error(), GetParam().code);
  EXPECT_EQ(system_message(GetParam().code), std::string(GetParam().text) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Values, ErrnoCodes,
    ::testing::Values(
        FromErrno{"NoSuchFile", ENOENT, ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        FromErrno{"InputOutput", EIO, ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
        FromErrno{"ArgumentListTooLong", E2BIG, errno_code(E2BIG), "Argument list too long."},
        FromErrno{"ExecFormat", ENOEXEC, errno_code(ENOEXEC), "Exec format error."},
        FromErrno{"TooManyLinks", ELOOP, errno_code(ELOOP), "Too many levels of symbolic links."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrnoCodes, ACodeNoOneKnowsHasNoText) {
  EXPECT_EQ(system_message(errno_code(4095)), std::nullopt);
  EXPECT_EQ(system_message(0x20010000u | 2), std::nullopt) << "not an errno code";
}

}  // namespace

// Environment, name hash, window handles, error texts and version numbers.

#include "service/util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cutl/encoding.h"
#include "platform/error.h"
#include "platform/process.h"
#include "service/app.h"
#include "service/module_info.h"
#include "tests/support/child_process.h"

using namespace ozn;
using quillet::testing::ChildProcess;

namespace {

// The name hash as an independent pipeline computes it: UTF-16LE bytes through
// sha1sum, the digest through base64 in the URL alphabet without padding.
std::string referenceHash(const std::string& utf8) {
  // The text goes through a file, so quotes or other special characters in it never reach the
  // shell.
  quillet::testing::TempFolder folder;
  quillet::testing::writeTextFile(folder.file("in"), utf8);
  ChildProcess::Options options;
  // sh -c gives the argument after the script to the script as $0. Used in quotes, the path is
  // passed on whole and not parsed as shell code.
  options.arguments = {"-c",
                       "iconv -f UTF-8 -t UTF-16LE \"$0\" | sha1sum | cut -d' ' -f1 | xxd -r -p | "
                       "base64 | tr '+/' '-_' | tr -d '=\\n'",
                       folder.file("in")};
  ChildProcess shell("/bin/sh", options);
  auto line = shell.readLine();
  // If the pipeline prints nothing, the result is empty and cannot equal a hash of 27 characters,
  // so a missing tool makes the comparison fail.
  return line.value_or("");
}

}  // namespace

TEST(NameHash, AgreesWithAnIndependentComputation) {
  // The inputs include the empty text, umlauts, and a character outside the basic plane that takes
  // two UTF-16 units. The last two show that the units are hashed and not the UTF-8 bytes.
  for (std::string text : {"", "velmor_ozn_profile_", "/opt/quillet/bin/quillet", "Grüße \xF0\x9F\x93\xB7"}) {
    std::u16string wide;
    cutl::encoding::utf8_to_utf16(text.data(), text.size(), wide);
    std::u16string hash = util::nameHash(wide);
    // A SHA-1 digest has 20 bytes. Base64 makes 28 characters of them, the last being padding,
    // which is left off.
    EXPECT_EQ(hash.size(), 27u);
    EXPECT_EQ(cutl::encoding::to_utf8(hash), referenceHash(text)) << text;
  }
  // The hash is taken of the text as it stands, so a change of case gives another name.
  EXPECT_NE(util::nameHash(u"Quillet"), util::nameHash(u"quillet"));
  // A null pointer is refused even with length zero, although the empty text above does have a
  // hash.
  EXPECT_THROW(util::sha1Base64Url(nullptr, 0), std::invalid_argument);
}

TEST(Environment, VariablesAndHomeFolder) {
  platform::process::set_environment_variable("QUILLET_TEST_VAR", "wert \xC3\xA9");
  EXPECT_EQ(util::getEnvironmentVariable(u"QUILLET_TEST_VAR"), u"wert \u00e9");
  // nullopt removes the variable. A missing variable reads as empty text, so callers cannot tell
  // it from one set to nothing.
  platform::process::set_environment_variable("QUILLET_TEST_VAR", std::nullopt);
  EXPECT_EQ(util::getEnvironmentVariable(u"QUILLET_TEST_VAR"), u"");

  const std::u16string exeFolder =
      cutl::encoding::to_utf16(std::filesystem::path(platform::process::module_file_name()).parent_path().string());
  // An empty QUILLET_HOME counts as not set and gives the folder of the executable.
  platform::process::set_environment_variable("QUILLET_HOME", "");
  EXPECT_EQ(util::homeDirectory(), exeFolder);
  platform::process::set_environment_variable("QUILLET_HOME", "/srv/home");
  EXPECT_EQ(util::homeDirectory(), u"/srv/home");
  // The variable belongs to the whole process, so it is removed again; this also checks that the
  // default comes back.
  platform::process::set_environment_variable("QUILLET_HOME", std::nullopt);
  EXPECT_EQ(util::homeDirectory(), exeFolder);
}

TEST(ReadFile, WholeFileOrNothing) {
  quillet::testing::TempFolder folder;
  // The length keeps the zero byte and the "b" after it. Reading the file as a C string would lose
  // both.
  quillet::testing::writeTextFile(folder.file("full"), std::string("a\0b", 3));
  quillet::testing::writeTextFile(folder.file("empty"), "");
  EXPECT_EQ(util::readFile(cutl::encoding::to_utf16(folder.file("full"))), std::string("a\0b", 3));
  // An empty file, a missing one and a folder all give empty text, without an exception. A caller
  // that must tell them apart has to check for itself.
  EXPECT_EQ(util::readFile(cutl::encoding::to_utf16(folder.file("empty"))), "");
  EXPECT_EQ(util::readFile(cutl::encoding::to_utf16(folder.file("missing"))), "");
  EXPECT_EQ(util::readFile(cutl::encoding::to_utf16(folder.path())), "");
}

TEST(ParseWindowHandle, OnlyLiveWindowsComeBack) {
  using namespace platform::ui;
  register_class(WNDCLASS{"HandleTestClass", &def_window_proc, nullptr});
  HWND window = create_window(0, "HandleTestClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  char text[32];
  // The handle's value is written as bare hexadecimal digits, the form the parser takes with or
  // without "0x".
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
  EXPECT_EQ(util::parseWindowHandle(text), window);
  EXPECT_EQ(util::parseWindowHandle(std::string("  0x") + text), window);
  // Parsing stops at the first character that is not a hexadecimal digit, and what follows is
  // ignored.
  EXPECT_EQ(util::parseWindowHandle(std::string(text) + "zz"), window);
  // None of these names a window: no digits at all, the value zero, a prefix or sign with nothing
  // after it, and 19 digits where 64 bits hold 16.
  for (const char* bad : {"", "zz", "0", "0x", "123456789abcdef0123", "-"})
    EXPECT_EQ(util::parseWindowHandle(bad), nullptr) << bad;
  destroy_window(window);
  // The same text gave a window before. The parser checks that the window still exists and does
  // not just convert the number.
  EXPECT_EQ(util::parseWindowHandle(text), nullptr);
}

TEST(WindowsErrors, CategoryAndLastErrorTexts) {
  const auto& category = windowsErrorCategory();
  EXPECT_STREQ(category.name(), "Windows");
  EXPECT_EQ(category.message(0), "The operation completed successfully.");
  EXPECT_EQ(category.message(2), "The system cannot find the file specified.");
  // A code without a text of its own gets a general one, so message is not empty for unknown
  // codes.
  EXPECT_EQ(category.message(987654), "Unspecified error.");

  platform::set_last_error(platform::ERROR_ACCESS_DENIED);
  util::LastError error;
  // capture copies the thread's last error into the object, which keeps it until the next capture.
  error.capture();
  EXPECT_EQ(error.code(), 5u);
  EXPECT_EQ(error.message(), u"Access is denied.");
  platform::set_last_error(0);
  error.capture();
  // Code 0 gives no text here, while the category has a sentence for it. debugPrint relies on this
  // to stay silent when there is no error.
  EXPECT_EQ(error.message(), u"");

  platform::set_last_error(platform::ERROR_FILE_NOT_FOUND);
  std::system_error failure(util::lastErrorCode());
  // The error code carries the Windows category, so the exception's text is the category's
  // message.
  EXPECT_STREQ(failure.what(), "The system cannot find the file specified.");
}

TEST(LastError, DebugLineGoesToTheDebuggerOutputOnly) {
  quillet::testing::TempFolder folder;
  // The debugger output is read once per process, so look at it from a child.
  ChildProcess::Options options;
  // The helper test is disabled in normal runs, so the child needs the flag that runs disabled
  // tests as well as the filter that picks this one.
  options.arguments = {"--gtest_also_run_disabled_tests", "--gtest_filter=LastError.DISABLED_WriteDebugLine"};
  options.environment = {"QUILLET_DEBUG_OUTPUT=" + folder.file("debug")};
  // /proc/self/exe is this test program, started again with its own arguments and environment.
  ChildProcess child("/proc/self/exe", options);
  EXPECT_EQ(child.wait(), 0);
  // The helper calls debugPrint twice, the second time with error 0. Comparing the whole file
  // shows that the second call adds nothing.
  EXPECT_EQ(quillet::testing::readTextFile(folder.file("debug")), "[ERROR] [0x00000005] Access is denied.\r\n");
  // The text must not appear in the child's ordinary output either.
  EXPECT_EQ(child.pendingOutput().find("Access is denied"), std::string::npos);
}

// Run by DebugLineGoesToTheDebuggerOutputOnly in a child process.
TEST(LastError, DISABLED_WriteDebugLine) {
  platform::set_last_error(platform::ERROR_ACCESS_DENIED);
  util::LastError error;
  error.capture();
  error.debugPrint();
  platform::set_last_error(0);
  error.capture();
  error.debugPrint();  // no text: nothing
}

struct VersionCase {
  const char* name;
  const char* text;
  // There are four places whatever the text holds; those without a number are 0.
  std::array<std::uint32_t, 4> numbers;
};

class ParseVersion : public ::testing::TestWithParam<VersionCase> {};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ParseVersion, Numbers) {
  EXPECT_EQ(ModuleInfo::parseVersion(GetParam().text), GetParam().numbers) << GetParam().text;
}

// A run of digits is a number and anything else separates, so "1..--2" gives 1 and 2. A fifth
// number is ignored. A number above 2147483647 becomes 0 but keeps its place: "99999999999.1"
// gives 0, 1 and not 1, 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseVersion,
    ::testing::Values(VersionCase{"FourNumbers", "10.0.0.0", {10, 0, 0, 0}},
                      VersionCase{"TextBeforeTheDigits", "ver. 1.2", {1, 2, 0, 0}},
                      VersionCase{"MoreThanFourNumbers", "1,2,3,4,5", {1, 2, 3, 4}},
                      VersionCase{"LargeParts", "2.0.19.1119", {2, 0, 19, 1119}},
                      VersionCase{"BeyondThirtyTwoBitsIsZero", "99999999999.1", {0, 1, 0, 0}},
                      VersionCase{"NoDigits", "no digits", {0, 0, 0, 0}}, VersionCase{"Empty", "", {0, 0, 0, 0}},
                      VersionCase{"AboveTheLargestIntIsZero", "2147483647.2147483648", {2147483647, 0, 0, 0}},
                      VersionCase{"RepeatedSeparators", "1..--2", {1, 2, 0, 0}},
                      // 64 digits use up a place; the digits after them start the next number.
                      VersionCase{"SixtyFourDigitsUseUpAPlace",
                                  "1111111111111111111111111111111111111111111111111111111111111111"
                                  "7.3",
                                  {0, 7, 3, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseVersion, ReadsAtMostEightyCharactersFromTheFirstDigit) {
  // Counted from the "1", the 78 dots end at character 79, "2" is character 80 and "5" lies
  // beyond. A number cut off there is dropped whole and not read as 2.
  std::string text = "x1" + std::string(78, '.') + "25";  // the 80th character cuts "25" after its first digit
  EXPECT_EQ(ModuleInfo::parseVersion(text), (std::array<std::uint32_t, 4>{1, 0, 0, 0}));
  // Here the "2" is also character 80, but the text ends with it, so it counts.
  EXPECT_EQ(ModuleInfo::parseVersion("x1" + std::string(78, '.') + "2"), (std::array<std::uint32_t, 4>{1, 2, 0, 0}));
}

TEST(ModuleInfo, AFileWithoutVersionBlockHasItsTimeOnly) {
  ModuleInfo info = ModuleInfo::fromFile(u"/bin/sh", "");
  EXPECT_EQ(info.version, (std::array<std::uint32_t, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(info.values.empty());
  EXPECT_FALSE(info.fileTime.is_not_a_date_time());
  // The keys are there even if the file gave no values for them.
  EXPECT_EQ(info.keys.size(), 8u);

  // A missing file is no error: the object keeps the path and has no time.
  ModuleInfo missing = ModuleInfo::fromFile(u"/nonexistent", "");
  EXPECT_TRUE(missing.fileTime.is_not_a_date_time());
  EXPECT_EQ(missing.path, u"/nonexistent");
}

TEST(ModuleInfo, IniEntriesComeFirstAndSectionsAreSkipped) {
  ModuleInfo info;
  // Entries before the first section are taken and the version is parsed from FileVersion.
  // CompanyName stands below a section header and is left out.
  info.mergeIni("FileVersion=3.4.5.6\nProductName=Test\n[section]\nCompanyName=Nested\n");
  EXPECT_EQ(info.version, (std::array<std::uint32_t, 4>{3, 4, 5, 6}));
  EXPECT_EQ(info.values.at("ProductName"), "Test");
  EXPECT_EQ(info.values.count("CompanyName"), 0u);
  // A value that is already there is kept, so the text merged first wins.
  info.mergeIni("ProductName=Other\n");
  EXPECT_EQ(info.values.at("ProductName"), "Test");
  // A section header without its closing bracket makes the merge throw.
  EXPECT_ANY_THROW(info.mergeIni("[unterminated\n"));
}

TEST(Disposable, IsMarkedDisposedWhenItsHookThrows) {
  struct Failing : Disposable {
    int calls = 0;
    void onDispose() override {
      ++calls;
      throw std::runtime_error("hook");
    }
  } object;
  EXPECT_THROW(object.dispose(), std::runtime_error);
  // The flag is set although the hook did not finish.
  EXPECT_TRUE(object.disposed);
  // The flag does not keep the hook from running again after a failure: it throws a second time
  // and the count reaches 2.
  EXPECT_THROW(object.dispose(), std::runtime_error);
  EXPECT_EQ(object.calls, 2);
}

// The Tovrin program end to end: it reads its configuration, waits, starts the
// recording program with exactly what the templates give, waits again and ends; its
// failures come out on standard error when no display answers.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>

#include "tests/starter/launch_record.h"
#include "tests/support/child_process.h"

using namespace quillet::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// These tests run the Tovrin executable as a child process on a configuration made for the case,
// then check its exit code, its standard error and what the started program received. That program
// is mostly a recorder, which writes its arguments, folder, environment and start time to the path
// in TOVRIN_TEST_RECORD; wait_for_record() picks the record up, and only then is Tovrin's own end
// awaited. Failure cases compare the whole error text instead. DISPLAY is unset except in the last
// test, which points it at a socket that never answers.
std::string configuration(const std::string& main_members, const std::string& variables = "{}") {
  // The members are pasted right behind the executable's value, so a text that is not empty has to
  // begin with a comma; variables has to be a complete JSON object.
  return R"({"tasks": {"main": {"executable": ")" RECORD_LAUNCH "\"" + main_members + R"(}}, "variables": )" +
         variables + "}";
}

// A valid configuration that also holds `depth` nested arrays.
std::string deeply_nested(std::size_t depth) {
  // A depth of 2 gives "deep": [[]]. The brackets balance and the main task is complete, so depth
  // alone can be the reason for a refusal.
  return R"({"tasks": {"main": {"executable": "/bin/true"}}, "deep": )" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

TEST(TovrinProgram, StartsTheProgramWithWhatTheTemplatesGiveBetweenItsWaits) {
  TempFolder folder;
  fs::create_directories(folder.file("work dir"));
  const std::string config = folder.file("tovrin.json");
  // Seven arguments are written and five arrive: "" and "${nothing}" both give nothing and are
  // left out. "%HOME%" is taken from the environment, while "${...}" names variables, including
  // the built-in BASE_DIR, CWD and USER_LOCALE.
  writeTextFile(config, configuration(R"(,
      "cwd": "${BASE_DIR}/work dir",
      "args": ["${greeting}, world", "say \"hi\"", "C:\\trailing\\", "", "${nothing}", "%HOME%", "${USER_LOCALE}"],
      "env": {"TOVRIN_TEST_RECORD": "${CWD}/record", "NESTED": "${inner}", "EMPTY": ""},
      "wait": {"before": 0.3, "after": 0.4})",
                                      R"({"greeting": "hello", "inner": "${greeting} from ${BASE_DIR}"})"));

  const auto started = std::chrono::steady_clock::now();
  ChildProcess::Options options;
  options.arguments = {config};
  // LC_ALL outranks LANG, so it is emptied to let LANG decide the locale: "de_DE.UTF-8" becomes
  // "de-DE".
  options.environment = {"HOME=/home/station", "LANG=de_DE.UTF-8", "LC_ALL="};
  options.unsetEnvironment = {"DISPLAY"};
  ChildProcess tovrin(TOVRIN, options);
  auto record = wait_for_record(folder.file("work dir/record"));
  // The record is dereferenced below, so the test has to stop here without one; Tovrin's error
  // output then tells why nothing was started.
  ASSERT_TRUE(record) << tovrin.errorOutput();
  EXPECT_EQ(tovrin.wait(), 0);
  const auto ended = std::chrono::steady_clock::now();

  EXPECT_EQ(record->argv, (std::vector<std::string>{RECORD_LAUNCH, "hello, world", "say \"hi\"", "C:\\trailing\\",
                                                    "/home/station", "de-DE"}));
  EXPECT_EQ(record->cwd, folder.file("work dir"));
  // NESTED is expanded twice: "${inner}" becomes "${greeting} from ${BASE_DIR}", which becomes
  // "hello from" and the folder.
  EXPECT_EQ(record->variable("NESTED"), "hello from " + folder.path());
  EXPECT_EQ(record->variable("EMPTY"), "");
  // The configuration sets no such entry under "env"; Tovrin adds it to the program's environment
  // itself.
  EXPECT_EQ(record->variable("USER_LOCALE"), "de-DE");
  EXPECT_EQ(record->variable("HOME"), "/home/station") << "Tovrin's environment is inherited";
  // A session id equal to the process id means that the program leads a session of its own, apart
  // from Tovrin's.
  EXPECT_EQ(record->session, record->pid);
  EXPECT_GE(record->started - started, 1300ms) << "one second for the window and the wait before";
  // The wait after runs from the start's return; the recorder notes its time a little
  // later, once it is loaded.
  EXPECT_GE(ended - record->started, 300ms) << "the wait after (400 ms), not the minimum (100 ms)";
  EXPECT_LT(ended - started, 10s);
  EXPECT_EQ(tovrin.errorOutput(), "");
}

TEST(TovrinProgram, ReadsTheConfigurationBesideItselfWhenNoneIsNamed) {
  TempFolder temp;
  // A folder deeper than 1016 characters, so that no fixed buffer can hold its path.
  std::string deep = temp.path();
  while (deep.size() <= 1100) deep += "/" + std::string(200, 'd');
  // Each added folder name has 200 characters because common file systems allow at most 255 in one
  // name; the whole path stays well below the 4096 that Linux accepts.
  fs::create_directories(deep + "/bin");
  // Offers file() as TempFolder does, but for the deep folder inside it.
  struct {
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
  } folder{deep};
  // Tovrin is copied because it looks for the configuration in the folder of its own executable.
  const std::string tovrin_copy = folder.file("bin/Tovrin");
  ChildProcess::Options withoutDisplay;
  withoutDisplay.unsetEnvironment = {"DISPLAY"};
  fs::copy_file(TOVRIN, tovrin_copy);

  {
    // The first run finds no configuration and has to name the full path it tried, which also
    // shows that the long path was not cut.
    ChildProcess tovrin(tovrin_copy, withoutDisplay);
    EXPECT_EQ(tovrin.wait(), 1);
    EXPECT_EQ(tovrin.errorOutput(), "The Tovrin configuration file was not specified nor found at:\r\n" +
                                        folder.file("bin/tovrin.config.json") + "\n");
  }
  writeTextFile(folder.file("bin/tovrin.config.json"),
                configuration(R"(, "args": ["${BASE_DIR}"], "env": {"TOVRIN_TEST_RECORD": "${BASE_DIR}/record"})"));
  ChildProcess tovrin(tovrin_copy, withoutDisplay);
  auto record = wait_for_record(folder.file("bin/record"));
  ASSERT_TRUE(record) << tovrin.errorOutput();
  // "${BASE_DIR}" is the folder of the configuration, here the same as that of the executable.
  EXPECT_EQ(record->argv, (std::vector<std::string>{RECORD_LAUNCH, folder.file("bin")}));
  EXPECT_EQ(tovrin.wait(), 0);
}

struct Failure {
  const char* name;
  std::string configuration;  // written to "tovrin.json"; empty: no file
  std::string text;           // "<file>" stands for the file's path
};

// GoogleTest finds this overload through the argument's namespace and shows the name; otherwise it
// would print the bytes of the object.
void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class TovrinFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(TovrinFailures, AreReportedAndEndTheProgram) {
  TempFolder folder;
  const std::string config = folder.file("tovrin.json");
  // Without a file the path in the arguments leads nowhere, which is what the "MissingFile" case
  // needs.
  if (!GetParam().configuration.empty()) writeTextFile(config, GetParam().configuration);
  std::string text = GetParam().text;
  if (auto at = text.find("<file>"); at != std::string::npos) text.replace(at, 6, config);

  ChildProcess::Options options;
  options.arguments = {config};
  options.unsetEnvironment = {"DISPLAY"};
  ChildProcess tovrin(TOVRIN, options);
  EXPECT_EQ(tovrin.wait(), 1);
  // Tovrin ends its message with one line feed. A system reason brings its own CR LF, so those
  // outputs end with CR LF LF.
  EXPECT_EQ(tovrin.errorOutput(), text + "\n");
}

// "ProgramNotFound" also shows that the message names the executable after expansion:
// "no-such-program-${x}" is reported as "no-such-program-1". The two array cases share one text,
// although the first is valid JSON and the second is not.
INSTANTIATE_TEST_SUITE_P(
    Texts, TovrinFailures,
    ::testing::Values(
        Failure{
            "MissingFile", "",
            "Cannot open the Tovrin configuration file:\r\n<file>\r\nThe system cannot find the file specified.\r\n"},
        Failure{"InvalidConfiguration", R"({"tasks": {"main": {"executable": "x", "wait": {"before": 3e6}}}})",
                "Invalid Tovrin configuration file:\r\n<file>\r\nInvalid value: [tasks.main.wait.before]"},
        Failure{"ProgramNotFound",
                R"({"tasks": {"main": {"executable": "no-such-program-${x}"}}, "variables": {"x": "1"}})",
                "Cannot start the executable:\r\nno-such-program-1\r\nThe system cannot find the file specified.\r\n"},
        // Deeper than any stack could parse by recursion, and a text that only opens.
        Failure{"DeeplyNestedArrays", deeply_nested(150000),
                "Invalid Tovrin configuration file:\r\n<file>\r\nInvalid configuration file"},
        Failure{"UnclosedArrays", std::string(4000000, '['),
                "Invalid Tovrin configuration file:\r\n<file>\r\nInvalid configuration file"},
        // The configuration itself is a document, and no opener is on the PATH.
        Failure{"DocumentWithoutAnOpener",
                R"({"tasks": {"main": {"executable": "${BASE_DIR}/tovrin.json", "env": {"PATH": "/nonexistent"}}}})",
                "Cannot start the executable:\r\n<file>\r\n"
                "No application is associated with the specified file for this operation.\r\n"},
        // One argument longer than the system passes to a program (128 KiB).
        Failure{"ArgumentListTooLong",
                R"({"tasks": {"main": {"executable": ")" RECORD_LAUNCH R"(", "args": [")" + std::string(200000, 'a') +
                    R"("]}}})",
                "Cannot start the executable:\r\n" RECORD_LAUNCH "\r\nArgument list too long.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Document {
  const char* name;
  // A plain function pointer, so the lambdas given for it cannot capture anything; what they need
  // comes in through the path.
  void (*make)(const std::string& path);
};
void PrintTo(const Document& document, std::ostream* out) { *out << document.name; }

class TovrinDocuments : public ::testing::TestWithParam<Document> {};

TEST_P(TovrinDocuments, AreOpenedWithTheDesktopsOpenerFromTheProgramsPath) {
  TempFolder folder;
  fs::create_directories(folder.file("bin"));
  // The recorder takes the opener's name in a folder that only the task's "env" puts on the PATH,
  // so a record proves that the program's PATH was searched and not Tovrin's own.
  fs::copy_file(RECORD_LAUNCH, folder.file("bin/xdg-open"));  // records how it was started
  const std::string document = folder.file("document");
  GetParam().make(document);
  const std::string config = folder.write("tovrin.json", R"({"tasks": {"main": {"executable": "${BASE_DIR}/document",
      "args": ["for a program only"],
      "env": {"PATH": "${BASE_DIR}/bin", "TOVRIN_TEST_RECORD": "${BASE_DIR}/record"}}}})");
  ChildProcess::Options options;
  options.arguments = {config};
  options.unsetEnvironment = {"DISPLAY"};
  ChildProcess tovrin(TOVRIN, options);
  auto record = wait_for_record(folder.file("record"));
  ASSERT_TRUE(record) << tovrin.errorOutput();
  // The configured argument is missing here on purpose: a document's opener gets the document and
  // nothing else. It still gets the task's environment, without which there would be no record.
  EXPECT_EQ(record->argv, (std::vector<std::string>{"xdg-open", document}));
  EXPECT_EQ(tovrin.wait(), 0);
  EXPECT_EQ(tovrin.errorOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, TovrinDocuments,
                         ::testing::Values(Document{"FileThatMayNotBeExecuted",
                                                    [](const std::string& path) { writeTextFile(path, "notes"); }},
                                           Document{"Folder",
                                                    [](const std::string& path) { fs::create_directories(path); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TovrinProgram, ReadsADeepButBoundedConfiguration) {
  TempFolder folder;
  // The 500 nested arrays sit in a member that Tovrin does not need; they have to be accepted,
  // while the 150,000 of "DeeplyNestedArrays" are refused.
  const std::string config = folder.write("tovrin.json", R"({"tasks": {"main": {"executable": ")" RECORD_LAUNCH
                                                         R"(", "env": {"TOVRIN_TEST_RECORD": "${BASE_DIR}/record"}}},
      "deep": )" + std::string(500, '[') + std::string(500, ']') +
                                                             "}");
  ChildProcess::Options options;
  options.arguments = {config};
  options.unsetEnvironment = {"DISPLAY"};
  ChildProcess tovrin(TOVRIN, options);
  EXPECT_TRUE(wait_for_record(folder.file("record"))) << tovrin.errorOutput();
  EXPECT_EQ(tovrin.wait(), 0);
}

TEST(TovrinProgram, GivesTheProgramEveryEntryOfALargeEnvironment) {
  // 80,001 entries, as many as the system passes to a program with room to spare: the
  // "A" entries plain, each "B" entry a variable and a reference to its "A" entry, set
  // before it; and one that replaces an inherited variable.
  constexpr int pairs = 40000;
  // Five digits with leading zeros hold each index below 40000 and leave room for the terminator
  // in the 8 bytes.
  auto number = [](int i) {
    char text[8];
    std::snprintf(text, sizeof text, "%05d", i);
    return std::string(text);
  };
  std::string env, variables;
  for (int i = 0; i < pairs; ++i) {
    const std::string n = number(i);
    // For i = 7 this adds "A00007" as "00007" and "B00007" as "${V00007}%A00007%", which has to
    // arrive as "v00007". The B entry depends on the A entry being set before it.
    env += "\"A" + n + "\": \"" + n + "\", \"B" + n + "\": \"${V" + n + "}%A" + n + "%\", ";
    variables += "\"V" + n + "\": \"v\", ";
  }
  TempFolder folder;
  // Both generated lists end with a comma, so a fixed entry has to follow each to keep the JSON
  // valid; for the variables that is "unused".
  const std::string config = folder.write(
      "tovrin.json",
      configuration(R"(, "env": {)" + env + R"("HOME": "/replaced", "TOVRIN_TEST_RECORD": "${BASE_DIR}/record"})",
                    R"({)" + variables + R"("unused": ""})"));
  ChildProcess::Options options;
  options.arguments = {config};
  options.environment = {"HOME=/home/station"};
  options.unsetEnvironment = {"DISPLAY"};
  ChildProcess tovrin(TOVRIN, options);
  auto record = wait_for_record(folder.file("record"));
  ASSERT_TRUE(record) << tovrin.errorOutput();
  EXPECT_EQ(tovrin.wait(), 0);

  std::map<std::string, std::string> received;
  std::vector<std::string> twice;
  for (const auto& entry : record->environment) {
    const auto equals = entry.find('=');
    // emplace() keeps the first value and reports a name seen before, so an inherited HOME left
    // beside its replacement would show up in twice.
    if (!received.emplace(entry.substr(0, equals), entry.substr(equals + 1)).second) twice.push_back(entry);
  }
  EXPECT_EQ(twice, std::vector<std::string>{});
  // Mismatches are gathered so that one failure lists them, instead of up to 80,000 separate ones.
  std::vector<std::string> wrong;
  for (int i = 0; i < pairs; ++i) {
    const std::string n = number(i);
    // Indexing the map adds an empty value for a name that did not arrive, so a missing entry is
    // listed as "A00007=" with nothing behind it.
    if (received["A" + n] != n) wrong.push_back("A" + n + "=" + received["A" + n]);
    if (received["B" + n] != "v" + n) wrong.push_back("B" + n + "=" + received["B" + n]);
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_EQ(received["HOME"], "/replaced");
}

struct Special {
  const char* name;
  // Makes the configuration's path; answers it.
  std::string (*make)(const TempFolder& folder);
};
void PrintTo(const Special& special, std::ostream* out) { *out << special.name; }

class TovrinSpecialFiles : public ::testing::TestWithParam<Special> {};

// Opening a pipe for reading normally blocks until a writer comes, and reading /dev/zero never
// reaches an end, so Tovrin has to judge the kind of file before it reads.
TEST_P(TovrinSpecialFiles, AreRefusedUnread) {
  TempFolder folder;
  const std::string config = GetParam().make(folder);
  ChildProcess::Options options;
  options.arguments = {config};
  options.unsetEnvironment = {"DISPLAY"};
  ChildProcess tovrin(TOVRIN, options);
  EXPECT_EQ(tovrin.wait(), 1) << "a pipe nobody writes to must not hold Tovrin";
  EXPECT_EQ(tovrin.errorOutput(),
            "Cannot open the Tovrin configuration file:\r\n" + config + "\r\nIt is not a regular file.\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, TovrinSpecialFiles,
                         ::testing::Values(Special{"PipeNobodyWritesTo",
                                                   [](const TempFolder& folder) {
                                                     std::string path = folder.file("tovrin.json");
                                                     // Without this check a failed mkfifo() would leave
                                                     // no file, and the test would meet the message for a
                                                     // missing file instead.
                                                     if (::mkfifo(path.c_str(), 0600) != 0)
                                                       throw std::runtime_error("mkfifo failed");
                                                     return path;
                                                   }},
                                           Special{"Device",
                                                   [](const TempFolder&) { return std::string("/dev/zero"); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A display that takes connections and never answers: a listening socket in the
// abstract namespace where a client looks for display `number` first; it takes
// connections (the system queues them) but never reads.
class SilentDisplay {
 public:
  SilentDisplay() {
    // A number already in use makes bind() fail and the next one is tried; the first success sets
    // fd_ and ends the loop.
    for (int number = 900; number < 1000 && fd_ < 0; ++number) {
      // SOCK_CLOEXEC keeps the listening socket from being passed on to the Tovrin process under
      // test.
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
      // The name starts at the second byte; the first stays zero from the initialisation, which
      // marks the abstract namespace.
      name.copy(address.sun_path + 1, name.size());
      // An abstract name has no terminator: each byte within the length belongs to it. For number
      // 900 it is the 19 characters of "/tmp/.X11-unix/X900" behind one zero byte; the size of the
      // whole structure would bind a different name, padded with zeros.
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0) {
        fd_ = fd;
        name_ = ":" + std::to_string(number);
      } else {
        ::close(fd);
      }
    }
    if (fd_ < 0) throw std::runtime_error("no free display number");
  }
  // Closing the socket also frees the abstract name, so there is no file to remove.
  ~SilentDisplay() { ::close(fd_); }
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

TEST(TovrinProgram, GivesUpOnADisplayThatNeverAnswersAndReportsOnStandardError) {
  // Declared before the child process, so it outlives it: were the socket closed earlier,
  // connecting would fail at once instead of going unanswered.
  SilentDisplay display;
  TempFolder folder;
  // The executable is a number, which counts as a missing value. This gives Tovrin a failure to
  // report, and it has to give up on the display before the text can go to standard error.
  const std::string config = folder.write("tovrin.json", R"({"tasks": {"main": {"executable": 7}}})");
  ChildProcess::Options options;
  options.arguments = {config};
  options.environment = {"DISPLAY=" + display.name()};
  const auto started = std::chrono::steady_clock::now();
  ChildProcess tovrin(TOVRIN, options);
  EXPECT_EQ(tovrin.wait(30s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(tovrin.errorOutput(),
            "Invalid Tovrin configuration file:\r\n" + config + "\r\nMissing value: [tasks.main.executable]\n");
}

}  // namespace

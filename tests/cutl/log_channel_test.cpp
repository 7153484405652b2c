// the log channel.
#include "cutl/log_channel.h"

#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cutl/encoding.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace {

using cutl::log_channel;
using cutl::log_channel_impl;
using cutl::log_level;

// The sinks stay in the Boost.Log core for the life of the process, so every test
// uses its own channel names.
std::string unique_channel(const std::string& stem) {
  // Atomic, so that two threads asking at once still get different numbers.
  static std::atomic<int> next{0};
  return stem + std::to_string(next++);
}

std::u16string wide(const std::filesystem::path& p) { return p.u16string(); }

// Splits at CR LF and nowhere else, so a lone LF stays inside its line, where the stamp pattern
// then refuses it. A last piece without the ending is marked: a CR LF b gives "a" and
// "b<unterminated>". Empty content gives no lines.
std::vector<std::string> crlf_lines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(content.substr(start) + "<unterminated>");
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string level_text(log_level level) {
  std::ostringstream os;
  cutl::write_log_level(os, level);
  return os.str();
}

// Groups 1 to 6 are the date and time, 7 the six digits of the fraction and 8 the rest of the
// line. For "2019-11-19T15:30:12.000001 [INFO] abc" group 8 is "[INFO] abc".
const std::regex stamp_re(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{6}) (.*)$)");

// The numbers and the size of 4 bytes are fixed here, so reordering the levels or changing their
// underlying type fails this test.
TEST(LogLevel, HasItsFixedValues) {
  EXPECT_EQ(static_cast<int>(log_level::info), 0);
  EXPECT_EQ(static_cast<int>(log_level::warn), 1);
  EXPECT_EQ(static_cast<int>(log_level::error), 2);
  EXPECT_EQ(sizeof(log_level), 4u);
}

// A value outside the three levels is written as its number without brackets, negative ones too,
// so a record with an odd level still gets a readable line.
TEST(LogLevel, IsWrittenInBracketsOrAsItsNumber) {
  EXPECT_EQ(level_text(log_level::info), "[INFO]");
  EXPECT_EQ(level_text(log_level::warn), "[WARN]");
  EXPECT_EQ(level_text(log_level::error), "[ERROR]");
  EXPECT_EQ(level_text(static_cast<log_level>(7)), "7");
  EXPECT_EQ(level_text(static_cast<log_level>(-3)), "-3");
  std::ostringstream os;
  os << log_level::warn;
  EXPECT_EQ(os.str(), "[WARN]");
}

// With no dot in it, the name is taken as a stem and joined with the channel, even when the two
// are equal.
TEST(LogFileName, NameWithoutADotGetsTheChannelAndLog) {
  std::u16string out;
  log_channel_impl::file_name("main", "main", out);
  EXPECT_EQ(out, u"main_main.log");
  log_channel_impl::file_name("quillet", "imaging", out);
  EXPECT_EQ(out, u"quillet_imaging.log");
}

// The place of the dot doesn't matter: a leading or trailing one also makes the name complete, and
// the channel is then left out.
TEST(LogFileName, NameWithADotAnywhereIsUsedUnchanged) {
  std::u16string out;
  log_channel_impl::file_name("quillet.log", "main", out);
  EXPECT_EQ(out, u"quillet.log");
  log_channel_impl::file_name(".hidden", "main", out);
  EXPECT_EQ(out, u".hidden");
  log_channel_impl::file_name("trailing.", "main", out);
  EXPECT_EQ(out, u"trailing.");
  log_channel_impl::file_name(
      "journ\xC3\xA9"
      "e.txt",
      "main", out);  // widened from UTF-8
  EXPECT_EQ(out, u"journ\u00E9e.txt");
}

TEST(LogFileName, DatedNameHasDateTimeAndProcessId) {
  std::tm t{};
  // tm counts years from 1900 and months from 0, so 119 and 10 stand for November 2019.
  t.tm_year = 2019 - 1900;
  t.tm_mon = 10;
  t.tm_mday = 19;
  t.tm_hour = 15;
  t.tm_min = 30;
  t.tm_sec = 12;
  std::u16string out;
  log_channel_impl::dated_file_name(4242, t, "main", out);
  EXPECT_EQ(out, u"20191119_153012_4242_main.log");
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  log_channel_impl::dated_file_name(7, t, "x", out);
  // Date and time are padded with zeros to a fixed width, here 3:04:05 as 030405, while the
  // process id is written as it is.
  EXPECT_EQ(out, u"20190102_030405_7_x.log");
}

TEST(LogChannel, EmptyFileNameGivesTheDatedFile) {
  quillet::testing::TempFolder dir;
  const std::string channel = unique_channel("dated");
  auto ch = std::make_shared<log_channel>(wide(dir.path()), "", channel);
  const std::string path = cutl::encoding::to_utf8(ch->path());
  const std::string name = std::filesystem::path(path).filename().string();
  // The channel goes into the pattern unescaped, which works because unique_channel gives letters
  // and digits for this stem.
  const std::regex re("^(\\d{8})_(\\d{6})_" + std::to_string(::getpid()) + "_" + channel + "\\.log$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(name, m, re)) << name;
  // The date is today's local date (allowing for a test run across midnight).
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y%m%d", &local);
  // Two minutes back is the same day except shortly after midnight. The channel chose its name
  // before this clock was read, so near midnight the name may carry the day before.
  const std::time_t before = now - 120;
  std::tm earlier{};
  localtime_r(&before, &earlier);
  char yesterday[16];
  std::strftime(yesterday, sizeof yesterday, "%Y%m%d", &earlier);
  EXPECT_TRUE(m[1] == today || m[1] == yesterday) << m[1];
  ch->write("dated record");
  EXPECT_NE(quillet::testing::readTextFile(path).find("[INFO] dated record\r\n"), std::string::npos);
}

TEST(LogChannel, WritesTheExactLineFormatAndFlushesEveryRecord) {
  quillet::testing::TempFolder dir;
  const std::string channel = unique_channel("format");
  auto ch = std::make_shared<log_channel>(wide(dir.path()), "quillet.log", channel);
  EXPECT_EQ(cutl::encoding::to_utf8(ch->path()), (std::filesystem::path(dir.path()) / "quillet.log").string());
  EXPECT_EQ(ch->name(), channel);

  // Taken before the first record, to be compared with that record's stamp at the end.
  const auto before = std::chrono::system_clock::now();
  cutl::log(*ch) << "abc";
  cutl::log(ch, log_level::warn) << "value " << 42 << ' ' << 1.5;
  cutl::log(ch, log_level::error) << "gr\xC3\xBC\xC3\x9F";
  ch->write(static_cast<log_level>(7), "seven");
  // An empty text still makes a record: the line has its stamp, its level and the space after it.
  ch->write(log_level::info, "");
  // Read back while the channel is still open: every record is flushed.
  const std::string content = quillet::testing::readTextFile(dir.file("quillet.log"));
  const auto lines = crlf_lines(content);
  ASSERT_EQ(lines.size(), 5u) << content;
  const std::vector<std::string> rest = {"[INFO] abc", "[WARN] value 42 1.5", "[ERROR] gr\xC3\xBC\xC3\x9F", "7 seven",
                                         "[INFO] "};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    // Stops at the first line that doesn't fit, because the groups used next exist only after a
    // match.
    ASSERT_TRUE(std::regex_match(lines[i], m, stamp_re)) << lines[i];
    EXPECT_EQ(m[8], rest[i]);
  }
  EXPECT_EQ(content.find('\n'), content.find("\r\n") + 1);  // LF only after CR

  // The stamp is the local time of the record.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, stamp_re));
  std::tm stamp{};
  stamp.tm_year = std::stoi(m[1]) - 1900;
  stamp.tm_mon = std::stoi(m[2]) - 1;
  stamp.tm_mday = std::stoi(m[3]);
  stamp.tm_hour = std::stoi(m[4]);
  stamp.tm_min = std::stoi(m[5]);
  stamp.tm_sec = std::stoi(m[6]);
  // Lets mktime work out whether daylight saving time applies; a fixed 0 would be an hour off in
  // summer.
  stamp.tm_isdst = -1;
  const std::time_t when = std::mktime(&stamp);  // read as local time
  const std::time_t then = std::chrono::system_clock::to_time_t(before);
  // The stamp is cut to whole seconds and the write takes a moment, so a few seconds are allowed.
  // In a zone away from UTC, a stamp in UTC would miss this by the zone's offset.
  EXPECT_LE(std::abs(static_cast<long>(when - then)), 5L);
}

TEST(LogChannel, AppendsToAnExistingFile) {
  quillet::testing::TempFolder dir;
  dir.write("app.log", "earlier line\r\n");
  {
    // In a block of its own, so the channel is gone before the file is read.
    log_channel ch(wide(dir.path()), "app.log", unique_channel("append"));
    ch.write("later line");
  }
  const std::string content = quillet::testing::readTextFile(dir.file("app.log"));
  // Searching backwards from position 0 can match at the very start only, so this asks whether the
  // file begins with the old line.
  EXPECT_EQ(content.rfind("earlier line\r\n", 0), 0u);
  const auto lines = crlf_lines(content);
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, stamp_re));
  EXPECT_EQ(m[8], "[INFO] later line");
}

TEST(LogChannel, CreatesTheFolderAndItsParents) {
  quillet::testing::TempFolder dir;
  // Three levels are missing at once, one of them with a letter outside ASCII, so the wide path
  // has to be converted before the folders are made.
  const auto folder = std::filesystem::path(dir.path()) / "a" / "b\xC3\xA9" / "c";
  log_channel ch(wide(folder), "main", unique_channel("folder"));
  ch.write("in a new folder");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  const auto file = folder / ("main_" + ch.name() + ".log");
  EXPECT_NE(quillet::testing::readTextFile(file.string()).find("in a new folder\r\n"), std::string::npos);
}

TEST(LogChannel, AFolderThatCannotBeCreatedDoesNotThrow) {
  quillet::testing::TempFolder dir;
  // A plain file where a parent folder is needed, so creating the folder fails whatever rights the
  // test runs with.
  dir.write("plain_file", "x");
  std::unique_ptr<log_channel> ch;
  ASSERT_NO_THROW(ch = std::make_unique<log_channel>(wide(std::filesystem::path(dir.path()) / "plain_file" / "sub"),
                                                     "x.log", unique_channel("nofolder")));
  // A channel that couldn't open its file stays usable: its records are lost and the caller isn't
  // told by an exception.
  EXPECT_NO_THROW(ch->write("lost"));
  EXPECT_NO_THROW(cutl::log(*ch, log_level::error) << "also lost");
}

TEST(LogChannel, ANewFileIsTheUsersAlone) {
  quillet::testing::TempFolder dir;
  log_channel ch(wide(dir.path()), "new.log", unique_channel("mode"));
  ch.write("private");
  struct ::stat st {};
  ASSERT_EQ(::lstat(dir.file("new.log").c_str(), &st), 0);
  // The mask keeps the permission bits together with the set-id and sticky bits and drops the file
  // type, so 0600 means read and write for the owner and nothing else.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(quillet::testing::readTextFile(dir.file("new.log")).find("private\r\n"), std::string::npos);
}

// What another user may have put at a name of the log in a shared folder (a sticky
// one, as the temporary folder is); the records must not reach what it leads to,
// and the channel must not hang or throw.
struct Planted {
  const char* name;
  // Puts it at the path `at` in the folder; false: cannot be set up here.
  std::function<bool(const quillet::testing::TempFolder&, const std::string& at)> plant;
};

// The cases are used twice: planted at the name of the log itself, and later at the name of the
// older copy.
std::vector<Planted> planted() {
  using quillet::testing::TempFolder;
  return {
      {"LinkToAFile",
       [](const TempFolder& d, const std::string& at) { return ::symlink(d.file("victim").c_str(), at.c_str()) == 0; }},
      {"DanglingLink",
       [](const TempFolder& d, const std::string& at) { return ::symlink(d.file("missing").c_str(), at.c_str()) == 0; }},
      {"Fifo", [](const TempFolder&, const std::string& at) { return ::mkfifo(at.c_str(), 0666) == 0; }},
      {"AFolder",
       [](const TempFolder&, const std::string& at) {
         // The folder inside keeps this one from being empty, so it can't be removed or replaced
         // by a simple rename.
         return ::mkdir(at.c_str(), 0755) == 0 && ::mkdir((at + "/inside").c_str(), 0755) == 0;
       }},
      {"AnotherUsersFile",
       [](const TempFolder& d, const std::string& at) {
         quillet::testing::writeTextFile(at, "");
         // Giving a file away takes root, so without it the case returns false and its test is
         // skipped. The folder gets the sticky bit and the file is made writable for everyone, so
         // its permissions alone wouldn't keep the records out.
         return ::geteuid() == 0 && ::chmod(d.path().c_str(), 01777) == 0 && ::chown(at.c_str(), 65534, 65534) == 0 &&
                ::chmod(at.c_str(), 0666) == 0;
       }},
  };
}

// GoogleTest finds this by its name and uses it to show the parameter in its messages; the struct
// has no output operator.
void PrintTo(const Planted& p, std::ostream* out) { *out << p.name; }

class LogChannelPlanted : public ::testing::TestWithParam<Planted> {};

TEST_P(LogChannelPlanted, IsNeitherFollowedNorWritten) {
  quillet::testing::TempFolder dir;
  dir.write("victim", "victim's own\n");
  if (!GetParam().plant(dir, dir.file("quillet.log"))) GTEST_SKIP() << "needs root to give a file to another user";
  // lstat looks at the name itself, so a link is described as a link and not as the file it leads
  // to. The same call afterwards shows whether the entry was replaced or changed.
  struct ::stat before {};
  ASSERT_EQ(::lstat(dir.file("quillet.log").c_str(), &before), 0);
  {
    // The fifo has no reader, and a plain open for writing would wait for one without end, so
    // getting past this line is part of the test.
    log_channel ch(wide(dir.path()), "quillet.log", unique_channel("planted"));
    ch.write("secret record");
  }
  EXPECT_EQ(quillet::testing::readTextFile(dir.file("victim")), "victim's own\n");
  // Opening a dangling link with permission to create would make the file it points to, so its
  // absence shows that the link wasn't followed.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing"))) << "a dangling link was followed";
  struct ::stat after {};
  ASSERT_EQ(::lstat(dir.file("quillet.log").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  // Content is read back from a regular file alone: reading the fifo would block, and a folder has
  // no text.
  if (S_ISREG(after.st_mode)) {
    EXPECT_EQ(quillet::testing::readTextFile(dir.file("quillet.log")).find("secret"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(LogChannel, LogChannelPlanted, ::testing::ValuesIn(planted()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogChannel, OnlyRecordsOfItsOwnChannelAreWritten) {
  quillet::testing::TempFolder dir;
  log_channel a(wide(dir.path()), "a.log", unique_channel("filter_a"));
  log_channel b(wide(dir.path()), "b.log", unique_channel("filter_b"));
  a.write("for a");
  b.write(log_level::warn, "for b");
  // A Boost.Log record without a Channel attribute, and one of another channel.
  boost::log::sources::logger plain;
  // The record goes through the same logging core as the channels' own and carries no channel, so
  // a filter that took the attribute for granted would fail or let it in.
  BOOST_LOG(plain) << "no channel";
  log_channel other(wide(std::filesystem::path(dir.path()) / "other"), "o.log", unique_channel("filter_o"));
  other.write("elsewhere");

  const auto a_lines = crlf_lines(quillet::testing::readTextFile(dir.file("a.log")));
  const auto b_lines = crlf_lines(quillet::testing::readTextFile(dir.file("b.log")));
  // One line in each file means that neither the other channel's record nor the one without a
  // channel got in.
  ASSERT_EQ(a_lines.size(), 1u);
  ASSERT_EQ(b_lines.size(), 1u);
  EXPECT_NE(a_lines[0].find("[INFO] for a"), std::string::npos);
  EXPECT_NE(b_lines[0].find("[WARN] for b"), std::string::npos);
}

TEST(LogChannel, NullChannelDropsTheRecord) {
  std::shared_ptr<log_channel> none;
  // A null pointer is accepted, and what is streamed into the record simply goes nowhere.
  EXPECT_NO_THROW(cutl::log(none, log_level::error) << "dropped " << 1);
}

TEST(LogChannel, SeveralThreadsWriteWholeLines) {
  quillet::testing::TempFolder dir;
  auto ch = std::make_shared<log_channel>(wide(dir.path()), "threads.log", unique_channel("threads"));
  constexpr int threads = 8;
  constexpr int records = 400;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // The shared pointer is captured by value, so each thread holds the channel for as long as it
    // runs.
    pool.emplace_back([ch, t] {
      for (int i = 0; i < records; ++i) {
        // The level goes round the three values. The tail is 50 to 89 copies of a letter that
        // belongs to the thread, so two lines written into each other would show mixed letters or
        // a wrong length.
        cutl::log(ch, static_cast<log_level>(i % 3))
            << "thread " << t << " record " << i << ' ' << std::string(50 + (i % 40), 'a' + t);
      }
    });
  }
  for (auto& th : pool) th.join();
  const auto lines = crlf_lines(quillet::testing::readTextFile(dir.file("threads.log")));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * records));
  const std::regex body(R"(^\[(INFO|WARN|ERROR)\] thread (\d) record (\d+) ([a-h]+)$)");
  std::set<std::string> seen;
  // Starts at -1 so that record 0 passes the test for a rising number.
  std::vector<int> last(threads, -1);
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, stamp_re)) << line;
    const std::string rest = m[8];
    std::smatch b;
    ASSERT_TRUE(std::regex_match(rest, b, body)) << rest;
    const int t = std::stoi(b[2]);
    const int i = std::stoi(b[3]);
    // b[1] is the level without its brackets, so the expected text is cut the same way: "[WARN]"
    // becomes "WARN".
    EXPECT_EQ(b[1], level_text(static_cast<log_level>(i % 3)).substr(1, b[1].length()));
    EXPECT_EQ(b[4], std::string(50 + (i % 40), 'a' + t));
    EXPECT_GT(i, last[t]);  // each thread's records stay in order
    last[t] = i;
    seen.insert(rest);
  }
  // As many different texts as lines, 3200 of each, so no record is missing and none was written
  // twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * records));
}


// ---- repeats -------------------------------------------------------------------------

// The text of each line after its time stamp.
std::vector<std::string> line_texts(const std::string& path) {
  std::vector<std::string> texts;
  for (const auto& line : crlf_lines(quillet::testing::readTextFile(path))) {
    std::smatch m;
    // A line without a stamp is kept with a mark in front, so it fails the comparison with the
    // expected texts instead of vanishing from them.
    texts.push_back(std::regex_match(line, m, stamp_re) ? std::string(m[8]) : "<no stamp> " + line);
  }
  return texts;
}

bool holds_line(const std::string& path, const std::string& text) {
  const auto texts = line_texts(path);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The repeats of the line `text` that the count lines after it tell; any other
// line after a count line fails the test.
long long counted(const std::vector<std::string>& texts, const std::string& text) {
  // Accepts whichever level stands in front, because the count line takes the level of the record
  // it counts.
  const std::regex count(R"(^\[[A-Z]+\] last message repeated (\d+) times$)");
  long long sum = 0;
  // Becomes true at the line looked for and false at a different one; count lines leave it alone,
  // so several in a row add up. "[INFO] again" followed by counts of 1 and 1 gives 2.
  bool after = false;  // after `text` or its counts
  for (const auto& line : texts) {
    std::smatch m;
    if (std::regex_match(line, m, count)) {
      EXPECT_TRUE(after) << line;
      sum += std::stoll(m[1]);
    } else {
      after = line == text;
    }
  }
  return sum;
}

TEST(LogChannelRepeats, ARunIsWrittenOnceAndThenItsCount) {
  quillet::testing::TempFolder dir;
  const std::string file = dir.file("quillet.log");
  {
    cutl::log_limits limits;
    limits.repeat_interval = std::chrono::hours(1);  // only records and the end write a count
    log_channel ch(wide(dir.path()), "quillet.log", unique_channel("run"), limits);
    for (int i = 0; i < 5; ++i) ch.write(log_level::error, "same");
    // The four repeats are held back for now: the file has the first line and no word of the
    // others.
    EXPECT_EQ(line_texts(file), (std::vector<std::string>{"[ERROR] same"}));
    // Writes the pending count without ending the run, so the same text sent next is still a
    // repeat and is counted from 1 again.
    ch.flush();
    EXPECT_EQ(line_texts(file), (std::vector<std::string>{"[ERROR] same", "[ERROR] last message repeated 4 times"}));
    ch.flush();  // nothing more to count
    ch.write(log_level::error, "same");
    // A run is made of equal text and equal level, so this record first brings out the count still
    // pending and then gets a line of its own.
    ch.write(log_level::warn, "same");  // another level is another record
    ch.write(log_level::warn, "same");
    ch.write(log_level::warn, "other");
    // Two repeats of this one are pending when the block ends, and destroying the channel writes
    // them.
    ch.write(log_level::info, "last");
    ch.write(log_level::info, "last");
    ch.write(log_level::info, "last");
  }
  EXPECT_EQ(line_texts(file), (std::vector<std::string>{"[ERROR] same", "[ERROR] last message repeated 4 times",
                                                        "[ERROR] last message repeated 1 times", "[WARN] same",
                                                        "[WARN] last message repeated 1 times", "[WARN] other",
                                                        "[INFO] last", "[INFO] last message repeated 2 times"}));
}

TEST(LogChannelRepeats, TheCountComesOutInTimeWithoutAnotherRecord) {
  quillet::testing::TempFolder dir;
  const std::string file = dir.file("quillet.log");
  cutl::log_limits limits;
  limits.repeat_interval = std::chrono::milliseconds(20);
  log_channel ch(wide(dir.path()), "quillet.log", unique_channel("timed"), limits);
  // A slow writer may have its repeats counted in more than one line; none is lost.
  for (int i = 0; i < 3; ++i) ch.write("again");
  EXPECT_TRUE(quillet::testing::waitUntil([&] { return counted(line_texts(file), "[INFO] again") == 2; }));
  // Repeats after a count are counted afresh, not written again.
  for (int i = 0; i < 3; ++i) ch.write("again");
  // The three new writes are all repeats, which makes 2 + 3 = 5, and the text itself isn't written
  // a second time.
  EXPECT_TRUE(quillet::testing::waitUntil([&] { return counted(line_texts(file), "[INFO] again") == 5; }));
  // A different text ends the run and must come after the last count.
  ch.write("done");
  const auto texts = line_texts(file);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "[INFO] again"), 1);
  EXPECT_EQ(texts.front(), "[INFO] again");
  EXPECT_EQ(texts.back(), "[INFO] done");
}

TEST(LogChannelRepeats, ThreadsRepeatingOneRecordLoseNoCount) {
  quillet::testing::TempFolder dir;
  constexpr int threads = 8, records = 500;
  {
    cutl::log_limits limits;
    limits.repeat_interval = std::chrono::milliseconds(1);  // counts written while the threads write
    log_channel ch(wide(dir.path()), "quillet.log", unique_channel("flood"), limits);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&ch] {
        for (int i = 0; i < records; ++i) cutl::log(ch, log_level::error) << "flood";
      });
    for (auto& th : pool) th.join();
  }
  const auto texts = line_texts(dir.file("quillet.log"));
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "[ERROR] flood");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "[ERROR] flood"), 1);
  // 8 times 500 records make 4000: one is written as text, and the counts must add up to the other
  // 3999, including what the destructor writes.
  EXPECT_EQ(counted(texts, "[ERROR] flood"), threads * records - 1);
}

// ---- the bound -----------------------------------------------------------------------

std::uint64_t size_of(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// A record of about 100 bytes that tells its number and writer.
std::string numbered(const std::string& writer, int n) {
  return writer + " " + std::to_string(n) + " " + std::string(80, 'r');
}

TEST(LogChannelBound, TheFileIsMovedAsidePastItsBound) {
  quillet::testing::TempFolder dir;
  const std::string file = dir.file("quillet.log"), aside = dir.file("quillet.log.1");
  constexpr std::uint64_t bound = 4096;
  constexpr int records = 100;  // some 11 KiB: moved twice, the first copy replaced
  cutl::log_limits limits;
  limits.file_bytes = bound;
  log_channel ch(wide(dir.path()), "quillet.log", unique_channel("bound"), limits);
  for (int n = 0; n < records; ++n) {
    ch.write(numbered("w", n));
    // The move belongs to the write that reaches the bound, so the file is under it again when
    // write returns.
    ASSERT_LT(size_of(file), bound) << "after record " << n;
    // That last line goes in before the move, so the older copy may pass the bound by one line,
    // here about 121 bytes.
    ASSERT_LT(size_of(aside), bound + 200) << "after record " << n;
  }
  EXPECT_GE(size_of(aside), bound);
  // The two hold the last records, each once and in order.
  std::vector<std::string> texts = line_texts(aside);
  const auto newer = line_texts(file);
  texts.insert(texts.end(), newer.begin(), newer.end());
  // A line takes 120 or 121 bytes, so 34 of them reach 4096. Records 0 to 33 are moved first and
  // then replaced by 34 to 67, and 68 to 99 are in the new file. That leaves 34 + 32 = 66 lines,
  // and the first number is 100 - 66 = 34.
  const int first = records - static_cast<int>(texts.size());
  EXPECT_GT(first, 0);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], "[INFO] " + numbered("w", first + int(i)));
  for (const std::string& path : {file, aside}) {
    struct ::stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    // The file opened after a move must be as private as the first one, and the rename leaves the
    // older copy's mode as it was.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
  }
}

TEST(LogChannelBound, AFileMovedOrRemovedByAnotherIsFollowed) {
  quillet::testing::TempFolder dir;
  const std::string file = dir.file("quillet.log");
  log_channel ch(wide(dir.path()), "quillet.log", unique_channel("follow"));
  ch.write("before");
  // An open descriptor stays with the file and not with its name, so without a check of the name
  // the next record would go to "moved".
  ASSERT_EQ(::rename(file.c_str(), dir.file("moved").c_str()), 0);
  ch.write("after the move");
  // The record written after the move is deleted together with this file, which is why the new
  // file is expected to hold the last one alone.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ch.write("after the removal");
  EXPECT_EQ(line_texts(dir.file("moved")), (std::vector<std::string>{"[INFO] before"}));
  EXPECT_EQ(line_texts(file), (std::vector<std::string>{"[INFO] after the removal"}));
  struct ::stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Two channels on one file, as two processes appending to it: each has the file
// open on its own, and the lock of the one that moves it holds off the other.
TEST(LogChannelBound, WritersSharingTheFileMoveItOnceAndLoseNoRecord) {
  quillet::testing::TempFolder dir;
  const std::string file = dir.file("quillet.log"), aside = dir.file("quillet.log.1");
  constexpr std::uint64_t bound = 64 * 1024;
  // The 960 lines have to come to more than the bound but less than twice as much. A second move
  // would replace the older copy, and the records in it would be missing below.
  constexpr int writers = 4, records = 240;  // some 96 KiB: moved once
  cutl::log_limits limits;
  limits.file_bytes = bound;
  log_channel a(wide(dir.path()), "quillet.log", unique_channel("share_a"), limits);
  log_channel b(wide(dir.path()), "quillet.log", unique_channel("share_b"), limits);
  std::vector<std::thread> pool;
  for (int w = 0; w < writers; ++w)
    pool.emplace_back([&, w] {
      // Odd writers use a and even ones b, so each channel is itself shared by two threads while
      // the two compete for the file.
      for (int n = 0; n < records; ++n) (w % 2 ? a : b).write(numbered("w" + std::to_string(w), n));
    });
  for (auto& th : pool) th.join();
  // These come after the move, so they show whether the channel that didn't do the moving has
  // noticed it.
  a.write("a after");
  b.write("b after");

  // Counts duplicates, which a plain set would hide: a record written to both files would be found
  // twice.
  std::multiset<std::string> seen;
  for (const std::string& path : {aside, file})
    for (const auto& text : line_texts(path)) seen.insert(text);
  for (int w = 0; w < writers; ++w)
    for (int n = 0; n < records; ++n)
      ASSERT_EQ(seen.count("[INFO] " + numbered("w" + std::to_string(w), n)), 1u) << "writer " << w << " record " << n;
  // 960 records and the two written at the end, so there are no stray lines either.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(writers * records + 2));
  // Had the second channel moved the file again right after the first, a nearly empty file would
  // have taken the place of the full copy.
  EXPECT_GE(size_of(aside), bound);
  // Both follow the file to its new one.
  EXPECT_TRUE(holds_line(file, "[INFO] a after"));
  EXPECT_TRUE(holds_line(file, "[INFO] b after"));
}

// What another user may have put at the name of the older copy: it is replaced
// (a link, not what it leads to) or, where it can't be, left, and the log is
// emptied in place.
class LogChannelBoundPlanted : public ::testing::TestWithParam<Planted> {};

TEST_P(LogChannelBoundPlanted, IsReplacedOrLeftButNeverWrittenThrough) {
  quillet::testing::TempFolder dir;
  dir.write("victim", "victim's own\n");
  const std::string file = dir.file("quillet.log"), aside = dir.file("quillet.log.1");
  // The entry is put at the older copy's name, and the log itself starts out normally, so the
  // trouble begins with the first move.
  if (!GetParam().plant(dir, aside)) GTEST_SKIP() << "needs root to give a file to another user";
  constexpr std::uint64_t bound = 2048;
  cutl::log_limits limits;
  limits.file_bytes = bound;
  {
    log_channel ch(wide(dir.path()), "quillet.log", unique_channel("bound_planted"), limits);
    // 60 records make about 7 KB against a bound of 2 KB, so the bound is reached several times
    // and the entry is met again where it couldn't be replaced.
    for (int n = 0; n < 60; ++n) {
      ch.write(numbered("w", n));
      // Holds also where the older copy can't take the file: the log is then emptied in place,
      // giving up its records to stay under the bound.
      ASSERT_LT(size_of(file), bound) << "after record " << n;
    }
    ch.write("last");
  }
  EXPECT_EQ(quillet::testing::readTextFile(dir.file("victim")), "victim's own\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing"))) << "a dangling link was followed";
  struct ::stat st {};
  ASSERT_EQ(::lstat(aside.c_str(), &st), 0);
  // A regular file of our own is what a successful move leaves, and it must have the log's mode. A
  // folder that had to stay, or a file that still belongs to someone else, keeps its own.
  if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // Whichever way the bound was kept, the channel must still be writing to the file under its
  // usual name.
  EXPECT_TRUE(holds_line(file, "[INFO] last"));
}

INSTANTIATE_TEST_SUITE_P(LogChannel, LogChannelBoundPlanted, ::testing::ValuesIn(planted()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// the log channel.
#include "cutl/log_channel.h"

#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

using cutl::log_channel;
using cutl::log_channel_impl;
using cutl::log_level;

// The sinks stay in the Boost.Log core for the life of the process, so every test
// uses its own channel names.
std::string unique_channel(const std::string& stem) {
  static std::atomic<int> next{0};
  return stem + std::to_string(next++);
}

std::u16string wide(const std::filesystem::path& p) { return p.u16string(); }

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

const std::regex stamp_re(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{6}) (.*)$)");

TEST(LogLevel, HasItsFixedValues) {
  EXPECT_EQ(static_cast<int>(log_level::info), 0);
  EXPECT_EQ(static_cast<int>(log_level::warn), 1);
  EXPECT_EQ(static_cast<int>(log_level::error), 2);
  EXPECT_EQ(sizeof(log_level), 4u);
}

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

TEST(LogFileName, NameWithoutADotGetsTheChannelAndLog) {
  std::u16string out;
  log_channel_impl::file_name("main", "main", out);
  EXPECT_EQ(out, u"main_main.log");
  log_channel_impl::file_name("quillet", "imaging", out);
  EXPECT_EQ(out, u"quillet_imaging.log");
}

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
  EXPECT_EQ(out, u"20190102_030405_7_x.log");
}

TEST(LogChannel, EmptyFileNameGivesTheDatedFile) {
  quillet::testing::TempFolder dir;
  const std::string channel = unique_channel("dated");
  auto ch = std::make_shared<log_channel>(wide(dir.path()), "", channel);
  const std::string path = cutl::encoding::to_utf8(ch->path());
  const std::string name = std::filesystem::path(path).filename().string();
  const std::regex re("^(\\d{8})_(\\d{6})_" + std::to_string(::getpid()) + "_" + channel + "\\.log$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(name, m, re)) << name;
  // The date is today's local date (allowing for a test run across midnight).
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y%m%d", &local);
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

  const auto before = std::chrono::system_clock::now();
  cutl::log(*ch) << "abc";
  cutl::log(ch, log_level::warn) << "value " << 42 << ' ' << 1.5;
  cutl::log(ch, log_level::error) << "gr\xC3\xBC\xC3\x9F";
  ch->write(static_cast<log_level>(7), "seven");
  ch->write(log_level::info, "");
  // Read back while the channel is still open: every record is flushed.
  const std::string content = quillet::testing::readTextFile(dir.file("quillet.log"));
  const auto lines = crlf_lines(content);
  ASSERT_EQ(lines.size(), 5u) << content;
  const std::vector<std::string> rest = {"[INFO] abc", "[WARN] value 42 1.5", "[ERROR] gr\xC3\xBC\xC3\x9F", "7 seven",
                                         "[INFO] "};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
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
  stamp.tm_isdst = -1;
  const std::time_t when = std::mktime(&stamp);  // read as local time
  const std::time_t then = std::chrono::system_clock::to_time_t(before);
  EXPECT_LE(std::abs(static_cast<long>(when - then)), 5L);
}

TEST(LogChannel, AppendsToAnExistingFile) {
  quillet::testing::TempFolder dir;
  dir.write("app.log", "earlier line\r\n");
  {
    log_channel ch(wide(dir.path()), "app.log", unique_channel("append"));
    ch.write("later line");
  }
  const std::string content = quillet::testing::readTextFile(dir.file("app.log"));
  EXPECT_EQ(content.rfind("earlier line\r\n", 0), 0u);
  const auto lines = crlf_lines(content);
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, stamp_re));
  EXPECT_EQ(m[8], "[INFO] later line");
}

TEST(LogChannel, CreatesTheFolderAndItsParents) {
  quillet::testing::TempFolder dir;
  const auto folder = std::filesystem::path(dir.path()) / "a" / "b\xC3\xA9" / "c";
  log_channel ch(wide(folder), "main", unique_channel("folder"));
  ch.write("in a new folder");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  const auto file = folder / ("main_" + ch.name() + ".log");
  EXPECT_NE(quillet::testing::readTextFile(file.string()).find("in a new folder\r\n"), std::string::npos);
}

TEST(LogChannel, AFolderThatCannotBeCreatedDoesNotThrow) {
  quillet::testing::TempFolder dir;
  dir.write("plain_file", "x");
  std::unique_ptr<log_channel> ch;
  ASSERT_NO_THROW(ch = std::make_unique<log_channel>(wide(std::filesystem::path(dir.path()) / "plain_file" / "sub"),
                                                     "x.log", unique_channel("nofolder")));
  EXPECT_NO_THROW(ch->write("lost"));
  EXPECT_NO_THROW(cutl::log(*ch, log_level::error) << "also lost");
}

TEST(LogChannel, ANewFileIsTheUsersAlone) {
  quillet::testing::TempFolder dir;
  log_channel ch(wide(dir.path()), "new.log", unique_channel("mode"));
  ch.write("private");
  struct ::stat st {};
  ASSERT_EQ(::lstat(dir.file("new.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(quillet::testing::readTextFile(dir.file("new.log")).find("private\r\n"), std::string::npos);
}

// What another user may have put at the log's path in a shared folder; the records
// must not reach what it leads to, and the channel must not hang or throw.
struct Planted {
  const char* name;
  std::function<bool(const quillet::testing::TempFolder&)> plant;  // false: cannot be set up here
};

void PrintTo(const Planted& p, std::ostream* out) { *out << p.name; }

class LogChannelPlanted : public ::testing::TestWithParam<Planted> {};

TEST_P(LogChannelPlanted, IsNeitherFollowedNorWritten) {
  quillet::testing::TempFolder dir;
  dir.write("victim", "victim's own\n");
  if (!GetParam().plant(dir)) GTEST_SKIP() << "needs root to give a file to another user";
  struct ::stat before {};
  ASSERT_EQ(::lstat(dir.file("quillet.log").c_str(), &before), 0);
  {
    log_channel ch(wide(dir.path()), "quillet.log", unique_channel("planted"));
    ch.write("secret record");
  }
  EXPECT_EQ(quillet::testing::readTextFile(dir.file("victim")), "victim's own\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing"))) << "a dangling link was followed";
  struct ::stat after {};
  ASSERT_EQ(::lstat(dir.file("quillet.log").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  if (S_ISREG(after.st_mode)) {
    EXPECT_EQ(quillet::testing::readTextFile(dir.file("quillet.log")).find("secret"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(LogChannel, LogChannelPlanted,
                         ::testing::Values(Planted{"LinkToAFile",
                                                   [](const quillet::testing::TempFolder& d) {
                                                     return ::symlink(d.file("victim").c_str(),
                                                                      d.file("quillet.log").c_str()) == 0;
                                                   }},
                                           Planted{"DanglingLink",
                                                   [](const quillet::testing::TempFolder& d) {
                                                     return ::symlink(d.file("missing").c_str(),
                                                                      d.file("quillet.log").c_str()) == 0;
                                                   }},
                                           Planted{"Fifo",
                                                   [](const quillet::testing::TempFolder& d) {
                                                     return ::mkfifo(d.file("quillet.log").c_str(), 0666) == 0;
                                                   }},
                                           Planted{"AnotherUsersFile",
                                                   [](const quillet::testing::TempFolder& d) {
                                                     d.write("quillet.log", "");
                                                     return ::geteuid() == 0 &&
                                                            ::chown(d.file("quillet.log").c_str(), 65534, 65534) == 0 &&
                                                            ::chmod(d.file("quillet.log").c_str(), 0666) == 0;
                                                   }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogChannel, OnlyRecordsOfItsOwnChannelAreWritten) {
  quillet::testing::TempFolder dir;
  log_channel a(wide(dir.path()), "a.log", unique_channel("filter_a"));
  log_channel b(wide(dir.path()), "b.log", unique_channel("filter_b"));
  a.write("for a");
  b.write(log_level::warn, "for b");
  // A Boost.Log record without a Channel attribute, and one of another channel.
  boost::log::sources::logger plain;
  BOOST_LOG(plain) << "no channel";
  log_channel other(wide(std::filesystem::path(dir.path()) / "other"), "o.log", unique_channel("filter_o"));
  other.write("elsewhere");

  const auto a_lines = crlf_lines(quillet::testing::readTextFile(dir.file("a.log")));
  const auto b_lines = crlf_lines(quillet::testing::readTextFile(dir.file("b.log")));
  ASSERT_EQ(a_lines.size(), 1u);
  ASSERT_EQ(b_lines.size(), 1u);
  EXPECT_NE(a_lines[0].find("[INFO] for a"), std::string::npos);
  EXPECT_NE(b_lines[0].find("[WARN] for b"), std::string::npos);
}

TEST(LogChannel, NullChannelDropsTheRecord) {
  std::shared_ptr<log_channel> none;
  EXPECT_NO_THROW(cutl::log(none, log_level::error) << "dropped " << 1);
}

TEST(LogChannel, SeveralThreadsWriteWholeLines) {
  quillet::testing::TempFolder dir;
  auto ch = std::make_shared<log_channel>(wide(dir.path()), "threads.log", unique_channel("threads"));
  constexpr int threads = 8;
  constexpr int records = 400;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([ch, t] {
      for (int i = 0; i < records; ++i) {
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
  std::vector<int> last(threads, -1);
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, stamp_re)) << line;
    const std::string rest = m[8];
    std::smatch b;
    ASSERT_TRUE(std::regex_match(rest, b, body)) << rest;
    const int t = std::stoi(b[2]);
    const int i = std::stoi(b[3]);
    EXPECT_EQ(b[1], level_text(static_cast<log_level>(i % 3)).substr(1, b[1].length()));
    EXPECT_EQ(b[4], std::string(50 + (i % 40), 'a' + t));
    EXPECT_GT(i, last[t]);  // each thread's records stay in order
    last[t] = i;
    seen.insert(rest);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * records));
}

}  // namespace

// Tovrin's manual (docs/tovrin.md) against the program: the example configuration runs
// as it stands and its program gets what the page shows, the page's template
// examples give what it says, and every failure text on the page is the one Tovrin
// reports, with no failure the page leaves out. The expected texts are read out of the
// page, so that the page cannot drift from the code.

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>

#include "cutl/encoding.h"
#include "starter/launch.h"
#include "tests/support/child_process.h"
#include "tests/support/x_display.h"

using namespace quillet::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kPage = TOVRIN_DOCS "/tovrin.md";
const std::string kExample = TOVRIN_DOCS "/examples/tovrin.config.json";
// Where the page's examples put the station.
const std::string kStation = "/opt/station";

// The parts of a Markdown page the tests read: fenced blocks and tables.
class MarkdownPage {
 public:
  struct Block {
    std::string info;  // the word after the opening fence ("json", "text")
    std::vector<std::string> lines;
    std::size_t begin = 0, end = 0;  // the opening fence's line, the line after the closing one
    std::string text() const {
      std::string joined;
      for (const auto& line : lines) joined += line + "\n";
      return joined;
    }
  };

  explicit MarkdownPage(const std::string& text) {
    for (std::size_t begin = 0; begin < text.size();) {
      std::size_t end = text.find('\n', begin);
      if (end == std::string::npos) end = text.size();
      lines_.push_back(text.substr(begin, end - begin));
      begin = end + 1;
    }
  }

  // The lines under a heading written exactly so, up to the next heading of its level
  // or above (outside fenced blocks).
  MarkdownPage section(const std::string& heading) const {
    const std::size_t level = heading.find(' ');
    MarkdownPage part;
    bool inside = false, fenced = false;
    for (const auto& line : lines_) {
      if (line.rfind("```", 0) == 0) fenced = !fenced;
      const std::size_t hashes = line.find_first_not_of('#');
      if (inside && !fenced && hashes > 0 && hashes <= level && hashes != std::string::npos && line[hashes] == ' ')
        break;
      if (inside) part.lines_.push_back(line);
      if (line == heading) inside = true;
    }
    if (!inside) throw std::runtime_error("the page has no heading \"" + heading + "\"");
    return part;
  }

  std::vector<Block> blocks() const {
    std::vector<Block> found;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].rfind("```", 0) != 0) continue;
      Block block{lines_[i].substr(3), {}, i, 0};
      for (++i; i < lines_.size() && lines_[i].rfind("```", 0) != 0; ++i) block.lines.push_back(lines_[i]);
      block.end = i + 1;
      found.push_back(std::move(block));
    }
    return found;
  }

  // The body rows of the first table that starts at or after line `from` and before
  // line `to`, whose header row begins with `header`; each row as its cells.
  std::vector<std::vector<std::string>> table(const std::string& header, std::size_t from = 0,
                                              std::size_t to = std::string::npos) const {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = from; i < lines_.size() && i < to; ++i) {
      if (lines_[i].rfind(header, 0) != 0) continue;
      for (i += 2; i < lines_.size() && lines_[i].rfind("|", 0) == 0; ++i) rows.push_back(cells(lines_[i]));
      break;
    }
    return rows;
  }

  // The text of the first code span in a cell; nothing when it has none.
  static std::optional<std::string> code_span(const std::string& cell) {
    std::size_t open = cell.find('`');
    if (open == std::string::npos) return std::nullopt;
    std::size_t close = cell.find('`', open + 1);
    if (close == std::string::npos) return std::nullopt;
    return cell.substr(open + 1, close - open - 1);
  }

 private:
  MarkdownPage() = default;

  static std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> result;
    for (std::size_t begin = 1; begin < row.size();) {
      std::size_t end = row.find('|', begin);
      if (end == std::string::npos) break;
      std::string cell = row.substr(begin, end - begin);
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      result.push_back(cell);
      begin = end + 1;
    }
    return result;
  }

  std::vector<std::string> lines_;
};

MarkdownPage page() {
  std::string text = readTextFile(kPage);
  if (text.empty()) throw std::runtime_error("cannot read " + kPage);
  return MarkdownPage(text);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(TovrinManual, ShowsTheExampleConfigurationAsItIs) {
  const std::string example = readTextFile(kExample);
  ASSERT_FALSE(example.empty()) << kExample;
  bool shown = false;
  for (const auto& block : page().section("## A first start").blocks())
    if (block.info == "json" && block.text() == example) shown = true;
  EXPECT_TRUE(shown) << "\"A first start\" shows " << kExample << " whole";
}

// How the example is run: Tovrin beside it without a display, or named with it on a
// private display.
struct ExampleRun {
  const char* name;
  bool display;
  bool beside_tovrin;
};
void PrintTo(const ExampleRun& run, std::ostream* out) { *out << run.name; }

class TovrinExample : public ::testing::TestWithParam<ExampleRun> {};

TEST_P(TovrinExample, StartsItsProgramWithWhatThePageShows) {
  // What the page says the program writes, for the station where this test puts it.
  std::string expected;
  for (const auto& block : page().section("## A first start").blocks())
    if (!block.lines.empty() && block.lines.front().rfind("folder: ", 0) == 0) expected = block.text();
  ASSERT_FALSE(expected.empty()) << "the page shows what the example writes";
  rapidjson::Document example;
  example.Parse(readTextFile(kExample).c_str());
  ASSERT_TRUE(example.IsObject());
  const auto& wait = example["tasks"]["main"]["wait"];
  const auto before = std::chrono::milliseconds(static_cast<long>(wait["before"].GetDouble() * 1000));
  const auto after = std::chrono::milliseconds(static_cast<long>(wait["after"].GetDouble() * 1000));

  std::unique_ptr<XDisplay> display;
  if (GetParam().display) display = std::make_unique<XDisplay>(XDisplay::Options{1280, 800, false});
  TempFolder folder;
  const std::string station = folder.file("station");
  fs::create_directories(station);
  fs::copy_file(kExample, station + "/tovrin.config.json");
  expected = replaced(expected, kStation, station);

  ChildProcess::Options options;
  std::string program = TOVRIN;
  if (GetParam().beside_tovrin) {
    program = station + "/Tovrin";
    fs::copy_file(TOVRIN, program);
  } else {
    options.arguments = {station + "/tovrin.config.json"};
  }
  options.environment = {"LANG=de_DE.UTF-8", "HOME=/home/kiosk", "PATH=/usr/bin:/bin"};
  options.unsetEnvironment = {"LC_ALL"};
  if (!display) options.unsetEnvironment.push_back("DISPLAY");
  options.workingDirectory = station;
  const auto launched = std::chrono::steady_clock::now();
  ChildProcess tovrin(program, options);

  if (display) {
    EXPECT_TRUE(waitFor([&] { return display->shownWindow("Tovrin"); })) << "Tovrin's window shows while it waits";
  }
  const std::string note = station + "/started.txt";
  ASSERT_TRUE(waitUntil([&] { return fs::exists(note); })) << tovrin.errorOutput();
  const auto written = std::chrono::steady_clock::now();
  // The shell may still be writing the note when it is first seen.
  EXPECT_TRUE(waitUntil([&] { return readTextFile(note) == expected; }, 10s))
      << "the program wrote\n" + readTextFile(note) + "the page shows\n" + expected;
  EXPECT_EQ(tovrin.wait(), 0);
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(tovrin.errorOutput(), "");
  EXPECT_GE(written - launched, 1000ms + before) << "one second for the window, then the wait before";
  EXPECT_GE(ended - launched, 1000ms + before + after) << "and the wait after";
  if (display) {
    EXPECT_FALSE(display->shownWindow("Tovrin")) << "its window is gone";
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, TovrinExample,
                         ::testing::Values(ExampleRun{"BesideTovrinWithoutADisplay", false, true},
                                           ExampleRun{"NamedOnTheCommandLineOnADisplay", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TovrinManual, TemplateExamplesGiveWhatThePageSays) {
  const MarkdownPage templates = page().section("## Templates");
  const auto rows = templates.table("| Written | Gives |");
  ASSERT_FALSE(rows.empty()) << "the page's table of examples";
  // The variables are those of the section's JSON block.
  std::string variables;
  for (const auto& block : templates.blocks())
    if (block.info == "json") variables = block.text();
  rapidjson::Document document;
  document.Parse(variables.c_str());
  ASSERT_TRUE(document.IsObject() && document.HasMember("variables")) << variables;

  Tovrin::Settings settings;
  settings.base_dir = cutl::encoding::to_utf16(kStation);
  for (const auto& member : document["variables"].GetObject())
    settings.variables.emplace(member.name.GetString(), member.value.GetString());
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    const auto written = MarkdownPage::code_span(row[0]);
    ASSERT_TRUE(written) << row[0];
    SCOPED_TRACE(*written);
    auto task = std::make_shared<Tovrin::Task>();
    task->executable = "kiosk";
    task->args = {*written};
    settings.main = task;
    Tovrin::StartContext context{Tovrin::Environment({"HOME=/home/kiosk", "PATH=/usr/bin:/bin"}), u"de-DE",
                                 cutl::encoding::to_utf16(kStation)};

    std::vector<std::string> arguments;
    std::string failure;
    try {
      for (const auto& argument : Tovrin::prepare_task(&settings, context).args)
        arguments.push_back(cutl::encoding::to_utf8(argument));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    const auto gives = MarkdownPage::code_span(row[1]);
    if (row[1].rfind("fails with ", 0) == 0) {
      EXPECT_EQ(failure, gives.value_or(""));
    } else if (gives) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(arguments, std::vector<std::string>{*gives});
    } else {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(arguments, std::vector<std::string>{}) << "the argument gives nothing and is left out";
    }
  }
}

// One way to make Tovrin fail: the station folder `station` is made (or not) by
// `make`; Tovrin reads `station`/tovrin.config.json, named on its command line
// unless it runs from `station` without one.
struct FailureCase {
  const char* name;
  void (*make)(const std::string& station);
  bool beside_tovrin = false;
  // The text ends with the system's reason, which ends with a line break of its own.
  bool system_reason = false;
};

void write_configuration(const std::string& station, const std::string& text) {
  fs::create_directories(station);
  writeTextFile(station + "/tovrin.config.json", text);
}

// A configuration whose main task starts `station`/kiosk with these further members.
void kiosk_configuration(const std::string& station, const std::string& members, const std::string& variables = "{}") {
  write_configuration(station, R"({"tasks": {"main": {"executable": "${BASE_DIR}/kiosk")" + members +
                                   R"(}}, "variables": )" + variables + "}");
}

// `station`/kiosk with this content, executable or not.
void make_kiosk(const std::string& station, const std::string& content, bool executable) {
  writeTextFile(station + "/kiosk", content);
  fs::permissions(station + "/kiosk",
                  executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

// Variables whose level N holds two copies of level N - 1.
std::string doubling(int levels, const std::string& bottom) {
  std::string variables = R"({"v0": ")" + bottom + "\"";
  for (int i = 1; i <= levels; ++i)
    variables +=
        ", \"v" + std::to_string(i) + "\": \"${v" + std::to_string(i - 1) + "}${v" + std::to_string(i - 1) + "}\"";
  return variables + "}";
}

const FailureCase kFailures[] = {
    {"NoFileBesideTovrin", [](const std::string& station) { fs::create_directories(station); }, true},
    {"NoSuchFile", [](const std::string& station) { fs::create_directories(station); }, false, true},
    {"PathThroughAFile", [](const std::string& station) { writeTextFile(station, "a file"); }, false, true},
    {"Folder", [](const std::string& station) { fs::create_directories(station + "/tovrin.config.json"); }, false,
     true},
    {"Pipe",
     [](const std::string& station) {
       fs::create_directories(station);
       if (::mkfifo((station + "/tovrin.config.json").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
     }},
    {"LargerThan4MiB",
     [](const std::string& station) {
       const std::string valid = R"({"tasks": {"main": {"executable": "kiosk"}}})";
       write_configuration(station, valid + std::string(4194305 - valid.size(), ' '));
     }},
    {"NoJson", [](const std::string& station) { write_configuration(station, R"({"tasks": {"main": {},}})"); }},
    {"NoTasks", [](const std::string& station) { write_configuration(station, R"({"task": {}})"); }},
    {"NoMain",
     [](const std::string& station) { write_configuration(station, R"({"tasks": {"Main": {"executable": "x"}}})"); }},
    {"NoExecutable",
     [](const std::string& station) { write_configuration(station, R"({"tasks": {"main": {"executable": 7}}})"); }},
    {"WaitBeforeTooLong",
     [](const std::string& station) { kiosk_configuration(station, R"(, "wait": {"before": 3e6})"); }},
    {"WaitAfterTooLong",
     [](const std::string& station) { kiosk_configuration(station, R"(, "wait": {"after": 1e300})"); }},
    {"UnclosedTemplate", [](const std::string& station) { kiosk_configuration(station, R"(, "args": ["${open"])"); }},
    {"ExpansionTooLong",
     [](const std::string& station) {
       kiosk_configuration(station, R"(, "args": ["${v13}"])", doubling(13, std::string(1000, 'x')));
     }},
    {"TooManyExpansions",
     [](const std::string& station) { kiosk_configuration(station, R"(, "args": ["${v60}"])", doubling(60, "")); }},
    {"NestedTooDeep",
     [](const std::string& station) {
       std::string variables = R"({"v65": "end")";
       for (int i = 0; i < 65; ++i)
         variables += ", \"v" + std::to_string(i) + "\": \"<${v" + std::to_string(i + 1) + "}\"";
       kiosk_configuration(station, R"(, "args": ["${v0}"])", variables + "}");
     }},
    {"NoSuchProgram", [](const std::string& station) { kiosk_configuration(station, ""); }, false, true},
    {"NoWorkingFolder",
     [](const std::string& station) {
       kiosk_configuration(station, R"(, "cwd": "${BASE_DIR}/missing")");
       make_kiosk(station, "#!/bin/sh\n", true);
     },
     false, true},
    {"DocumentWithoutAnOpener",
     [](const std::string& station) {
       kiosk_configuration(station, R"(, "env": {"PATH": "/nonexistent"})");
       make_kiosk(station, "notes", false);
     },
     false, true},
    {"NoProgramFormat",
     [](const std::string& station) {
       kiosk_configuration(station, "");
       make_kiosk(station, "echo no line that names the interpreter\n", true);
     },
     false, true},
    {"ArgumentListTooLong",
     [](const std::string& station) {
       kiosk_configuration(station, R"(, "args": [")" + std::string(200000, 'a') + "\"]");
       make_kiosk(station, "#!/bin/sh\n", true);
     },
     false, true},
    {"NulByte",
     [](const std::string& station) {
       kiosk_configuration(station, R"(, "args": ["a\u0000b"])");
       make_kiosk(station, "#!/bin/sh\n", true);
     },
     false, true},
};

// Texts on the page that no case here can bring about, by their first line.
const std::pair<const char*, const char*> kNotProvoked[] = {
    {"The Tovrin configuration file was not specified and Tovrin's folder is unknown:",
     "needs a system on which Tovrin cannot read its own path"},
    {"Tovrin failed:", "needs a display that answers but on which no window can be made"},
};

TEST(TovrinManual, EveryFailureTextOnThePageIsTheOneTovrinReports) {
  // The page's texts, each with the other last lines its table gives, lines joined
  // with '\n'.
  const MarkdownPage failures = page().section("## Failures");
  const auto blocks = failures.blocks();
  std::set<std::string> shown;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::vector<std::string> lines = blocks[i].lines;
    ASSERT_FALSE(lines.empty());
    std::string head;
    for (std::size_t n = 0; n + 1 < lines.size(); ++n) head += lines[n] + "\n";
    shown.insert(head + lines.back());
    const std::size_t next = i + 1 < blocks.size() ? blocks[i + 1].begin : std::string::npos;
    for (const auto& row : failures.table("| Last line |", blocks[i].end, next)) {
      auto last = MarkdownPage::code_span(row.front());
      ASSERT_TRUE(last) << row.front();
      shown.insert(head + *last);
    }
  }

  // Every way at once: most of them wait for the start, a second or more.
  struct Run {
    const FailureCase& failure;
    TempFolder folder{};
    std::string station = folder.file("station");
    std::unique_ptr<ChildProcess> tovrin{};
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const auto& failure : kFailures) {
    auto run = std::unique_ptr<Run>(new Run{failure});
    failure.make(run->station);
    ChildProcess::Options options;
    options.unsetEnvironment = {"DISPLAY"};
    std::string program = TOVRIN;
    if (failure.beside_tovrin) {
      program = run->station + "/Tovrin";
      fs::copy_file(TOVRIN, program);
    } else {
      options.arguments = {run->station + "/tovrin.config.json"};
    }
    run->tovrin = std::make_unique<ChildProcess>(program, options);
    runs.push_back(std::move(run));
  }

  std::set<std::string> reported;
  for (const auto& run : runs) {
    SCOPED_TRACE(run->failure.name);
    EXPECT_EQ(run->tovrin->wait(), 1);
    std::string text = replaced(run->tovrin->errorOutput(), run->station, kStation);
    // On standard error: lines ended with CR LF, the whole with a line feed, and the
    // system's reason with its own CR LF.
    const std::string end = run->failure.system_reason ? "\r\n\n" : "\n";
    ASSERT_TRUE(text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
        << "ends with " << (run->failure.system_reason ? "CR LF LF" : "LF") << ": " << text;
    text = replaced(text.substr(0, text.size() - end.size()), "\r\n", "\n");
    EXPECT_TRUE(shown.count(text)) << "the page does not show\n" << text;
    reported.insert(text);
  }

  for (const auto& text : shown) {
    if (reported.count(text)) continue;
    const std::string first = text.substr(0, text.find('\n'));
    bool known = false;
    for (const auto& [line, reason] : kNotProvoked) {
      if (first != line) continue;
      known = true;
      std::cout << "Not brought about: \"" << first << "\" (" << reason << ")\n";
    }
    EXPECT_TRUE(known) << "no case brings about the page's text\n" << text;
  }
}

}  // namespace

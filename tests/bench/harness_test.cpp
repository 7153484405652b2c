// The benchmarks' harness: programs started without a shell and measured through the
// launcher, programs driven over pipes, and the comparison's rounds and report.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "bench/support/process.h"

namespace {

namespace bench = quillet::bench;

bench::process_options capturing(std::vector<std::string> environment = {}, std::string folder = {}) {
  bench::process_options options;
  // Cases that compare output need this; those run with default options expect an empty string.
  options.capture_output = true;
  options.environment = std::move(environment);
  options.working_directory = std::move(folder);
  return options;
}

// A program's peak memory is its own, however much the benchmark holds: here 256 MiB,
// touched, while dd fills a buffer of 64 MiB and `true` uses next to nothing.
TEST(BenchProcessTest, PeakMemoryIsTheProgramsOwn) {
  constexpr std::size_t held = 256u << 20;
  const auto ballast = std::make_unique<char[]>(held);
  // Writing the bytes makes the memory resident. Were the benchmark's own peak counted for the
  // program, it would show at least 262144 KiB, far above both upper limits below.
  std::memset(ballast.get(), 1, held);

  const auto idle = bench::run_process({"/usr/bin/true"});
  ASSERT_TRUE(idle.ok());
  EXPECT_LT(idle.peak_kib, 16 * 1024);

  const auto dd = bench::run_process({"/usr/bin/dd", "if=/dev/zero", "of=/dev/null", "bs=64M", "count=1"});
  ASSERT_TRUE(dd.ok());
  // One block of 64M makes dd fill a buffer of 65536 KiB; the upper limit of 98304 KiB leaves 32
  // MiB for the program itself.
  EXPECT_GT(dd.peak_kib, 64 * 1024);
  EXPECT_LT(dd.peak_kib, 96 * 1024);
  EXPECT_GT(dd.seconds, 0);
  // Reading the block after both runs keeps it in use until then, so it cannot be dropped early.
  EXPECT_GE(ballast[held - 1], 1);
}

TEST(BenchProcessTest, ReportsExitCodesOutputEnvironmentAndFolder) {
  struct run_case {
    const char* label;
    bench::argv_type argv;
    bench::process_options options;
    int exit_code;
    std::string output;
  };
  // Compared as text with what pwd prints, so this path must be free of symbolic links and of a
  // trailing slash.
  const std::string folder = std::filesystem::temp_directory_path().string();
  // A program that cannot be started is expected as exit code 127, the shells' convention, and not
  // as an exception. The printf case would show a shell in between: it would expand $HOME and *.
  const std::vector<run_case> cases{
      {"exit 0", {"/usr/bin/true"}, {}, 0, ""},
      {"exit 1", {"/usr/bin/false"}, {}, 1, ""},
      {"missing program", {"/nonexistent/program"}, {}, 127, ""},
      {"arguments reach the program unchanged",
       {"/usr/bin/printf", "%s|", "two words", "$HOME", "*"},
       capturing(),
       0,
       "two words|$HOME|*|"},
      {"environment", {"/usr/bin/printenv", "BENCH_VALUE"}, capturing({"BENCH_VALUE=a b"}), 0, "a b\n"},
      {"working folder", {"/usr/bin/pwd"}, capturing({}, folder), 0, folder + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = bench::run_process(c.argv, c.options);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.output, c.output);
  }
}

TEST(BenchProcessTest, PipelinesFeedEachStageAndFailWithAnyStage) {
  const bench::process_options capture = capturing();
  // printf itself turns the escaped \n into line breaks; tr then gives ONE, TWO, and tac reverses
  // the lines to TWO, ONE.
  const auto upper = bench::run_pipeline(
      {{"/usr/bin/printf", "one\\ntwo\\n"}, {"/usr/bin/tr", "a-z", "A-Z"}, {"/usr/bin/tac"}}, capture);
  EXPECT_EQ(upper.exit_code, 0);
  EXPECT_EQ(upper.output, "TWO\nONE\n");

  // The last stage, cat, succeeds on empty input, so the 1 can come only from the stage before it.
  const auto failed = bench::run_pipeline({{"/usr/bin/false"}, {"/usr/bin/cat"}}, capture);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_FALSE(failed.ok());
}

TEST(BenchProcessTest, PipedProcessAnswersLineByLineAndEnds) {
  bench::piped_process echo({"/usr/bin/cat"});
  EXPECT_GT(echo.pid(), 0);
  // One write carries two whole lines and the start of a third: read_line must strip "\r\n" as
  // well as "\n" and keep "thi" until the next write completes it.
  ASSERT_TRUE(echo.write("first\r\nsecond\nthi"));
  EXPECT_EQ(echo.read_line(), "first");
  EXPECT_EQ(echo.read_line(), "second");
  ASSERT_TRUE(echo.write("rd\n"));
  EXPECT_EQ(echo.read_line(), "third");
  EXPECT_EQ(echo.read_line(std::chrono::milliseconds(50)), std::nullopt);  // nothing more yet
  // cat ends only when its input does, so finish has to close the pipe before it waits.
  const auto result = echo.finish();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_GT(result.peak_kib, 0);
  EXPECT_EQ(echo.read_line(), std::nullopt);  // the output has ended
}

TEST(BenchProcessTest, SignalsReachTheProgram) {
  bench::piped_process sleeper({"/usr/bin/sleep", "30"});
  sleeper.signal(SIGTERM);
  // A program ended by a signal reports 128 plus its number, here 128 + 15 = 143; a sleep left
  // alone would exit with 0 after 30 seconds.
  EXPECT_EQ(sleeper.finish().exit_code, 128 + SIGTERM);
}

// ---- comparison ----

int run(bench::comparison& comparison, std::vector<std::string> args, int rounds) {
  // The name goes in before the pointers are collected, as inserting moves the strings. `args` is
  // a copy that outlives the call, so the pointers stay valid.
  args.insert(args.begin(), "bench");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return comparison.run(static_cast<int>(argv.size()), argv.data(), rounds);
}

// Each case warms up once, then in every round both sides measure once, taking turns
// at going first; the medians give the ratio, and the largest peak is kept.
TEST(BenchComparisonTest, InterleavesRoundsAndComparesMedians) {
  std::string calls;
  // The leading 9 of each list belongs to the warm-up and must not reach the medians. Five values
  // serve one warm-up and four rounds; a sixth call would make at() throw.
  std::vector<double> ours_times{9, 3, 1, 2, 50}, peer_times{9, 4, 4, 100, 2};
  std::size_t ours_at = 0, peer_at = 0;
  bench::comparison comparison("test");
  comparison.add(
      "first",
      [&] {
        calls += 'o';
        return bench::sample{ours_times.at(ours_at++)};
      },
      [&] {
        calls += 'p';
        // The braces evaluate from left to right, so peer_at is already raised when the peak is
        // computed: the calls give 100, 200 and so on up to 500.
        return bench::sample{peer_times.at(peer_at++), 100 * static_cast<long>(peer_at)};
      },
      1.0);
  comparison.add(
      "second", [&] { return calls += 'O', bench::sample{2}; }, [&] { return calls += 'P', bench::sample{1}; }, 1.5);
  ASSERT_EQ(run(comparison, {}, 4), 0);
  // The first row is the warm-up, the others are rounds 1 to 4. Ours goes first in rounds 1 and 3,
  // the peer in 2 and 4; small letters are the first case, capitals the second.
  EXPECT_EQ(calls,
            "opOP"
            "opOP"
            "poPO"
            "opOP"
            "poPO");
  ASSERT_EQ(comparison.outcomes().size(), 2u);
  const auto& first = comparison.outcomes()[0];
  // Sorted, the times are 1, 2, 3, 50; with an even count the median is the mean of the middle
  // two, (2 + 3) / 2. The outlier 50 has no pull.
  EXPECT_DOUBLE_EQ(first.ours, 2.5);  // median of 3, 1, 2, 50
  EXPECT_DOUBLE_EQ(first.peer, 4);    // median of 4, 4, 100, 2
  // Ours gives samples without a peak, which is reported as -1.
  EXPECT_EQ(first.ours_peak_kib, -1);
  EXPECT_EQ(first.peer_peak_kib, 500);
  // 2.5 / 4 = 0.625, within the limit of 1.0.
  EXPECT_TRUE(first.met());
  EXPECT_FALSE(comparison.outcomes()[1].met());  // 2 / 1 against at most 1.5
}

TEST(BenchComparisonTest, SelectsCasesAndRejectsWrongArguments) {
  int ours_calls = 0;
  bench::comparison comparison("test");
  comparison.add(
      "decode full", [&] { return ++ours_calls, bench::sample{1}; }, [] { return bench::sample{1}; }, 1);
  comparison.add(
      "decode quarter", [] { return bench::sample{1}; }, [] { return bench::sample{1}; }, 1);
  ASSERT_EQ(run(comparison, {"--rounds=3", "--filter=full"}, 9), 0);
  // One warm-up and three rounds: --rounds=3 replaces the 9 passed in. The filter matches part of
  // a name, and a case left out gives no outcome.
  EXPECT_EQ(ours_calls, 4);
  ASSERT_EQ(comparison.outcomes().size(), 1u);
  EXPECT_EQ(comparison.outcomes()[0].name, "decode full");

  // No rounds at all and an unknown option both end with exit code 1.
  EXPECT_EQ(run(comparison, {"--rounds=0"}, 9), 1);
  EXPECT_EQ(run(comparison, {"--fast"}, 9), 1);
}

TEST(BenchComparisonTest, AFailedMeasurementStopsTheRun) {
  bench::comparison comparison("test");
  comparison.add(
      "broken", [] { return bench::sample{1}; }, []() -> bench::sample { throw std::runtime_error("the peer failed"); },
      1);
  // The exception of a measurement becomes exit code 1 and does not leave run.
  EXPECT_EQ(run(comparison, {}, 3), 1);
  // sample_of turns a failed program into an exception, so a measurement built on it stops the run
  // in the same way.
  EXPECT_THROW(bench::sample_of(bench::run_process({"/usr/bin/false"}), "false"), std::runtime_error);
}

}  // namespace

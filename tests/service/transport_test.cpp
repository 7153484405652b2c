// Framing of standard input into requests.

#include "service/transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

using namespace ozn;

namespace {

// The requests a series of reads completes, in order.
std::vector<std::string> frame(const std::vector<std::string>& reads, std::size_t* completed = nullptr,
                               std::size_t maxRequestBytes = kDefaultMaxRequestBytes) {
  // Each call gets a fresh reader, so nothing carries over between tests. All reads are split
  // before the first pop, which shows that completed requests queue up and stay in order until
  // they are taken.
  TransportReader reader;
  reader.maxRequestBytes = maxRequestBytes;
  std::size_t count = 0;
  // split returns how many requests this one block completed, and a block may complete none or
  // several. The sum therefore counts requests whose text was spread over reads.
  for (const auto& block : reads) count += reader.split(block.data(), block.size());
  if (completed) *completed = count;
  // pop returns null once the queue is empty, and that ends the loop below. Text still waiting for
  // its delimiter is never returned, so it shows up as a missing request.
  std::vector<std::string> requests;
  while (auto chunk = reader.pop()) requests.push_back(chunk->join());
  return requests;
}

}  // namespace

// The delimiter check has to work on a chunk whose text is stored in pieces, without joining them
// first.
TEST(Chunk, EndsWithComparesAcrossSegments) {
  Chunk chunk;
  // A chunk without segments ends with nothing.
  EXPECT_FALSE(chunk.endsWith("\n", 1));
  // The text is "abc\r\n\r\n", and its last four bytes lie in all three segments, so a comparison
  // that looks at the last segment alone would fail the next two checks.
  chunk.segments = {"abc\r", "\n", "\r\n"};
  EXPECT_TRUE(chunk.endsWith("\r\n\r\n", 4));
  EXPECT_TRUE(chunk.endsWith("c\r\n\r\n", 5));
  EXPECT_FALSE(chunk.endsWith("x\r\n\r\n", 5));
  // A suffix of length zero counts as no match, whatever the pointer holds.
  EXPECT_FALSE(chunk.endsWith("\r\n", 0));
  EXPECT_FALSE(chunk.endsWith("zabc\r\n\r\n", 9));  // longer than the text
  EXPECT_EQ(chunk.join(), "abc\r\n\r\n");
  // Two bytes of UTF-8 become one UTF-16 unit.
  chunk.segments = {"\xC3\xA9"};
  EXPECT_EQ(chunk.joinWide(), u"\u00e9");
}

TEST(TransportReader, TwoRequestsInOneRead) {
  std::size_t completed = 0;
  // The delimiter stays at the end of the request it completes, so joining the requests gives back
  // the bytes that were read.
  auto requests = frame({"{\"a\":1}\r\n\r\n{\"b\":2}\r\n\r\n"}, &completed);
  EXPECT_EQ(completed, 2u);
  EXPECT_EQ(requests, (std::vector<std::string>{"{\"a\":1}\r\n\r\n", "{\"b\":2}\r\n\r\n"}));
}

TEST(TransportReader, DelimiterSplitBetweenReads) {
  // The text has 11 bytes, 7 of them before the delimiter. With cut 1 the first read holds 8 bytes
  // and ends after the first "\r"; with cut 3 just the last "\n" is left for the second read. The
  // start of the next request follows in that read and must stay pending.
  for (std::size_t cut = 1; cut < 4; ++cut) {
    std::string text = "{\"a\":1}\r\n\r\n";
    std::size_t at = text.size() - 4 + cut;
    auto requests = frame({text.substr(0, at), text.substr(at) + "{\"b\""});
    EXPECT_EQ(requests, (std::vector<std::string>{text})) << cut;
  }
}

TEST(TransportReader, OnlyTheFullDelimiterEndsARequest) {
  EXPECT_TRUE(frame({"{\"a\":1}\n\n"}).empty());
  EXPECT_TRUE(frame({"{\"a\":1}\r\n"}).empty());
  // Three of the four delimiter bytes have arrived when the "x" breaks the run. The "\n\r\n" after
  // it must not be joined to the earlier "\r" to make a delimiter.
  EXPECT_TRUE(frame({"a\r\n\r", "x\n\r\n"}).empty());
  // The next delimiter completes what came before it, whole.
  EXPECT_EQ(frame({"{\"a\":\n\n", "1}\r\n\r\n"}), (std::vector<std::string>{"{\"a\":\n\n1}\r\n\r\n"}));
}

TEST(TransportReader, ALongRequestOfManyLinesKeepsFewSegments) {
  std::string lines;
  // This is 40,000 bytes with a line feed in each group of four. A reader that started a new
  // segment at each possible delimiter byte would end up with thousands of them.
  for (int i = 0; i < 10000; ++i) lines += "[1,\n";
  TransportReader reader;
  reader.split(lines.data(), lines.size());
  reader.split("\r\n\r\n", 4);
  auto chunk = reader.pop();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->join(), lines + "\r\n\r\n");
  // Two blocks were split, so this allows one segment for each block.
  EXPECT_LE(chunk->segments.size(), 2u);
}

TEST(TransportReader, ANulByteDoesNotSwallowTheRequestsAfterIt) {
  // The length is given because the literal contains a zero byte: 4 bytes before it, the zero
  // itself, 3 after it and 4 of delimiter make 12. Without the length the string would end at the
  // zero.
  std::string block = std::string("{\"a\"\0:1}\r\n\r\n", 12) + "{\"b\":2}\r\n\r\n";
  auto requests = frame({block});
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].size(), 12u);
  EXPECT_EQ(requests[1], "{\"b\":2}\r\n\r\n");
}

// One run of reads through a reader with a small bound. The label becomes part of the test's name,
// so it has to be unique and made of letters, digits and underscores.
struct BoundCase {
  const char* label;
  std::vector<std::string> reads;
  std::vector<std::string> requests;  // what the reads complete under a bound of 10 bytes
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.label; }

class RequestBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(RequestBound, DropsWhatIsLargerAndGoesOnAfterItsDelimiter) {
  EXPECT_EQ(frame(GetParam().reads, nullptr, 10), GetParam().requests);
}

// The delimiter does not count towards the bound: 10 bytes and a delimiter pass, 11 bytes and a
// delimiter are dropped. After the read "0123456789\r\n" the reader holds 12 bytes, yet it must
// not drop them, since the last two may begin a delimiter. While dropping it still has to
// recognise a delimiter spread over three reads, or it would lose the request that follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestBound,
    ::testing::Values(
        BoundCase{"at_the_bound", {"0123456789\r\n\r\n"}, {"0123456789\r\n\r\n"}},
        BoundCase{"one_byte_more", {"0123456789A\r\n\r\nok\r\n\r\n"}, {"ok\r\n\r\n"}},
        BoundCase{"over_many_reads", {"0123456789", "ABCDEFGHIJ", "KLMN\r\n", "\r\nok\r\n\r\n"}, {"ok\r\n\r\n"}},
        BoundCase{
            "delimiter_split_while_dropping", {std::string(50, 'x') + "\r", "\n\r", "\nok\r\n\r\n"}, {"ok\r\n\r\n"}},
        BoundCase{"bound_passed_by_the_delimiter_only", {"0123456789\r\n", "\r\n"}, {"0123456789\r\n\r\n"}},
        BoundCase{"next_request_in_the_dropping_read",
                  {std::string(30, 'x'), std::string(30, 'x') + "\r\n\r\nab\r\n\r\ncd\r\n\r\n"},
                  {"ab\r\n\r\n", "cd\r\n\r\n"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TransportReader, KeepsNothingOfARequestItDrops) {
  TransportReader reader;
  reader.maxRequestBytes = 1000;
  const std::string block(65536, 'x');
  // About 6.5 million bytes pass through a reader bounded at 1000, with no delimiter among them.
  for (int i = 0; i < 100; ++i) reader.split(block.data(), block.size());
  ASSERT_TRUE(reader.current);
  // Three bytes are the longest beginning of a delimiter that can be pending at the end of a read.
  EXPECT_LE(reader.current->join().size(), 3u);
  const std::string end = "\r\n\r\nok\r\n\r\n";
  // The first delimiter ends the dropped request and is not counted; the second completes "ok".
  EXPECT_EQ(reader.split(end.data(), end.size()), 1u);
  EXPECT_EQ(reader.pop()->join(), "ok\r\n\r\n");
}

TEST(TransportReader, QueueIgnoresEmptyChunks) {
  TransportReader reader;
  // Null from pop means that the queue is empty. A queued null would end a loop such as the one in
  // frame too early.
  reader.push(nullptr);
  reader.push(std::make_shared<Chunk>());
  EXPECT_EQ(reader.pop(), nullptr);
  EXPECT_EQ(reader.split(nullptr, 5), 0u);
  EXPECT_FALSE(reader.append("x", 0));
}

TEST(TransportWriter, WritesOneLinePerChunkAndNothingForEmptyText) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto chunk = std::make_shared<Chunk>();
  chunk->segments = {"{\"a\":", "1}"};
  TransportWriter::writeChunk(fds[1], true, chunk);
  TransportWriter::writeChunk(fds[1], true, std::make_shared<Chunk>());
  TransportWriter::writeChunk(fds[1], true, nullptr);
  auto invalid = std::make_shared<Chunk>();
  // The byte 0xFF cannot occur in UTF-8. It is written as U+FFFD, the three bytes EF BF BD in the
  // expected text.
  invalid->segments = {"a\xFF"};
  TransportWriter::writeChunk(fds[1], false, invalid);  // the console gets text only
  // With the write end closed, the read below returns even if nothing was written, where it would
  // otherwise block.
  close(fds[1]);
  char buffer[64];
  ssize_t n = read(fds[0], buffer, sizeof buffer);
  close(fds[0]);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "{\"a\":1}\r\na\xEF\xBF\xBD\r\n");
}

TEST(Backlog, ARequestCountsUntilItsChunkIsDoneWithAndRoomFollowsTheBound) {
  TransportReader reader;
  // Each request is 14 bytes with its delimiter. One leaves room under the bound of 20; two make
  // 28 and do not.
  reader.backlog = std::make_shared<Backlog>(20);
  const std::string first = "0123456789\r\n\r\n", second = "abcdefghij\r\n\r\n";
  EXPECT_EQ(reader.split(first.data(), first.size()), 1u);
  EXPECT_EQ(reader.backlog->held(), first.size());
  EXPECT_TRUE(reader.backlog->room().try_wait());
  EXPECT_EQ(reader.split(second.data(), second.size()), 1u);
  EXPECT_EQ(reader.backlog->held(), first.size() + second.size());
  EXPECT_FALSE(reader.backlog->room().try_wait());
  {
    auto chunk = reader.pop();
    // Moving the hold out lets it outlive the chunk. The bytes are given back when the hold is
    // destroyed at the end of this block.
    const Backlog::Hold hold = std::move(chunk->hold);
    chunk.reset();
    EXPECT_EQ(reader.backlog->held(), first.size() + second.size()) << "the hold, not the chunk, counts";
  }
  EXPECT_EQ(reader.backlog->held(), second.size());
  EXPECT_TRUE(reader.backlog->room().try_wait());
  // Here the hold was left in the chunk, so it goes when the chunk does.
  reader.pop().reset();
  EXPECT_EQ(reader.backlog->held(), 0u);
}

// The end of the service waits on drain(): until nothing is held, or until nothing
// has gone for the quiet time.
TEST(Backlog, DrainWaitsUntilEverythingHeldIsGoneOrNothingGoesForAWhile) {
  auto backlog = std::make_shared<Backlog>();
  EXPECT_TRUE(backlog->drain(std::chrono::milliseconds(1)));

  // The hold lives on the heap so that the other thread can release it at a chosen moment.
  auto hold = std::make_unique<Backlog::Hold>(backlog->hold(10));
  // add raises the bytes held but not the number of requests, which stays at the one taken by
  // hold.
  backlog->add(5);  // an answer queued
  EXPECT_EQ(backlog->requests(), 1u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(backlog->drain(std::chrono::milliseconds(50)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

  std::thread answering([&] {
    hold.reset();
    backlog->remove(5);
  });
  // Either order of the two threads is fine: drain returns true whether the backlog empties before
  // the call or during it.
  EXPECT_TRUE(backlog->drain(quillet::testing::kWaitBound));
  answering.join();
  EXPECT_EQ(backlog->requests(), 0u);
  EXPECT_EQ(backlog->held(), 0u);
}

// Lines of every size, held back and then written together: they leave whole and in
// order, and the backlog empties as they go.
TEST(TransportWriter, LinesOfEverySizeLeaveInOrderAndTheBacklogEmptiesAsTheyGo) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TransportWriter writer;
  writer.output = fds[1];
  writer.backlog = std::make_shared<Backlog>(std::size_t{1} << 20);
  // The sizes lie on both sides of the 1 MiB bound. The line of f's fills exactly 1 MiB once its
  // "\r\n" is added, and the d's and e's pass it only together.
  const std::vector<std::string> lines = {"a",
                                          std::string(std::size_t{2} << 20, 'b'),
                                          "c",
                                          std::string(900 << 10, 'd'),
                                          std::string(300 << 10, 'e'),
                                          std::string((1 << 20) - 2, 'f'),
                                          "g"};
  std::string expected;
  for (const auto& line : lines) {
    writer.pushText(line, true);
    expected += line + "\r\n";
  }
  // The line ends are counted from the moment a line is queued, so held equals the bytes that will
  // leave.
  EXPECT_EQ(writer.backlog->held(), expected.size());
  EXPECT_FALSE(writer.backlog->room().try_wait());
  // The lines come to more than 4 MiB, far more than a pipe buffers. flush blocks until this
  // thread reads, so it needs a thread of its own.
  std::thread flush([&] { writer.flush(); });
  std::string written;
  char block[65536];
  while (written.size() < expected.size()) {
    const ssize_t n = read(fds[0], block, sizeof block);
    ASSERT_GT(n, 0);
    written.append(block, static_cast<std::size_t>(n));
  }
  flush.join();
  // Comparing to a bool keeps a failure from printing megabytes of text.
  EXPECT_TRUE(written == expected) << "the lines left otherwise than queued";
  EXPECT_EQ(writer.backlog->held(), 0u);
  EXPECT_TRUE(writer.backlog->room().try_wait());

  writer.pushText("x", true);
  writer.pushText("y", true);
  EXPECT_EQ(writer.unwrittenLines(), 2u);
  // pop hands out the text without its line end, but takes the whole line off the backlog, as the
  // zero below shows.
  EXPECT_EQ(writer.pop()->join(), "x");
  EXPECT_EQ(writer.pop()->join(), "y");
  EXPECT_EQ(writer.pop(), nullptr);
  EXPECT_EQ(writer.backlog->held(), 0u);
  // The writer lets go of the descriptor before it is closed, so it is not left holding a number
  // that may be reused.
  writer.output = platform::stdio::INVALID_HANDLE_VALUE;
  close(fds[0]);
  close(fds[1]);
}

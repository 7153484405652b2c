// read_file, read_into, read_all, copy and the size probe.
#include "cutl/io/functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cutl/io/file_reader.h"
#include "cutl/io/memory_stream.h"
#include "tests/support/temp_folder.h"

namespace {

using cutl::memory_buffer;
using cutl::io::memory_reader;
using cutl::io::memory_writer;
using cutl::io::status;

const status ok = cutl::io::success;
const status fail = cutl::io::failure;

// Gives the same bytes for the same n: 7, 138, 13 and so on. As 131 is odd, 256 neighbouring bytes
// have 256 different values, zero among them, so code that treated the content as text would be
// caught.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

// Takes the size from the buffer, since the content may hold zero bytes and has no terminator.
std::string content_of(const memory_buffer& b) { return std::string(static_cast<const char*>(b.data()), b.size()); }

// A memory reader that records the count of every read, and can be told to fail.
class recording_reader final : public cutl::io::sequential_stream {
 public:
  explicit recording_reader(const std::string& s) : inner_(s.data(), s.size()) {}
  std::vector<std::uint64_t> reads;
  // The first read has index 0, so -1 matches none and the reader doesn't fail.
  int fail_at = -1;  // index of the read that fails

  void close() override {}
  status is_open(bool& o) override { return inner_.is_open(o); }
  status at_begin(bool& r) override { return inner_.at_begin(r); }
  status at_end(bool& r) override { return inner_.at_end(r); }
  status capabilities(cutl::io::stream_capabilities& c) override { return inner_.capabilities(c); }
  status tell(std::uint64_t& p) override { return inner_.tell(p); }
  status read(void* d, std::uint64_t n, std::uint64_t& count) override {
    // Notes the count asked for, not the count delivered, and does so before the failure is
    // decided. A failed read is therefore in the list too, and the list shows the chunk sizes the
    // caller chose.
    reads.push_back(n);
    if (static_cast<int>(reads.size()) - 1 == fail_at) {
      // The inner reader is not called, so its position stays where the last good read left it.
      count = 0;
      return cutl::io::failure;
    }
    return inner_.read(d, n, count);
  }
  status write(const void*, std::uint64_t, std::uint64_t& count) override {
    count = 0;
    return cutl::io::failure;
  }
  status flush() override { return cutl::io::success; }
  status reserve(std::uint64_t) override { return cutl::io::success; }
  status data(const void** p, std::uint64_t& s) override { return inner_.data(p, s); }

 private:
  memory_reader inner_;
};

// A sink that records the count of every write, and can be told to fail.
class recording_writer final : public cutl::io::sequential_stream {
 public:
  std::vector<std::uint64_t> writes;
  std::string content;
  bool fail_writes = false;

  void close() override {}
  status is_open(bool& o) override {
    o = true;
    return cutl::io::success;
  }
  status at_begin(bool& r) override {
    r = content.empty();
    return cutl::io::success;
  }
  status at_end(bool& r) override {
    r = true;
    return cutl::io::success;
  }
  status capabilities(cutl::io::stream_capabilities& c) override {
    c = {};
    c.writable = true;
    return cutl::io::success;
  }
  status tell(std::uint64_t& p) override {
    p = content.size();
    return cutl::io::success;
  }
  status read(void*, std::uint64_t, std::uint64_t& count) override {
    count = 0;
    return cutl::io::failure;
  }
  status write(const void* s, std::uint64_t n, std::uint64_t& count) override {
    // Noted before the failure is decided, so the length of the list is the number of attempts,
    // refused ones included.
    writes.push_back(n);
    // Stays 0 when the write is refused and becomes n once the text has been appended, with no
    // partial writes in between.
    count = 0;
    if (fail_writes) return cutl::io::failure;
    content.append(static_cast<const char*>(s), n);
    count = n;
    return cutl::io::success;
  }
  status flush() override { return cutl::io::success; }
  status reserve(std::uint64_t) override { return cutl::io::success; }
  status data(const void** p, std::uint64_t& s) override {
    if (p) *p = nullptr;
    s = 0;
    return cutl::io::failure;
  }
};

// The size is found by seeking to the end, so the position has to be put back: 123 before and
// after.
TEST(StreamSize, GivesTheSizeAndRestoresThePosition) {
  const std::string text(1000, 'a');
  memory_reader r(text.data(), text.size());
  std::uint64_t pos = 0, size = 0;
  ASSERT_EQ(r.seek(123, cutl::io::seek_begin, pos), ok);
  EXPECT_EQ(cutl::io::stream_size(r, size), ok);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(r.tell(pos), ok);
  EXPECT_EQ(pos, 123u);
  // A reader without data can't seek to its end. The size must then be 0 and not the 1000 left
  // from the call above.
  memory_reader empty;
  EXPECT_EQ(cutl::io::stream_size(empty, size), fail);  // the end seek fails
  EXPECT_EQ(size, 0u);
}

TEST(ReadFile, ReadsAtMostTheMaximumFromTheStart) {
  quillet::testing::TempFolder dir;
  const std::string text = pattern(100000);
  const std::string path = dir.write("f.bin", text);
  memory_buffer b;
  // The maximum is far above the file's 100000 bytes, and the capacity checked below shows that
  // storage was made for the file and not for the maximum.
  EXPECT_EQ(cutl::io::read_file(b, path, 2147483647u), ok);
  EXPECT_EQ(content_of(b), text);
  EXPECT_EQ(cutl::io::read_file(b, path, 10), ok);
  EXPECT_EQ(b.size(), 10u);
  EXPECT_EQ(content_of(b), text.substr(0, 10));
  EXPECT_EQ(b.capacity(), 100000u);  // large enough storage is reused
  memory_buffer fresh;
  EXPECT_EQ(cutl::io::read_file(fresh, path, 100), ok);
  // Here the maximum of 100 is the smaller number and decides: capacities are rounded up to a
  // multiple of 32, so 100 becomes 128. The 100000 above is such a multiple already and stays as
  // it is.
  EXPECT_EQ(fresh.capacity(), 128u);
}

TEST(ReadFile, EmptyFileGivesSuccessAndMissingFileFailure) {
  quillet::testing::TempFolder dir;
  memory_buffer b;
  // Old content, so that the size of 0 below is seen to come from the call.
  b.append("old", 3);
  EXPECT_EQ(cutl::io::read_file(b, dir.write("empty", ""), 100), ok);
  EXPECT_EQ(b.size(), 0u);
  b.append("old", 3);
  // The buffer is emptied even when the file can't be opened, so a caller that ignores the status
  // doesn't work on old data.
  EXPECT_EQ(cutl::io::read_file(b, dir.file("missing"), 100), fail);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(cutl::io::read_file(b, std::string(), 100), fail);
  EXPECT_EQ(cutl::io::read_file(b, dir.path(), 100), fail);  // a folder
}

TEST(ReadFile, WidePathOverload) {
  quillet::testing::TempFolder dir;
  dir.write("\xC3\xA9t\xC3\xA9.txt", "summer");  // "été.txt"
  memory_buffer b;
  EXPECT_EQ(cutl::io::read_file(b, std::filesystem::path(dir.path()).u16string() + u"/\u00E9t\u00E9.txt", 1000), ok);
  EXPECT_EQ(content_of(b), "summer");
  EXPECT_EQ(cutl::io::read_file(b, std::u16string(), 1000), fail);
}

// The buffer's content is replaced by each call, not extended: after abcd comes efghij alone.
TEST(ReadInto, OneReadOfNBytes) {
  const std::string text = "abcdefghij";
  recording_reader r(text);
  memory_buffer b;
  EXPECT_EQ(cutl::io::read_into(r, b, 4), ok);
  EXPECT_EQ(content_of(b), "abcd");
  EXPECT_EQ(b.capacity(), 32u);
  EXPECT_EQ(cutl::io::read_into(r, b, 100), ok);  // short read is not an error
  EXPECT_EQ(content_of(b), "efghij");
  // The 100 is passed on in a single read although 6 bytes were left, and the short result isn't
  // followed by a second attempt.
  EXPECT_EQ(r.reads, (std::vector<std::uint64_t>{4, 100}));
  EXPECT_EQ(cutl::io::read_into(r, b, 0), ok);  // n = 0: no read
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(r.reads.size(), 2u);
  // Two reads are on record, so index 2 is the next one.
  r.fail_at = 2;
  b.append("x", 1);
  EXPECT_EQ(cutl::io::read_into(r, b, 5), fail);
  EXPECT_EQ(b.size(), 0u);
}

TEST(ReadAll, ChunksStartAt48KiBAndDoubleUpToN) {
  const std::string text = pattern(300000);
  recording_reader r(text);
  memory_buffer b;
  EXPECT_EQ(cutl::io::read_all(r, b, 300000), ok);
  EXPECT_EQ(content_of(b), text);
  // Two reads of 49152 make 98304, the next of 98304 makes 196608, and the last is cut from the
  // doubled size to what is still missing: 300000 - 196608 = 103392.
  EXPECT_EQ(r.reads, (std::vector<std::uint64_t>{49152, 49152, 98304, 103392}));
}

TEST(ReadAll, StopsAtTheEndOfTheStreamAndNeverReadsPastN) {
  const std::string text = pattern(1000);
  {
    recording_reader r(text);
    memory_buffer b;
    EXPECT_EQ(cutl::io::read_all(r, b, 100000), ok);
    EXPECT_EQ(content_of(b), text);
    // The first read delivers 1000 bytes, far fewer than asked for, and that is not taken as the
    // end; a count of 0 is what ends the loop.
    EXPECT_EQ(r.reads, (std::vector<std::uint64_t>{49152, 49152}));  // the second gives 0
  }
  {
    const std::string longer = pattern(200000);
    recording_reader r(longer);
    memory_buffer b;
    EXPECT_EQ(cutl::io::read_all(r, b, 60000), ok);
    EXPECT_EQ(content_of(b), longer.substr(0, 60000));
    // 60000 - 49152 = 10848. With n bytes in hand the loop stops at once, without another read to
    // see whether the stream has more, so the rest stays available to the caller.
    EXPECT_EQ(r.reads, (std::vector<std::uint64_t>{49152, 10848}));
  }
  {
    recording_reader r(text);
    memory_buffer b;
    EXPECT_EQ(cutl::io::read_all(r, b, 0), ok);
    EXPECT_TRUE(r.reads.empty());
  }
}

// Unlike read_into, which empties the buffer on failure, read_all keeps the chunks that came
// before the failed one.
TEST(ReadAll, ReturnsTheStatusOfAFailedReadWithWhatWasRead) {
  const std::string text = pattern(200000);
  recording_reader r(text);
  r.fail_at = 1;
  memory_buffer b;
  EXPECT_EQ(cutl::io::read_all(r, b, 200000), fail);
  EXPECT_EQ(b.size(), 49152u);
  EXPECT_EQ(content_of(b), text.substr(0, 49152));
}

TEST(ReadAll, OverAFileReader) {
  quillet::testing::TempFolder dir;
  const std::string text = pattern(250000);
  cutl::io::windows::unbuffered::file_reader f;
  ASSERT_EQ(f.open(dir.write("r.bin", text)), ok);
  memory_buffer b;
  EXPECT_EQ(cutl::io::read_all(f, b, text.size()), ok);
  EXPECT_EQ(content_of(b), text);
}

// 120000 = 49152 + 49152 + 21696. The third read is short and a fourth one finds the end, so there
// are four reads but three writes. An empty scratch buffer is first given 49152 bytes.
TEST(Copy, CopiesInChunksOfTheScratchCapacity) {
  const std::string text = pattern(120000);
  recording_reader source(text);
  recording_writer destination;
  memory_buffer scratch;
  std::uint64_t total = 0;
  EXPECT_EQ(cutl::io::copy(&source, &destination, scratch, total), ok);
  EXPECT_EQ(total, 120000u);
  EXPECT_EQ(destination.content, text);
  EXPECT_EQ(scratch.capacity(), 49152u);
  EXPECT_EQ(source.reads, (std::vector<std::uint64_t>{49152, 49152, 49152, 49152}));
  EXPECT_EQ(destination.writes, (std::vector<std::uint64_t>{49152, 49152, 21696}));
}

TEST(Copy, UsesALargerScratchBufferWhole) {
  const std::string text = pattern(120000);
  recording_reader source(text);
  memory_buffer target;
  memory_writer destination(target);
  memory_buffer scratch;
  scratch.allocate(100000);  // 100000 is a multiple of 32
  std::uint64_t total = 0;
  EXPECT_EQ(cutl::io::copy(&source, &destination, scratch, total), ok);
  EXPECT_EQ(total, 120000u);
  EXPECT_EQ(content_of(target), text);
  // The reads deliver 100000, 20000 and 0 bytes; the size asked for stays at the full capacity
  // throughout.
  EXPECT_EQ(source.reads, (std::vector<std::uint64_t>{100000, 100000, 100000}));
}

TEST(Copy, EmptySourceSucceedsWithZeroAndWritesNothing) {
  recording_reader source("");
  recording_writer destination;
  memory_buffer scratch;
  // Not 0, so that the total is seen to be reset even when there is nothing to copy.
  std::uint64_t total = 5;
  EXPECT_EQ(cutl::io::copy(&source, &destination, scratch, total), ok);
  EXPECT_EQ(total, 0u);
  EXPECT_TRUE(destination.writes.empty());
}

TEST(Copy, FailuresEndTheCopy) {
  const std::string text = pattern(100000);
  memory_buffer scratch;
  // Shared by the blocks below, so a copy that didn't reset it would carry over the total of the
  // block before.
  std::uint64_t total = 5;
  {
    recording_reader source(text);
    EXPECT_EQ(cutl::io::copy(&source, nullptr, scratch, total), fail);
    EXPECT_EQ(total, 0u);
    // The destination is checked before the first read, so a null one costs the source none of its
    // bytes.
    EXPECT_TRUE(source.reads.empty());
  }
  {
    recording_reader source(text);
    source.fail_at = 1;
    recording_writer destination;
    EXPECT_EQ(cutl::io::copy(&source, &destination, scratch, total), fail);
    // The total tells what reached the destination: the first chunk was written before the second
    // read failed.
    EXPECT_EQ(total, 49152u);
  }
  {
    recording_reader source(text);
    recording_writer destination;
    destination.fail_writes = true;
    EXPECT_EQ(cutl::io::copy(&source, &destination, scratch, total), fail);
    // A chunk was read but not stored, so it doesn't count, and the refused write is not tried
    // again.
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(destination.writes.size(), 1u);
  }
}

}  // namespace

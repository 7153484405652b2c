// cutl::io::memory_reader and cutl::io::memory_writer.
#include "cutl/io/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using cutl::memory_buffer;
using cutl::io::memory_reader;
using cutl::io::memory_writer;
using cutl::io::seek_begin;
using cutl::io::seek_current;
using cutl::io::seek_end;
using cutl::io::status;
using cutl::io::stream_capabilities;

const status ok = cutl::io::success;
const status fail = cutl::io::failure;

// A default-constructed status means success, and equality lets the tests below compare results
// directly.
TEST(Status, HoldsZeroOrOne) {
  EXPECT_EQ(cutl::io::success.code(), 0u);
  EXPECT_EQ(cutl::io::failure.code(), 1u);
  EXPECT_TRUE(status().ok());
  EXPECT_TRUE(status(1).failed());
  EXPECT_EQ(status(), cutl::io::success);
}

// ---- memory_reader -----------------------------------------------------------------

TEST(MemoryReader, OperationTable) {
  const std::string text = "0123456789";
  // The reader works on the caller's bytes without copying them, as the pointer comparison further
  // down shows, so text has to outlive it.
  memory_reader r(text.data(), text.size());
  bool flag = false;
  EXPECT_EQ(r.is_open(flag), ok);
  EXPECT_TRUE(flag);
  EXPECT_EQ(r.at_begin(flag), ok);
  EXPECT_TRUE(flag);
  EXPECT_EQ(r.at_end(flag), ok);
  EXPECT_FALSE(flag);

  stream_capabilities caps;
  EXPECT_EQ(r.capabilities(caps), ok);
  EXPECT_TRUE(caps.readable);
  EXPECT_FALSE(caps.writable);
  EXPECT_TRUE(caps.seekable);
  EXPECT_FALSE(caps.resizable);
  EXPECT_FALSE(caps.clearable);
  EXPECT_TRUE(caps.direct_data);

  // Out-parameters start at values the call should not produce, here 99, so a call that forgets to
  // set them is noticed.
  std::uint64_t pos = 99;
  EXPECT_EQ(r.tell(pos), ok);
  EXPECT_EQ(pos, 0u);

  char out[4] = {};
  std::uint64_t count = 99;
  EXPECT_EQ(r.read(out, 4, count), ok);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(out, 4), "0123");
  EXPECT_EQ(r.tell(pos), ok);
  EXPECT_EQ(pos, 4u);

  count = 99;
  // The refusal matches the capabilities above: not writable, and likewise resize and clear fail
  // below. A refused write still sets count to 0.
  EXPECT_EQ(r.write("x", 1, count), fail);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(r.flush(), ok);
  // Reserve succeeds without effect on a reader, so shared code can call it on either kind of
  // stream; the size reported below is still 10.
  EXPECT_EQ(r.reserve(1000), ok);

  const void* p = nullptr;
  std::uint64_t size = 0;
  EXPECT_EQ(r.data(&p, size), ok);
  EXPECT_EQ(p, text.data());
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(r.data(nullptr, size), ok);  // the pointer's out-parameter may be null
  EXPECT_EQ(size, 10u);

  EXPECT_EQ(r.resize(3), fail);
  EXPECT_EQ(r.clear(), fail);

  r.close();  // size and position 0, the pointer stays
  // Being open depends on the pointer and not on the size, so a closed reader still reports true
  // although nothing is left to read.
  EXPECT_EQ(r.is_open(flag), ok);
  EXPECT_TRUE(flag);
  EXPECT_EQ(r.data(&p, size), ok);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(r.tell(pos), ok);
  EXPECT_EQ(pos, 0u);
}

TEST(MemoryReader, ReadRules) {
  const std::string text = "abcdef";
  memory_reader r(text.data(), text.size());
  char out[16];
  std::uint64_t count = 99;
  // A zero length is accepted before the destination is looked at, which is why null passes here
  // and fails with length 3.
  EXPECT_EQ(r.read(nullptr, 0, count), ok);  // n = 0
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(r.read(nullptr, 3, count), fail);  // null destination
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(r.read(out, 16, count), ok);  // short read
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(std::string(out, 6), text);
  bool end = false;
  EXPECT_EQ(r.at_end(end), ok);
  EXPECT_TRUE(end);
  count = 99;
  // Reaching the end is not an error. A read loop has to stop on a count of 0 or on at_end,
  // because the status stays ok.
  EXPECT_EQ(r.read(out, 16, count), ok);  // at the end
  EXPECT_EQ(count, 0u);
}

TEST(MemoryReader, WithoutDataFails) {
  memory_reader r;
  bool flag = true;
  EXPECT_EQ(r.is_open(flag), ok);
  EXPECT_FALSE(flag);
  EXPECT_EQ(r.at_begin(flag), fail);
  EXPECT_EQ(r.at_end(flag), fail);
  // Both outputs start with non-empty values to show that a failing call resets them to null and 0
  // instead of leaving them as they were.
  const void* p = &flag;
  std::uint64_t size = 9;
  EXPECT_EQ(r.data(&p, size), fail);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(size, 0u);
  char out[4];
  std::uint64_t count = 9;
  EXPECT_EQ(r.read(out, 4, count), fail);
  EXPECT_EQ(count, 0u);
  std::uint64_t pos = 9;
  EXPECT_EQ(r.seek(0, seek_begin, pos), fail);
  EXPECT_EQ(pos, 0u);
}

// A target past the end is pulled back to the size, whereas one before the start fails. On failure
// the out-parameter becomes 0 but the real position does not move, so only tell gives the true
// position afterwards.
TEST(MemoryReader, SeekRules) {
  const std::string text(100, 'x');
  memory_reader r(text.data(), text.size());
  std::uint64_t pos = 0, at = 0;
  // From the start.
  EXPECT_EQ(r.seek(10, seek_begin, pos), ok);
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(r.seek(500, seek_begin, pos), ok);  // past the end lands at the size
  EXPECT_EQ(pos, 100u);
  EXPECT_EQ(r.seek(-1, seek_begin, pos), fail);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(r.tell(at), ok);
  EXPECT_EQ(at, 100u);  // unchanged
  // From the position.
  EXPECT_EQ(r.seek(20, seek_begin, pos), ok);
  EXPECT_EQ(r.seek(5, seek_current, pos), ok);
  EXPECT_EQ(pos, 25u);
  EXPECT_EQ(r.seek(0, seek_current, pos), ok);
  EXPECT_EQ(pos, 25u);
  // 25 - 25 lands exactly on 0, which is still valid; the step of -31 from 30 would reach -1 and
  // is refused.
  EXPECT_EQ(r.seek(-25, seek_current, pos), ok);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(r.seek(30, seek_current, pos), ok);
  EXPECT_EQ(r.seek(-31, seek_current, pos), fail);  // before the start
  EXPECT_EQ(r.tell(at), ok);
  EXPECT_EQ(at, 30u);
  EXPECT_EQ(r.seek(1000, seek_current, pos), ok);
  EXPECT_EQ(pos, 100u);
  // From the end.
  EXPECT_EQ(r.seek(0, seek_end, pos), ok);
  EXPECT_EQ(pos, 100u);
  EXPECT_EQ(r.seek(7, seek_end, pos), ok);
  EXPECT_EQ(pos, 100u);
  EXPECT_EQ(r.seek(-100, seek_end, pos), ok);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(r.seek(-101, seek_end, pos), fail);
  // The failed seek before this did not disturb anything: offsets from the end are taken from the
  // size, so 100 - 40 = 60.
  EXPECT_EQ(r.seek(-40, seek_end, pos), ok);
  EXPECT_EQ(pos, 60u);
  // Another origin.
  EXPECT_EQ(r.seek(0, 3, pos), fail);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(r.seek(0, -1, pos), fail);
  // Two unknown origins in a row, one above and one below the valid values, leave the position at
  // 60.
  EXPECT_EQ(r.tell(at), ok);
  EXPECT_EQ(at, 60u);
}

TEST(MemoryReader, BuiltOnABuffer) {
  memory_buffer b;
  // The content is added before the reader is built, so the test does not depend on whether a
  // reader notices later appends.
  b.append("xyz", 3);
  memory_reader r(b);
  char out[3];
  std::uint64_t count = 0;
  EXPECT_EQ(r.read(out, 3, count), ok);
  EXPECT_EQ(std::string(out, 3), "xyz");
}

// ---- memory_writer -----------------------------------------------------------------

TEST(MemoryWriter, OperationTable) {
  memory_buffer b;
  // The writer works on b itself and does not keep a private copy, which lets the test check each
  // effect directly on the buffer.
  memory_writer w(b);
  bool flag = true;
  EXPECT_EQ(w.is_open(flag), ok);
  // Open means that the buffer has storage. The first write allocates it, and the same call then
  // reports true.
  EXPECT_FALSE(flag);  // no storage yet

  stream_capabilities caps;
  EXPECT_EQ(w.capabilities(caps), ok);
  EXPECT_TRUE(caps.readable && caps.writable && caps.seekable && caps.resizable && caps.clearable && caps.direct_data);

  std::uint64_t count = 0;
  EXPECT_EQ(w.write("hello", 5, count), ok);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(w.is_open(flag), ok);
  EXPECT_TRUE(flag);
  // After five bytes the position equals the size, so the writer is at the end and no longer at
  // the beginning.
  EXPECT_EQ(w.at_begin(flag), ok);
  EXPECT_FALSE(flag);
  EXPECT_EQ(w.at_end(flag), ok);
  EXPECT_TRUE(flag);
  std::uint64_t pos = 0;
  EXPECT_EQ(w.tell(pos), ok);
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(w.flush(), ok);

  const void* p = nullptr;
  std::uint64_t size = 0;
  EXPECT_EQ(w.data(&p, size), ok);
  EXPECT_EQ(p, b.data());
  EXPECT_EQ(size, 5u);

  // Reading from the buffer's content.
  EXPECT_EQ(w.seek(1, seek_begin, pos), ok);
  char out[8];
  // Eight bytes are asked for but only 5 - 1 = 4 remain. The short read succeeds and moves the
  // position to the end, so the next one yields 0.
  EXPECT_EQ(w.read(out, 8, count), ok);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(out, 4), "ello");
  EXPECT_EQ(w.read(out, 8, count), ok);
  EXPECT_EQ(count, 0u);
  // A null destination fails even at the end, where no byte would have been copied.
  EXPECT_EQ(w.read(nullptr, 8, count), fail);

  w.close();  // position 0; the buffer is untouched
  EXPECT_EQ(w.tell(pos), ok);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(b.size(), 5u);
  EXPECT_EQ(w.at_begin(flag), ok);
  EXPECT_TRUE(flag);

  // The position is moved off 0 first, so the check after clear shows that clear resets it.
  EXPECT_EQ(w.seek(3, seek_begin, pos), ok);
  EXPECT_EQ(w.clear(), ok);  // position 0, size 0, storage kept
  EXPECT_EQ(w.tell(pos), ok);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_TRUE(b.has_storage());
}

TEST(MemoryWriter, LeavesTheBuffersContentAsItFindsIt) {
  memory_buffer b;
  b.append("existing", 8);
  memory_writer w(b);
  std::uint64_t count = 0;
  // A new writer starts at position 0 and does not truncate. Writing 2 bytes ends at 2, below the
  // existing size of 8, so the size stays 8 and the tail survives.
  EXPECT_EQ(w.write("EX", 2, count), ok);  // writes at position 0, over the content
  EXPECT_EQ(b.size(), 8u);
  EXPECT_EQ(std::string(static_cast<char*>(b.data()), 8), "EXisting");
}

TEST(MemoryWriter, WithoutStorageFailsButWriteGrows) {
  memory_buffer b;
  memory_writer w(b);
  bool flag;
  std::uint64_t pos = 9;
  EXPECT_EQ(w.at_begin(flag), fail);
  EXPECT_EQ(w.at_end(flag), fail);
  // Seeking can enlarge a buffer that has storage, but it does not create the first block; only
  // write, reserve or resize get a writer started from nothing.
  EXPECT_EQ(w.seek(0, seek_begin, pos), fail);
  EXPECT_EQ(pos, 0u);
  std::uint64_t size = 9;
  EXPECT_EQ(w.data(nullptr, size), fail);
  EXPECT_EQ(size, 0u);
  char out[2];
  std::uint64_t count = 9;
  EXPECT_EQ(w.read(out, 2, count), fail);
  EXPECT_EQ(count, 0u);
  // The null source is rejected before anything is allocated, and a zero length succeeds without
  // allocating either, so the buffer still has no storage after both calls.
  EXPECT_EQ(w.write(nullptr, 3, count), fail);  // null source
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(w.write(nullptr, 0, count), ok);  // n = 0
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(b.has_storage());

  // With no buffer behind it the writer has nothing to grow, so even write fails here, unlike the
  // writer above whose buffer is merely empty.
  memory_writer none(nullptr);
  EXPECT_EQ(none.write("a", 1, count), fail);
  EXPECT_EQ(none.clear(), fail);
  EXPECT_EQ(none.resize(4), fail);
}

TEST(MemoryWriter, WriteGrowsToOneAndAHalfTimesWithGranularity4096) {
  memory_buffer b;
  memory_writer w(b);
  std::uint64_t count = 0;
  const std::string small(10, 'a');
  // 10 x 3 / 2 = 15 bytes are requested, which the 4096 granularity turns into one full step.
  EXPECT_EQ(w.write(small.data(), small.size(), count), ok);
  EXPECT_EQ(b.capacity(), 4096u);  // 15 by 4096
  const std::string big(5000, 'b');
  // The factor applies to the size needed after the write, 10 + 5000, not to the old capacity.
  // 7515 then rounds up to 2 x 4096 = 8192, and the first ten bytes have to be carried over.
  EXPECT_EQ(w.write(big.data(), big.size(), count), ok);  // 5010 x 3 / 2 = 7515
  EXPECT_EQ(b.capacity(), 8192u);
  EXPECT_EQ(b.size(), 5010u);
  EXPECT_EQ(std::string(static_cast<char*>(b.data()), 10), small);
  EXPECT_EQ(std::string(static_cast<char*>(b.data()) + 10, 5000), big);
  const void* storage = b.data();
  EXPECT_EQ(w.write("c", 1, count), ok);  // fits: no growth
  EXPECT_EQ(b.data(), storage);
  EXPECT_EQ(b.capacity(), 8192u);
}

TEST(MemoryWriter, SeekFromTheStartPastTheEndGrowsTheBuffer) {
  memory_buffer b;
  b.allocate(64);  // empty, with storage
  memory_writer w(b);
  std::uint64_t pos = 0;
  // The size becomes the target plus one, 11, so that the new position lies inside the content
  // instead of at its end.
  EXPECT_EQ(w.seek(10, seek_begin, pos), ok);
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(b.size(), 11u);
  std::uint64_t count = 0;
  // Two bytes written at position 10 end at 12, one past the current size of 11, so the size grows
  // by just one.
  EXPECT_EQ(w.write("xy", 2, count), ok);
  EXPECT_EQ(b.size(), 12u);
  EXPECT_EQ(w.tell(pos), ok);
  EXPECT_EQ(pos, 12u);

  EXPECT_EQ(w.seek(0, seek_begin, pos), ok);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(b.size(), 12u);
  // Here the size changes although nothing is written. To move to the end without growing, use
  // seek_end with offset 0.
  EXPECT_EQ(w.seek(12, seek_begin, pos), ok);  // at the size: grows by one
  EXPECT_EQ(b.size(), 13u);
  EXPECT_EQ(w.seek(5, seek_begin, pos), ok);  // inside: no growth
  EXPECT_EQ(b.size(), 13u);
  EXPECT_EQ(w.seek(-1, seek_begin, pos), fail);
  EXPECT_EQ(w.tell(pos), ok);
  EXPECT_EQ(pos, 5u);
  // The one-and-a-half factor of write is not used for seeking: 10001 rounds up to 3 x 4096 =
  // 12288, whereas 15001 would have given 16384.
  EXPECT_EQ(w.seek(10000, seek_begin, pos), ok);
  EXPECT_EQ(b.size(), 10001u);
  EXPECT_EQ(b.capacity(), 12288u);  // 10001 by 4096
}

TEST(MemoryWriter, SeekFromThePosition) {
  memory_buffer b;
  b.append("0123456789", 10);
  memory_writer w(b);
  std::uint64_t pos = 0;
  EXPECT_EQ(w.seek(4, seek_current, pos), ok);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(b.size(), 10u);
  EXPECT_EQ(w.seek(0, seek_current, pos), ok);
  EXPECT_EQ(pos, 4u);
  // 4 - 5 is before the start. The position must stay at 4, because the next step of -4 is
  // expected to reach exactly 0.
  EXPECT_EQ(w.seek(-5, seek_current, pos), fail);
  EXPECT_EQ(w.seek(-4, seek_current, pos), ok);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(w.seek(10, seek_current, pos), ok);  // target at the size
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(b.size(), 11u);
  // The target is 10 + 5 = 15, past the size of 11, so the size becomes 16, again one more than
  // the position.
  EXPECT_EQ(w.seek(5, seek_current, pos), ok);
  EXPECT_EQ(pos, 15u);
  EXPECT_EQ(b.size(), 16u);
  EXPECT_EQ(std::string(static_cast<char*>(b.data()), 10), "0123456789");
}

TEST(MemoryWriter, SeekFromTheEnd) {
  memory_buffer b;
  b.append("0123456789", 10);
  memory_writer w(b);
  std::uint64_t pos = 0;
  EXPECT_EQ(w.seek(0, seek_end, pos), ok);
  EXPECT_EQ(pos, 10u);
  // The offset is taken from the size, 10 - 3 = 7, not from the current position; the -10 that
  // follows also counts from 10 and gives 0.
  EXPECT_EQ(w.seek(-3, seek_end, pos), ok);
  EXPECT_EQ(pos, 7u);
  EXPECT_EQ(w.seek(-10, seek_end, pos), ok);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(w.seek(-11, seek_end, pos), fail);
  EXPECT_EQ(w.tell(pos), ok);
  EXPECT_EQ(pos, 0u);
  // A positive offset grows the buffer to size + o; the position is the new end.
  EXPECT_EQ(w.seek(6, seek_end, pos), ok);
  // 10 + 6 = 16 with no extra byte, unlike a growing seek from the start or the position. The
  // position therefore equals the size, and at_end reports true.
  EXPECT_EQ(b.size(), 16u);
  EXPECT_EQ(pos, 16u);
  bool end = false;
  EXPECT_EQ(w.at_end(end), ok);
  EXPECT_TRUE(end);
  EXPECT_EQ(w.seek(0, 7, pos), fail);
}

TEST(MemoryWriter, ReserveRules) {
  memory_buffer b;
  memory_writer w(b);
  // Reserve rounds by 4096, so 100 bytes give a full step. It only provides capacity and does not
  // count the bytes as content.
  EXPECT_EQ(w.reserve(100), ok);  // fresh storage, size 0
  EXPECT_EQ(b.capacity(), 4096u);
  EXPECT_EQ(b.size(), 0u);
  std::uint64_t count = 0;
  const std::string text(50, 'q');
  EXPECT_EQ(w.write(text.data(), text.size(), count), ok);
  // 10000 rounds up to 3 x 4096 = 12288 without the growth factor of write.
  EXPECT_EQ(w.reserve(10000), ok);  // content kept
  EXPECT_EQ(b.capacity(), 12288u);
  EXPECT_EQ(b.size(), 50u);
  // Reserving less than the current size loses content: 50 bytes become 20 while the capacity
  // remains. Callers should therefore not pass just the number of bytes they still want to add.
  EXPECT_EQ(w.reserve(20), ok);  // cuts the content to n
  EXPECT_EQ(b.capacity(), 12288u);
  EXPECT_EQ(b.size(), 20u);
  EXPECT_EQ(std::string(static_cast<char*>(b.data()), 20), std::string(20, 'q'));
  memory_writer none(nullptr);
  // Success does not prove that capacity exists: a writer without a buffer returns ok here
  // although its write, clear and resize fail.
  EXPECT_EQ(none.reserve(10), ok);  // always succeeds
}

TEST(MemoryWriter, ResizeRules) {
  memory_buffer b;
  memory_writer w(b);
  // Resize sets the size itself and rounds by 32, so 100 gives 128 where reserve would give 4096.
  EXPECT_EQ(w.resize(100), ok);  // granularity 32
  EXPECT_EQ(b.size(), 100u);
  EXPECT_EQ(b.capacity(), 128u);
  std::uint64_t pos = 0;
  // The position is put at 80, beyond the next size of 50, so that shrinking has to pull it back.
  EXPECT_EQ(w.seek(80, seek_begin, pos), ok);
  EXPECT_EQ(w.resize(50), ok);
  EXPECT_EQ(b.size(), 50u);
  EXPECT_EQ(w.tell(pos), ok);
  EXPECT_EQ(pos, 50u);  // min(position, n)
  // Shrinking to nothing also brings the position to 0, so it does not remain past the end.
  EXPECT_EQ(w.resize(0), ok);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(w.tell(pos), ok);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(b.capacity(), 128u);  // storage kept
}

// ---- bounded_writer ----------------------------------------------------------------

TEST(BoundedWriter, RefusesWhatWouldEndPastItsLimit) {
  memory_buffer b;
  // The limit of 10 applies to where a write would end, not to the length of a single call.
  cutl::io::bounded_writer w(b, 10);
  std::uint64_t count = 99;
  EXPECT_EQ(w.write("0123456", 7, count), ok);
  EXPECT_EQ(count, 7u);
  // 7 + 4 = 11 exceeds the limit. The write is not shortened to the 3 bytes that would fit; count
  // is 0 and the position stays at 7, where the next write continues.
  EXPECT_EQ(w.write("789A", 4, count), fail);  // 11 bytes: nothing of it is written
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(b.size(), 7u);
  EXPECT_EQ(w.write("789", 3, count), ok);  // exactly the limit
  EXPECT_EQ(std::string(static_cast<const char*>(b.data()), b.size()), "0123456789");
  EXPECT_EQ(w.write("x", 1, count), fail);
  // 10 + (2^64 - 1) wraps to 9, which would look like it fits. The source holds far fewer bytes
  // than stated, so the refusal has to come before any of them is read.
  EXPECT_EQ(w.write("x", ~std::uint64_t{0}, count), fail);  // no wrap-around past the limit

  // Reserve obeys the same limit: 11 is refused, while exactly 10 passes and leaves the ten bytes
  // in place.
  EXPECT_EQ(w.reserve(11), fail);
  EXPECT_EQ(w.reserve(10), ok);
  std::uint64_t position = 0;
  // Position and data still describe the ten accepted bytes; the refused writes left no trace in
  // either.
  EXPECT_EQ(w.tell(position), ok);
  EXPECT_EQ(position, 10u);
  const void* data = nullptr;
  std::uint64_t size = 0;
  EXPECT_EQ(w.data(&data, size), ok);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(data, b.data());
}

}  // namespace

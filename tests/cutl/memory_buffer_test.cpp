// cutl::memory_buffer and cutl::basic_memory_buffer.
#include "cutl/memory_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace {

using cutl::basic_memory_buffer;
using cutl::memory_buffer;

// This is 2^64 - 6, so rounding it up to a multiple of 32 no longer fits in 64 bits. A request
// this large has to fail instead of wrapping round to a tiny capacity.
constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() - 5;

TEST(MemoryBuffer, StartsWithoutStorage) {
  memory_buffer b;
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_TRUE(b.empty());
  EXPECT_FALSE(b.has_storage());
}

TEST(MemoryBuffer, AllocateRoundsUpToTheGranularity) {
  memory_buffer b;
  EXPECT_NE(b.allocate(100, false, 32), nullptr);
  EXPECT_EQ(b.capacity(), 128u);
  EXPECT_EQ(b.size(), 0u);
  b.allocate(1, false, 1);        // below 32 counts as 32
  EXPECT_EQ(b.capacity(), 128u);  // large enough: reused
  memory_buffer c;
  // Granularity 0 is accepted and ends up as 32 as well, so one byte yields a capacity of 32.
  c.allocate(1, false, 0);
  EXPECT_EQ(c.capacity(), 32u);
  memory_buffer d;
  d.allocate(100, false, 4096);
  EXPECT_EQ(d.capacity(), 4096u);
  memory_buffer e;
  e.allocate(64, false, 32);  // already a multiple
  EXPECT_EQ(e.capacity(), 64u);
}

TEST(MemoryBuffer, AllocateReusesLargeEnoughStorageAndEmptiesIt) {
  memory_buffer b;
  void* first = b.allocate(200);
  // The size is made non-zero first; otherwise the final size check could not show that allocate
  // resets it.
  b.set_size(150);
  void* again = b.allocate(50);
  EXPECT_EQ(again, first);
  // 200 rounds up to 7 x 32 = 224 under the default granularity, and the later request for 50
  // bytes does not shrink it.
  EXPECT_EQ(b.capacity(), 224u);
  EXPECT_EQ(b.size(), 0u);
}

TEST(MemoryBuffer, AllocateReplacesSmallStorage) {
  memory_buffer b;
  b.allocate(10);
  b.set_size(10);
  b.allocate(1000);
  EXPECT_EQ(b.capacity(), 1024u);
  EXPECT_EQ(b.size(), 0u);
}

TEST(MemoryBuffer, AllocateZeroFillsTheFirstNBytes) {
  memory_buffer b;
  b.allocate(64);
  // The non-zero pattern makes cleared bytes distinguishable from ones left alone. The 40-byte
  // request below fits in the same 64-byte block, so byte 40 still shows the pattern.
  std::memset(b.data(), 0xAB, 64);
  b.allocate(40, true);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(b.bytes()[i], 0) << i;
  EXPECT_EQ(b.bytes()[40], 0xAB);  // beyond n: untouched
}

TEST(MemoryBuffer, ReallocateKeepsContentAndNeverShrinks) {
  memory_buffer b;
  b.append("hello", 5);
  ASSERT_EQ(b.capacity(), 32u);
  b.reallocate(100);
  EXPECT_EQ(b.capacity(), 128u);
  EXPECT_EQ(b.size(), 5u);
  EXPECT_EQ(std::memcmp(b.data(), "hello", 5), 0);
  b.reallocate(10);  // smaller: capacity stays
  EXPECT_EQ(b.capacity(), 128u);
  EXPECT_EQ(b.size(), 5u);
  b.reallocate(3);  // size becomes min(n, size)
  EXPECT_EQ(b.capacity(), 128u);
  EXPECT_EQ(b.size(), 3u);
  // 5000 rounds up to 2 x 4096 = 8192. The size was already cut to 3, so only "hel" has to survive
  // the move to the larger block.
  b.reallocate(5000, 4096);
  EXPECT_EQ(b.capacity(), 8192u);
  EXPECT_EQ(std::memcmp(b.data(), "hel", 3), 0);
}

// Either condition alone makes append a no-op: a null source with a non-zero length, or a valid
// source with length 0. Neither one allocates.
TEST(MemoryBuffer, AppendNullOrZeroDoesNothing) {
  memory_buffer b;
  b.append(nullptr, 10);
  b.append("x", 0);
  EXPECT_FALSE(b.has_storage());
  EXPECT_EQ(b.size(), 0u);
}

TEST(MemoryBuffer, AppendToEmptyBufferAllocatesN) {
  memory_buffer b;
  b.append("0123456789", 10);
  EXPECT_EQ(b.capacity(), 32u);
  EXPECT_EQ(b.size(), 10u);
  memory_buffer c;
  std::string big(100, 'x');
  // 100 rounds up to 128. Doubling first, as append does for a buffer that already has content,
  // would give 200 and then 224.
  c.append(big.data(), big.size());
  EXPECT_EQ(c.capacity(), 128u);  // n by 32, not doubled
}

TEST(MemoryBuffer, AppendToEmptyBufferWithEnoughCapacityDoesNotReallocate) {
  memory_buffer b;
  // What counts is the capacity, not the size: the buffer is empty, yet its 256 bytes are used as
  // they are.
  void* storage = b.allocate(256);
  b.append("abc", 3);
  EXPECT_EQ(b.data(), storage);
  EXPECT_EQ(b.capacity(), 256u);
  EXPECT_EQ(b.size(), 3u);
}

TEST(MemoryBuffer, AppendToNonEmptyBufferGrowsToTwiceTheNeededSize) {
  memory_buffer b;
  b.append("0123456789", 10);  // capacity 32
  std::string more(30, 'y');
  b.append(more.data(), more.size());  // needs 40 > 32: 2 x 40 = 80 -> 96
  EXPECT_EQ(b.capacity(), 96u);
  EXPECT_EQ(b.size(), 40u);
  EXPECT_EQ(std::string(static_cast<char*>(b.data()), 40), "0123456789" + more);
  b.append("z", 1);  // fits: no growth
  EXPECT_EQ(b.capacity(), 96u);
  EXPECT_EQ(b.size(), 41u);
}

TEST(MemoryBuffer, AppendOfItsOwnStorageThrowsAndLeavesTheBufferUnchanged) {
  memory_buffer b;
  b.append("abcdef", 6);
  const void* data = b.data();
  const auto capacity = b.capacity();
  // The exception is caught by hand because its message is checked too. ADD_FAILURE does not leave
  // the lambda, so the state checks after it run in either case.
  auto expect_overlap = [&](const void* p, std::uint64_t n) {
    try {
      b.append(p, n);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Memory overlap.");
    }
    EXPECT_EQ(b.data(), data);
    EXPECT_EQ(b.capacity(), capacity);
    EXPECT_EQ(b.size(), 6u);
    EXPECT_EQ(std::memcmp(b.data(), "abcdef", 6), 0);
  };
  expect_overlap(b.data(), 3);
  expect_overlap(b.bytes() + 2, 2);
  expect_overlap(b.bytes() + 20, 4);  // inside the capacity, past the size
  // This is the last byte of the block, offset 31 of 32; the overlap test therefore covers the
  // whole capacity and not just the 6 bytes in use.
  expect_overlap(b.bytes() + capacity - 1, 1);
  // A range that ends right where the storage begins does not overlap.
  char before[64];
  memory_buffer c;
  c.allocate(16);
  EXPECT_NO_THROW(c.append(before, 8));
}

TEST(MemoryBuffer, ReleaseFreesTheStorage) {
  memory_buffer b;
  b.append("abc", 3);
  b.release();
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.size(), 0u);
}

TEST(MemoryBuffer, SetSizeIsCappedAtTheCapacity) {
  memory_buffer b;
  b.allocate(10);
  // 20 exceeds the 10 bytes requested but not the 32 allocated, so it is accepted as it stands;
  // 1000 is then cut to 32.
  b.set_size(20);
  EXPECT_EQ(b.size(), 20u);
  b.set_size(1000);
  EXPECT_EQ(b.size(), 32u);
  b.set_size(0);
  EXPECT_EQ(b.capacity(), 32u);
}

TEST(MemoryBuffer, FailedAllocationThrowsBadAllocAndLeavesNoStorage) {
  memory_buffer b;
  b.append("abc", 3);
  // A failed allocate does not preserve the old block: "abc" is gone afterwards and the buffer is
  // back to its initial state.
  EXPECT_THROW(b.allocate(huge), std::bad_alloc);
  EXPECT_FALSE(b.has_storage());
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.size(), 0u);

  // The buffer is filled again so that reallocate also has content to lose. Unlike C's realloc,
  // which leaves the old block valid on failure, it gives up the storage.
  b.append("abc", 3);
  EXPECT_THROW(b.reallocate(huge), std::bad_alloc);
  EXPECT_FALSE(b.has_storage());
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.size(), 0u);
}

TEST(MemoryBuffer, MovingHandsTheStorageOver) {
  memory_buffer a;
  a.append("abc", 3);
  const void* data = a.data();
  memory_buffer b(std::move(a));
  // An equal pointer proves that the block changed owner without being copied. The source is left
  // without storage, so the two objects never share it.
  EXPECT_EQ(b.data(), data);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_FALSE(a.has_storage());
  memory_buffer c;
  c = std::move(b);
  EXPECT_EQ(c.data(), data);
  EXPECT_FALSE(b.has_storage());
}

TEST(BasicMemoryBuffer, TypesTheStorageAndCountsInBytes) {
  basic_memory_buffer<char16_t> w;
  const std::u16string text = u"hello";
  // Lengths are passed in bytes even though the storage is typed: 5 units of 2 bytes make 10.
  w.append(text.data(), 2 * text.size());
  EXPECT_EQ(w.size(), 10u);
  EXPECT_EQ(w.count(), 5u);
  // Room is the capacity in elements, 32 / 2 = 16, while count is the size in elements, 10 / 2 =
  // 5. The range from begin to end covers count, not room.
  EXPECT_EQ(w.room(), 16u);
  EXPECT_EQ(std::u16string(w.begin(), w.end()), text);
  EXPECT_EQ(w.data()[1], u'e');

  basic_memory_buffer<unsigned char*> pointers;
  unsigned char x = 0;
  unsigned char* p = &x;
  // The source is the address of p, so the pointer value itself is stored as one element, not the
  // byte it points to.
  pointers.append(&p, sizeof p);
  EXPECT_EQ(pointers.count(), 1u);
  EXPECT_EQ(pointers.data()[0], &x);

  memory_buffer& base = w;  // usable as a plain buffer
  EXPECT_EQ(base.size(), 10u);
}

}  // namespace

// cutl::io::windows::com_stream: the utility library's streams as the platform's
// byte streams.
#include "cutl/io/com_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cutl/io/memory_stream.h"
#include "platform/com.h"

namespace {

using cutl::io::windows::com_stream;
using namespace platform;
using namespace platform::com;

// A stream whose every operation fails; write-only streams leave out the random part.
class failing_stream final : public cutl::io::random_stream {
 public:
  // The overrides below use the comma operator to set the out parameter first and then return
  // failure, so a caller that ignores the status still finds false, 0 or an empty record. The
  // adaptor tests need this stream because a memory stream has no way to make a read or a flush
  // fail.
  void close() override {}
  cutl::io::status is_open(bool& open) override { return open = false, cutl::io::failure; }
  cutl::io::status at_begin(bool& r) override { return r = false, cutl::io::failure; }
  cutl::io::status at_end(bool& r) override { return r = false, cutl::io::failure; }
  cutl::io::status capabilities(cutl::io::stream_capabilities& c) override { return c = {}, cutl::io::failure; }
  cutl::io::status tell(std::uint64_t& p) override { return p = 0, cutl::io::failure; }
  cutl::io::status read(void*, std::uint64_t, std::uint64_t& n) override { return n = 0, cutl::io::failure; }
  cutl::io::status write(const void*, std::uint64_t, std::uint64_t& n) override { return n = 0, cutl::io::failure; }
  cutl::io::status flush() override { return cutl::io::failure; }
  cutl::io::status reserve(std::uint64_t) override { return cutl::io::failure; }
  cutl::io::status data(const void**, std::uint64_t& n) override { return n = 0, cutl::io::failure; }
  cutl::io::status seek(std::int32_t, std::int32_t, std::uint64_t& p) override { return p = 0, cutl::io::failure; }
  cutl::io::status resize(std::uint64_t) override { return cutl::io::failure; }
  cutl::io::status clear() override { return cutl::io::failure; }
};

// Only sequential: a writer that appends to a string.
class appending_stream final : public cutl::io::sequential_stream {
 public:
  // Left public so that a test can compare what arrived without going through read, which this
  // stream refuses.
  std::string text;
  void close() override {}
  cutl::io::status is_open(bool& open) override { return open = true, cutl::io::success; }
  cutl::io::status at_begin(bool& r) override { return r = text.empty(), cutl::io::success; }
  // True even for an empty text: the position is the end of the string, and there is nothing to
  // read after it.
  cutl::io::status at_end(bool& r) override { return r = true, cutl::io::success; }
  cutl::io::status capabilities(cutl::io::stream_capabilities& c) override {
    c = {};
    c.writable = true;
    return cutl::io::success;
  }
  cutl::io::status tell(std::uint64_t& p) override { return p = text.size(), cutl::io::success; }
  cutl::io::status read(void*, std::uint64_t, std::uint64_t& n) override { return n = 0, cutl::io::failure; }
  // Takes the whole block in one call, so done equals n and a caller meets no partial write here.
  cutl::io::status write(const void* s, std::uint64_t n, std::uint64_t& done) override {
    text.append(static_cast<const char*>(s), n);
    done = n;
    return cutl::io::success;
  }
  cutl::io::status flush() override { return cutl::io::success; }
  cutl::io::status reserve(std::uint64_t) override { return cutl::io::success; }
  cutl::io::status data(const void**, std::uint64_t& n) override { return n = 0, cutl::io::failure; }
};

// The three ids must lead to one address, that of the stream interface, since COM callers compare
// such pointers to tell whether two of them mean the same object.
TEST(ComStream, AnswersItsThreeInterfacesAndCountsNoReferences) {
  com_stream adaptor;
  void* object = &adaptor;
  for (const guid& iid : {iid_unknown, iid_stream, iid_sequential_stream}) {
    // Cleared before each query, or the pointer left by the previous id would satisfy the
    // comparison below.
    object = nullptr;
    EXPECT_EQ(adaptor.query_interface(iid, &object), S_OK) << to_string(iid);
    EXPECT_EQ(object, static_cast<platform::com::stream*>(&adaptor));
  }
  // An id outside the three must also null the out pointer, which still holds the adaptor's
  // address from the last pass of the loop.
  EXPECT_EQ(adaptor.query_interface(guid{1, 2, 3, {}}, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(adaptor.query_interface(iid_stream, nullptr), E_POINTER);
  // The count stays at 1 whatever the order of calls. The adaptor lives on the stack here, so its
  // scope ends its life and a release must not delete it.
  EXPECT_EQ(adaptor.add_ref(), 1u);
  EXPECT_EQ(adaptor.release(), 1u);
  EXPECT_EQ(adaptor.add_ref(), 1u);
}

// The reader holds 10 bytes: the first read takes 4, the second asks for 16 and gets the 6 left,
// the third gets 0. S_OK comes back in the three cases, so a caller has to look at the count to
// find the end.
TEST(ComStream, ReadsWhatTheStreamHoldsAndMapsFailures) {
  const std::string text = "0123456789";
  cutl::io::memory_reader reader(text.data(), text.size());
  com_stream adaptor(&reader);
  char out[16] = {};
  // 99 is a value no read here can give, so a count that was left unwritten shows up.
  std::uint32_t count = 99;
  EXPECT_EQ(adaptor.read(out, 4, &count), S_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(out, 4), "0123");
  count = 99;
  EXPECT_EQ(adaptor.read(out, 16, &count), S_OK);  // short
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(adaptor.read(out, 16, &count), S_OK);  // at the end
  EXPECT_EQ(count, 0u);
  // The count pointer is optional.
  EXPECT_EQ(adaptor.read(out, 4, nullptr), S_OK);

  count = 99;
  // A null target is refused and the count is still written, going from 99 to 0.
  EXPECT_EQ(adaptor.read(nullptr, 4, &count), E_POINTER);
  EXPECT_EQ(count, 0u);
  // An adaptor without a stream accepts a count of 0, so the count is looked at before the stream.
  // With 4 bytes asked for, the absent stream gives E_FAIL, while a stream that is there but fails
  // gives STG_E_READFAULT.
  EXPECT_EQ(com_stream().read(out, 0, &count), S_OK);
  EXPECT_EQ(com_stream().read(out, 4, &count), E_FAIL);
  failing_stream broken;
  EXPECT_EQ(com_stream(&broken).read(out, 4, &count), STG_E_READFAULT);
  EXPECT_EQ(count, 0u);
}

TEST(ComStream, WritesIntoTheStreamAndMapsFailures) {
  cutl::memory_buffer buffer;
  cutl::io::memory_writer writer(buffer);
  com_stream adaptor(&writer);
  std::uint32_t count = 99;
  EXPECT_EQ(adaptor.write("abc", 3, &count), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::string(static_cast<const char*>(buffer.data()), buffer.size()), "abc");

  EXPECT_EQ(adaptor.write(nullptr, 0, &count), S_OK);  // a count of 0 is tested first
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(adaptor.write(nullptr, 1, &count), E_POINTER);
  EXPECT_EQ(com_stream().write("x", 1, &count), E_FAIL);
  failing_stream broken;
  EXPECT_EQ(com_stream(&broken).write("x", 1, &count), STG_E_WRITEFAULT);
  const std::string text = "read only";
  cutl::io::memory_reader reader(text.data(), text.size());
  // A read-only stream can be wrapped without complaint; the refusal comes with the first write
  // and has the same code as a failing stream.
  EXPECT_EQ(com_stream(&reader).write("x", 1, &count), STG_E_WRITEFAULT);
  EXPECT_EQ(count, 0u);
}

TEST(ComStream, SeeksByTheLow32BitsOfTheMove) {
  const std::string text(100, 'x');
  cutl::io::memory_reader reader(text.data(), text.size());
  com_stream adaptor(&reader);
  // One seek and its outcome; position is what the out parameter must hold afterwards, which is 0
  // for a failed seek.
  struct step {
    std::int64_t move;
    DWORD origin;
    HRESULT result;
    std::uint64_t position;
  };
  // The rows run in order on one adaptor, so the second starts where the first ended: 10 + 5 = 15.
  // The third counts back from the end, 100 - 20 = 80, which needs the sign of the low 32 bits
  // kept. An origin of 3 is none of the three known ones and gives E_FAIL, unlike a move to before
  // the start.
  const step steps[] = {
      {10, STREAM_SEEK_SET, S_OK, 10},
      {5, STREAM_SEEK_CUR, S_OK, 15},
      {-20, STREAM_SEEK_END, S_OK, 80},
      {(std::int64_t{1} << 32) | 7, STREAM_SEEK_SET, S_OK, 7},  // the high half is dropped
      {-1, STREAM_SEEK_SET, STG_E_SEEKERROR, 0},
      {0, 3, E_FAIL, 0},
  };
  for (const step& s : steps) {
    std::uint64_t position = 99;
    EXPECT_EQ(adaptor.seek(s.move, s.origin, &position), s.result) << s.move << " from " << s.origin;
    EXPECT_EQ(position, s.position) << s.move << " from " << s.origin;
  }
  EXPECT_EQ(adaptor.seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  std::uint64_t position = 99;
  EXPECT_EQ(com_stream().seek(0, STREAM_SEEK_SET, &position), E_FAIL);
  EXPECT_EQ(position, 0u);
}

// Handed over as a sequential_stream, the sink gives the adaptor nothing to seek with. That seek
// fails with STG_E_SEEKERROR, whereas an adaptor with no stream at all answers E_FAIL.
TEST(ComStream, AStreamThatIsOnlySequentialWritesButDoesNotSeek) {
  appending_stream sink;
  com_stream adaptor(static_cast<cutl::io::sequential_stream*>(&sink));
  EXPECT_EQ(adaptor.write("abc", 3, nullptr), S_OK);
  EXPECT_EQ(adaptor.commit(STGC_DEFAULT), S_OK);
  EXPECT_EQ(sink.text, "abc");
  EXPECT_EQ(adaptor.seek(0, STREAM_SEEK_CUR, nullptr), STG_E_SEEKERROR);
  EXPECT_EQ(adaptor.set_size(1), E_FAIL);
  statstg record;
  // Leaving out the name doesn't help: the record needs a size, and the size is found by seeking.
  EXPECT_EQ(adaptor.stat(&record, STATFLAG_NONAME), E_FAIL);
}

TEST(ComStream, SetSizeAndCommitReachTheStream) {
  cutl::memory_buffer buffer;
  cutl::io::memory_writer writer(buffer);
  com_stream adaptor(&writer);
  EXPECT_EQ(adaptor.write("abcdef", 6, nullptr), S_OK);
  // The low half of the number is 2, so the six bytes are cut to two instead of being grown past 4
  // GiB.
  EXPECT_EQ(adaptor.set_size((std::uint64_t{1} << 32) | 2), S_OK);  // the low 32 bits
  EXPECT_EQ(buffer.size(), 2u);
  EXPECT_EQ(adaptor.commit(STGC_DEFAULT), S_OK);

  const std::string text = "fixed";
  cutl::io::memory_reader reader(text.data(), text.size());
  // A refused resize has no storage code of its own and comes back as plain E_FAIL; a failed flush
  // in commit is reported as a write fault.
  EXPECT_EQ(com_stream(&reader).set_size(2), E_FAIL);
  failing_stream broken;
  EXPECT_EQ(com_stream(&broken).commit(STGC_DEFAULT), STG_E_WRITEFAULT);
  EXPECT_EQ(com_stream().commit(STGC_DEFAULT), E_FAIL);
  EXPECT_EQ(com_stream().set_size(0), E_FAIL);
}

TEST(ComStream, StatGivesTheSizeAndANameInTaskMemory) {
  const std::string text(300, 'x');
  cutl::io::memory_reader reader(text.data(), text.size());
  com_stream adaptor(&reader);
  // Any place other than the start or the end would do; it is compared again after stat.
  ASSERT_EQ(adaptor.seek(42, STREAM_SEEK_SET, nullptr), S_OK);

  statstg record;
  ASSERT_EQ(adaptor.stat(&record, STATFLAG_DEFAULT), S_OK);
  // Has to stop the test on null, because the string built on the next line reads through the
  // pointer.
  ASSERT_NE(record.name, nullptr);
  EXPECT_EQ(std::u16string(record.name), u"random_stream");
  EXPECT_EQ(record.type, STGTY_LOCKBYTES);
  EXPECT_EQ(record.size, 300u);
  EXPECT_EQ(record.mode, 0u);
  EXPECT_EQ(record.modified, 0u);
  // The name belongs to the caller once stat succeeds and must be given back to the task
  // allocator.
  task_mem_free(record.name);
  std::uint64_t position = 0;
  EXPECT_EQ(adaptor.seek(0, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 42u);  // the size probe puts the position back

  // The record still carries the freed pointer from the first call, so stat has to overwrite it
  // with null when no name is wanted.
  ASSERT_EQ(adaptor.stat(&record, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(record.name, nullptr);
  EXPECT_EQ(record.size, 300u);

  // A null record has its own code here, not the E_POINTER that read, write and query_interface
  // give.
  EXPECT_EQ(adaptor.stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
  EXPECT_EQ(com_stream().stat(&record, STATFLAG_NONAME), E_FAIL);
  failing_stream broken;
  EXPECT_EQ(com_stream(&broken).stat(&record, STATFLAG_NONAME), E_FAIL);
}

TEST(ComStream, LeavesTheOtherSlotsUnimplemented) {
  const std::string text = "abc";
  cutl::io::memory_reader reader(text.data(), text.size());
  // The second adaptor has no stream and serves just as a valid target for copy_to, so E_NOTIMPL
  // can't be blamed on a null argument.
  com_stream adaptor(&reader), other;
  std::uint64_t read = 0, written = 0;
  platform::com::stream* copy = nullptr;
  EXPECT_EQ(adaptor.copy_to(&other, 3, &read, &written), E_NOTIMPL);
  EXPECT_EQ(adaptor.revert(), E_NOTIMPL);
  EXPECT_EQ(adaptor.lock_region(0, 1, 0), E_NOTIMPL);
  EXPECT_EQ(adaptor.unlock_region(0, 1, 0), E_NOTIMPL);
  EXPECT_EQ(adaptor.clone(&copy), E_NOTIMPL);
}

}  // namespace

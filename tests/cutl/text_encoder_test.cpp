// the code-page text encoder.
#include "cutl/text_encoder.h"

#include <boost/numeric/conversion/converter_policies.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using cutl::encoding::utf8_encoder;
using cutl::encoding::windows::text_encoder_impl;

// Shifts and masks work on the unit's value, so the result does not depend on the host's byte
// order: U+20AC gives AC 20, or 20 AC when big_endian is set.
std::string bytes_of(const std::u16string& s, bool big_endian) {
  std::string out;
  for (char16_t u : s) {
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

// Copies the bytes unchanged into units, so big-endian input holds swapped values on a
// little-endian host: 00 41 becomes 0x4100. An odd last byte is dropped by the division.
std::u16string as_units(const std::string& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  std::memcpy(units.data(), bytes.data(), 2 * units.size());
  return units;
}

// Checks for eight zero bytes just past size(), which the size itself does not count. The ASSERT
// lines leave this helper before it reads memory that is not there, but they do not stop the
// calling test.
void expect_terminator(const cutl::memory_buffer& out) {
  ASSERT_TRUE(out.has_storage());
  ASSERT_GE(out.capacity(), out.size() + 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out.bytes()[out.size() + i], 0) << "byte " << i;
}

// Turns a thrown std::exception into its message so that a test can compare the text; a call that
// throws nothing yields a marker that equals none of the expected messages.
template <class F>
std::string what_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

TEST(Utf8Encoder, IsSetUpForUtf16LeToUtf8WithEmptyBuffers) {
  utf8_encoder enc;
  EXPECT_EQ(enc.source_code_page(), 1200);
  EXPECT_EQ(enc.target_code_page(), 65001);
  EXPECT_FALSE(enc.output().has_storage());
  EXPECT_FALSE(enc.scratch().has_storage());
  // The pointer form of dynamic_cast yields null on a mismatch, so these two lines pin the element
  // types: char for the output, char16_t for the scratch buffer.
  EXPECT_NE(dynamic_cast<cutl::basic_memory_buffer<char>*>(&enc.output()), nullptr);
  EXPECT_NE(dynamic_cast<cutl::basic_memory_buffer<char16_t>*>(&enc.scratch()), nullptr);
  EXPECT_EQ(enc.result(), "");  // no storage
}

TEST(Utf8Encoder, EncodesToUtf8) {
  utf8_encoder enc;
  // Covers UTF-8 sequences of one, two, three and four bytes. The last character is a surrogate
  // pair, so the text has 10 characters but size() passes 11 units.
  const std::u16string text = u"Fa\u00E7ade \u20AC \U0001F600";
  enc.encode(text.data(), text.size());
  // The literal is split because a hex escape takes every hex digit that follows, and "ade" would
  // be read as part of \xA7.
  EXPECT_EQ(enc.result(),
            "Fa\xC3\xA7"
            "ade \xE2\x82\xAC \xF0\x9F\x98\x80");
  expect_terminator(enc.output());
}

TEST(Utf8Encoder, GrowsTheOutputToTwiceTheRoomWithGranularity512) {
  utf8_encoder enc;
  enc.encode(u"abc", 3);  // room 4 x (3 + 2) = 20; 2 x 20 by 512
  EXPECT_EQ(enc.output().capacity(), 512u);
  EXPECT_EQ(enc.output().size(), 3u);
}

TEST(Utf8Encoder, ReplacesLoneSurrogates) {
  utf8_encoder enc;
  const char16_t text[] = {u'a', char16_t(0xD800), u'b'};
  enc.encode(text, 3);
  EXPECT_EQ(enc.result(),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Utf8Encoder, EncodeAppendsUntilTheOutputIsEmptied) {
  utf8_encoder enc;
  enc.encode(u"key", 3);
  enc.encode(u"=value", 6);
  EXPECT_EQ(enc.result(), "key=value");
  // Without this reset the next call would append, giving "key=valuenext".
  enc.output().set_size(0);
  enc.encode(u"next", 4);
  EXPECT_EQ(enc.result(), "next");
  enc.clear();
  EXPECT_EQ(enc.result(), "");
  EXPECT_EQ(enc(u"whole"), "whole");  // operator() empties first
  EXPECT_EQ(enc(u"again"), "again");
}

TEST(Utf8Encoder, NullTextOnAnEmptyEncoderLeavesSizeZeroWithEightZeroBytes) {
  utf8_encoder enc;
  // The count of 5 must not matter when the pointer is null: nothing is read and only the
  // terminator is written.
  enc.encode(nullptr, 5);
  EXPECT_EQ(enc.output().size(), 0u);
  EXPECT_EQ(enc.output().capacity(), 32u);  // fresh storage of 8, granularity 32
  expect_terminator(enc.output());
  EXPECT_EQ(enc.result(), "");

  utf8_encoder other;
  other.encode(u"abc", 0);
  EXPECT_EQ(other.output().size(), 0u);
  expect_terminator(other.output());
}

TEST(TextEncoder, TerminatorGrowsAFullBufferByHalf) {
  text_encoder_impl enc(1200, 1200);
  const std::u16string text(16, u'x');  // 32 bytes: capacity 32, no room for 8 more
  enc.encode(text.data(), text.size());
  EXPECT_EQ(enc.output().size(), 32u);
  EXPECT_EQ(enc.output().capacity(), 64u);  // (32 + 8) x 3 / 2 = 60 by 32
  expect_terminator(enc.output());
}

TEST(TextEncoder, TerminatorKeepsStorageWithRoom) {
  text_encoder_impl enc(1200, 1200);
  enc.encode(u"ab", 2);  // 4 bytes, capacity 32
  EXPECT_EQ(enc.output().capacity(), 32u);
  expect_terminator(enc.output());
  enc.output().set_size(0);
  // Fills the whole capacity with 0xFF, so the zeros found afterwards can only come from the next
  // encode and not from the first one.
  std::memset(enc.output().data(), 0xFF, 32);
  enc.encode(nullptr, 0);  // empty buffer with enough capacity: zeros only
  EXPECT_EQ(enc.output().capacity(), 32u);
  expect_terminator(enc.output());
}

TEST(TextEncoder, Utf16LeAndBeCopiesAndSwaps) {
  const std::u16string text = u"A\u00E9\u20AC";
  {
    text_encoder_impl enc(1200, 1200);
    enc.encode(text.data(), text.size());
    EXPECT_EQ(enc.result(), bytes_of(text, false));
  }
  {
    text_encoder_impl enc(1200, 1201);
    enc.encode(text.data(), text.size());
    EXPECT_EQ(enc.result(), bytes_of(text, true));
  }
  // The same three characters with their bytes in the other order; each case below must give the
  // result that its target page calls for, whatever the source order.
  const std::u16string be = as_units(bytes_of(text, true));  // big-endian input
  {
    text_encoder_impl enc(1201, 1200);
    enc.encode(be.data(), be.size());
    EXPECT_EQ(enc.result(), bytes_of(text, false));
  }
  {
    text_encoder_impl enc(1201, 1201);
    enc.encode(be.data(), be.size());
    EXPECT_EQ(enc.result(), bytes_of(text, true));
  }
  {
    text_encoder_impl enc(1201, 65001);
    enc.encode(be.data(), be.size());
    EXPECT_EQ(enc.result(), "A\xC3\xA9\xE2\x82\xAC");
  }
}

TEST(TextEncoder, MissingOrUnknownCodePageCannotEncode) {
  text_encoder_impl none;
  EXPECT_EQ(what_of([&] { none.encode(u"a", 1); }), "Cannot encode.");
  text_encoder_impl no_target(1200, -1);
  EXPECT_EQ(what_of([&] { no_target.encode(u"a", 1); }), "Cannot encode.");
  text_encoder_impl no_source(-1, 65001);
  EXPECT_EQ(what_of([&] { no_source.encode(u"a", 1); }), "Cannot encode.");
  // 65001 works as a target elsewhere in these tests but is refused as a source, even with a valid
  // target.
  text_encoder_impl other_source(65001, 1200);
  EXPECT_EQ(what_of([&] { other_source.encode(u"a", 1); }), "Cannot encode.");
  EXPECT_THROW(other_source.encode(u"a", 1), std::runtime_error);
  // Without text only the terminator step runs.
  EXPECT_NO_THROW(none.encode(nullptr, 0));
  expect_terminator(none.output());
}

TEST(TextEncoder, MoreThanInt32MaxUnitsOverflows) {
  utf8_encoder enc;
  // Only one unit exists behind the pointer, so the test relies on the count being rejected first.
  // 2147483648 is one more than the largest int32 value, 2147483647.
  const char16_t unit = u'a';
  // The count is checked before the text is read.
  EXPECT_THROW(enc.encode(&unit, 2147483648u), boost::numeric::positive_overflow);
  EXPECT_EQ(what_of([&] { enc.encode(&unit, 2147483648u); }), "bad numeric conversion: positive overflow");
}

TEST(TextEncoder, WindowsCodePagesThroughIcu) {
  text_encoder_impl cp1252(1200, 1252);
  cp1252.encode(u"\u00E9\u20AC!", 3);
  EXPECT_EQ(cp1252.result(), "\xE9\x80!");
  expect_terminator(cp1252.output());

  // encode appends, so without clear() the bytes of the first text would precede "a?b".
  cp1252.clear();
  cp1252.encode(u"a\u4E00b", 3);  // not in the code page
  EXPECT_EQ(cp1252.result(), "a?b");

  text_encoder_impl cp437(1200, 437);  // ICU knows it as ibm-437
  cp437.encode(u"\u00E9", 1);
  EXPECT_EQ(cp437.result(), "\x82");

  text_encoder_impl cp1251(1201, 1251);  // big-endian source
  // U+0416 is stored as 04 16, so this also checks that the source order is honoured on the way to
  // a Windows code page.
  const std::u16string be = as_units(bytes_of(u"\u0416", true));
  cp1251.encode(be.data(), be.size());
  EXPECT_EQ(cp1251.result(), "\xC6");

  text_encoder_impl cp932(1200, 932);  // a double-byte code page
  cp932.encode(u"\u3042", 1);
  EXPECT_EQ(cp932.result(), "\x82\xA0");
}

TEST(TextEncoder, UnknownTargetCodePageFails) {
  // Construction succeeds and the failure appears only in encode, with a different message from
  // the one for a page of -1.
  text_encoder_impl enc(1200, 12345);
  EXPECT_EQ(what_of([&] { enc.encode(u"a", 1); }), "Encoding failed.");
}

}  // namespace

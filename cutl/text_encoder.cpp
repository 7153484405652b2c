/*
 * Appends UTF-16 text, converted to a target code page, to an output buffer that the encoder owns.
 * encode picks the path from the two code pages: equal byte orders are copied, opposite ones are
 * swapped through the scratch buffer, and other targets go to convert, which uses the UTF-8
 * routine or an ICU converter opened for that one call. Big-endian input is swapped before convert
 * sees it. terminate then writes zeros behind the content without counting them, so the next
 * append overwrites them, and result copies exactly the counted bytes.
 */
#include "cutl/text_encoder.h"

#include <boost/numeric/conversion/cast.hpp>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/unicode.h"

namespace cutl::encoding {

namespace windows {

namespace {

// Held as an unsigned 64-bit value so that comparing it with a buffer size involves no signed
// conversion.
constexpr std::uint64_t max_int32 = std::numeric_limits<std::int32_t>::max();

// The shifts work on int, so the cast must drop the bits above 16: 0x20AC gives 0x20AC20, which is
// cut to 0xAC20.
char16_t swap16(char16_t u) noexcept { return static_cast<char16_t>((u >> 8) | (u << 8)); }

// ICU's name of a Windows code page that ICU does not know as "windows-<n>".
const char* icu_special_name(std::int32_t cp) {
  switch (cp) {
    case 20127: return "US-ASCII";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 54936: return "GB18030";
    case 65000: return "UTF-7";
    case 12000: return "UTF-32LE";
    case 12001: return "UTF-32BE";
    default: return nullptr;
  }
}

struct converter_closer {
  void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};
using converter_ptr = std::unique_ptr<UConverter, converter_closer>;

// Tries the names in order and returns the first converter that opens: 28591 tries "ISO-8859-1",
// "windows-28591", then "ibm-28591", while 1252 has no special name and starts at "windows-1252".
// Null means that none opened.
converter_ptr open_converter(std::int32_t cp) {
  std::string names[3];
  int count = 0;
  if (const char* special = icu_special_name(cp)) names[count++] = special;
  names[count++] = "windows-" + std::to_string(cp);
  names[count++] = "ibm-" + std::to_string(cp);
  for (int i = 0; i < count; ++i) {
    // Must be reset for each name, because ICU functions do nothing when they are handed a status
    // that already holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(names[i].c_str(), &status);
    if (U_SUCCESS(status) && c != nullptr) {
      // Characters the code page lacks become "?"; ICU's own substitute stays where
      // "?" does not fit the code page.
      UErrorCode sub = U_ZERO_ERROR;
      ucnv_setSubstChars(c, "?", 1, &sub);
      return converter_ptr(c);
    }
    if (c != nullptr) ucnv_close(c);
  }
  return nullptr;
}

}  // namespace

text_encoder_impl::text_encoder_impl() : text_encoder_impl(no_code_page, no_code_page) {}

// Neither buffer pointer is ever null after construction, which is why the other methods
// dereference them without a check.
text_encoder_impl::text_encoder_impl(std::int32_t source_code_page, std::int32_t target_code_page,
                                     std::unique_ptr<memory_buffer> scratch, std::unique_ptr<memory_buffer> output)
    : source_code_page_(source_code_page),
      target_code_page_(target_code_page),
      scratch_(scratch ? std::move(scratch) : std::make_unique<memory_buffer>()),
      output_(output ? std::move(output) : std::make_unique<memory_buffer>()) {}

text_encoder_impl::~text_encoder_impl() = default;

void text_encoder_impl::encode(const char16_t* text, std::size_t count) {
  // Empty input skips the code page checks too, so an encoder without code pages accepts it.
  if (text != nullptr && count != 0) {
    if (source_code_page_ == no_code_page || target_code_page_ == no_code_page) {
      throw std::runtime_error("Cannot encode.");
    }
    if (source_code_page_ == cp_utf16le) {
      if (target_code_page_ == cp_utf16le) {
        // The count is widened before doubling so that the byte length cannot wrap where size_t
        // has 32 bits.
        output_->append(text, 2 * static_cast<std::uint64_t>(count));
      } else if (target_code_page_ == cp_utf16be) {
        append_swapped(text, count);
      } else {
        // Source 1200 counts as host order here: the units reach the converter unswapped.
        convert(text, count);
      }
    } else if (source_code_page_ == cp_utf16be) {
      if (target_code_page_ == cp_utf16be) {
        output_->append(text, 2 * static_cast<std::uint64_t>(count));
      } else if (target_code_page_ == cp_utf16le) {
        append_swapped(text, count);
      } else {
        convert(swap_into_scratch(text, count), count);
      }
    } else {
      throw std::runtime_error("Cannot encode.");
    }
  }
  terminate();
}

const char16_t* text_encoder_impl::swap_into_scratch(const char16_t* text, std::size_t count) {
  // Emptying first makes append start at offset 0, so the units about to be swapped are exactly
  // this text. The returned pointer is good only until scratch is used again.
  scratch_->set_size(0);
  scratch_->append(text, 2 * static_cast<std::uint64_t>(count));
  auto* units = static_cast<char16_t*>(scratch_->data());
  for (std::size_t i = 0; i < count; ++i) units[i] = swap16(units[i]);
  return units;
}

void text_encoder_impl::append_swapped(const char16_t* text, std::size_t count) {
  const char16_t* swapped = swap_into_scratch(text, count);
  output_->append(swapped, 2 * static_cast<std::uint64_t>(count));
}

// Expects units in host order. The output's size changes only in the last step, so a conversion
// that throws leaves the earlier content and its size as they were.
void text_encoder_impl::convert(const char16_t* text, std::size_t count) {
  const int units = boost::numeric_cast<int>(count);  // positive_overflow above INT_MAX
  const std::uint64_t needed = output_->size() + 4 * (static_cast<std::uint64_t>(count) + 2);
  // With 100 bytes held and 10 units to add, needed is 100 + 4 x 12 = 148, and a smaller buffer is
  // asked to grow to 296. Doubling spares later appends a reallocation.
  if (output_->capacity() < needed) output_->reallocate(2 * needed, 512);
  std::uint64_t room = output_->capacity() - output_->size();
  if (room > max_int32) room = max_int32;
  // Taken only after the possible reallocation, which may move the storage.
  unsigned char* at = output_->bytes() + output_->size();

  std::uint64_t written = 0;
  if (target_code_page_ == cp_utf8) {
    // 3 bytes per unit at most, and the room holds 4 x (count + 2).
    written = platform::unicode::utf16_to_utf8(text, count, at);
  } else {
    converter_ptr converter = open_converter(target_code_page_);
    if (!converter) throw std::runtime_error("Encoding failed.");
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        ucnv_fromUChars(converter.get(), reinterpret_cast<char*>(at), static_cast<int32_t>(room), text, units, &status);
    // A result larger than the room is a failure in ICU's terms, so truncated output is never
    // kept.
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
      throw std::runtime_error("Encoding failed.");
    }
    written = n > 0 ? static_cast<std::uint64_t>(n) : 0;
  }
  if (written < 1) throw std::runtime_error("Encoding failed.");
  if (written > room) written = room;
  output_->set_size(output_->size() + written);
}

void text_encoder_impl::terminate() {
  memory_buffer& out = *output_;
  if (out.size() == 0) {
    if (out.capacity() < 8) out.allocate(8, false, 32);
  } else if (out.capacity() - out.size() < 8) {
    // With 100 bytes held and a capacity of 104, only 4 are free, so the buffer grows to 108 x 3 /
    // 2 = 162.
    out.reallocate((out.size() + 8) * 3 / 2, 32);
  }
  std::memset(out.bytes() + out.size(), 0, 8);
}

std::string text_encoder_impl::result() const {
  if (!output_->has_storage()) return {};
  // The explicit length keeps zero bytes inside the content, which UTF-16 output has for every
  // ASCII character.
  return std::string(reinterpret_cast<const char*>(output_->data()), static_cast<std::size_t>(output_->size()));
}

}  // namespace windows

// basic_text_encoder is the first base, so it receives its reference before text_encoder_impl is
// constructed. That works because its constructor only binds the reference and calls nothing
// through it.
utf8_encoder::utf8_encoder()
    : basic_text_encoder<windows::text_encoder_impl>(static_cast<windows::text_encoder_impl&>(*this)),
      windows::text_encoder_impl(windows::cp_utf16le, windows::cp_utf8,
                                 std::make_unique<basic_memory_buffer<char16_t>>(),
                                 std::make_unique<basic_memory_buffer<char>>()) {}

}  // namespace cutl::encoding

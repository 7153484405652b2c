#pragma once
// The code-page text encoder of the utility library.
//
// cutl::encoding::windows::text_encoder_impl converts UTF-16 text (source code page
// 1200 = UTF-16LE or 1201 = UTF-16BE) into a target code page and appends the bytes
// to its output buffer:
//   1200, 1201   UTF-16LE / UTF-16BE (copied or byte-swapped)
//   65001        UTF-8 (our own converter; lone surrogates become U+FFFD)
//   any other    an ICU converter (ucnv) for "windows-<n>", else "ibm-<n>" (a few
//                code pages have their ICU names: 20127 US-ASCII, 2859x ISO-8859-x,
//                54936 GB18030, 65000 UTF-7, 12000/12001 UTF-32LE/BE); characters the
//                code page lacks become "?" where the code page has one, the ICU
//                substitute otherwise. No converter: "Encoding failed."
// -1 on either side means that no code page is set.
//
// After every encode call the output buffer holds 8 zero bytes directly behind its
// content, not counted in its size. encode only appends: empty the output (clear())
// before each new text, or use basic_text_encoder's operator(), which does.
//
// Failures: std::runtime_error "Cannot encode." (no code page, or an unknown source
// code page), std::runtime_error "Encoding failed.", boost::numeric::positive_overflow
// "bad numeric conversion: positive overflow" (more than 2,147,483,647 units for a
// code-page conversion), std::bad_alloc, std::runtime_error "Memory overlap." (the
// text lies in the encoder's own output buffer).
//
// Not thread-safe: one encoder per thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cutl/memory_buffer.h"

namespace cutl::encoding {

namespace windows {

inline constexpr std::int32_t no_code_page = -1;
inline constexpr std::int32_t cp_utf16le = 1200;
inline constexpr std::int32_t cp_utf16be = 1201;
inline constexpr std::int32_t cp_utf8 = 65001;

class text_encoder_impl {
 public:
  // No code pages, untyped empty buffers.
  text_encoder_impl();
  // The buffers may be typed (basic_memory_buffer); null ones are replaced by
  // untyped empty buffers.
  text_encoder_impl(std::int32_t source_code_page, std::int32_t target_code_page,
                    std::unique_ptr<memory_buffer> scratch = nullptr, std::unique_ptr<memory_buffer> output = nullptr);
  ~text_encoder_impl();

  text_encoder_impl(const text_encoder_impl&) = delete;
  text_encoder_impl& operator=(const text_encoder_impl&) = delete;

  // Converts `count` UTF-16 units at `text` and appends the bytes to the output
  // buffer; then writes the 8-byte zero terminator behind the content. A null text or
  // a count of 0 only writes the terminator.
  void encode(const char16_t* text, std::size_t count);

  // A copy of the output buffer's bytes (empty when the buffer has no storage).
  std::string result() const;

  // Empties the output buffer (size 0, storage kept).
  void clear() noexcept { output_->set_size(0); }

  std::int32_t source_code_page() const noexcept { return source_code_page_; }
  std::int32_t target_code_page() const noexcept { return target_code_page_; }
  void set_source_code_page(std::int32_t cp) noexcept { source_code_page_ = cp; }
  void set_target_code_page(std::int32_t cp) noexcept { target_code_page_ = cp; }

  memory_buffer& scratch() noexcept { return *scratch_; }
  memory_buffer& output() noexcept { return *output_; }
  const memory_buffer& output() const noexcept { return *output_; }

 private:
  void append_swapped(const char16_t* text, std::size_t count);
  const char16_t* swap_into_scratch(const char16_t* text, std::size_t count);
  void convert(const char16_t* text, std::size_t count);
  void terminate();

  std::int32_t source_code_page_;
  std::int32_t target_code_page_;
  std::unique_ptr<memory_buffer> scratch_;  // only for byte-swapping big-endian input
  std::unique_ptr<memory_buffer> output_;   // receives the encoded bytes
};

}  // namespace windows

// The public encoder template over an implementation class. The deriving class hands
// its implementation part to the constructor.
template <class Impl>
class basic_text_encoder {
 public:
  using impl_type = Impl;

  // Encodes one whole text: empties the output, encodes, returns the bytes.
  std::string operator()(const char16_t* text, std::size_t count) {
    impl_.clear();
    impl_.encode(text, count);
    return impl_.result();
  }
  std::string operator()(const std::u16string& text) { return (*this)(text.data(), text.size()); }

 protected:
  explicit basic_text_encoder(Impl& impl) noexcept : impl_(impl) {}
  ~basic_text_encoder() = default;
  basic_text_encoder(const basic_text_encoder&) = delete;
  basic_text_encoder& operator=(const basic_text_encoder&) = delete;

 private:
  Impl& impl_;
};

// UTF-16LE to UTF-8: source 1200, target 65001, a scratch buffer of char16_t and an
// output buffer of char, both empty.
//
//   cutl::encoding::utf8_encoder enc;
//   std::string s = enc(u"text");           // or: enc.clear(); enc.encode(p, n); enc.result()
class utf8_encoder : public basic_text_encoder<windows::text_encoder_impl>, public windows::text_encoder_impl {
 public:
  utf8_encoder();
  using basic_text_encoder<windows::text_encoder_impl>::operator();
};

}  // namespace cutl::encoding

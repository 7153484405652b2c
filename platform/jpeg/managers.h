#pragma once
// The managers that connect libjpeg to its callers' bytes, shared by every JPEG
// reader and writer of the service (the imaging layer's codec, the spooler's
// pictures and the imaging library's own codec):
//  - an error manager whose fatal errors jump back (longjmp) to the recovery point
//    that the caller set with setjmp(jump), and whose messages stay silent;
//  - a source that refills a buffer of the caller's through a read function. Input
//    that ends before its first byte is a fatal error (JERR_INPUT_EMPTY); input that
//    ends later gets a warning and an EOI marker, as libjpeg's own file source does;
//  - a destination that empties a buffer of the caller's through a write function
//    when it is full and when the compressor ends; a failed write is a fatal error
//    (JERR_FILE_WRITE).
// The managers keep nothing with a destructor, so a jump skips nothing of theirs.

#include <csetjmp>
#include <cstddef>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

namespace platform::jpeg {

struct error_manager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// What a decompressor does with compressed data that ends before the last row (the
// input ends, or a data segment stops short): libjpeg warns and fills the rest of the
// picture with grey; `fails` turns those two warnings into fatal errors. Other
// warnings (extraneous bytes before a marker, say) leave the picture whole.
enum class cut_short_data { warns, fails };

// Sets up `errors` and makes it the codec object's error manager.
void install_errors(j_common_ptr cinfo, error_manager& errors, cut_short_data cut_short = cut_short_data::warns);

// Reads up to `count` bytes into `buffer`; false when the read fails, `read` 0 at
// the end of the input.
using read_function = bool (*)(void* context, unsigned char* buffer, std::size_t count, std::size_t& read);

struct source_manager {
  jpeg_source_mgr pub;
  read_function read;
  void* context;
  unsigned char* buffer;
  std::size_t size;
  bool at_start;
};

// Sets up `source` over `size` bytes at `buffer` and makes it the decompressor's.
void install_source(j_decompress_ptr cinfo, source_manager& source, read_function read, void* context,
                    unsigned char* buffer, std::size_t size);

// Writes `count` bytes from `data`; false when they are not all written. At the end
// of the compression it is called with the last bytes (perhaps none) and
// `last` true.
using write_function = bool (*)(void* context, const unsigned char* data, std::size_t count, bool last);

struct destination_manager {
  jpeg_destination_mgr pub;
  write_function write;
  void* context;
  unsigned char* buffer;
  std::size_t size;
};

// Sets up `destination` over `size` bytes at `buffer` and makes it the compressor's.
void install_destination(j_compress_ptr cinfo, destination_manager& destination, write_function write, void* context,
                         unsigned char* buffer, std::size_t size);

}  // namespace platform::jpeg

/*
 * Supplies the callbacks that libjpeg reaches through its function pointers, and the install
 * functions that hook them up. Each manager begins with libjpeg's own struct, so a callback can
 * cast the pointer held by the codec object back to the whole manager and find the caller's
 * function, context and buffer. Failures in the source and destination go through the error
 * manager, which must therefore be installed before they run. The managers and buffers belong to
 * the caller and must outlive their use by the codec.
 */
#include "platform/jpeg/managers.h"

extern "C" {
#include <jerror.h>
}

namespace platform::jpeg {

namespace {

// The frame that called setjmp must still be active; there setjmp returns a second time, with 1.
[[noreturn]] void error_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<error_manager*>(cinfo->err)->jump, 1);
}

void output_message(j_common_ptr) {}

// Counts warnings as libjpeg's own handler does, but for the two that say the data
// ends before the last row, which end the decode.
void fail_on_cut_short_data(j_common_ptr cinfo, int level) {
  // Negative levels are warnings; the others are trace messages, which are dropped.
  if (level >= 0) return;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER) error_exit(cinfo);
  ++cinfo->err->num_warnings;
}

source_manager* source_of(j_decompress_ptr cinfo) { return reinterpret_cast<source_manager*>(cinfo->src); }

void init_source(j_decompress_ptr cinfo) { source_of(cinfo)->at_start = true; }

boolean fill_input_buffer(j_decompress_ptr cinfo) {
  source_manager* src = source_of(cinfo);
  std::size_t count = 0;
  if (!src->read(src->context, src->buffer, src->size, count)) ERREXIT(cinfo, JERR_INPUT_EMPTY);
  if (count == 0) {
    if (src->at_start) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    // Returns only when cut-short data is tolerated. The made-up marker then needs a buffer of at
    // least two bytes.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    count = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = count;
  src->at_start = false;
  return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long n) {
  if (n <= 0) return;
  source_manager* src = source_of(cinfo);
  // With 1000 bytes buffered, a skip of 5000 uses them up, refills, and moves 4000 into the new
  // data. Past the end of input, the made-up markers keep the loop advancing.
  while (static_cast<unsigned long>(n) > src->pub.bytes_in_buffer) {
    n -= static_cast<long>(src->pub.bytes_in_buffer);
    fill_input_buffer(cinfo);
  }
  src->pub.next_input_byte += n;
  src->pub.bytes_in_buffer -= static_cast<std::size_t>(n);
}

void term_source(j_decompress_ptr) {}

destination_manager* destination_of(j_compress_ptr cinfo) {
  return reinterpret_cast<destination_manager*>(cinfo->dest);
}

void init_destination(j_compress_ptr cinfo) {
  destination_manager* dest = destination_of(cinfo);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->size;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  destination_manager* dest = destination_of(cinfo);
  // The whole buffer is written without regard to free_in_buffer, which libjpeg does not keep
  // current when it makes this call.
  if (!dest->write(dest->context, dest->buffer, dest->size, false)) ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = dest->size;
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  destination_manager* dest = destination_of(cinfo);
  if (!dest->write(dest->context, dest->buffer, dest->size - dest->pub.free_in_buffer, true))
    ERREXIT(cinfo, JERR_FILE_WRITE);
}

}  // namespace

void install_errors(j_common_ptr cinfo, error_manager& errors, cut_short_data cut_short) {
  // This fills in every handler, so the replacements must follow it.
  cinfo->err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = error_exit;
  errors.pub.output_message = output_message;
  if (cut_short == cut_short_data::fails) errors.pub.emit_message = fail_on_cut_short_data;
}

void install_source(j_decompress_ptr cinfo, source_manager& source, read_function read, void* context,
                    unsigned char* buffer, std::size_t size) {
  source.pub.init_source = init_source;
  source.pub.fill_input_buffer = fill_input_buffer;
  source.pub.skip_input_data = skip_input_data;
  source.pub.resync_to_restart = jpeg_resync_to_restart;
  source.pub.term_source = term_source;
  source.pub.next_input_byte = nullptr;
  // An empty buffer makes the first access call fill_input_buffer.
  source.pub.bytes_in_buffer = 0;
  source.read = read;
  source.context = context;
  source.buffer = buffer;
  source.size = size;
  source.at_start = true;
  cinfo->src = &source.pub;
}

void install_destination(j_compress_ptr cinfo, destination_manager& destination, write_function write, void* context,
                         unsigned char* buffer, std::size_t size) {
  destination.pub.init_destination = init_destination;
  destination.pub.empty_output_buffer = empty_output_buffer;
  destination.pub.term_destination = term_destination;
  destination.pub.next_output_byte = nullptr;
  destination.pub.free_in_buffer = 0;
  destination.write = write;
  destination.context = context;
  destination.buffer = buffer;
  destination.size = size;
  cinfo->dest = &destination.pub;
}

}  // namespace platform::jpeg

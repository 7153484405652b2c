// Documents of printer device contexts: one CUPS job each, its pages a PDF drawn with
// cairo.
//
// start_doc creates the job over a connection of the document's own (so that work
// that the abort procedure runs in between, another document included, never meets
// a request in progress) and starts its one document as application/pdf. cairo
// writes the PDF into memory; after each page (and at the end) the bytes go to the
// server in pieces of 64 KiB, the abort procedure asked before each piece, outside
// any cairo call. Opaque pictures travel as JPEG (quality 95, no chroma
// subsampling) that cairo embeds as it is. A document that fails or is abandoned
// cancels its job, so that nothing half-written prints.

#include <cairo-pdf.h>
#include <cairo.h>
#include <cups/cups.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/jpeg/managers.h"
#include "platform/spooler/linux/cups_connection.h"
#include "platform/spooler/linux/device_context.h"
#include "platform/spooler/linux/page.h"
#include "platform/unicode.h"

namespace platform::spooler {

struct Document {
  http_t* http = nullptr;  // the document's own connection
  std::string queue;
  ServerJob job;
  cairo_surface_t* pdf = nullptr;
  cairo_t* page = nullptr;  // the current page
  double widthPoints = 0, heightPoints = 0;
  std::string pending;  // PDF bytes not sent yet
  int pages = 0;
  bool aborted = false;  // by the abort procedure
  DWORD failure = 0;     // a spooler failure that ended the document
  struct Picture {
    cairo_surface_t* surface;
    int x, y;
  };
  std::vector<Picture> pictures;  // placed on the current page; the last one may be open
  bool pictureOpen = false;

  ~Document() { release(); }

  void release() noexcept {
    if (page) cairo_destroy(page);
    page = nullptr;
    if (pdf) {
      cairo_surface_finish(pdf);
      cairo_surface_destroy(pdf);
    }
    pdf = nullptr;
    for (const Picture& picture : pictures) cairo_surface_destroy(picture.surface);
    pictures.clear();
    pictureOpen = false;
    if (http) httpClose(http);
    http = nullptr;
    pending.clear();
    pending.shrink_to_fit();
  }
};

void DocumentDeleter::operator()(Document* document) const noexcept { delete document; }

namespace {

constexpr std::size_t kPiece = 64 * 1024;
constexpr int kJpegQuality = 95;

// Cancels the job; the document's connection, whose request may be cut short, is
// closed first.
void cancelJob(Document& doc) noexcept { cancel_job(doc.http, doc.queue, doc.job); }

cairo_status_t collect(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<Document*>(closure)->pending.append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The document of a context, checked for the calls that need one in progress: the
// result to give when there is none or it has ended.
int documentState(PrinterContext* dc, Document*& doc) {
  doc = nullptr;
  if (dc == nullptr) return SP_ERROR;  // live_dc set the last error
  doc = dc->document.get();
  if (doc == nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  if (doc->aborted) {
    set_last_error(ERROR_PRINT_CANCELLED);
    return SP_APPABORT;
  }
  if (doc->failure != 0) {
    set_last_error(doc->failure);
    return SP_ERROR;
  }
  return 1;
}

// Ends the document for good: the job is cancelled, the drawing released; the
// document stays in the context so that later calls report why.
int abandon(PrinterContext* dc, Document& doc, bool byAbortProc, DWORD failure) {
  cancelJob(doc);
  doc.release();
  if (byAbortProc) {
    doc.aborted = true;
    set_last_error(ERROR_PRINT_CANCELLED);
    return SP_APPABORT;
  }
  doc.failure = failure;
  set_last_error(failure);
  return SP_ERROR;
}

bool askAbortProc(PrinterContext* dc, int error) { return dc->abortProc == nullptr || dc->abortProc(dc, error); }

// Sends what cairo has written so far; SP_ERROR or SP_APPABORT when the document ended.
int sendPending(PrinterContext* dc, Document& doc) {
  std::size_t at = 0;
  while (at < doc.pending.size()) {
    if (!askAbortProc(dc, 0)) return abandon(dc, doc, true, 0);
    // The abort procedure may have run work that ended this document.
    if (dc->document.get() != &doc || doc.aborted || doc.failure != 0 || doc.http == nullptr) {
      set_last_error(ERROR_PRINT_CANCELLED);
      return SP_APPABORT;
    }
    std::size_t n = std::min(kPiece, doc.pending.size() - at);
    if (cupsWriteRequestData(doc.http, doc.pending.data() + at, n) != HTTP_STATUS_CONTINUE) {
      DWORD error = error_of(cupsLastError(), doc.http);
      askAbortProc(dc, static_cast<int>(error));
      return abandon(dc, doc, false, error);
    }
    at += n;
  }
  doc.pending.clear();
  return 1;
}

DWORD cairoError(cairo_status_t status) {
  return status == CAIRO_STATUS_NO_MEMORY ? ERROR_NOT_ENOUGH_MEMORY : ERROR_WRITE_FAULT;
}

// The compressor's output, appended to a byte vector.
bool appendBytes(void* context, const unsigned char* data, std::size_t count, bool) {
  try {
    auto* bytes = static_cast<std::vector<unsigned char>*>(context);
    bytes->insert(bytes->end(), data, data + count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The rows of an RGB24 surface as a JPEG file; false when it fails.
bool encodeJpeg(cairo_surface_t* surface, std::vector<unsigned char>& bytes) {
  jpeg_compress_struct info;
  jpeg::error_manager error;
  jpeg::destination_manager dest;
  std::vector<unsigned char> piece(kPiece);
  jpeg::install_errors(reinterpret_cast<j_common_ptr>(&info), error);
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg::install_destination(&info, dest, appendBytes, &bytes, piece.data(), piece.size());
  info.image_width = static_cast<JDIMENSION>(cairo_image_surface_get_width(surface));
  info.image_height = static_cast<JDIMENSION>(cairo_image_surface_get_height(surface));
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kJpegQuality, TRUE);
  for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  unsigned char* rows = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = rows + static_cast<std::ptrdiff_t>(stride) * info.next_scanline;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

void freeBytes(void* bytes) { delete static_cast<std::vector<unsigned char>*>(bytes); }

std::string utf8(const char16_t* text) { return text ? platform::unicode::to_utf8(text) : std::string(); }

}  // namespace

int set_map_mode(HPRINTERDC handle, int mode) {
  PrinterContext* dc = live_dc(handle);
  if (dc == nullptr) return 0;
  if (mode != MM_TEXT) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int previous = dc->mapMode;
  dc->mapMode = mode;
  return previous;
}

int set_abort_proc(HPRINTERDC handle, ABORTPROC proc) {
  PrinterContext* dc = live_dc(handle);
  if (dc == nullptr) return SP_ERROR;
  dc->abortProc = proc;
  return 1;
}

int start_doc(HPRINTERDC handle, const DOCINFO& info) {
  PrinterContext* dc = live_dc(handle);
  if (dc == nullptr) return SP_ERROR;
  if (info.cbSize != static_cast<int>(sizeof(DOCINFO)) || dc->document) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  if (info.lpszOutput != nullptr) {
    set_last_error(ERROR_NOT_SUPPORTED);
    return SP_ERROR;
  }
  const PageGeometry& page = dc->page;
  if (page.xdpi <= 0 || page.ydpi <= 0 || page.width <= 0 || page.height <= 0) {
    set_last_error(ERROR_INVALID_PRINTER_STATE);
    return SP_ERROR;
  }

  std::unique_ptr<Document, DocumentDeleter> doc(new Document);
  doc->queue = dc->queue->name;
  doc->widthPoints = page.width * 72.0 / page.xdpi;
  doc->heightPoints = page.height * 72.0 / page.ydpi;
  doc->http = connect_to_server();
  if (doc->http == nullptr) {
    set_last_error(RPC_S_SERVER_UNAVAILABLE);
    return SP_ERROR;
  }

  DEVMODE header;
  std::memcpy(&header, dc->devmode.data(), kDevModeSize);
  cups_option_t* options = nullptr;
  int count = 0;
  for (const auto& [name, value] : job_options(header, dc->options))
    count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
  std::string name = utf8(info.lpszDocName);
  const char* title = name.empty() ? nullptr : name.c_str();
  doc->job = create_job(doc->http, doc->queue, title, count, options);
  cupsFreeOptions(count, options);
  if (doc->job.id <= 0) {
    set_last_error(error_of(cupsLastError(), doc->http));
    return SP_ERROR;
  }
  if (cupsStartDocument(doc->http, doc->queue.c_str(), doc->job.id, title, CUPS_FORMAT_PDF, 1) !=
      HTTP_STATUS_CONTINUE) {
    DWORD error = error_of(cupsLastError(), doc->http);
    cancelJob(*doc);
    set_last_error(error);
    return SP_ERROR;
  }
  doc->pdf = cairo_pdf_surface_create_for_stream(collect, doc.get(), doc->widthPoints, doc->heightPoints);
  if (cairo_surface_status(doc->pdf) != CAIRO_STATUS_SUCCESS) {
    DWORD error = cairoError(cairo_surface_status(doc->pdf));
    cancelJob(*doc);
    set_last_error(error);
    return SP_ERROR;
  }
  int job = doc->job.id;
  dc->document = std::move(doc);
  return job;
}

int start_page(HPRINTERDC handle) {
  PrinterContext* dc = live_dc(handle);
  Document* doc;
  if (int state = documentState(dc, doc); state <= 0) return state;
  if (doc->page != nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  if (!askAbortProc(dc, 0)) return abandon(dc, *doc, true, 0);
  if (dc->document.get() != doc) {
    set_last_error(ERROR_PRINT_CANCELLED);
    return SP_APPABORT;
  }
  cairo_pdf_surface_set_size(doc->pdf, doc->widthPoints, doc->heightPoints);
  doc->page = cairo_create(doc->pdf);
  const PageGeometry& page = dc->page;
  cairo_scale(doc->page, 72.0 / page.xdpi, 72.0 / page.ydpi);
  cairo_translate(doc->page, page.offsetX, page.offsetY);
  if (cairo_status(doc->page) != CAIRO_STATUS_SUCCESS)
    return abandon(dc, *doc, false, cairoError(cairo_status(doc->page)));
  return 1;
}

int end_page(HPRINTERDC handle) {
  PrinterContext* dc = live_dc(handle);
  Document* doc;
  if (int state = documentState(dc, doc); state <= 0) return state;
  if (doc->page == nullptr) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  if (doc->pictureOpen) end_picture(handle);
  cairo_show_page(doc->page);
  cairo_status_t status = cairo_status(doc->page);
  cairo_destroy(doc->page);
  doc->page = nullptr;
  for (const Document::Picture& picture : doc->pictures) cairo_surface_destroy(picture.surface);
  doc->pictures.clear();
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(doc->pdf);
  if (status != CAIRO_STATUS_SUCCESS) return abandon(dc, *doc, false, cairoError(status));
  ++doc->pages;
  return sendPending(dc, *doc);
}

int end_doc(HPRINTERDC handle) {
  PrinterContext* dc = live_dc(handle);
  Document* doc;
  if (int state = documentState(dc, doc); state <= 0) {
    if (dc && dc->document) dc->document.reset();
    return state;
  }
  if (doc->page != nullptr) {
    if (int ended = end_page(handle); ended <= 0) {
      dc->document.reset();
      return ended;
    }
  }
  if (doc->pages == 0) {  // nothing to print: no blank sheet
    cancelJob(*doc);
    dc->document.reset();
    return 1;
  }
  cairo_surface_finish(doc->pdf);
  cairo_status_t status = cairo_surface_status(doc->pdf);
  int result = status == CAIRO_STATUS_SUCCESS ? sendPending(dc, *doc) : abandon(dc, *doc, false, cairoError(status));
  if (result > 0) {
    ipp_status_t finished = finish_document(doc->http, doc->queue);
    if (!accepted(finished)) {
      result = abandon(dc, *doc, false, error_of(finished, doc->http));
    } else {
      doc->job = ServerJob{};  // the server has it
    }
  }
  DWORD error = last_error();
  dc->document.reset();
  if (result <= 0) set_last_error(error);
  return result;
}

int abort_doc(HPRINTERDC handle) {
  PrinterContext* dc = live_dc(handle);
  if (dc == nullptr) return SP_ERROR;
  if (!dc->document) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  cancelJob(*dc->document);
  dc->document.reset();
  return 1;
}

_cairo* page_context(HPRINTERDC handle) {
  PrinterContext* dc = live_dc(handle);
  Document* doc;
  if (documentState(dc, doc) <= 0 || doc->page == nullptr) return nullptr;
  return doc->page;
}

std::uint8_t* begin_picture(HPRINTERDC handle, int x, int y, int width, int height, int& stride) {
  stride = 0;
  PrinterContext* dc = live_dc(handle);
  Document* doc;
  if (documentState(dc, doc) <= 0 || doc->page == nullptr || doc->pictureOpen) return nullptr;
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  cairo_surface_flush(surface);
  doc->pictures.push_back({surface, x, y});
  doc->pictureOpen = true;
  stride = cairo_image_surface_get_stride(surface);
  return cairo_image_surface_get_data(surface);
}

bool end_picture(HPRINTERDC handle) {
  PrinterContext* dc = live_dc(handle);
  Document* doc;
  if (documentState(dc, doc) <= 0 || !doc->pictureOpen) return false;
  doc->pictureOpen = false;
  const Document::Picture& picture = doc->pictures.back();
  cairo_surface_mark_dirty(picture.surface);
  // Without the JPEG, cairo embeds the rows themselves.
  auto* jpeg = new std::vector<unsigned char>;
  if (!encodeJpeg(picture.surface, *jpeg) ||
      cairo_surface_set_mime_data(picture.surface, CAIRO_MIME_TYPE_JPEG, jpeg->data(), jpeg->size(), freeBytes, jpeg) !=
          CAIRO_STATUS_SUCCESS)
    delete jpeg;
  cairo_t* cr = doc->page;
  cairo_save(cr);
  cairo_set_source_surface(cr, picture.surface, picture.x, picture.y);
  cairo_rectangle(cr, picture.x, picture.y, cairo_image_surface_get_width(picture.surface),
                  cairo_image_surface_get_height(picture.surface));
  cairo_fill(cr);
  cairo_restore(cr);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    set_last_error(cairoError(cairo_status(cr)));
    return false;
  }
  return true;
}

}  // namespace platform::spooler

#pragma once
// The photo print job: a `PrintWorkflow` of four steps on the window thread.
//
// validate checks the order and describes its printer; preflight checks and
// identifies every file with the decoder named "wic_decoder" (nothing is spooled
// when one fails); makeBatches groups consecutive files of equal copy count;
// printBatches prints each batch as one spooler document, or several when the copies
// exceed what the driver does in one (the document's name is the batch name, a full
// stop and the copies printed so far). A resource asks for at most kMaxPrintCount
// copies. Each picture is decoded into one buffer per document, no larger than the
// device pixels it fills need as far as its codec can shrink it while decoding (a
// JPEG by its DCT scaling), turned to the paper when asked, fitted into or filling
// the printable area, and resampled straight to its page at the printer's resolution.
//
// A decoded photo may take at most maxPhotoBytes(): the environment variable
// QUILLET_MAX_PHOTO_BYTES (a byte count, read once), 512 MiB without it. A larger
// picture fails its check with a report rather than exhausting memory.

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cutl/io/file_reader.h"
#include "cutl/memory_buffer.h"
#include "media/imaging.h"
#include "platform/gdiplus/gdiplus.h"
#include "printing/model/print_order.h"
#include "printing/model/printer_info.h"
#include "printing/printer.h"
#include "printing/workflow/workflow.h"

namespace ozn::printing::workflow {

// One resource that passed the preflight.
struct JobPart {
  std::shared_ptr<model::Resource> resource;
  std::u16string path;
  media::bitmap_info info;  // as the decoder's read_info reported it
};

// Consecutive parts printed with one copy count.
struct JobBatch {
  std::uint32_t number = 0;  // 1 for the first batch
  std::string name;          // the job name, " - " and the number
  std::int32_t printCount = 0;
  std::vector<std::shared_ptr<JobPart>> parts;
};

using JobParts = std::vector<std::shared_ptr<JobPart>>;
using JobBatches = std::vector<std::shared_ptr<JobBatch>>;

class PrintWorkflow : public Workflow {
 public:
  PrintWorkflow();

  // A new context with the order in it, after the run; std::invalid_argument
  // "options" for an empty order.
  std::shared_ptr<WorkflowContext> execute(std::shared_ptr<model::DigitalPrinting> order);

  static void validate(std::shared_ptr<WorkflowContext> ctx);
  static void preflight(std::shared_ptr<WorkflowContext> ctx);
  static void makeBatches(std::shared_ptr<WorkflowContext> ctx);
  static void printBatches(std::shared_ptr<WorkflowContext> ctx);
};

// Opens a resource's file after asking for its status (a missing file included) and
// that it is a regular file; each failure is logged and recorded as 400
// "preflight_error" / "invalid_file" in the domain given.
bool openResourceFile(std::shared_ptr<WorkflowContext>& ctx, const char* domain, const std::string& url,
                      const std::u16string& path, cutl::io::windows::unbuffered::file_reader& file);

// The largest copy count of one resource; the preflight refuses a larger one, so that
// no job keeps the window thread printing for longer than that many documents.
inline constexpr std::int32_t kMaxPrintCount = 999;

// One spooler document of a batch: its sequence number (the copies printed so far,
// this document's included) and its copies.
struct BatchDocument {
  std::uint32_t sequence = 0;
  std::int32_t copies = 0;
  friend bool operator==(const BatchDocument&, const BatchDocument&) = default;
};

// The documents that print a batch's copy count on a driver that makes at most
// `maxCopies` in one (0 or 1: one a document); a count below 2 prints once.
std::vector<BatchDocument> batchDocuments(std::int32_t printCount, std::int32_t maxCopies);

// The decoder named "wic_decoder"; empty, with 503 recorded, when there is none.
boost::shared_ptr<media::image_decoder> createDecoder(std::shared_ptr<WorkflowContext>& ctx);

// A decoded picture: its rows in the document's pixel buffer (info), which may be a
// reduction of the picture as its header describes it (source).
struct Picture {
  media::bitmap_info info;
  media::bitmap_info source;
  const std::uint8_t* data = nullptr;

  bool usable() const { return info.valid() && data != nullptr; }
};

// Where a picture goes on the printable area, worked out on its own size: the turn
// that auto_rotate gives it, the destination in device pixels and the source
// rectangle in the turned picture (the whole of it for "fit", the largest centred
// part of the area's shape for "fill"), every coordinate truncated, each side at
// least one pixel.
struct Placement {
  platform::gdiplus::rotate_flip_type turn = platform::gdiplus::RotateNoneFlipNone;
  platform::gdiplus::rect destination;
  platform::gdiplus::rect source;

  // Whether the turn is a quarter one, which swaps the picture's width and height.
  bool sideways() const {
    return turn == platform::gdiplus::Rotate90FlipNone || turn == platform::gdiplus::Rotate270FlipNone;
  }
};
Placement placePicture(const model::PaperInfo& paper, const model::Resource& resource, std::uint32_t width,
                       std::uint32_t height);
// The size, in the picture's own orientation, that its decoded rows must cover for the
// source rectangle to give at least one row and column to each destination pixel;
// zero when only the whole picture does.
media::size coveringSize(const Placement& place, std::uint32_t width, std::uint32_t height);

// Each of these records its own failure (an "ERROR" line and the error) before it
// gives false or an empty picture.
bool printBatch(std::shared_ptr<WorkflowContext>& ctx, model::Printer& printer, const model::PrinterInfo& info,
                const JobBatch& batch, std::uint32_t sequence, std::int32_t copies);
bool openPrinterDc(std::shared_ptr<WorkflowContext>& ctx, model::Printer& printer, const model::PrinterInfo& info,
                   PrinterHandle& handle, DeviceContext& dc, std::int32_t copies);
bool startDocument(std::shared_ptr<WorkflowContext>& ctx, const JobBatch& batch, DeviceContext dc,
                   std::uint32_t sequence);
void logPrinterInfo(std::shared_ptr<WorkflowContext>& ctx, const model::Printer& printer,
                    const model::PrinterInfo& info, const model::PaperInfo& paper);
// Decodes at the smallest size that still covers `cover` (zero: the picture's own).
Picture decodePart(std::shared_ptr<WorkflowContext>& ctx, const JobPart& part, media::image_decoder& decoder,
                   cutl::memory_buffer& pixels, const media::size& cover);
bool drawPart(std::shared_ptr<WorkflowContext>& ctx, platform::gdiplus::graphics& graphics,
              const model::PaperInfo& paper, const JobPart& part, const Picture& picture);

// The thread's last error as the system's text (trimmed), in UTF-8, for the
// messages of printer failures.
std::string lastErrorText();

// The bound on a decoded photo's bytes (see above).
std::uint64_t maxPhotoBytes();
// The bytes a decoded picture of that size takes in the printing step: rows of at
// least 24 bits a pixel, 4-byte aligned.
std::uint64_t decodedBytes(const media::bitmap_info& info);

}  // namespace ozn::printing::workflow

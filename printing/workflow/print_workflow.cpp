// The photo print job's steps: validate, preflight, makeBatches and printBatches.

#include "printing/workflow/print_workflow.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cutl/encoding.h"
#include "cutl/io/file_reader.h"
#include "cutl/io/memory_stream.h"
#include "media/fit.h"
#include "media/raster.h"
#include "service/util.h"

namespace ozn::printing::workflow {

namespace gdiplus = platform::gdiplus;
namespace spooler = platform::spooler;
using cutl::encoding::to_utf8;

namespace {

// 512 shifted left by 20 is 536,870,912 bytes. It applies when the environment variable read in
// maxPhotoBytes is unset, empty, zero or not a plain number.
constexpr std::uint64_t kDefaultMaxPhotoBytes = 512ull << 20;

// The "ERROR" log line of a failure: its message (the default), another text, or
// none.
struct LogLine {
  enum Kind { Message, Text, None } kind = Message;
  std::string text;
};
const LogLine kNoLogLine{LogLine::None, {}};
LogLine logLine(std::string text) { return {LogLine::Text, std::move(text)}; }

// Every failure of the photo job's steps is recorded here: its log line, then its
// error (of the domain "printing" unless another is given).
void fail(std::shared_ptr<WorkflowContext>& ctx, int status, const char* error, const char* reason,
          const std::string& message, const LogLine& line = {}, const char* domain = "printing") {
  // This records the failure but does not stop anything: the caller must still return, or its step
  // carries on after the error.
  if (line.kind != LogLine::None) ctx->log("ERROR", line.kind == LogLine::Text ? line.text : message);
  ctx->setError(domain, status, error, reason, message);
}

// Pixels over dots per inch gives inches, and 25.4 turns them into millimetres: 2480 pixels at 300
// dpi print as "210.0". A resolution of 0 or less gives "0.0" instead of a division by zero.
std::string millimetres(std::int32_t pixels, std::int32_t dpi) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", dpi > 0 ? pixels / static_cast<double>(dpi) * 25.4 : 0.0);
  return text;
}

// Why a picture of that size is not decoded, or empty when it fits the bound.
std::string sizeComplaint(const media::bitmap_info& info) {
  // A picture that needs exactly the limit still passes; one byte more produces the complaint.
  const std::uint64_t bytes = decodedBytes(info), limit = maxPhotoBytes();
  if (bytes <= limit) return {};
  return std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels need " + std::to_string(bytes) +
         " bytes, at most " + std::to_string(limit) + " are allowed";
}

// Ends what printBatch opened, on every path: the document (aborted unless it
// ended), the graphics, the device context, the printer and the decoder.
struct DocumentScope {
  PrinterHandle handle = nullptr;
  DeviceContext dc = nullptr;
  bool started = false;
  std::unique_ptr<gdiplus::graphics> graphics;
  boost::shared_ptr<media::image_decoder> decoder;

  // The order matters. Aborting needs the device context, and the graphics object was built on
  // that context and the printer handle, so both must still exist when it goes. The flag keeps
  // abort_doc away from a document that never started or that printBatch has already tried to end.
  ~DocumentScope() {
    if (started) spooler::abort_doc(dc);
    graphics.reset();
    deleteDc(dc);
    closePrinter(handle);
    decoder.reset();
  }
};

// A failed page or document call: a cancellation when the abort procedure abandoned
// the document, else a spooler failure with the system's text.
void spoolerFailure(std::shared_ptr<WorkflowContext>& ctx, const std::string& what) {
  // The code is taken first, before logging or string building can change the thread's last error.
  // A cancellation marks the context as cancelled and records no error or log line.
  const platform::DWORD code = platform::last_error();
  if (code == platform::ERROR_PRINT_CANCELLED) {
    ctx->cancel();
    return;
  }
  fail(ctx, 503, "print_error", "spooler_failure", what + " (" + lastErrorText() + ")");
}

}  // namespace

std::string lastErrorText() {
  // The text describes whatever the thread's last error is at this moment, so call it straight
  // after the failed operation, before any cleanup that does not restore the code.
  util::LastError error;
  error.capture();
  return to_utf8(error.message());
}

std::uint64_t maxPhotoBytes() {
  // The environment is read once, on the first call, and the result is kept for the life of the
  // process. Changing the variable afterwards has no effect.
  static const std::uint64_t limit = [] {
    const char* text = std::getenv("QUILLET_MAX_PHOTO_BYTES");
    if (text == nullptr || *text == '\0') return kDefaultMaxPhotoBytes;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    // The parse must stop at the end of the text, so "1000000" is accepted, while "512MB" stops at
    // the M and falls back to the default, as does "0".
    return (end != nullptr && *end == '\0' && value > 0) ? static_cast<std::uint64_t>(value) : kDefaultMaxPhotoBytes;
  }();
  return limit;
}

std::uint64_t decodedBytes(const media::bitmap_info& info) {
  // The depth is at least 24 bits because decodePart asks for 24-bit rows whatever the file holds.
  // Each row is rounded up to a multiple of 4 bytes: 5 pixels make 120 bits, (120 + 31) / 32 is 4,
  // and 4 * 4 gives 16 bytes. The arithmetic is 64-bit so that large dimensions do not wrap before
  // they are compared with the limit.
  const std::uint64_t bits = std::max<std::uint32_t>(24, info.format.bits_per_pixel);
  const std::uint64_t stride = (static_cast<std::uint64_t>(info.width) * bits + 31) / 32 * 4;
  return stride * info.height;
}

PrintWorkflow::PrintWorkflow() {
  // Each step depends on what the earlier ones left in the context: validate stores the printer
  // and its description, preflight the parts, makeBatches the batches, and printBatches reads the
  // results. Changing the order would make a step ask for something not yet stored.
  steps.push_back(&PrintWorkflow::validate);
  steps.push_back(&PrintWorkflow::preflight);
  steps.push_back(&PrintWorkflow::makeBatches);
  steps.push_back(&PrintWorkflow::printBatches);
}

std::shared_ptr<WorkflowContext> PrintWorkflow::execute(std::shared_ptr<model::DigitalPrinting> order) {
  // A null order throws before there is a context to hold an error. Failures the steps record
  // through fail are found in the returned context instead, so the caller has to inspect it.
  if (!order) throw std::invalid_argument("options");
  auto ctx = std::make_shared<WorkflowContext>();
  ctx->set(std::move(order));
  run(ctx);
  return ctx;
}

// A missing registry, factory or decoder all end in the same 503 error. A null result therefore
// means the failure is already recorded, and the caller just returns.
boost::shared_ptr<media::image_decoder> createDecoder(std::shared_ptr<WorkflowContext>& ctx) {
  boost::shared_ptr<media::image_decoder> decoder;
  if (auto registry = media::imaging::instance())
    if (auto factory = registry->create_factory()) decoder = factory->create_decoder(std::string("wic_decoder"));
  if (!decoder) fail(ctx, 503, "precondition_error", "unavailable", "The WIC decoder is unavailable", kNoLogLine);
  return decoder;
}

void PrintWorkflow::validate(std::shared_ptr<WorkflowContext> ctx) {
  // When pumpMessages returns false the step ends at once and adds no error of its own. The other
  // steps make the same check on entry and again inside their longer loops.
  if (!pumpMessages(ctx)) return;
  std::shared_ptr<model::DigitalPrinting> order;
  // A context without an order throws here. Swallowing that exception lets the next check treat an
  // absent order and a null one alike, as "Invalid state".
  try {
    order = ctx->get<model::DigitalPrinting>();
  } catch (const std::out_of_range&) {
  }
  if (!order) {
    fail(ctx, 400, "validation_error", "bad_argument", "Invalid state", kNoLogLine);
    return;
  }
  const auto& job = order->job;
  // none_of is true for an empty range, so a job without resources is refused in the same way as
  // one whose resources are all null or ask for no copies.
  if (!job || std::none_of(job->resources.begin(), job->resources.end(),
                           [](const auto& resource) { return resource && resource->printCount > 0; })) {
    fail(ctx, 400, "validation_error", "bad_argument", "Invalid job", kNoLogLine);
    return;
  }
  const auto& printer = order->printer;
  if (!printer || printer->printerName.empty()) {
    fail(ctx, 400, "validation_error", "bad_argument", "Invalid printer", kNoLogLine);
    return;
  }
  std::shared_ptr<model::PrinterInfo> info;
  const std::string name = to_utf8(printer->printerName);
  if (!model::getPrinterInfo(printer->printerName, info) || !info) {
    fail(ctx, 400, "validation_error", "invalid_printer", "Cannot get the specified printer status: " + name);
    return;
  }
  // getPrinterInfo can succeed with a description that carries an error and has its other members
  // empty or 0. Letting it through would give printBatches a maximum of 0 copies and no port name.
  if (!info->error.empty()) {
    fail(ctx, 400, "validation_error", "invalid_printer",
         "Cannot get the specified printer status (" + to_utf8(info->error) + ") " + name);
    return;
  }
  // Both are stored after the last check, so a failed validation leaves neither of them for
  // printBatches to find.
  ctx->set(info);
  ctx->set(printer);
}

void PrintWorkflow::preflight(std::shared_ptr<WorkflowContext> ctx) {
  if (!pumpMessages(ctx)) return;
  // This lookup has no guard, unlike the one in validate: it relies on validate having confirmed
  // the order and its job.
  auto order = ctx->get<model::DigitalPrinting>();
  auto parts = std::make_shared<JobParts>();
  parts->reserve(order->job->resources.size());
  // The list is stored while still empty and then filled through the shared pointer. If a later
  // resource fails, the context holds the parts accepted up to that point.
  ctx->set(parts);
  auto decoder = createDecoder(ctx);
  if (!decoder) return;
  for (const auto& resource : order->job->resources) {
    if (!pumpMessages(ctx)) return;
    const std::string& url = resource->url;
    if (url.empty()) {
      fail(ctx, 400, "preflight_error", "bad_argument", "Invalid url", logLine("Invalid resource attribute (url) "));
      return;
    }
    // Here and in the neighbouring checks the log line carries the url, while the recorded error
    // names just the offending attribute.
    if (resource->fitMode == model::kFitNone) {
      fail(ctx, 400, "preflight_error", "bad_argument", "Invalid fit_mode",
           logLine("Invalid resource attribute (fit_mode) " + url));
      return;
    }
    // A count equal to kMaxPrintCount is still accepted.
    if (resource->printCount > kMaxPrintCount) {
      fail(ctx, 400, "preflight_error", "bad_argument", "Invalid print_count",
           logLine("Invalid resource attribute (print_count) " + url));
      return;
    }
    std::u16string path = cutl::encoding::to_utf16(url);
    cutl::io::windows::unbuffered::file_reader file;
    if (!openResourceFile(ctx, "printing", url, path, file)) return;
    try {
      decoder->read_info(&file);
    } catch (const std::exception& e) {
      fail(ctx, 400, "preflight_error", "invalid_format",
           "Cannot identify file (" + std::string(e.what()) + ") " + url);
      return;
    }
    // The size comes from the information read above, without decoding the pixels. Because
    // preflight goes through the whole job first, an oversized picture stops it before any page is
    // printed.
    if (std::string complaint = sizeComplaint(decoder->info()); !complaint.empty()) {
      fail(ctx, 400, "preflight_error", "invalid_format",
           "Cannot print an image this large (" + complaint + ") " + url);
      return;
    }
    // The path is moved into the part after its last use here. The file is closed next, and
    // decodePart opens it again from this stored path.
    parts->push_back(std::make_shared<JobPart>(JobPart{resource, std::move(path), decoder->info()}));
    file.close();
  }
}

// The checks form a chain in which the first problem wins: a NUL in the path, a failed status
// query, something other than a regular file, then a failed open. On success the file is left open
// for the caller to read; on failure the error is already recorded under the given domain.
bool openResourceFile(std::shared_ptr<WorkflowContext>& ctx, const char* domain, const std::string& url,
                      const std::u16string& path, cutl::io::windows::unbuffered::file_reader& file) {
  boost::system::error_code error;
  // The file system would see only the part before a NUL: such a path names no file.
  if (path.find(u'\0') != std::u16string::npos)
    error = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
  boost::filesystem::file_status status;
  if (!error) status = boost::filesystem::status(boost::filesystem::path(to_utf8(path)), error);
  std::string problem;  // why the file cannot be read
  if (error)
    problem = "Cannot get the specified file status (" + error.message() + ") " + url;
  else if (!boost::filesystem::is_regular_file(status))
    problem = "The specified path is not a regular file: " + url;
  else if (file.open(path).failed())
    problem = "Cannot open file: " + url;
  if (problem.empty()) return true;
  fail(ctx, 400, "preflight_error", "invalid_file", problem, {}, domain);
  return false;
}

void PrintWorkflow::makeBatches(std::shared_ptr<WorkflowContext> ctx) {
  if (!pumpMessages(ctx)) return;
  auto order = ctx->get<model::DigitalPrinting>();
  auto parts = ctx->get<JobParts>();
  auto batches = std::make_shared<JobBatches>();
  ctx->set(batches);
  std::shared_ptr<JobBatch> current;
  for (const auto& part : *parts) {
    // Only neighbouring parts with the same count share a batch, which keeps the order of the job.
    // Counts 2, 2, 3, 2 give three batches with two, one and one parts; the last 2 does not join
    // the first batch. Numbers start at 1, so a job called "Trip" gets "Trip - 1", "Trip - 2" and
    // so on.
    if (!current || part->resource->printCount != current->printCount) {
      current = std::make_shared<JobBatch>();
      current->number = static_cast<std::uint32_t>(batches->size() + 1);
      current->name = order->job->name + " - " + std::to_string(current->number);
      current->printCount = part->resource->printCount;
      batches->push_back(current);
    }
    current->parts.push_back(part);
  }
}

// Splits a count the driver cannot print in one document. With 25 copies and a maximum of 10 the
// result is {10, 10}, {20, 10}, {25, 5}: the sequence is the running total of copies and the
// second value is the document's own share. A count within the maximum gives one document with
// sequence 1. A maximum of 0 or less is treated as 1, so 3 copies become three documents of one
// copy.
std::vector<BatchDocument> batchDocuments(std::int32_t printCount, std::int32_t maxCopies) {
  const std::int32_t most = maxCopies > 1 ? maxCopies : 1;
  if (printCount < 2) return {{1, 1}};
  if (printCount <= most) return {{1, printCount}};
  std::vector<BatchDocument> documents;
  documents.reserve(static_cast<std::size_t>((printCount + most - 1) / most));
  std::int32_t printed = 0;
  while (printed < printCount) {
    const std::int32_t copies = std::min(most, printCount - printed);
    printed += copies;
    documents.push_back({static_cast<std::uint32_t>(printed), copies});
  }
  return documents;
}

void PrintWorkflow::printBatches(std::shared_ptr<WorkflowContext> ctx) {
  if (!pumpMessages(ctx)) return;
  auto printer = ctx->get<model::Printer>();
  auto info = ctx->get<model::PrinterInfo>();
  auto batches = ctx->get<JobBatches>();
  for (const auto& batch : *batches) {
    if (!pumpMessages(ctx)) return;
    // The first document that fails ends the whole step, including the remaining batches.
    // Documents that ended before it are not taken back.
    for (const BatchDocument& document : batchDocuments(batch->printCount, info->maxCopies))
      if (!printBatch(ctx, *printer, *info, *batch, document.sequence, document.copies)) return;
  }
}

bool printBatch(std::shared_ptr<WorkflowContext>& ctx, model::Printer& printer, const model::PrinterInfo& info,
                const JobBatch& batch, std::uint32_t sequence, std::int32_t copies) {
  if (!pumpMessages(ctx)) return false;
  // From here on each early return or exception runs the scope's destructor, so the exits below
  // need no cleanup of their own. New resources that must be released belong in the scope.
  DocumentScope scope;
  scope.decoder = createDecoder(ctx);
  if (!scope.decoder) return false;
  // One buffer serves all pictures of the document. A Picture points into it, so its rows are
  // valid only until the next decodePart.
  cutl::memory_buffer pixels;
  if (!openPrinterDc(ctx, printer, info, scope.handle, scope.dc, copies)) return false;
  if (!pumpMessages(ctx)) return false;

  std::shared_ptr<model::PaperInfo> paper;
  if (!model::PaperInfo::load(scope.dc, paper) || !paper) {
    fail(ctx, 503, "print_error", "invalid_printer",
         "Cannot get the printer paper information: " + to_utf8(info.printerName));
    return false;
  }
  const std::int32_t orientation = spooler::device_capabilities(
      printer.printerName, printer.portName, spooler::DC_ORIENTATION, printer.settings.lock(), printer.settings.size());
  // A negative answer, the driver's way of reporting a failure, becomes 0. placePicture then
  // handles it like every other value that is not 270.
  paper->orientation = std::max(0, orientation);

  // The first document of a batch: the only one, or the first of a split.
  if (sequence == 1 || static_cast<std::int32_t>(sequence) == copies) {
    // In the split of 25 copies by 10, the sequences 10, 20 and 25 meet copies of 10, 10 and 5, so
    // just the first document logs. The line gives the count of the whole batch, not this
    // document's share.
    logPrinterInfo(ctx, printer, info, *paper);
    ctx->log("INFO", "Print batch " + std::to_string(batch.number) + " (" + batch.name + ") Number of copies " +
                         std::to_string(batch.printCount));
  }
  if (!startDocument(ctx, batch, scope.dc, sequence)) return false;
  // Set only once the document exists; from now on leaving early aborts it.
  scope.started = true;
  if (!pumpMessages(ctx)) return false;

  // In this mode one logical unit is one device pixel. Together with the pixel page unit set
  // below, it lets the rectangles from placePicture be used without conversion.
  spooler::set_map_mode(scope.dc, spooler::MM_TEXT);
  gdiplus::status made = gdiplus::Ok;
  scope.graphics = gdiplus::graphics::from_hdc(scope.dc, scope.handle, &made);
  if (!scope.graphics) throw std::runtime_error("Cannot draw on the printer device context.");
  scope.graphics->set_page_unit(gdiplus::UnitPixel);
  scope.graphics->set_interpolation_mode(gdiplus::InterpolationModeHighQualityBicubic);
  scope.graphics->set_compositing_quality(gdiplus::CompositingQualityHighQuality);

  for (const auto& part : batch.parts) {
    if (!pumpMessages(ctx)) return false;
    // Decoded no larger than the device pixels it fills need, as far as the codec can.
    const media::size cover = coveringSize(placePicture(*paper, *part->resource, part->info.width, part->info.height),
                                           part->info.width, part->info.height);
    // Decoding comes before start_page, so an unreadable picture ends the document without a page
    // having been started for it. decodePart has already recorded the error when the picture is
    // unusable.
    Picture picture = decodePart(ctx, *part, *scope.decoder, pixels, cover);
    if (!picture.usable()) return false;
    if (spooler::start_page(scope.dc) < 1) {
      if (platform::last_error() == platform::ERROR_PRINT_CANCELLED) {
        ctx->cancel();
      } else {
        fail(ctx, 503, "print_error", "spooler_failure", "Cannot start the spooler print job page.");
      }
      return false;
    }
    if (!drawPart(ctx, *scope.graphics, *paper, *part, picture)) return false;
    if (spooler::end_page(scope.dc) < 1) {
      spoolerFailure(ctx, "Cannot finish the spooler print job page");
      return false;
    }
  }
  // Cleared before the call, so that a failed end_doc is not followed by an abort of the same
  // document in the scope's destructor.
  scope.started = false;
  if (spooler::end_doc(scope.dc) < 1) {
    spoolerFailure(ctx, "Cannot finish the spooler print job");
    return false;
  }
  return true;
}

bool openPrinterDc(std::shared_ptr<WorkflowContext>& ctx, model::Printer& printer, const model::PrinterInfo& info,
                   PrinterHandle& handle, DeviceContext& dc, std::int32_t copies) {
  const std::string name = to_utf8(info.printerName);
  // The message can use lastErrorText because openPrinter restores the error code after its own
  // cleanup; createPrinterDc below does the same.
  if (!openPrinter(info.printerName.c_str(), handle)) {
    fail(ctx, 503, "print_error", "invalid_printer", "Cannot open printer (" + lastErrorText() + ") " + name);
    return false;
  }
  // The copies must be set before the context is created, since the context receives a copy of the
  // settings. The printer object is shared by all documents, so each one writes its own number
  // here.
  printer.settings.setCopies(copies);
  if (!createPrinterDc(info.printerName, printer.settings, dc)) {
    fail(ctx, 503, "print_error", "invalid_printer", "Cannot create the printer DC (" + lastErrorText() + ") " + name);
    return false;
  }
  // Windows expects the abort procedure to be registered before the document starts, so this
  // belongs here and not after startDocument.
  spooler::set_abort_proc(dc, &abortProc);
  return true;
}

bool startDocument(std::shared_ptr<WorkflowContext>& ctx, const JobBatch& batch, DeviceContext dc,
                   std::uint32_t sequence) {
  // Batch "Trip - 2" with sequence 20 appears in the queue as "Trip - 2.20". The string must stay
  // alive until start_doc returns, because the document description holds just a pointer to its
  // characters.
  const std::u16string name =
      cutl::encoding::to_utf16(batch.name) + u"." + cutl::encoding::to_utf16(std::to_string(sequence));
  spooler::DOCINFO document;
  document.cbSize = sizeof document;
  document.lpszDocName = name.c_str();
  if (spooler::start_doc(dc, document) <= 0) {
    fail(ctx, 503, "print_error", "spooler_failure", "Cannot start the spooler print job (" + lastErrorText() + ")");
    return false;
  }
  return true;
}

void logPrinterInfo(std::shared_ptr<WorkflowContext>& ctx, const model::Printer& printer,
                    const model::PrinterInfo& info, const model::PaperInfo& paper) {
  auto number = [](std::int32_t value) { return std::to_string(value); };
  // Without driver settings the pointer is null and the log reports portrait.
  const auto* dm = printer.settings.lock();
  const bool landscape = dm != nullptr && dm->dmOrientation == platform::spooler::DMORIENT_LANDSCAPE;
  ctx->log("INFO", "The selected printer is " + to_utf8(info.printerName) + " on port " + to_utf8(info.portName));
  ctx->log("INFO", "The printer resolution is " + number(paper.dpiX) + " x " + number(paper.dpiY) + " dpi");
  ctx->log("INFO", "The paper size is " + millimetres(paper.physicalWidth, paper.dpiX) + " x " +
                       millimetres(paper.physicalHeight, paper.dpiY) + " mm (" + number(paper.physicalWidth) + " x " +
                       number(paper.physicalHeight) + " px)");
  ctx->log("INFO", std::string("The paper orientation is ") + (landscape ? "landscape" : "portrait"));
  ctx->log("INFO", "The printable area offset is " + millimetres(paper.offsetX, paper.dpiX) + "," +
                       millimetres(paper.offsetY, paper.dpiY) + " mm (" + number(paper.offsetX) + "," +
                       number(paper.offsetY) + " px)");
  ctx->log("INFO", "The printable area size is " + millimetres(paper.printableWidth, paper.dpiX) + " x " +
                       millimetres(paper.printableHeight, paper.dpiY) + " mm (" + number(paper.printableWidth) + " x " +
                       number(paper.printableHeight) + " px)");
  ctx->log("INFO", "The driver maximum number of copies is " + number(info.maxCopies));
}

Picture decodePart(std::shared_ptr<WorkflowContext>& ctx, const JobPart& part, media::image_decoder& decoder,
                   cutl::memory_buffer& pixels, const media::size& cover) {
  const std::string path = to_utf8(part.path);
  cutl::io::windows::unbuffered::file_reader file;
  if (part.path.empty() || file.open(part.path).failed()) {
    fail(ctx, 400, "print_error", "invalid_file", "Cannot open file: " + path);
    return {};
  }
  // The limit is tested against the full size of the picture, even when the covering size would
  // let the codec deliver far fewer pixels.
  if (std::string complaint = sizeComplaint(part.info); !complaint.empty()) {
    fail(ctx, 400, "print_error", "invalid_file", "Cannot decode image (too large: " + complaint + ") " + path);
    return {};
  }
  // The decoder reserves the room its rows take in the buffer.
  pixels.set_size(0);
  // The writer gets the same limit, which covers the rows actually produced now and not just the
  // size noted during preflight, when the file was opened separately.
  cutl::io::bounded_writer output(pixels, maxPhotoBytes());
  media::decoding_params params;
  params.format = media::bgr24;
  params.width = cover.width;
  params.height = cover.height;
  Picture picture;
  try {
    decoder.decode_covering(params, &file, &output);
  } catch (const std::exception& e) {
    fail(ctx, 400, "print_error", "invalid_file", "Cannot decode image (" + std::string(e.what()) + ") " + path);
    return {};
  }
  // The output describes the decoded rows, perhaps a reduction, and the source describes the
  // picture at its own size. drawPart needs both to convert between the two scales.
  picture.info = decoder.output();
  picture.source = decoder.info();
  picture.data = pixels.bytes();
  // The product is taken in 64 bits. If the buffer held fewer bytes than stride times height, the
  // bitmap built over it in drawPart would read past its end.
  const std::uint64_t needed = static_cast<std::uint64_t>(picture.info.stride) * picture.info.height;
  if (!picture.usable() || pixels.size() < needed) {
    fail(ctx, 400, "print_error", "invalid_file", "Cannot decode image:" + path);
    return {};
  }
  file.close();
  return picture;
}

Placement placePicture(const model::PaperInfo& paper, const model::Resource& resource, std::uint32_t width,
                       std::uint32_t height) {
  Placement place;
  const std::int32_t across = paper.printableWidth, down = paper.printableHeight;
  // The picture is turned a quarter when its long side and the long side of the printable area
  // disagree. A 3000 x 4500 picture on an area of 6000 x 4000 is turned; a square picture or a
  // square area never is. An orientation of 270 swaps the direction of the turn.
  if (resource.autoRotate) {
    if (across > down && height > width)
      place.turn = paper.orientation == 270 ? gdiplus::Rotate270FlipNone : gdiplus::Rotate90FlipNone;
    else if (across < down && width > height)
      place.turn = paper.orientation == 270 ? gdiplus::Rotate90FlipNone : gdiplus::Rotate270FlipNone;
  }
  // From here on the sides are those of the turned picture, and the source rectangle is expressed
  // in them. drawPart must therefore turn the bitmap before using that rectangle.
  const bool sideways = place.sideways();
  const double W = sideways ? height : width, H = sideways ? width : height;
  // A side that truncates to nothing (a picture a pixel across) keeps one pixel, so
  // that the picture is drawn rather than its drawing refused.
  const auto side = [](double length) { return std::max<std::int32_t>(1, static_cast<std::int32_t>(length)); };
  if (resource.fitMode == model::kFit) {
    media::rect fitted =
        media::fit_rect(media::rect{0, 0, double(across), double(down)}, media::rect{0, 0, W, H}, 0, 0, true);
    place.destination = {static_cast<std::int32_t>(fitted.x), static_cast<std::int32_t>(fitted.y), side(fitted.width),
                         side(fitted.height)};
    place.source = {0, 0, static_cast<std::int32_t>(W), static_cast<std::int32_t>(H)};
  } else {
    // Any other fit mode fills the whole printable area and crops the picture to the area's
    // proportions. w1 and h1 describe a rectangle of those proportions that shares one side with
    // the picture, though its other side may still be too long.
    place.destination = {0, 0, across, down};
    double w1, h1;
    if (W > H) {
      w1 = W;
      h1 = W * down / across;
    } else {
      w1 = H * across / down;
      h1 = H;
    }
    // The factor shrinks that rectangle until it lies inside the picture, and the rest is cut
    // equally from both ends. For a 4000 x 2000 picture on 6000 x 4000, h1 is 2666.7 and k is
    // 0.75, so the source is 3000 x 2000 starting at x = 500.
    const double k = std::min(W / w1, H / h1);
    place.source = {static_cast<std::int32_t>((W - w1 * k) / 2), static_cast<std::int32_t>((H - h1 * k) / 2),
                    side(w1 * k), side(h1 * k)};
  }
  return place;
}

// Finds how large the whole picture must be for its cropped part to supply one pixel per device
// pixel. A 4000 x 3000 picture whose 4000 x 2666 part goes to 1200 x 800 needs 1200 x 901, rounded
// up so that neither side falls short. An empty result means no reduction: a rectangle has no
// area, or neither side would get smaller.
media::size coveringSize(const Placement& place, std::uint32_t width, std::uint32_t height) {
  const gdiplus::rect& d = place.destination;
  const gdiplus::rect& s = place.source;
  if (d.width <= 0 || d.height <= 0 || s.width <= 0 || s.height <= 0) return {};
  const bool sideways = place.sideways();
  const double W = sideways ? height : width, H = sideways ? width : height;
  const double across = std::ceil(W * d.width / s.width), down = std::ceil(H * d.height / s.height);
  if (across >= (sideways ? height : width) && down >= (sideways ? width : height)) return {};  // no smaller
  const auto side = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 1.0, 2147483647.0)); };
  // Decoding happens before the turn, so for a sideways placement the sides are swapped back to
  // the order the file uses.
  return sideways ? media::size{side(down), side(across)} : media::size{side(across), side(down)};
}

namespace {

// The scale of decoded rows against the picture along one side: 1/n for a codec
// reduction by n (a side of full / n rounded up), else their ratio.
double reductionOf(std::uint32_t full, std::uint32_t decoded) {
  if (full == 0 || decoded == 0 || full == decoded) return 1.0;
  // 4001 pixels decoded to 2001 give n = 2, and (4001 + 1) / 2 is 2001, so the scale is exactly
  // 0.5 and not the 0.5001 of the plain ratio. 4000 decoded to 1500 gives n = 3, which would mean
  // 1334, so the ratio 0.375 is used. The test n >= 1 also prevents a division by zero when the
  // decoded side is much larger.
  const auto n = static_cast<std::uint32_t>(std::lround(static_cast<double>(full) / decoded));
  if (n >= 1 && (full + n - 1) / n == decoded) return 1.0 / n;
  return static_cast<double>(decoded) / full;
}

}  // namespace

bool drawPart(std::shared_ptr<WorkflowContext>& ctx, gdiplus::graphics& graphics, const model::PaperInfo& paper,
              const JobPart& part, const Picture& picture) {
  gdiplus::pixel_format format = gdiplus::PixelFormatUndefined;
  if (!media::to_gdiplus_pixel_format(picture.info.format, format))
    throw std::invalid_argument("unsupported pixel format");
  const std::string failure = "Cannot transfer image to device: " + to_utf8(part.path);
  // The bitmap is laid over the decoded rows, so the pixel buffer has to stay unchanged until
  // drawing is done. The cast is there because the constructor takes a pointer to non-const bytes.
  gdiplus::bitmap bitmap(static_cast<std::int32_t>(picture.info.width), static_cast<std::int32_t>(picture.info.height),
                         static_cast<std::int32_t>(picture.info.stride), format,
                         const_cast<std::uint8_t*>(picture.data));
  if (bitmap.get_last_status() != gdiplus::Ok) {
    fail(ctx, 400, "print_error", "gdi_failure", failure);
    return false;
  }
  // The geometry of the picture at its own size; the rows may be a reduction of it.
  const media::size full = picture.source.valid() ? media::size{picture.source.width, picture.source.height}
                                                  : media::size{picture.info.width, picture.info.height};
  // The placement is worked out from the full size, as printBatch did for the covering size. Using
  // the reduced size would round the crop differently.
  const Placement place = placePicture(paper, *part.resource, full.width, full.height);
  if (place.turn != gdiplus::RotateNoneFlipNone && bitmap.rotate_flip(place.turn) != gdiplus::Ok) {
    fail(ctx, 400, "print_error", "gdi_failure", failure);
    return false;
  }
  const bool sideways = place.sideways();
  const double kx = reductionOf(full.width, picture.info.width), ky = reductionOf(full.height, picture.info.height);
  // After a quarter turn the bitmap's horizontal axis holds what was vertical in the file, so the
  // two scales change places.
  const double across = sideways ? ky : kx, down = sideways ? kx : ky;
  const gdiplus::rect& d = place.destination;
  const gdiplus::rect& s = place.source;
  const gdiplus::rect_f destination{float(d.x), float(d.y), float(d.width), float(d.height)};
  // The source rectangle is scaled from full-size pixels to decoded ones. With a 4000 x 3000
  // picture decoded at half size, a source of 4000 x 2666 at y = 166 becomes 2000 x 1333 at y =
  // 83. The values stay floating point, so a fractional edge is not truncated.
  if (graphics.draw_image(&bitmap, destination, static_cast<float>(s.x * across), static_cast<float>(s.y * down),
                          static_cast<float>(s.width * across), static_cast<float>(s.height * down),
                          gdiplus::UnitPixel) != gdiplus::Ok) {
    fail(ctx, 400, "print_error", "gdi_failure", failure);
    return false;
  }
  return true;
}

}  // namespace ozn::printing::workflow

// The rendering and printing frame (render contexts, print results and the receipt
// pump) and the receipt workflow's own checks before it needs a printer.

#include <gtest/gtest.h>

#include "platform/ui/window.h"
#include "receipt/printer/receipt_printer.h"
#include "receipt/render/render.h"
#include "receipt/workflow/receipt_workflow.h"
#include "tests/support/json_text.h"

namespace ozn::receipt {
namespace {

using quillet::testing::compact;

// Runs the call and gives back the text of the std::exception it throws, so one EXPECT_EQ checks
// both that it threw and with which text. The sentinel makes a call that returns normally fail the
// comparison visibly; an exception of another type isn't caught here.
std::string thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Each case changes a fresh result and compares the whole JSON text, so the order of members
// counts too: a success starts with "name", a failure with "success" and "error".
TEST(PrintResult, Documents) {
  struct Case {
    const char* label;
    std::function<void(printer::PrintResult&)> run;
    const char* document;
  };
  const Case cases[] = {
      {"success", [](printer::PrintResult&) {}, R"({"name":"Receipt 42","success":true,"detail":{"log":[]}})"},
      {"a failure logs its message",
       [](printer::PrintResult& r) { r.fail(503, "print_error", "invalid_printer", "Cannot open printer (gone) Q"); },
       R"({"success":false,"error":{"domain":"receipt","scope":"printer","statusCode":503,"error":"print_error","reason":"invalid_printer","message":"Cannot open printer (gone) Q"},"name":"Receipt 42","detail":{"log":["[ERROR] Cannot open printer (gone) Q"]}})"},
      {"a failure with a log line of its own",
       [](printer::PrintResult& r) {
         // The fifth argument replaces only the logged line. The error keeps "Invalid job" as its
         // message while the log reads "[ERROR] No pages".
         r.fail(400, "validation_error", "bad_argument", "Invalid job", printing::workflow::logLine("No pages"));
       },
       R"({"success":false,"error":{"domain":"receipt","scope":"printer","statusCode":400,"error":"validation_error","reason":"bad_argument","message":"Invalid job"},"name":"Receipt 42","detail":{"log":["[ERROR] No pages"]}})"},
      {"a failure without a log line",
       [](printer::PrintResult& r) {
         r.fail(400, "validation_error", "bad_argument", "Invalid job", printing::workflow::kNoLogLine);
       },
       R"({"success":false,"error":{"domain":"receipt","scope":"printer","statusCode":400,"error":"validation_error","reason":"bad_argument","message":"Invalid job"},"name":"Receipt 42","detail":{"log":[]}})"},
      {"two failures keep the second error and both lines",
       [](printer::PrintResult& r) {
         // The error is a single slot that the later failure overwrites, whereas the log
         // accumulates: 503 and "two" remain as the error, but both lines stay in order.
         r.fail(400, "validation_error", "bad_argument", "one");
         r.fail(503, "print_error", "spooler_failure", "two");
       },
       R"({"success":false,"error":{"domain":"receipt","scope":"printer","statusCode":503,"error":"print_error","reason":"spooler_failure","message":"two"},"name":"Receipt 42","detail":{"log":["[ERROR] one","[ERROR] two"]}})"},
      {"a cancellation", [](printer::PrintResult& r) { r.cancel(); },
       R"({"success":false,"error":{"domain":"receipt","scope":"printer","statusCode":410,"error":"cancelled","reason":"gone","message":"Cancelled"},"name":"Receipt 42","detail":{"log":[]}})"},
  };
  for (const Case& c : cases) {
    // The result is built per case, because failures add log lines that would otherwise carry over
    // into the next document.
    printer::PrintResult result("Receipt 42", 3);
    c.run(result);
    EXPECT_EQ(compact(result.result()), c.document) << c.label;
    // A second call must not add to the log or the error, so the same text is expected again.
    EXPECT_EQ(compact(result.result()), c.document) << c.label << ": completing twice changes nothing";
    // The copy count appears in none of the documents, so it is read from the field.
    EXPECT_EQ(result.copies, 3);
  }
}

// An empty message still has to leave a non-empty error, since an empty error text means success
// here; hence the "Unspecified". Later messages are appended after a newline and don't replace the
// first.
TEST(RenderContext, ErrorsAreJoined) {
  render::RenderContext context;
  context.addError("");
  EXPECT_EQ(context.error, "Unspecified");
  context.addError("T");
  EXPECT_EQ(context.error, "Unspecified\nT");
}

// A renderer and a printer that record what the frame hands them.
struct StubJob {
  // Travels inside a boost::any as a shared_ptr, and any_cast needs exactly that type on the way
  // out.
  std::string name;
};

// Keeps the context it was given, so a test can compare it with what prepare() returns. The output
// is set even when `fail` is on, which leaves the recorded error as the only difference between
// the two runs.
class StubRender final : public render::Render {
 public:
  void render(std::shared_ptr<render::RenderContext>& context) override {
    seen = context;
    if (fail) context->addError("Cannot create the printer DC (gone) Q");
    context->output = std::make_shared<StubJob>(StubJob{context->name});
  }
  std::shared_ptr<render::RenderContext> seen;
  bool fail = false;
};

class StubPrinter final : public printer::ReceiptPrinter {
 public:
  // The cast comes first: when the output holds another type it throws before the context gets a
  // result or is recorded. The result takes its name and copies from the context, which shows what
  // print() put there.
  void doPrint(std::shared_ptr<printer::PrinterContext>& context, boost::any* output) override {
    auto job = boost::any_cast<std::shared_ptr<StubJob>>(*output);
    context->result = std::make_shared<printer::PrintResult>(context->name, context->copies);
    seen = context;
    jobName = job->name;
  }
  std::shared_ptr<printer::PrinterContext> seen;
  std::string jobName;
};

// Follows one set of inputs through both halves of the frame: prepare() fills a render context,
// whose output is then passed to print(). Pointers are compared rather than contents, so a copy
// made on the way would fail.
TEST(Frame, PrepareAndPrintHandTheirInputsOn) {
  workflow::ReceiptJob job{"Receipt 42", {}};
  auto profile = Profiles::instance()->find("generic_58mm")->copy("");
  auto script = std::make_shared<layout::Script>();
  auto target = std::make_shared<printing::model::Printer>();
  target->printerName = u"Q";

  StubRender renderer;
  // A missing argument is an exception whose text is the argument's name, unlike a render error,
  // which is recorded in the context.
  EXPECT_EQ(thrown([&] { renderer.prepare(job, nullptr, script, {}); }), "profile");
  EXPECT_EQ(thrown([&] { renderer.prepare(job, profile, nullptr, {}); }), "script");
  // The printer goes in as an opaque boost::any and has to come out as the same pointer.
  auto rendered = renderer.prepare(job, profile, script, boost::any(target));
  EXPECT_EQ(rendered, renderer.seen);
  EXPECT_EQ(rendered->name, "Receipt 42");
  EXPECT_EQ(rendered->profile, profile);
  EXPECT_EQ(rendered->script, script);
  EXPECT_EQ(boost::any_cast<std::shared_ptr<printing::model::Printer>>(rendered->parameter), target);
  EXPECT_EQ(rendered->error, "");
  renderer.fail = true;
  EXPECT_EQ(renderer.prepare(job, profile, script, {})->error, "Cannot create the printer DC (gone) Q")
      << "a recorded error still returns the context";

  StubPrinter printer;
  EXPECT_EQ(thrown([&] { printer.print(job, 1, nullptr, target, &rendered->output); }), "profile");
  EXPECT_EQ(thrown([&] { printer.print(job, 1, profile, nullptr, &rendered->output); }), "printer");
  // Seven differs from the 1 used in the refused calls, so the value can only have come from this
  // call.
  auto printed = printer.print(job, 7, profile, target, &rendered->output);
  EXPECT_EQ(printed, printer.seen);
  EXPECT_EQ(printed->copies, 7);
  EXPECT_EQ(printed->printer, target);
  EXPECT_EQ(printed->error, "");
  EXPECT_EQ(printer.jobName, "Receipt 42");
  // The bad_any_cast from doPrint() passes through print() to the caller and isn't turned into a
  // recorded error.
  boost::any other = std::string("another job type");
  EXPECT_THROW(printer.print(job, 1, profile, target, &other), boost::bad_any_cast);
}

// The quit message that is still waiting, or -1.
int waitingQuit() {
  platform::ui::MSG msg;
  // The message range is WM_QUIT alone, and PM_REMOVE takes the message off the queue so that it
  // can't cancel the run of a later test.
  if (!platform::ui::peek_message(msg, nullptr, platform::ui::WM_QUIT, platform::ui::WM_QUIT, platform::ui::PM_REMOVE))
    return -1;
  return static_cast<int>(msg.wParam);
}

// With nothing posted the pump returns true and leaves the result untouched. After a quit it
// returns false, cancels the result without a log line, and leaves a quit with the same exit code,
// 3, for the outer loop.
TEST(ReceiptPump, QuitCancelsThePrintResult) {
  auto result = std::make_shared<printer::PrintResult>("R", 1);
  EXPECT_TRUE(printer::pumpMessages(result));
  EXPECT_FALSE(result->failed);
  platform::ui::post_quit_message(3);
  EXPECT_FALSE(printer::pumpMessages(result));
  EXPECT_TRUE(result->failed);
  EXPECT_EQ(
      compact(result->result()["error"]),
      R"({"domain":"receipt","scope":"printer","statusCode":410,"error":"cancelled","reason":"gone","message":"Cancelled"})");
  EXPECT_TRUE(result->logLines.empty());
  EXPECT_EQ(waitingQuit(), 3) << "posted again for the message loop";
}

// Builds an order with one resource for each count, so the length of the list sets the number of
// resources and its values the copies. The tests below expect to end before the page or the queue
// is needed.
std::shared_ptr<workflow::ReceiptPrinting> order(std::vector<int> counts) {
  auto job = std::make_shared<workflow::ReceiptJob>();
  job->name = "R";
  for (int count : counts) {
    auto resource = std::make_shared<printing::model::Resource>();
    resource->printCount = count;
    resource->url = "/nowhere.html";
    job->resources.push_back(resource);
  }
  auto printer = std::make_shared<printing::model::Printer>();
  printer->printerName = u"NoSuchQueue";
  return std::make_shared<workflow::ReceiptPrinting>(job, Profiles::instance()->find("generic_58mm")->copy(""),
                                                     printer);
}

// In the first case the second count, 0, is out of range as well, yet the message is about the
// number of resources: that check comes before the range check. 101 is the first value above the
// upper bound.
TEST(ReceiptWorkflow, ChecksOfTheOrder) {
  struct Case {
    const char* label;
    std::vector<int> counts;
    const char* document;
  };
  const Case cases[] = {
      {"two resources",
       {1, 0},
       R"({"success":false,"error":{"domain":"receipt","scope":"workflow","statusCode":400,"error":"validation_error","reason":"bad_argument","message":"The number of resources must be one."},"detail":{"log":[]}})"},
      {"101 copies",
       {101},
       R"({"success":false,"error":{"domain":"receipt","scope":"workflow","statusCode":400,"error":"validation_error","reason":"bad_argument","message":"The print count must be in the range [1-100]."},"detail":{"log":[]}})"},
  };
  for (const Case& c : cases) {
    workflow::ReceiptWorkflow flow;
    auto ctx = flow.execute(order(c.counts));
    EXPECT_EQ(compact(ctx->result()), c.document) << c.label;
    EXPECT_EQ(ctx->items.size(), 1u) << c.label << ": the order only";
  }
  workflow::ReceiptWorkflow flow;
  // Without an order there is nothing to record a failure in, so execute() throws instead of
  // returning a context.
  EXPECT_EQ(thrown([&] { flow.execute(nullptr); }), "options");
}

// The quit is posted before execute(), so the cancellation carries the domain "printing" and not
// "receipt", and the items still hold just the order. Reading the quit at the end checks that it
// survived with code 0 and also empties the queue for the next test.
TEST(ReceiptWorkflow, AQuitBeforeTheJobRunsNoStep) {
  platform::ui::post_quit_message(0);
  workflow::ReceiptWorkflow flow;
  auto ctx = flow.execute(order({1}));
  EXPECT_EQ(
      compact(ctx->result()["error"]),
      R"({"domain":"printing","scope":"workflow","statusCode":410,"error":"cancelled","reason":"gone","message":"Cancelled"})");
  EXPECT_EQ(ctx->items.size(), 1u);
  EXPECT_EQ(waitingQuit(), 0);
}

TEST(ReceiptWorkflow, AnIncompleteOrderIsTheEnginesFailure) {
  auto broken = order({1});
  // Without its profile the order makes a step throw "profile". The exception doesn't leave
  // execute(), as it does for a null order, but becomes a 500 whose message is the exception's
  // text.
  broken->profile.reset();
  workflow::ReceiptWorkflow flow;
  auto ctx = flow.execute(broken);
  EXPECT_EQ(
      compact(ctx->result()["error"]),
      R"({"domain":"printing","scope":"workflow","statusCode":500,"error":"runtime_error","reason":"task_failed","message":"profile"})");
}

}  // namespace
}  // namespace ozn::receipt

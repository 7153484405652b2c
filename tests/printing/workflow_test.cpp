// The workflow engine, its message pump and abort procedure, the print-order
// readers, the batches of a photo job and the job options of driver settings;
// nothing here needs a print server.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>

#include "cutl/encoding.h"
#include "platform/spooler/devmode.h"
#include "platform/spooler/queue.h"
#include "platform/ui/window.h"
#include "printing/model/print_order.h"
#include "printing/workflow/print_workflow.h"
#include "tests/support/json_text.h"

namespace ozn::printing::workflow {

// GoogleTest finds this by the namespace of its argument, so it must stay beside BatchDocument and
// outside the unnamed namespace; otherwise a failed comparison prints raw bytes.
void PrintTo(const BatchDocument& document, std::ostream* out) {
  *out << "{sequence " << document.sequence << ", copies " << document.copies << "}";
}

namespace {

using quillet::testing::compact;

// A workflow of the given steps, run on a new context.
std::shared_ptr<WorkflowContext> runSteps(std::vector<Step> steps, std::vector<Step> finalSteps = {}) {
  Workflow workflow;
  workflow.steps = std::move(steps);
  workflow.finalSteps = std::move(finalSteps);
  auto ctx = std::make_shared<WorkflowContext>();
  // An exception in a step does not come out of run(); it ends up in the context as an error, so
  // callers read ctx->result() for both outcomes.
  workflow.run(ctx);
  return ctx;
}

// Compares the whole result document as compact text, so the order of its members counts too.
// Where `count` follows the step under test, it shows whether the engine went on to the next step.
TEST(WorkflowEngine, ResultDocuments) {
  int later = 0;
  // Sets an error and returns normally: the engine has to stop because of the error in the
  // context, with no exception to help it.
  auto record = [](std::shared_ptr<WorkflowContext> ctx) {
    ctx->log("ERROR", "first");
    ctx->setError("printing", 400, "validation_error", "bad_argument", "Invalid job");
  };
  auto count = [&](std::shared_ptr<WorkflowContext>) { ++later; };
  struct Case {
    const char* label;
    std::vector<Step> steps;
    std::string expected;
  };
  // An exception becomes a 500 with its own text as the message, but only when no error is set
  // yet: after record() the 400 stays. Between two errors set by the steps themselves the later
  // one wins, so cancel() replaces the 400 with 410. A missing item is an exception like any
  // other.
  const Case cases[] = {
      {"an error stops the run",
       {record, count},
       R"({"success":false,"error":{"domain":"printing","scope":"workflow","statusCode":400,"error":"validation_error","reason":"bad_argument","message":"Invalid job"},"detail":{"log":["[ERROR] first"]}})"},
      {"a throwing step",
       {[](auto) { throw std::invalid_argument("unsupported pixel format"); }, count},
       R"({"success":false,"error":{"domain":"printing","scope":"workflow","statusCode":500,"error":"runtime_error","reason":"task_failed","message":"unsupported pixel format"},"detail":{"log":[]}})"},
      {"an error and then a throw",
       {[&](std::shared_ptr<WorkflowContext> ctx) {
         record(ctx);
         throw std::runtime_error("later");
       }},
       R"({"success":false,"error":{"domain":"printing","scope":"workflow","statusCode":400,"error":"validation_error","reason":"bad_argument","message":"Invalid job"},"detail":{"log":["[ERROR] first"]}})"},
      {"a missing item",
       {[](std::shared_ptr<WorkflowContext> ctx) { ctx->get<model::Printer>(); }},
       R"({"success":false,"error":{"domain":"printing","scope":"workflow","statusCode":500,"error":"runtime_error","reason":"task_failed","message":"invalid unordered_map<K, T> key"},"detail":{"log":[]}})"},
      {"two errors: the last one",
       {[](std::shared_ptr<WorkflowContext> ctx) {
         ctx->setError("printing", 400, "a", "b", "one");
         ctx->cancel();
       }},
       R"({"success":false,"error":{"domain":"printing","scope":"workflow","statusCode":410,"error":"cancelled","reason":"gone","message":"Cancelled"},"detail":{"log":[]}})"},
      {"a step's own detail",
       {[](std::shared_ptr<WorkflowContext> ctx) {
          // A "detail" member that a step adds itself is kept and the log is left out of the
          // document. It stands before "success" in the expected text because it was added before
          // the result was made.
          ctx->document.AddMember("detail", "mine", ctx->document.GetAllocator());
          ctx->log("INFO", "not shown");
        },
        count},
       R"({"detail":"mine","success":true})"},
      {"success",
       {[](std::shared_ptr<WorkflowContext> ctx) { ctx->log("INFO", "done"); }, count},
       R"({"success":true,"detail":{"log":["[INFO] done"]}})"},
  };
  for (const Case& c : cases) {
    // The counter is captured by reference and shared by all cases, so it starts afresh for each.
    later = 0;
    auto ctx = runSteps(c.steps);
    EXPECT_EQ(compact(ctx->result()), c.expected) << c.label;
    // A successful case here always has `count` as its last step, which must then have run exactly
    // once. Some failing cases have a single step and no `count`; for them the 0 holds in any
    // event.
    EXPECT_EQ(later, c.expected.find("\"success\":true") != std::string::npos ? 1 : 0) << c.label;
  }
  // A null context has nowhere to keep an error, so this is the one failure that reaches the
  // caller as an exception.
  EXPECT_THROW(Workflow().run(nullptr), std::invalid_argument);
}

// The main step cancels, yet both final steps run, and the throw of the first does not keep the
// second from running.
TEST(WorkflowEngine, FinalStepsAlwaysRunAndOnlyLogTheirFailures) {
  std::vector<int> ran;
  auto ctx = runSteps({[](auto ctx) { ctx->cancel(); }}, {[&](auto) {
                                                            ran.push_back(1);
                                                            throw std::runtime_error("final failed");
                                                          },
                                                          [&](auto) { ran.push_back(2); }});
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // The failure of a final step adds a log line but does not replace the error: the result below
  // still has the 410 of the cancellation, not a 500.
  EXPECT_EQ(ctx->logLines, (std::vector<std::string>{"[ERROR] final failed"}));
  EXPECT_EQ(ctx->result()["error"]["statusCode"].GetInt(), 410);
}

// Items are kept under the type of their shared pointer, so the second printer replaces the first,
// while the batches get a place of their own: two items after three calls.
TEST(WorkflowEngine, OneItemPerType) {
  WorkflowContext ctx;
  auto first = std::make_shared<model::Printer>(), second = std::make_shared<model::Printer>();
  ctx.set(first);
  ctx.set(second);
  ctx.set(std::make_shared<JobBatches>());
  EXPECT_EQ(ctx.items.size(), 2u);
  EXPECT_EQ(ctx.get<model::Printer>(), second);
  // Puts an int under the printer's key, past the typed set(). get() then finds the key but not
  // the type and throws, instead of giving back a null pointer.
  ctx.setItem(std::type_index(typeid(std::shared_ptr<model::Printer>)), boost::any(7));
  EXPECT_THROW(ctx.get<model::Printer>(), boost::bad_any_cast);
}

// A window that counts the messages it is given.
int g_dispatched = 0;
// Only WM_APP is counted, so messages that the window system sends by itself, as when the window
// is created, do not disturb the expected numbers.
platform::ui::LRESULT counter(platform::ui::HWND hwnd, platform::ui::UINT message, platform::ui::WPARAM wparam,
                              platform::ui::LPARAM lparam) {
  if (message == platform::ui::WM_APP) {
    ++g_dispatched;
    return 0;
  }
  return platform::ui::def_window_proc(hwnd, message, wparam, lparam);
}

// Gives each test a window whose messages can be counted, and leaves the message queue empty
// afterwards.
class MessagePump : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace platform::ui;
    register_class(WNDCLASS{"QuilletTestCounter", &counter, nullptr});
    window_ = create_window(0, "QuilletTestCounter", "", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    // The window procedure is a plain function and can hold no state, so its counter is a global.
    // Without the reset the counts would depend on which tests ran before.
    g_dispatched = 0;
  }
  void TearDown() override {
    platform::ui::MSG msg;
    // Messages are removed without being dispatched. A quit message left by a failed test would
    // otherwise cancel the work of the next one.
    while (platform::ui::peek_message(msg, nullptr, 0, 0, platform::ui::PM_REMOVE)) {
    }
    platform::ui::destroy_window(window_);
  }
  // The quit message that is still waiting, or -1.
  int waitingQuit() {
    platform::ui::MSG msg;
    // The filter from WM_QUIT to WM_QUIT passes over other messages. The quit message is taken
    // out, so a second call gives -1; its wParam is the exit code given to post_quit_message.
    if (!platform::ui::peek_message(msg, nullptr, platform::ui::WM_QUIT, platform::ui::WM_QUIT,
                                    platform::ui::PM_REMOVE))
      return -1;
    return static_cast<int>(msg.wParam);
  }
  platform::ui::HWND window_ = nullptr;
};

TEST_F(MessagePump, ServesMessagesAndCancelsOnQuit) {
  using namespace platform::ui;
  auto ctx = std::make_shared<WorkflowContext>();
  post_message(window_, WM_APP, 0, 0);
  post_message(window_, WM_APP, 0, 0);
  // With no quit in the queue the pump serves what is there and returns true, and the workflow may
  // go on.
  EXPECT_TRUE(pumpMessages(ctx));
  EXPECT_EQ(g_dispatched, 2);
  EXPECT_FALSE(ctx->failed);

  post_message(window_, WM_APP, 0, 0);
  post_quit_message(4);
  // The quit makes the pump return false and puts the cancellation into the context, so the caller
  // needs to set no error of its own. The count goes on from 2, so 3 means one more message.
  EXPECT_FALSE(pumpMessages(ctx));
  EXPECT_EQ(g_dispatched, 3);  // the posted message first
  EXPECT_EQ(
      compact(ctx->result()["error"]),
      R"({"domain":"printing","scope":"workflow","statusCode":410,"error":"cancelled","reason":"gone","message":"Cancelled"})");
  EXPECT_EQ(waitingQuit(), 4);  // posted again for the message loop
}

// The abort procedure tells the print system whether to continue the job. A non-zero error code as
// the second argument gives false at once; with 0 the waiting messages are served, and only a quit
// gives false. As with pumpMessages(), the quit must still be there afterwards, with its code 9.
TEST_F(MessagePump, AbortProcedure) {
  using namespace platform::ui;
  EXPECT_FALSE(abortProc(nullptr, 1));
  post_message(window_, WM_APP, 0, 0);
  EXPECT_TRUE(abortProc(nullptr, 0));
  EXPECT_EQ(g_dispatched, 1);
  post_quit_message(9);
  EXPECT_FALSE(abortProc(nullptr, 0));
  EXPECT_EQ(waitingQuit(), 9);
}

// The quit is in the queue before execute() is called, so the run has to look at the messages
// before its first step. A step that had run could have added items to the context.
TEST_F(MessagePump, AQuitBeforeTheJobRunsNoStep) {
  platform::ui::post_quit_message(0);
  auto job = std::make_shared<model::PrintJob>();
  auto printer = std::make_shared<model::Printer>();
  PrintWorkflow workflow;
  auto ctx = workflow.execute(std::make_shared<model::DigitalPrinting>(job, printer));
  EXPECT_EQ(ctx->result()["error"]["statusCode"].GetInt(), 410);
  EXPECT_EQ(ctx->items.size(), 1u);  // the order only
  // The code 0 is a real quit message here; with none waiting the helper gives -1.
  EXPECT_EQ(waitingQuit(), 0);
  EXPECT_THROW(workflow.execute(nullptr), std::invalid_argument);
}

// Runs the validation step alone and gives the message of its error, or an empty text when the
// order passes.
std::string validateError(std::shared_ptr<model::DigitalPrinting> order) {
  auto ctx = std::make_shared<WorkflowContext>();
  // A null order is not put in at all, so validate() meets a context without an order and not one
  // holding a null pointer.
  if (order) ctx->set(order);
  PrintWorkflow::validate(ctx);
  return ctx->result().HasMember("error") ? ctx->result()["error"]["message"].GetString() : "";
}

// The job is checked before the printer. A job whose resources all have a print count of 0 is
// refused just like a missing one, even with a good printer.
TEST(PhotoSteps, ValidateChecksTheOrder) {
  auto resource = [](int count) {
    auto r = std::make_shared<model::Resource>();
    r->printCount = count;
    return r;
  };
  auto job = std::make_shared<model::PrintJob>();
  job->resources = {resource(0), resource(0)};
  auto printer = std::make_shared<model::Printer>();
  printer->printerName.push_back(u'P');  // (an assignment of a literal trips a false warning of GCC 12)
  EXPECT_EQ(validateError(nullptr), "Invalid state");
  EXPECT_EQ(validateError(std::make_shared<model::DigitalPrinting>(nullptr, printer)), "Invalid job");
  EXPECT_EQ(validateError(std::make_shared<model::DigitalPrinting>(job, printer)), "Invalid job");
  // The orders below share this job, and one resource with a count above 0 is enough to pass the
  // job check. What they report is then the printer's fault: first a missing printer, then one
  // without a name.
  job->resources.push_back(resource(2));
  EXPECT_EQ(validateError(std::make_shared<model::DigitalPrinting>(job, nullptr)), "Invalid printer");
  EXPECT_EQ(validateError(std::make_shared<model::DigitalPrinting>(job, std::make_shared<model::Printer>())),
            "Invalid printer");
}

// Parts are grouped in order, and a new batch starts whenever the count changes. In 3, 3, 1, 3 the
// last part does not join the first two, which would change the print order, so there are three
// batches. Parts of count 0 are grouped like the others.
TEST(PhotoSteps, BatchesJoinNeighboursOfEqualCount) {
  struct Case {
    std::string name;
    std::vector<int> counts;
    std::vector<std::tuple<std::string, int, std::size_t>> batches;  // name, count, parts
  };
  const Case cases[] = {
      {"Holiday", {3, 3, 1, 3}, {{"Holiday - 1", 3, 2}, {"Holiday - 2", 1, 1}, {"Holiday - 3", 3, 1}}},
      {"", {2, 0, 0}, {{" - 1", 2, 1}, {" - 2", 0, 2}}},
      {"One", {1}, {{"One - 1", 1, 1}}},
  };
  for (const Case& c : cases) {
    auto job = std::make_shared<model::PrintJob>();
    job->name = c.name;
    auto parts = std::make_shared<JobParts>();
    // Each resource gets its part in the same order. An earlier step's result is built by hand
    // here because makeBatches() is called by itself.
    for (int count : c.counts) {
      auto resource = std::make_shared<model::Resource>();
      resource->printCount = count;
      job->resources.push_back(resource);
      parts->push_back(std::make_shared<JobPart>(JobPart{resource, u"x", {}}));
    }
    auto ctx = std::make_shared<WorkflowContext>();
    // The order supplies the job's name, which makeBatches() extends by " - " and the batch
    // number, counted from 1. An empty name leaves " - 1".
    ctx->set(std::make_shared<model::DigitalPrinting>(job, std::make_shared<model::Printer>()));
    ctx->set(parts);
    PrintWorkflow::makeBatches(ctx);
    auto batches = ctx->get<JobBatches>();
    // Ends the test on a wrong size, since the loop below uses the same index for both lists.
    ASSERT_EQ(batches->size(), c.batches.size()) << c.name;
    for (std::size_t i = 0; i < batches->size(); ++i) {
      EXPECT_EQ((*batches)[i]->number, i + 1);
      EXPECT_EQ((*batches)[i]->name, std::get<0>(c.batches[i]));
      EXPECT_EQ((*batches)[i]->printCount, std::get<1>(c.batches[i]));
      EXPECT_EQ((*batches)[i]->parts.size(), std::get<2>(c.batches[i]));
    }
  }
}

// What a batch's copy count costs: one spooler document per driver maximum. Without a
// bound, 32767 copies on a driver of 5 are 6554 documents and on a driver of one copy
// 32767, each with its pages decoded, drawn and sent; the preflight allows at most
// kMaxPrintCount, which is at most that many documents.
TEST(PhotoSteps, BatchDocumentsSplitTheCopiesByTheDriverMaximum) {
  // `first` and `last` hold sequence and copies. The sequence is the number of copies reached with
  // that document and not its position: 12 copies at 5 each give {5, 5}, {10, 5} and {12, 2}.
  struct Case {
    std::int32_t count, maxCopies;
    std::size_t documents;
    BatchDocument first, last;
  };
  // A count below 1 is treated as one copy, and a driver maximum of 0 as 1. For 999 copies at 5
  // each, 199 full documents make 995 and the 200th has the remaining 4. The rows of 32767 show
  // that batchDocuments() sets no upper bound itself, so its callers have to keep the count within
  // kMaxPrintCount.
  const Case cases[] = {
      {1, 5, 1, {1, 1}, {1, 1}},
      {0, 5, 1, {1, 1}, {1, 1}},
      {-3, 5, 1, {1, 1}, {1, 1}},
      {5, 5, 1, {1, 5}, {1, 5}},
      {12, 5, 3, {5, 5}, {12, 2}},
      {3, 0, 3, {1, 1}, {3, 1}},
      {3, 1, 3, {1, 1}, {3, 1}},
      {kMaxPrintCount, 5, 200, {5, 5}, {999, 4}},
      {kMaxPrintCount, 0, 999, {1, 1}, {999, 1}},
      {kMaxPrintCount, 9999, 1, {1, 999}, {1, 999}},
      {32767, 5, 6554, {5, 5}, {32767, 2}},
      {32767, 1, 32767, {1, 1}, {32767, 1}},
  };
  for (const Case& c : cases) {
    const auto documents = batchDocuments(c.count, c.maxCopies);
    const std::string label = std::to_string(c.count) + " copies, driver maximum " + std::to_string(c.maxCopies);
    // Stops before front() and back(), which must not be called on an empty list.
    ASSERT_EQ(documents.size(), c.documents) << label;
    EXPECT_EQ(documents.front(), c.first) << label;
    EXPECT_EQ(documents.back(), c.last) << label;
    // The ends alone would not show a wrong document in the middle, so the copies are added up
    // too; they must come to the count asked for, or to 1 when that is below 1.
    std::int64_t copies = 0;
    for (const auto& document : documents) copies += document.copies;
    EXPECT_EQ(copies, std::max(1, c.count)) << label;
  }
  EXPECT_EQ(batchDocuments(12, 5), (std::vector<BatchDocument>{{5, 5}, {10, 5}, {12, 2}}));
}

// The size is worked out from the declared width, height and format alone; no pixels exist here.
// 6000 x 4000 at 3 bytes is 72,000,000, and at the 4 bytes of CMYK 96,000,000.
TEST(PhotoSteps, DecodedBytesOfADeclaredSize) {
  media::bitmap_info info;
  info.width = 6000;
  info.height = 4000;
  info.format = media::bgr24;
  EXPECT_EQ(decodedBytes(info), 72000000u);
  info.format = media::cmyk32;
  EXPECT_EQ(decodedBytes(info), 96000000u);
  // Five grey pixels count as 3 bytes each, 15 in all, which are rounded up to a row of 16. The
  // height is still 4000, so the picture takes 64,000 bytes.
  info.width = 5;
  info.format = media::gray8;  // printed as at least 24 bits, rows 4-byte aligned
  EXPECT_EQ(decodedBytes(info), 16u * 4000u);
  EXPECT_EQ(maxPhotoBytes(), 512ull << 20);
}

// Parse errors are not looked at, so the texts given here must be valid JSON for a test to mean
// what it says.
rapidjson::Document parse(const char* text) {
  rapidjson::Document document;
  document.Parse(text);
  return document;
}

// An empty text means that the reader accepted the input. Only invalid_argument is caught; any
// other exception goes on and fails the test.
std::string readError(const std::function<void()>& read) {
  try {
    read();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(PrintOrders, PrinterReaderAndWriter) {
  // Only the printer's name is required. Settings of a wrong type, or a devmode that is not an
  // object, are passed over without an error, but a devmode object must have its data.
  const std::pair<const char*, const char*> cases[] = {
      {R"("P")", "An object is expected."},
      {R"({})", "The 'printer_name' member is missing."},
      {R"({"printer_name":5})", "The 'printer_name' member is not a string."},
      {R"({"printer_name":"P","settings":[]})", ""},
      {R"({"printer_name":"P","settings":{"devmode":"x"}})", ""},
      {R"({"printer_name":"P","settings":{"devmode":{}}})", "The 'data' member is missing."},
  };
  for (const auto& [json, text] : cases) {
    model::Printer printer;
    auto document = parse(json);
    EXPECT_EQ(readError([&] { model::readPrinter(document, printer); }), text) << json;
    // Holds for the accepted inputs too: settings that were passed over must not look usable
    // afterwards.
    EXPECT_FALSE(printer.settings.valid()) << json;
  }

  model::Printer printer;
  // A port name that is a number is read as empty, whereas a printer name of the wrong type is an
  // error. The accented letter checks the way from UTF-8 to UTF-16 and, with the writer below,
  // back again.
  auto document = parse(R"({"printer_name":"Fotó","port_name":7,"driver_name":"D"})");
  model::readPrinter(document, printer);
  EXPECT_EQ(printer.printerName, u"Fotó");
  EXPECT_EQ(printer.portName, u"");
  rapidjson::Document out;
  model::writePrinter(printer, out, out.GetAllocator());
  // The writer puts out every member, the empty ones included, and in its own order: the driver
  // comes before the port although it was read after it.
  EXPECT_EQ(compact(out), R"({"printer_name":"Fotó","driver_name":"D","port_name":"","server_name":""})");
}

TEST(PrintOrders, JobAndResourceReaders) {
  // Unlike the printer's optional members, a name or a resource list of the wrong type is refused.
  // Leaving them out is allowed.
  const std::pair<const char*, const char*> jobs[] = {
      {R"([])", "An object is expected."},
      {R"({"name":3})", "Invalid member. A string is expected."},
      {R"({"resources":{}})", "Invalid member. An array is expected."},
      {R"({"resources":[{},3]})", "Invalid array element. An object is expected."},
      {R"({"name":"N"})", ""},
  };
  for (const auto& [json, text] : jobs) {
    model::PrintJob job;
    auto document = parse(json);
    EXPECT_EQ(readError([&] { model::readPrintJob(document, job); }), text) << json;
  }
  model::PrintJob job;
  auto partial = parse(R"({"resources":[{"url":"a"},3]})");
  // The message was checked above. This call is made for what the reader leaves in the job when it
  // throws halfway.
  readError([&] { model::readPrintJob(partial, job); });
  ASSERT_EQ(job.resources.size(), 1u);  // the element before the bad one stays
  EXPECT_EQ(job.resources[0]->url, "a");

  struct Resource {
    const char* json;
    int count, fit;
    bool rotate;
  };
  // The fit mode is compared without regard to case: "fit" gives 1, "fill" 2, and anything else 0,
  // even "fill " with its trailing space. A print count has to be a JSON integer that fits an int,
  // so 2.0, "2" and 4294967296 (2 to the power of 32) all become 0, while -3 is kept as it is. The
  // text "true" does not count as a boolean.
  const Resource resources[] = {
      {R"({"print_count":2,"fit_mode":"fit","auto_rotate":true})", 2, 1, true},
      {R"({"print_count":2.0,"fit_mode":"FILL"})", 0, 2, false},
      {R"({"print_count":"2","fit_mode":"FIT"})", 0, 1, false},
      {R"({"print_count":4294967296,"fit_mode":"fils"})", 0, 0, false},
      {R"({"print_count":-3,"fit_mode":"fill ","auto_rotate":"true"})", -3, 0, false},
      {R"({"fit_mode":2})", 0, 0, false},
  };
  for (const Resource& r : resources) {
    model::Resource resource;
    // Shows that the reader clears a member that is missing from the JSON instead of leaving the
    // old value.
    resource.url = "old";
    model::readResource(parse(r.json), resource);
    EXPECT_EQ(resource.printCount, r.count) << r.json;
    EXPECT_EQ(resource.fitMode, r.fit) << r.json;
    EXPECT_EQ(resource.autoRotate, r.rotate) << r.json;
    EXPECT_EQ(resource.url, "") << r.json;
  }
}

TEST(SpoolerJobOptions, FromDriverSettings) {
  namespace spooler = platform::spooler;
  spooler::DEVMODE dm{};
  // No bit is set in dmFields, and yet the copies are passed on; the other settings below appear
  // only with their bit.
  dm.dmCopies = 4;
  EXPECT_EQ(spooler::job_options(dm, {}), (spooler::TailOptions{{"copies", "4"}}));

  dm.dmFields =
      spooler::DM_ORIENTATION | spooler::DM_PAPERSIZE | spooler::DM_DUPLEX | spooler::DM_COLOR | spooler::DM_MEDIATYPE;
  // Each value becomes the matching IPP keyword or number: landscape is orientation 4, and
  // vertical duplex is binding on the long edge.
  dm.dmOrientation = spooler::DMORIENT_LANDSCAPE;
  dm.dmPaperSize = 9;  // A4
  dm.dmDuplex = spooler::DMDUP_VERTICAL;
  dm.dmColor = spooler::DMCOLOR_MONOCHROME;
  dm.dmMediaType = spooler::DMMEDIA_GLOSSY;
  EXPECT_EQ(spooler::job_options(dm, {}), (spooler::TailOptions{{"copies", "4"},
                                                                {"media", "iso_a4_210x297mm"},
                                                                {"media-type", "photographic-glossy"},
                                                                {"orientation-requested", "4"},
                                                                {"print-color-mode", "monochrome"},
                                                                {"sides", "two-sided-long-edge"}}));

  // A paper by its size, and the tail's options over the public fields.
  dm.dmFields = spooler::DM_PAPERWIDTH | spooler::DM_PAPERLENGTH;
  // The new dmFields leave out orientation, duplex, colour and media type. Their values are still
  // in the structure, but they must no longer appear among the options.
  dm.dmPaperSize = spooler::DMPAPER_USER;
  // The sizes are in tenths of a millimetre: 1016 is 101.6 mm or 4 inches, and 1524 is 152.4 mm or
  // 6 inches, which gives the standard name of the 4x6 paper.
  dm.dmPaperWidth = 1016;
  dm.dmPaperLength = 1524;
  EXPECT_EQ(spooler::job_options(dm, {}), (spooler::TailOptions{{"copies", "4"}, {"media", "na_index-4x6_4x6in"}}));
  // The tail's media replaces the one worked out from the size, its output-bin is added, and the
  // copies stay because the tail does not name them.
  EXPECT_EQ(spooler::job_options(dm, {{"media", "custom_photo"}, {"output-bin", "top"}}),
            (spooler::TailOptions{{"copies", "4"}, {"media", "custom_photo"}, {"output-bin", "top"}}));
}

}  // namespace
}  // namespace ozn::printing::workflow

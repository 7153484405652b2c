// The printer picker's answers without its window: a request is answered once, a
// cancellation is exactly {"cancelled": true}, and a settings dialog that cannot be
// shown becomes a failure of the request, never a cancellation. The media pane,
// on hidden windows, reports such a dialog to the frame as a failure, for the
// automatic dialog and for one opened on request.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "i18n/localization.h"
#include "pickers/printerpicker/panes.h"
#include "pickers/printerpicker/printer_picker.h"
#include "platform/error.h"
#include "printing/model/printer_info.h"
#include "service/context.h"
#include "service/protocol.h"
#include "tests/pickers/printerpicker/support/media_pane_host.h"
#include "tests/platform/ui/ui_support.h"
#include "tests/printing/support/cups_server.h"
#include "tests/support/json_text.h"

namespace ozn::printerpicker {
namespace {

namespace pui = platform::ui;

using quillet::testing::compact;

// Works the frame by calling onCommand directly, with no window. The fixture and the frame share
// one Message, so whatever a command answers can be read back from message->response, and a second
// answer would show there as a changed document.
class FrameAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context->localization = std::make_shared<i18n::Localization>();
    frame = std::make_shared<PrinterPickerFrame>(context);
    message->request = RequestParser().parse(R"({"jsonrpc":"2.0","id":3,"method":"editPrinterSettings"})");
    frame->message = message;
  }
  // The word "none" is no JSON answer, so a request still open cannot be mistaken for one answered
  // with an empty result.
  std::string answer() const { return message->response ? compact(message->response->document) : "none"; }

  std::shared_ptr<Context> context = std::make_shared<Context>();
  std::shared_ptr<PrinterPickerFrame> frame;
  std::shared_ptr<Message> message = std::make_shared<Message>();
};

TEST_F(FrameAnswerTest, CancelAnswersOnceWithOneMember) {
  frame->onCommand(kClose, 0);
  EXPECT_EQ(answer(), R"({"jsonrpc":"2.0","id":3,"result":{"cancelled":true}})");
  EXPECT_TRUE(frame->stopping);
  // The request has its answer by now: neither a late failure nor a second cancel may replace it,
  // so the same text is compared again below.
  frame->onCommand(kDialogFailed, platform::ERROR_INVALID_PRINTER_NAME);
  frame->onCommand(kCancel, 0);
  EXPECT_EQ(answer(), R"({"jsonrpc":"2.0","id":3,"result":{"cancelled":true}})");
}

TEST_F(FrameAnswerTest, ADialogThatCannotBeShownFailsTheRequest) {
  frame->onCommand(kDialogFailed, platform::ERROR_INVALID_PRINTER_NAME);
  ASSERT_TRUE(message->response);
  const auto& document = message->response->document;
  ASSERT_TRUE(document.HasMember("error")) << answer();
  EXPECT_FALSE(document.HasMember("result"));
  EXPECT_EQ(document["error"]["code"].GetInt(), 500);
  std::string text = document["error"]["message"].GetString();
  // rfind from position 0 matches only at the very start; the size check after it demands that
  // some reason follows the prefix.
  EXPECT_EQ(text.rfind("The printer settings dialog failed: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("The printer settings dialog failed: ").size());
  EXPECT_TRUE(frame->stopping);
  // Answered: a later Cancel changes nothing.
  frame->onCommand(kCancel, 0);
  EXPECT_TRUE(message->response->document.HasMember("error"));
}

// No dialog has run here, so the frame has no edited settings to answer with: kAccept must leave
// both the request and the frame open.
TEST_F(FrameAnswerTest, OkWithoutEditedSettingsLeavesThePickerOpen) {
  frame->onCommand(kAccept, 0);
  EXPECT_EQ(answer(), "none");
  EXPECT_FALSE(frame->stopping);
}

// A hidden frame window that records the commands its panes post.
class Recorder : public ui::MessageHandler {
 public:
  HRESULT onCommand(ui::WPARAM wParam, ui::LPARAM lParam) override {
    // The low word of wParam is the command's id; lParam is kept whole, as it carries the error
    // code or flag that the tests compare.
    commands.emplace_back(pui::loword(wParam), lParam);
    return platform::S_OK;
  }
  std::vector<std::pair<unsigned, ui::LPARAM>> commands;
};

class MediaPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quillet::testing::createMediaPane(factory, recorder, pui::WS_OVERLAPPED, pane, parent, paneRef);
    // A fatal failure inside a helper returns only from the helper, so SetUp has to stop here
    // itself before it uses the pane.
    ASSERT_FALSE(HasFatalFailure());
    device.printerInfo = std::make_shared<printing::model::PrinterInfo>();
    device.printerInfo->printerName = u"NoSuchQueue";
    pane->selected = &device;
  }
  void TearDown() override {
    // The pane holds a pointer to device, which is destroyed before the pane as the later member,
    // so the pointer is cleared first. TearDown also runs after a failed SetUp, hence the checks
    // on parent.
    pane->selected = nullptr;
    if (parent && parent->handle()) pui::destroy_window(parent->handle());
  }
  // Pumps messages while it waits, since a posted command reaches the recorder only when the loop
  // dispatches it.
  bool received(unsigned command) {
    return quillet::testing::pumpUntil([&] {
      for (const auto& [id, lParam] : recorder->commands)
        if (id == command) return true;
      return false;
    });
  }
  // The first match counts; -1 stands for a command that never came.
  ui::LPARAM lParamOf(unsigned command) const {
    for (const auto& [id, lParam] : recorder->commands)
      if (id == command) return lParam;
    return -1;
  }
  // Looks only at what has arrived so far, without pumping, so the tests call it after received()
  // has seen the expected command.
  bool sent(unsigned command) const {
    for (const auto& [id, lParam] : recorder->commands)
      if (id == command) return true;
    return false;
  }

  // Declared first, so the print server is up before the pane exists and goes after it.
  quillet::testing::CupsServer server;
  ui::WindowFactory factory{nullptr, ui::kWindowClassName};
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<MediaPane> pane = std::make_shared<MediaPane>(std::make_shared<i18n::Localization>());
  ui::WindowPtr parent, paneRef;
  shell::model::PrinterDevice device;
};

TEST_F(MediaPaneTest, TheAutomaticDialogThatCannotBeShownIsAFailureNotACancel) {
  pane->onCommand(kAutomaticDialog, 0);
  ASSERT_TRUE(received(kDialogFailed));
  EXPECT_EQ(lParamOf(kDialogFailed), static_cast<ui::LPARAM>(platform::ERROR_INVALID_PRINTER_NAME));
  EXPECT_FALSE(sent(kCancel));
  EXPECT_FALSE(sent(kAccept));
}

TEST_F(MediaPaneTest, ADialogOnRequestThatCannotBeShownSaysSoAndAnswersNothing) {
  pane->onCommand(kRequestedDialog, 0);
  ASSERT_TRUE(received(kDialogClosed));
  // The value 1 comes with a dialog that could not be shown; the picker gets neither an OK nor a
  // Cancel from it, and no edited printer is left behind.
  EXPECT_EQ(lParamOf(kDialogClosed), 1);
  EXPECT_FALSE(sent(kCancel));
  EXPECT_FALSE(sent(kAccept));
  EXPECT_FALSE(pane->editedPrinter());
}

}  // namespace
}  // namespace ozn::printerpicker

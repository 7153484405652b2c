// editPrinterSettings.

#include "pickers/methods/handlers.h"
#include "pickers/printerpicker/printer_picker.h"
#include "service/tasks.h"

namespace ozn::methods {

void runEditPrinterSettings(const std::shared_ptr<printerpicker::PrinterPickerFrame>& frame,
                            const std::shared_ptr<Task>& task, const std::shared_ptr<Message>& message) {
  frame->run(task, message);
}

void editPrinterSettings(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  auto picker = std::make_shared<printerpicker::PrinterPicker>(context);
  auto frame = picker->frame;
  // The lambda holds its own references to the frame and the message, so the task's body does not
  // depend on this function's locals.
  auto task = Task::create(context->taskGroup, true, [frame, message](const std::shared_ptr<Task>& running) {
    runEditPrinterSettings(frame, running, message);
  });
  context->uiScheduler->schedule(task);
  // Blocks the calling thread, so this must not run on the thread that executes the task, which
  // would then wait for itself.
  task->future.get();
}

}  // namespace ozn::methods

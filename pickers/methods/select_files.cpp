// selectFiles.

#include "pickers/filepicker/file_picker.h"
#include "pickers/methods/handlers.h"
#include "service/tasks.h"

namespace ozn::methods {

void runSelectFiles(const std::shared_ptr<filepicker::FilePickerFrame>& frame, const std::shared_ptr<Message>& message,
                    const std::shared_ptr<Task>& task) {
  // The frame takes the task first, the reverse of this function's own parameter order.
  frame->run(task, message);
}

void selectFiles(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  // This local reference keeps the picker alive until the wait below has ended, because the task's
  // lambda captures only the frame and the message.
  auto picker = std::make_shared<filepicker::FilePicker>(context);
  auto frame = picker->frame;
  auto task = Task::create(context->taskGroup, true,
                           [frame, message](const std::shared_ptr<Task>& t) { runSelectFiles(frame, message, t); });
  context->uiScheduler->schedule(task);
  task->future.get();
}

}  // namespace ozn::methods

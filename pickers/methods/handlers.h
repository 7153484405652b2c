#pragma once
// The handlers of the picker methods, which the composition root binds to their
// names. Each runs on a pool thread with its request's Context and Message, opens
// its picker as a task on the window thread and waits until the picker's window is
// gone. The picker answers through the message's response; its failure (it cannot
// start, or its display went away) fails the task, which the handler rethrows for
// the dispatcher to answer as an error.

#include <memory>

#include "service/context.h"
#include "service/protocol.h"

namespace ozn {
class Task;
}
namespace ozn::filepicker {
class FilePickerFrame;
}
namespace ozn::printerpicker {
class PrinterPickerFrame;
}

namespace ozn::methods {

// selectFiles: the file picker (pickers/filepicker/file_picker.h).
void selectFiles(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
// The body of selectFiles' task: opens the picker for the request; the task stays
// running until its window is gone.
void runSelectFiles(const std::shared_ptr<filepicker::FilePickerFrame>& frame, const std::shared_ptr<Message>& message,
                    const std::shared_ptr<Task>& task);

// editPrinterSettings: the printer picker (pickers/printerpicker/printer_picker.h).
void editPrinterSettings(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
// The body of editPrinterSettings' task: starts the picker for the request; the
// task stays running until its window is gone.
void runEditPrinterSettings(const std::shared_ptr<printerpicker::PrinterPickerFrame>& frame,
                            const std::shared_ptr<Task>& task, const std::shared_ptr<Message>& message);

}  // namespace ozn::methods

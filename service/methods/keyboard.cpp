// showKeyboard: brings up an on-screen keyboard for the customer, on the window
// thread.
//
// The touch keyboard (onboard) is tried first: already up, it is left alone; running
// but hidden, it is toggled over the session bus; not running, it is started from
// the program folders and, once it had a second to come up, toggled if it is still
// hidden. When none of that brings it up, the on-screen keyboard program (xvkbd) is
// started instead. The result says only whether a keyboard was shown or started.

#include <string>
#include <string_view>

#include "platform/event.h"
#include "platform/keyboard/programs.h"
#include "platform/keyboard/touch_keyboard.h"
#include "service/methods/handlers.h"
#include "service/tasks.h"

namespace ozn::util {

// The program called `relativePath` in the program folders: true with its full path
// in `path`; false with `path` cleared when the name is empty or no such program
// exists.
bool knownFolderFileExists(std::string_view relativePath, std::string& path) {
  path.clear();
  if (relativePath.empty()) return false;
  auto found = platform::programs::find_program(relativePath);
  if (!found) return false;
  path = std::move(*found);
  return true;
}

// True when the touch keyboard is visible afterwards or was toggled successfully.
bool showTouchKeyboard() {
  constexpr std::string_view kTouchKeyboardProgram = "onboard";
  constexpr platform::DWORD kStartWaitMs = 1000;

  if (platform::keyboard::is_visible()) return true;
  if (platform::keyboard::toggle()) return true;

  std::string path;
  if (!knownFolderFileExists(kTouchKeyboardProgram, path)) return false;
  if (!platform::programs::start_detached(path)) return false;
  platform::sleep_ms(kStartWaitMs);
  // The keyboard may come up visible by itself; a toggle would hide it again.
  if (platform::keyboard::is_visible()) return true;
  return platform::keyboard::toggle();
}

}  // namespace ozn::util

namespace ozn::methods {

void showKeyboard(std::shared_ptr<Context> context, std::shared_ptr<Message> message) {
  auto task = Task::create(context->taskGroup, false,
                           [message](const std::shared_ptr<Task>& task) { runShowKeyboard(message, task); });
  context->uiScheduler->schedule(task);
  task->future.get();
}

void runShowKeyboard(const std::shared_ptr<Message>& message, const std::shared_ptr<Task>& task) {
  constexpr std::string_view kOnScreenKeyboardProgram = "xvkbd";

  bool shown = util::showTouchKeyboard();
  if (!shown) {
    std::string path;
    shown = util::knownFolderFileExists(kOnScreenKeyboardProgram, path) && platform::programs::start_detached(path);
  }
  auto response = Response::forMessage(message);
  response->addString(response->document, "result", shown ? "OK" : "ERROR");
  task->complete();
}

}  // namespace ozn::methods

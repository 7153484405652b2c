// The touch keyboard's toggle on the session bus, through libdbus-1.
//
// One private connection per call: opened on the session bus's address, registered,
// used for one blocking method call and closed. The call does not ask the bus to
// start the keyboard: a keyboard that is not running is the caller's to start.

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/keyboard/touch_keyboard.h"
#include "platform/process.h"

namespace platform::keyboard {
namespace {

constexpr char kService[] = "org.onboard.Onboard";
constexpr char kObject[] = "/org/onboard/Onboard/Keyboard";
constexpr char kInterface[] = "org.onboard.Onboard.Keyboard";
constexpr char kToggle[] = "ToggleVisible";
constexpr int kCallTimeoutMs = 5000;

// DBUS_SESSION_BUS_ADDRESS, else the user's bus socket in XDG_RUNTIME_DIR; empty
// when there is neither. (The library's own lookup would fall back to launching a
// bus of its own.)
std::string session_bus_address() {
  if (auto address = process::get_environment_variable("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty())
    return *address;
  auto runtime = process::get_environment_variable("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return {};
  std::string socket = *runtime + "/bus";
  struct stat st;
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  char* escaped = dbus_address_escape_value(socket.c_str());
  if (escaped == nullptr) return {};
  std::string address = std::string("unix:path=") + escaped;
  dbus_free(escaped);
  return address;
}

DWORD error_code(const DBusError& error) {
  if (dbus_error_has_name(&error, DBUS_ERROR_SERVICE_UNKNOWN) ||
      dbus_error_has_name(&error, DBUS_ERROR_NAME_HAS_NO_OWNER))
    return ERROR_NOT_FOUND;
  return ERROR_GEN_FAILURE;
}

}  // namespace

bool toggle() {
  std::string address = session_bus_address();
  if (address.empty()) {
    set_last_error(ERROR_SERVICE_NOT_ACTIVE);
    return false;
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  if (connection == nullptr) {
    dbus_error_free(&error);
    set_last_error(ERROR_SERVICE_NOT_ACTIVE);
    return false;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);

  DWORD code = ERROR_SERVICE_NOT_ACTIVE;
  if (dbus_bus_register(connection, &error)) {
    code = ERROR_NOT_ENOUGH_MEMORY;
    if (DBusMessage* call = dbus_message_new_method_call(kService, kObject, kInterface, kToggle)) {
      dbus_message_set_auto_start(call, FALSE);
      if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, kCallTimeoutMs, &error)) {
        code = ERROR_SUCCESS;
        dbus_message_unref(reply);
      } else {
        code = error_code(error);
      }
      dbus_message_unref(call);
    }
  }
  dbus_error_free(&error);
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
  if (code != ERROR_SUCCESS) set_last_error(code);
  return code == ERROR_SUCCESS;
}

}  // namespace platform::keyboard

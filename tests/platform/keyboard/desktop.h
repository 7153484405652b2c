#pragma once
// A private desktop for the keyboard tests: an Xvfb server on a free display (no
// TCP) and a session bus of its own, started in the constructor and stopped in the
// destructor. Each server reports where it listens on a pipe (Xvfb -displayfd,
// dbus-daemon --print-address), so nothing waits on a clock. The bus has no
// service folders: nothing on it is started on demand.

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/reporting_server.h"

namespace quillet::testing {

inline std::vector<std::string> busArguments(const TempFolder& folder) {
  std::string config = folder.file("bus.conf");
  writeTextFile(config,
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:dir=" +
                    folder.path() +
                    "</listen><auth>EXTERNAL</auth>"
                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                    "</busconfig>\n");
  return {"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=3"};
}

class Desktop {
 public:
  Desktop()
      : xvfb_({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"},
              folder_.file("xvfb.log")),
        bus_(busArguments(folder_), folder_.file("bus.log")) {}

  std::string display() const { return ":" + xvfb_.address(); }
  const std::string& busAddress() const { return bus_.address(); }

  // Whether a viewable top-level window of onboard's class is on the display.
  bool touchKeyboardViewable() const;

 private:
  TempFolder folder_;
  ReportingServer xvfb_;
  ReportingServer bus_;
};

}  // namespace quillet::testing

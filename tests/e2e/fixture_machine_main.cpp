// quillet on a fixture machine: the service itself, whose shell layer reads the
// mount table, sysfs, /dev/disk names, home folder and phones of a fixture folder
// (QUILLET_TEST_MACHINE, laid out as tests/shell/support/machine.h makes it) and its
// icon themes instead of the machine's own.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/shell/shell.h"
#include "service/program/startup.h"
#include "tests/shell/support/folder_phone.h"

int main() {
  if (const char* machine = std::getenv("QUILLET_TEST_MACHINE")) {
    const std::string root = machine;
    platform::shell::system_roots roots;
    roots.mountinfo = root + "/mountinfo";
    roots.sysfs = root + "/sys";
    roots.dev_disk = root + "/dev/disk";
    roots.home = root + "/home";
    roots.config_home = root + "/home/.config";
    roots.devices = std::make_shared<quillet::testing::FolderPhones>(root + "/phones");
    roots.data_dirs = {root + "/share"};
    platform::shell::set_system_roots(roots);
  }
  const int code = ozn::wmain();
  std::fflush(nullptr);
  std::_Exit(code);
}

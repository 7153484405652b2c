// The private print server of scripts/print-server belongs to the user who starts
// it: its folders and the documents printed on it are that user's alone, and only
// that user administers it or cancels jobs. Another user is played with runuser
// where the tests run as root.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/printing/support/cups_server.h"

namespace {

using quillet::testing::CupsServer;
using quillet::testing::shellQuote;
using quillet::testing::TempFolder;
namespace fs = std::filesystem;

// The mode is read with lstat, so a link is judged by its own mode and not by its target's. The
// mask 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits, so a
// private folder gives exactly 0700.
unsigned modeOf(const std::string& path) {
  struct ::stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Prints a raw document held on the server; its job id.
int heldJob(const CupsServer& server, const TempFolder& files) {
  const std::string path = files.write("held.prn", "held");
  // With `-H hold` the job waits on the server instead of printing, so it is still there when
  // another user tries to cancel or resume it.
  const std::string output = server.check("lp -d QuilletReceipt -o raw -H hold " + shellQuote(path));
  std::smatch m;
  EXPECT_TRUE(std::regex_search(output, m, std::regex(R"(QuilletReceipt-(\d+))"))) << output;
  // 0 stands for "no job number in the output"; the caller checks for an id above 0 before it uses
  // the job.
  return m.empty() ? 0 : std::stoi(m[1]);
}

// The command as the user nobody, with CUPS_SERVER set to the server.
CupsServer::Result asNobody(const CupsServer& server, const std::string& command) {
  // runuser needs root, so callers check for that first. The command is appended unquoted, so that
  // the shell splits it into words; an argument with special characters has to arrive already
  // quoted.
  return server.run("runuser -u nobody -- env CUPS_SERVER=" + shellQuote(server.server()) + " " + command);
}

TEST(PrintServer, ItsFoldersAndDocumentsAreTheStartersAlone) {
  CupsServer server;
  EXPECT_EQ(modeOf(server.folder()), 0700u);
  // For these only the bits of group and others are tested, so the owner's bits may differ from
  // folder to folder.
  for (const char* sub : {"output", "tmp", "log", "ppd", "bin"})
    EXPECT_EQ(modeOf(server.folder() + "/" + sub) & 077, 0u) << sub;

  TempFolder files;
  const std::string output =
      server.check("lp -d QuilletReceipt -o raw " + shellQuote(files.write("doc.prn", "\x1b@doc")));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(output, m, std::regex(R"(QuilletReceipt-(\d+))"))) << output;
  const int id = std::stoi(m[1]);
  // The job must be through before its output file is read below.
  ASSERT_EQ(server.waitForJob(id).id, id);
  const std::string document = server.outputFolder() + "/job-" + std::to_string(id) + ".prn";
  EXPECT_EQ(quillet::testing::readTextFile(document), "\x1b@doc");
  EXPECT_EQ(modeOf(document), 0600u);
}

TEST(PrintServer, OnlyItsOwnerAdministersItAndCancelsJobs) {
  CupsServer server;
  TempFolder files;
  // The owner may.
  server.check("cupsdisable QuilletReceipt");
  // Enabling and accepting again puts both queues back as they were, which the lpstat checks at
  // the end rely on.
  server.check("cupsenable QuilletReceipt");
  server.check("cupsreject QuilletPhoto");
  server.check("cupsaccept QuilletPhoto");
  const int id = heldJob(server, files);
  ASSERT_GT(id, 0);

  // The skip stands after the owner's checks, so those run for any user and only the part with a
  // second user needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "another user is played with runuser, as root";
  // Another user reaches neither the server's folder nor its socket.
  EXPECT_NE(asNobody(server, "lpstat -p").status, 0);
  // Nor, once the folder may be passed through, does the server let it in.
  ASSERT_EQ(::chmod(server.folder().c_str(), 0711), 0);
  // Mode 0711 lets others pass through the folder without listing it. That this query succeeds
  // shows that the refusals below come from the server's own rules and not from a socket out of
  // reach.
  EXPECT_EQ(asNobody(server, "lpstat -p QuilletReceipt").status, 0) << "it reaches the server";
  // Each command would leave a trace if it were let through: a stopped or missing queue, another
  // default or device, or a held job that is gone. The checks after the loop look for these
  // traces, so a refusal in the exit status alone is not enough.
  const std::string refused[] = {
      "cupsdisable QuilletReceipt",
      "cupsreject QuilletPhoto",
      "lpadmin -p QuilletPhoto -v file:///dev/null",
      "lpadmin -x QuilletReceipt",
      "lpadmin -d QuilletReceipt",
      "cancel -a",
      "cancel QuilletReceipt-" + std::to_string(id),
      "lp -i QuilletReceipt-" + std::to_string(id) + " -H resume",
  };
  for (const auto& command : refused) {
    const auto result = asNobody(server, command);
    EXPECT_NE(result.status, 0) << command << "\n" << result.output;
  }
  // The folder is closed to others again before the owner looks at what is left.
  ASSERT_EQ(::chmod(server.folder().c_str(), 0700), 0);
  const std::string printers = server.check("lpstat -p -d");
  EXPECT_NE(printers.find("printer QuilletReceipt is idle.  enabled"), std::string::npos) << printers;
  EXPECT_NE(printers.find("printer QuilletPhoto is idle.  enabled"), std::string::npos) << printers;
  EXPECT_NE(printers.find("system default destination: QuilletPhoto"), std::string::npos) << printers;
  // The device is still the folder backend, so the attempt to point the queue at /dev/null changed
  // nothing.
  EXPECT_NE(server.check("lpstat -v QuilletPhoto").find("quillet-folder:"), std::string::npos);
  EXPECT_NE(server.check("lpstat -o").find("QuilletReceipt-" + std::to_string(id)), std::string::npos)
      << "the held job is still there";
  server.check("cancel -a");
  EXPECT_EQ(server.jobState(id), "canceled");
}

TEST(PrintServer, RefusesAFolderThatIsNotTheStartersOwn) {
  TempFolder folders;
  // The link leads to a folder of the same user, so being a link is the only ground for refusing
  // it.
  fs::create_directory(folders.file("real"));
  fs::create_directory_symlink(folders.file("real"), folders.file("link"));
  struct Case {
    const char* name;
    std::string folder;
    // Whether the case can be set up in this run; only root can give a folder away, so without
    // root "theirs" still belongs to the starter and is passed over.
    bool here;
  };
  fs::create_directory(folders.file("theirs"));
  const bool root = ::geteuid() == 0;
  if (root) {
    EXPECT_EQ(::chown(folders.file("theirs").c_str(), 65534, 65534), 0);
  }
  const Case cases[] = {{"a link", folders.file("link"), true},
                        {"another user's folder", folders.file("theirs"), root}};
  for (const Case& c : cases) {
    if (!c.here) continue;
    const std::string command = shellQuote(QUILLET_PRINT_SERVER_SCRIPT) + " start " + shellQuote(c.folder) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[512];
    // The output is read to its end before pclose, which then waits for the script and gives its
    // status.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_NE(status, 0) << c.name;
    EXPECT_NE(output.find("is not a folder of"), std::string::npos) << c.name << ": " << output;
    // An empty "real" shows that the script wrote nothing through the link before it refused.
    EXPECT_TRUE(fs::is_empty(folders.file("real"))) << c.name;
    EXPECT_FALSE(fs::exists(c.folder + "/cupsd.pid")) << c.name;
  }
}

}  // namespace

#pragma once
// A queue of the test's print server whose printer description adds an option of
// its own to the photo printer's: "QuilletFinish/Finish" with Glossy (the default)
// and Lustre, which no IPP attribute stands for.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/printing/support/cups_server.h"

namespace quillet::testing {

inline std::string finishPpd(const CupsServer& server) {
  std::ifstream photo(server.ppd("photo"));
  std::stringstream text;
  text << photo.rdbuf();
  std::string ppd = text.str();
  const std::string option =
      "*OpenUI *QuilletFinish/Finish: PickOne\n"
      "*OrderDependency: 30 AnySetup *QuilletFinish\n"
      "*DefaultQuilletFinish: Glossy\n"
      "*QuilletFinish Glossy/Glossy finish: \"\"\n"
      "*QuilletFinish Lustre/Lustre finish: \"\"\n"
      "*CloseUI: *QuilletFinish\n";
  ppd.insert(ppd.find("*DefaultFont"), option);
  std::string path = server.folder() + "/ppd/finish.ppd";
  std::ofstream(path) << ppd;
  return path;
}

// The test program's print server with the Finish queue, up from before the first
// test to after the last.
class FinishQueueEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<CupsServer>();
    server_->addQueue("Finish", "file:/dev/null", finishPpd(*server_));
  }
  void TearDown() override { server_.reset(); }

 private:
  std::unique_ptr<CupsServer> server_;
};

}  // namespace quillet::testing

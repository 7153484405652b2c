#pragma once
// Queues of the test's print server whose printer descriptions add options of their
// own to the photo printer's: "QuilletFinish/Finish" with Glossy (the default) and
// Lustre, which no IPP attribute stands for, and for the Studio queue paper sources
// and constraints between choices.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/printing/support/cups_server.h"

namespace quillet::testing {

// The printer description `from` with `additions` before its fonts, as
// ppd/<name>.ppd of the server.
inline std::string extendedPpd(const CupsServer& server, const std::string& from, const std::string& additions,
                               const std::string& name) {
  std::ifstream base(from);
  std::stringstream text;
  text << base.rdbuf();
  std::string ppd = text.str();
  ppd.insert(ppd.find("*DefaultFont"), additions);
  std::string path = server.folder() + "/ppd/" + name + ".ppd";
  std::ofstream(path) << ppd;
  return path;
}

inline std::string finishPpd(const CupsServer& server) {
  return extendedPpd(server, server.ppd("photo"),
                     "*OpenUI *QuilletFinish/Finish: PickOne\n"
                     "*OrderDependency: 30 AnySetup *QuilletFinish\n"
                     "*DefaultQuilletFinish: Glossy\n"
                     "*QuilletFinish Glossy/Glossy finish: \"\"\n"
                     "*QuilletFinish Lustre/Lustre finish: \"\"\n"
                     "*CloseUI: *QuilletFinish\n",
                     "finish");
}

// The Finish printer with paper sources and constraints: InputSlot "Paper Source"
// with Front ("Front Tray"), Rear ("Rear Feed", the default) and Manual ("Manual
// Feed"), none automatic; the 5x7in paper forbidden with the Lustre finish, and
// the manual feed with the matte media type (each pair both ways).
inline std::string studioPpd(const CupsServer& server) {
  return extendedPpd(server, finishPpd(server),
                     "*OpenUI *InputSlot/Paper Source: PickOne\n"
                     "*OrderDependency: 20 AnySetup *InputSlot\n"
                     "*DefaultInputSlot: Rear\n"
                     "*InputSlot Front/Front Tray: \"\"\n"
                     "*InputSlot Rear/Rear Feed: \"\"\n"
                     "*InputSlot Manual/Manual Feed: \"\"\n"
                     "*CloseUI: *InputSlot\n"
                     "*UIConstraints: *PageSize w360h504 *QuilletFinish Lustre\n"
                     "*UIConstraints: *QuilletFinish Lustre *PageSize w360h504\n"
                     "*UIConstraints: *InputSlot Manual *MediaType Matte\n"
                     "*UIConstraints: *MediaType Matte *InputSlot Manual\n",
                     "studio");
}

// The Finish printer with 40 more options of its own, "QuilletExtra01/Extra 01" to
// "QuilletExtra40/Extra 40", each with Off (the default) and On: more than a
// screen holds.
inline std::string crowdedPpd(const CupsServer& server) {
  std::string options;
  for (int i = 1; i <= 40; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i), keyword = "*QuilletExtra" + n;
    options += "*OpenUI " + keyword + "/Extra " + n + ": PickOne\n*OrderDependency: 40 AnySetup " + keyword +
               "\n*Default" + keyword.substr(1) + ": Off\n" + keyword + " Off/Off: \"\"\n" + keyword +
               " On/On: \"\"\n*CloseUI: " + keyword + "\n";
  }
  return extendedPpd(server, finishPpd(server), options, "crowded");
}

// The test program's print server with the Finish, Studio and Crowded queues, up
// from before the first test to after the last.
class FinishQueueEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<CupsServer>();
    server_->addQueue("Finish", "file:/dev/null", finishPpd(*server_));
    server_->addQueue("Studio", "file:/dev/null", studioPpd(*server_));
    server_->addQueue("Crowded", "file:/dev/null", crowdedPpd(*server_));
  }
  void TearDown() override { server_.reset(); }

 private:
  std::unique_ptr<CupsServer> server_;
};

}  // namespace quillet::testing

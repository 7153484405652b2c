// Every page of the manual (docs/*.md) answers as it says: the page's requests go,
// in the page's order, to one quillet of an installation of its own, started on
// the private print server (QuilletPhoto, the default, and QuilletReceipt) with
// its home, log and cache in a temporary folder, the user language "en-US" and
// docs/examples/ as its working folder, and each answer is compared with the
// page's (tests/docs/doc_page.h says how the page writes them).
//
// A request that needs a customer at the screen runs as far as a test can drive
// it: a picker (selectFiles, editPrinterSettings) opens on a private display, is
// closed through its window as the customer's Cancel closes it, and its answer is
// compared with the page's (a customer's answer, which needs a choice at the
// screen, is not compared: the answer must then be a result). Any other such
// request is left out, with the reason printed.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "tests/docs/doc_page.h"
#include "tests/e2e/service_fixture.h"
#include "tests/printing/support/cups_server.h"
#include "tests/support/wait.h"
#include "tests/support/x_display.h"

namespace {

using namespace quillet::testing;
namespace fs = std::filesystem;

std::vector<std::string> pages() {
  std::vector<std::string> names;
  std::istringstream list(QUILLET_DOC_PAGES);
  for (std::string name; std::getline(list, name, ',');)
    if (!name.empty()) names.push_back(name);
  return names;
}

// The test's name for a page: its file name without ".md", letters and digits.
std::string caseName(const std::string& page) {
  std::string name = fs::path(page).stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

bool opensPicker(const std::string& method) { return method == "selectFiles" || method == "editPrinterSettings"; }

// Why a customer's request that opens no picker is not sent.
std::string leftOutBecause(const std::string& method) {
  if (method == "showKeyboard")
    return "showKeyboard starts a keyboard program for the customer, which runs on after quillet; the test starts "
           "none";
  return "it needs a customer at the screen";
}

// Every path under a folder, to see that the requests left nothing there.
std::set<std::string> contents(const std::string& folder) {
  std::set<std::string> paths;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    paths.insert(it->path().string());
  return paths;
}

// The answer to a request that opens a picker: the picker shows and is closed
// through its window as a window manager's close button closes it (the customer's
// Cancel), or the request is answered without one (it could not open).
std::optional<std::string> answerThroughPicker(XDisplay& display, ChildProcess& quillet) {
  std::optional<std::string> line;
  std::optional<XDisplay::ShownWindow> shown;
  waitUntil([&] {
    if ((line = quillet.readLine(std::chrono::milliseconds(0)))) return true;
    auto windows = display.shownWindows();
    if (!windows.empty()) shown = windows.front();
    return shown.has_value();
  });
  if (line || !shown) return line;
  EXPECT_TRUE(display.requestClose(shown->title)) << "the picker \"" << shown->title << "\" went before it was closed";
  return quillet.readLine();
}

class DocsPage : public ::testing::TestWithParam<std::string> {};

TEST_P(DocsPage, AnswersAsItSays) {
  const std::string page = GetParam();
  const std::string path = std::string(QUILLET_DOCS_FOLDER) + "/" + page;
  ASSERT_TRUE(fs::is_regular_file(path)) << path << " is gone; a build lists the pages there are";
  const docs::Page read = docs::readPage(readTextFile(path));
  for (const auto& problem : read.problems) ADD_FAILURE() << page << ", " << problem;
  if (!read.problems.empty() || read.exchanges.empty()) return;

  std::string examples = std::string(QUILLET_DOCS_FOLDER) + "/examples";
  std::optional<TempFolder> noExamples;
  if (!fs::is_directory(examples)) {
    noExamples.emplace();
    std::cout << "docs/examples/ does not exist: " << page << " runs in an empty folder\n";
    examples = noExamples->path();
  }
  const auto examplesBefore = contents(examples);

  bool pickers = false;
  for (const auto& exchange : read.exchanges) pickers = pickers || (exchange.customer && opensPicker(exchange.method));
  std::unique_ptr<XDisplay> display;
  if (pickers) display = std::make_unique<XDisplay>();
  CupsServer server;
  Installation installation;
  ChildProcess::Options options;
  options.workingDirectory = examples;
  // Without pickers the page's quillet has no display: nothing of it reaches the
  // screen of whoever runs the test.
  if (!display) options.unsetEnvironment = {"DISPLAY"};
  Service service({"CUPS_SERVER=" + server.server(), "QUILLET_LANG=en-US"}, options, installation.path());
  ChildProcess& quillet = service.process();
  const auto errors = [&] {
    const std::string text = quillet.errorOutput();
    return text.empty() ? text : "\nquillet's standard error:\n" + text;
  };

  std::vector<rapidjson::Document> answers;
  bool shutDown = false;
  for (const auto& exchange : read.exchanges) {
    const std::string where = page + ":" + std::to_string(exchange.line);
    if (exchange.customer && !opensPicker(exchange.method)) {
      std::cout << where << ": left out, " << leftOutBecause(exchange.method) << "\n";
      continue;
    }
    std::string error;
    const auto text = docs::fillIn(exchange.request, answers, error);
    if (!text) {
      ADD_FAILURE() << where << ": " << error;
      break;
    }
    if (!quillet.write(*text + "\r\n\r\n")) {
      ADD_FAILURE() << where << ": quillet no longer takes requests" << errors();
      break;
    }
    const auto line = exchange.customer ? answerThroughPicker(*display, quillet) : quillet.readLine();
    if (!line) {
      const auto ended = quillet.wait(std::chrono::milliseconds(0));
      ADD_FAILURE()
          << where << ": no answer to\n"
          << *text
          << (ended ? "\nquillet ended with exit code " + std::to_string(*ended)
              : opensPicker(exchange.method) && !exchange.customer
                  ? "\nits picker waits for a customer: the page marks such a request \"json request customer\""
                  : "")
          << errors();
      break;
    }
    rapidjson::Document actual;
    actual.Parse(line->c_str(), line->size());
    if (actual.HasParseError()) {
      ADD_FAILURE() << where << ": the answer is no JSON:\n" << *line << errors();
      break;
    }
    if (exchange.answerCustomer) {
      EXPECT_TRUE(actual.IsObject() && actual.HasMember("result"))
          << where << ": the picker, cancelled, did not answer with a result:\n"
          << *line << errors();
      std::cout << where << ": the picker was opened and cancelled; the customer's answer at line "
                << exchange.answerLine << " is not compared\n";
    } else {
      rapidjson::Document written;
      written.Parse(exchange.answer.c_str(), exchange.answer.size());
      EXPECT_TRUE(docs::matches(written, actual))
          << where << ": the answer differs from the page's at line " << exchange.answerLine << "\nthe request:\n"
          << *text << "\nthe page's answer:\n"
          << exchange.answer << "\nquillet's answer:\n"
          << docs::pretty(actual) << errors();
    }
    shutDown = shutDown || exchange.method == "shutdown";
    answers.push_back(std::move(actual));
  }
  EXPECT_EQ(shutDown ? quillet.wait() : service.shutdown(), 0) << errors();
  EXPECT_EQ(contents(examples), examplesBefore) << "the requests of " << page << " left files in " << examples;
}

INSTANTIATE_TEST_SUITE_P(Docs, DocsPage, ::testing::ValuesIn(pages()),
                         [](const auto& info) { return caseName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DocsPage);

}  // namespace

#include "service/program/startup.h"

#include <boost/locale/generator.hpp>

#include <chrono>
#include <locale>
#include <stdexcept>

#include "cutl/encoding.h"
#include "i18n/localization.h"
#include "pickers/methods/handlers.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/spooler/spooler.h"
#include "platform/stdio.h"
#include "platform/ui/window.h"
#include "printing/methods/handlers.h"
#include "receipt/methods/handlers.h"
#include "service/app.h"
#include "service/methods/handlers.h"
#include "service/program/runtime.h"
#include "service/settings.h"
#include "service/tasks.h"
#include "service/transport.h"
#include "service/util.h"

namespace ozn {
namespace {
// How long the end of the service waits for the host to take an answer, or for a
// request to be answered, before it ends without.
constexpr std::chrono::seconds kShutdownQuiet{10};
}  // namespace

std::shared_ptr<cutl::log_channel> createLogChannel() {
  std::u16string folder = util::getEnvironmentVariable(u"QUILLET_LOG");
  if (folder.empty()) folder = util::homeDirectory();
  return std::make_shared<cutl::log_channel>(folder, "quillet.log", "main");
}

std::shared_ptr<Dispatcher> createDispatcher() {
  auto dispatcher = std::make_shared<Dispatcher>();
  auto& table = dispatcher->handlers;
  // In the order of the method table; methods of subsystems not built yet are absent.
  table.emplace("ping", &methods::ping);
  table.emplace("echo", &methods::echo);
  table.emplace("shutdown", &methods::shutdown);
  table.emplace("getVersion", &methods::getVersion);
  table.emplace("showKeyboard", &methods::showKeyboard);
  table.emplace("selectFiles", &methods::selectFiles);
  table.emplace("getSettings", &methods::getSettings);
  table.emplace("setSettings", &methods::setSettings);
  table.emplace("enumPrinters", &methods::enumPrinters);
  table.emplace("getPrinterSettings", &methods::getPrinterSettings);
  table.emplace("getPrinterStatus", &methods::getPrinterStatus);
  table.emplace("editPrinterSettings", &methods::editPrinterSettings);
  table.emplace("printJob", &methods::printJob);
  table.emplace("printReceipt", &methods::printReceipt);
  table.emplace("getAppProfile", &methods::getAppProfile);
  table.emplace("setAppProfile", &methods::setAppProfile);
  dispatcher->immediate = {"ping", "echo", "getVersion", "shutdown"};
  dispatcher->brief = {"getSettings", "setSettings", "getAppProfile", "setAppProfile"};
  return dispatcher;
}

std::shared_ptr<Context> createContext(const std::shared_ptr<cutl::log_channel>& logChannel, bool standardInputClosed) {
  initializeRuntime(logChannel);
  auto context = std::make_shared<Context>();
  context->i18nSettings = configuration::createI18nSettings();
  context->settings = configuration::createAppSettings();
  context->profile = configuration::createProfileSettings();
  context->taskGroup = std::make_shared<TaskGroup>();
  context->logger = std::make_shared<Logger>();
  context->localization = std::make_shared<i18n::Localization>();
  context->localization->loadCatalogs(context->i18nSettings);

  context->app = App::initialize();

  context->threadScheduler = std::make_shared<ThreadScheduler>();
  context->threadScheduler->initialize(context);

  context->transportReader = std::make_shared<TransportReader>("\r\n\r\n", 4);
  // Started without a standard input, the process has the null device there: no
  // pipe and no terminal that a host writes requests to, refused as a file is.
  if (standardInputClosed) throw std::runtime_error("Invalid standard input handle type.");
  context->transportReader->initialize();
  context->transportWriter = std::make_shared<TransportWriter>();
  context->transportWriter->initialize();
  // One bound on what both hold for the host.
  context->transportReader->backlog = context->transportWriter->backlog = std::make_shared<Backlog>();

  context->serverWorker = std::make_shared<ServerWorker>(createDispatcher());
  context->serverWorker->handlerScheduler = std::make_shared<ThreadScheduler>();
  context->serverWorker->handlerScheduler->initialize(context, 1, ServerWorker::handlerThreads());

  context->uiScheduler = std::make_shared<UIScheduler>("VelmorQuilletSchedulerClass", "VelmorQuilletScheduler");
  context->uiScheduler->initialize(context, context->app->window);

  initFileCache();
  context->server = Server::obtain();
  return context;
}

int run(const std::shared_ptr<Context>& context) {
  using namespace platform::ui;
  auto server = context->server;
  auto app = context->app;
  server->start(context);
  if (app->window.load() != nullptr) {
    MSG msg;
    for (bool running = true; running;) {
      while (peek_message(msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT || msg.message == WM_ENDSESSION) {
          running = false;
          break;
        }
        translate_message(msg);
        dispatch_message(msg);
      }
      if (running && msg_wait_for_multiple_objects({}, false, platform::INFINITE, QS_ALLINPUT) == platform::WAIT_FAILED)
        running = false;
    }
  }
  // Windows still open (a picker's) go now, and each answers its request as it goes.
  for (HWND window : enum_thread_windows())
    if (is_window(window)) destroy_window(window);
  app->dispose();
  // Nothing more is read; what was read is answered and written before the end.
  context->transportReader->stop();
  Server::finish(context, kShutdownQuiet);
  return app->exitCode;
}

int wmain() {
  // Before anything is opened, so that no file takes the number of a standard
  // descriptor that the process was started without.
  const bool inputClosed = platform::stdio::open_closed_std_handles();
  // What a large request or answer took goes back to the system, whichever thread had it.
  platform::process::give_back_large_blocks();
  platform::console::ignore_unused_signals();
  std::locale::global(boost::locale::generator()("en_US.UTF-8"));
  auto logChannel = createLogChannel();
  util::logStandardError(logChannel);
  // What the spooler tells outside any answer goes where the service's other such
  // lines go: standard error and the log.
  platform::spooler::set_note_writer(&util::writeStandardError);
  int exitCode = 0;
  try {
    auto context = createContext(logChannel, inputClosed);
    exitCode = run(context);
  } catch (const std::exception& e) {
    util::writeStandardError(std::string("error - ") + e.what());
    exitCode = 1;
  }
  Server::release();
  App::release();
  releaseSingletons();
  releaseRuntime();
  // The process ends without destructors; its shared documents go as its handles would.
  platform::release_shared_objects();
  util::logStandardError(nullptr);
  // The count of the repeats that the run ended with, whoever still holds the channel.
  logChannel->flush();
  logChannel.reset();
  return exitCode;
}

}  // namespace ozn

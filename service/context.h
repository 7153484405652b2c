#pragma once
// The composition root's record: every long-lived service of the process, passed
// to every handler and task. It is filled once at start-up and lives until the
// process ends; the schedulers and the server refer back to it.

#include <memory>

namespace cutl {
class log_channel;
}
namespace ozn::i18n {
class Localization;
}
namespace ozn::configuration {
class Settings;
class SharedSettings;
}  // namespace ozn::configuration

namespace ozn {

class App;
class Server;
class ServerWorker;
class ThreadScheduler;
class TransportReader;
class TransportWriter;
class UIScheduler;
struct TaskGroup;

// A logger with no state and no operations of its own.
class Logger {};

struct Context {
  std::shared_ptr<Logger> logger;
  std::shared_ptr<i18n::Localization> localization;
  std::shared_ptr<configuration::Settings> i18nSettings;
  std::shared_ptr<configuration::SharedSettings> settings;
  std::shared_ptr<configuration::SharedSettings> profile;
  std::shared_ptr<TaskGroup> taskGroup;
  std::shared_ptr<ThreadScheduler> threadScheduler;
  std::shared_ptr<UIScheduler> uiScheduler;
  std::shared_ptr<TransportReader> transportReader;
  std::shared_ptr<TransportWriter> transportWriter;
  std::shared_ptr<ServerWorker> serverWorker;
  std::shared_ptr<Server> server;
  std::shared_ptr<App> app;
};

}  // namespace ozn

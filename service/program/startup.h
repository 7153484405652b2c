#pragma once
// The composition root of quillet: the process entry, the construction of the
// Context in its fixed order, the method table, and the main thread's message
// loop. Everything long-lived is made here, on the main thread.

#include <memory>

#include "cutl/log_channel.h"
#include "service/context.h"
#include "service/server.h"

namespace ozn {

// The channel "main" on "quillet.log" in QUILLET_LOG, else the home folder.
std::shared_ptr<cutl::log_channel> createLogChannel();
// The filled Context; throws on the first failure. A process started without a
// standard input fails where the transport's reader would inspect it.
std::shared_ptr<Context> createContext(const std::shared_ptr<cutl::log_channel>& logChannel,
                                       bool standardInputClosed = false);
// The method table.
std::shared_ptr<Dispatcher> createDispatcher();
// Starts the server and runs the message loop; returns the App's exit code.
int run(const std::shared_ptr<Context>& context);
// The whole run of the process; returns its exit code.
int wmain();

}  // namespace ozn

#pragma once
// The printer methods: enumPrinters, getPrinterStatus and getPrinterSettings. Each
// runs on a pool thread and answers through the message's response.

#include <memory>

#include "service/context.h"
#include "service/protocol.h"

namespace ozn::methods {

void enumPrinters(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
void getPrinterStatus(std::shared_ptr<Context> context, std::shared_ptr<Message> message);
void getPrinterSettings(std::shared_ptr<Context> context, std::shared_ptr<Message> message);

}  // namespace ozn::methods

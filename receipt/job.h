#pragma once
// A receipt job as the printReceipt method reads it from its "job" param: a name and
// the resources, read by the print orders' job reader. A receipt prints the markup
// file of its one resource (the url) as many times as its print count.

#include <memory>
#include <string>
#include <vector>

#include "printing/model/print_order.h"

namespace ozn::receipt::workflow {

struct ReceiptJob {
  std::string name;  // UTF-8
  std::vector<std::shared_ptr<printing::model::Resource>> resources;
};

}  // namespace ozn::receipt::workflow

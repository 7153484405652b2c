#pragma once
// The rendering frame: a renderer turns a laid-out receipt (a `Script`) into a print
// job for one kind of output, which a receipt printer then delivers.
//
// `Render::prepare` makes the context of one rendering and calls the renderer's
// `render`, which stores its job in the context's output (a boost::any holding a
// std::shared_ptr to the renderer's own job type) or records the conditions of the
// printer or output device as error texts. Malformed script content throws.

#include <boost/any.hpp>

#include <memory>
#include <string>

#include "receipt/job.h"
#include "receipt/layout/layout.h"
#include "receipt/profile.h"

namespace ozn::receipt::render {

class RenderContext {
 public:
  // Appends a text (after a line feed when there is one already); "Unspecified" for
  // an empty text.
  void addError(const std::string& text);

  std::string error;  // empty after success
  boost::any output;  // the renderer's job
  std::string name;   // the job's name
  std::shared_ptr<Profile> profile;
  std::shared_ptr<layout::Script> script;
  boost::any parameter;  // the run step passes the job's std::shared_ptr<printing::model::Printer>
};

class Render {
 public:
  virtual ~Render() = default;

  // The context after render, also when it recorded an error; std::invalid_argument
  // "profile" or "script" for an empty one. An exception out of render passes on.
  std::shared_ptr<RenderContext> prepare(const workflow::ReceiptJob& job, std::shared_ptr<Profile> profile,
                                         std::shared_ptr<layout::Script> script, const boost::any& parameter);

  virtual void render(std::shared_ptr<RenderContext>& context) = 0;
};

}  // namespace ozn::receipt::render

// The rendering frame.

#include "receipt/render/render.h"

#include <stdexcept>

namespace ozn::receipt::render {

void RenderContext::addError(const std::string& text) {
  if (!error.empty()) error.push_back('\n');
  // An empty text must not leave `error` empty, because an empty `error` is taken for success, as
  // the print step does.
  error += text.empty() ? std::string("Unspecified") : text;
}

std::shared_ptr<RenderContext> Render::prepare(const workflow::ReceiptJob& job, std::shared_ptr<Profile> profile,
                                               std::shared_ptr<layout::Script> script, const boost::any& parameter) {
  if (!profile) throw std::invalid_argument("profile");
  if (!script) throw std::invalid_argument("script");
  auto context = std::make_shared<RenderContext>();
  context->name = job.name;
  context->profile = std::move(profile);
  context->script = std::move(script);
  context->parameter = parameter;
  // Passed by reference, so the context returned below is whichever one the renderer leaves in the
  // pointer; it must not leave it empty.
  render(context);
  return context;
}

}  // namespace ozn::receipt::render

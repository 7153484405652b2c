#pragma once
// The second language of the file picker's suites: a Polish catalogue of the texts
// of the toolbar and the action pane, with Polish plural forms (one, few, many),
// made current in a Localization as a picker makes its request's language current.

#include <memory>

#include "i18n/localization.h"

namespace quillet::testing {

std::shared_ptr<ozn::i18n::Localization> polishLocalization();

}  // namespace quillet::testing

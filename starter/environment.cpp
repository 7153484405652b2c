#include "starter/environment.h"

#include "cutl/encoding.h"
#include "platform/spawn.h"
#include "starter/template_binder.h"

namespace Tovrin {
namespace {

bool has_name(const std::string& entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

Environment Environment::current() { return Environment(platform::spawn::environment()); }

std::optional<std::string> Environment::get(std::string_view name) const {
  for (const auto& entry : entries_)
    if (has_name(entry, name)) return entry.substr(name.size() + 1);
  return std::nullopt;
}

bool Environment::set(std::string_view name, std::string_view value) {
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos ||
      value.find('\0') != std::string_view::npos)
    return false;
  std::string entry = std::string(name) + "=" + std::string(value);
  bool replaced = false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!has_name(*it, name)) {
      ++it;
    } else if (!replaced) {
      *it++ = entry;
      replaced = true;
    } else {
      it = entries_.erase(it);
    }
  }
  if (!replaced) entries_.push_back(std::move(entry));
  return true;
}

std::u16string Environment::expand_references(std::u16string_view text, std::size_t limit) const {
  std::u16string result;
  auto add = [&](std::u16string_view part) {
    if (part.size() > limit - result.size()) throw expansion_limit_exceeded();
    result.append(part);
  };
  std::size_t position = 0;
  while (position < text.size()) {
    std::size_t open = text.find(u'%', position);
    if (open == std::u16string_view::npos) {
      add(text.substr(position));
      break;
    }
    add(text.substr(position, open - position));
    std::size_t close = text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {
      add(text.substr(open));
      break;
    }
    std::u16string_view name = text.substr(open + 1, close - open - 1);
    std::optional<std::string> value;
    if (!name.empty()) value = get(cutl::encoding::to_utf8(std::u16string(name)));
    if (value)
      add(cutl::encoding::to_utf16(*value));
    else
      add(text.substr(open, close - open + 1));
    position = close + 1;
  }
  return result;
}

}  // namespace Tovrin

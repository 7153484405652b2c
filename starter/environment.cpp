/*
 * Holds the environment as a flat list of entries plus an index from each name to its first entry,
 * with entries of the same name linked by position. Lookups and changes follow that chain instead
 * of scanning the list. Links are positions, not pointers, so growing or copying the list keeps
 * them valid, and entries are marked removed rather than erased for the same reason.
 */
#include "starter/environment.h"

#include <utility>

#include "cutl/encoding.h"
#include "platform/spawn.h"
#include "starter/template_binder.h"

namespace Tovrin {
namespace {

bool has_name(const std::string& entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

Environment::Environment(std::vector<std::string> entries) {
  entries_.reserve(entries.size());
  // The keys view the strings owned by first_, which stay put when that map rehashes.
  std::unordered_map<std::string_view, std::size_t> last;  // the end of each chain
  for (auto& text : entries) {
    const std::size_t index = entries_.size(), equals = text.find('=');
    entries_.push_back({std::move(text)});
    if (equals == std::string::npos) continue;
    const auto first = first_.try_emplace(entries_[index].text.substr(0, equals), index).first;
    // The name was seen before: index becomes the new tail and the old tail links to it.
    if (auto [tail, added] = last.try_emplace(first->first, index); !added)
      entries_[std::exchange(tail->second, index)].next = index;
  }
}

Environment Environment::current() { return Environment(platform::spawn::environment()); }

std::optional<std::string> Environment::get(std::string_view name) const {
  // Only entries of the name before the first '=' can begin with `name` and '='.
  const auto found = first_.find(std::string(name.substr(0, name.find('='))));
  if (found == first_.end()) return std::nullopt;
  // A name holding '=' needs the walk: for "A=B" the chain of A is searched until an entry such as
  // "A=B=c" yields "c".
  for (std::size_t index = found->second; index != none; index = entries_[index].next)
    if (has_name(entries_[index].text, name)) return entries_[index].text.substr(name.size() + 1);
  return std::nullopt;
}

bool Environment::set(std::string_view name, std::string_view value) {
  // The explicit length 2 keeps the NUL in the searched set.
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos ||
      value.find('\0') != std::string_view::npos)
    return false;
  std::string entry = std::string(name) + "=" + std::string(value);
  // entries_.size() is the position the new entry takes if the name is unknown.
  auto [first, added] = first_.try_emplace(std::string(name), entries_.size());
  if (added) {
    entries_.push_back({std::move(entry)});
    return true;
  }
  Entry& replaced = entries_[first->second];
  replaced.text = std::move(entry);
  for (std::size_t index = replaced.next; index != none; index = entries_[index].next) entries_[index].removed = true;
  replaced.next = none;
  return true;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> result;
  result.reserve(entries_.size());
  for (const auto& entry : entries_)
    if (!entry.removed) result.push_back(entry.text);
  return result;
}

std::u16string Environment::expand_references(std::u16string_view text, std::size_t limit) const {
  std::u16string result;
  auto add = [&](std::u16string_view part) {
    // result never exceeds limit, so the subtraction cannot wrap.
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
    // The closing '%' is used up and the value is not scanned again: with A set to 1, "%A%B%"
    // gives "1B%".
    position = close + 1;
  }
  return result;
}

}  // namespace Tovrin

#pragma once
// The merge rules of the settings documents written the plain way, with RapidJSON's
// own member calls (a scan for each name), as the oracle that the service's merge
// and the answers of running services are checked against:
// - a name the target lacks is appended with a copy of the value;
// - a name whose value and new value are both objects is merged into, the same way;
// - any other name is replaced: the first member of that name is removed (the
//   target's last member moves into its slot) and the new value is appended.

#include <rapidjson/document.h>

namespace quillet::testing {

inline void referenceMerge(rapidjson::Value& target, const rapidjson::Value& source,
                           rapidjson::Document::AllocatorType& allocator) {
  for (auto member = source.MemberBegin(); member != source.MemberEnd(); ++member) {
    auto existing = target.FindMember(member->name);
    if (existing != target.MemberEnd()) {
      if (existing->value.IsObject() && member->value.IsObject()) {
        referenceMerge(existing->value, member->value, allocator);
        continue;
      }
      target.RemoveMember(existing);
    }
    target.AddMember(rapidjson::Value(member->name, allocator), rapidjson::Value(member->value, allocator), allocator);
  }
}

}  // namespace quillet::testing

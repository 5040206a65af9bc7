#include "ecosystem/pypi/store/parsed_value.hpp"

#include <string_view>
#include <unordered_map>

namespace didiz::pypi {

namespace codec = core::codec;

codec::Value last_of_repeated_keys(const codec::Value& value) {
  switch (value.kind()) {
    case codec::Value::Kind::kArray: {
      std::vector<codec::Value> items;
      items.reserve(value.as_array().size());
      for (const auto& item : value.as_array()) items.push_back(last_of_repeated_keys(item));
      return codec::Value::array(std::move(items));
    }
    case codec::Value::Kind::kObject: {
      std::vector<codec::ValueMember> members;
      std::unordered_map<std::string_view, std::size_t> at;
      for (const auto& [key, member] : value.as_object()) {
        auto [it, fresh] = at.try_emplace(key, members.size());
        if (fresh) {
          members.emplace_back(key, last_of_repeated_keys(member));
        } else {
          members[it->second].second = last_of_repeated_keys(member);
        }
      }
      return codec::Value::object(std::move(members));
    }
    default:
      return value;
  }
}

}  // namespace didiz::pypi

#pragma once
// A JSON array of records that each have a to_json of their own.
#include <vector>

#include <nlohmann/json.hpp>

namespace kavdron_print_core {

template <class T>
nlohmann::ordered_json json_array(const std::vector<T>& list) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& item : list) j.push_back(to_json(item));
  return j;
}

}  // namespace kavdron_print_core

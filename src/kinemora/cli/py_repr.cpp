#include "kinemora/cli/py_repr.hpp"

#include "kinemora/number_format.hpp"
#include "kinemora/xacro/value.hpp"

namespace kinemora::cli {

std::string py_repr(std::string_view text) { return xacro::py_string_repr(text); }

std::string py_repr(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "None";
    case Json::value_t::boolean:
      return py_bool(value.get<bool>());
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return shortest_repr(value.get<double>());
    case Json::value_t::string:
      return py_repr(std::string_view(value.get_ref<const std::string&>()));
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + py_repr(value[i]);
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        out += (first ? "" : ", ") + py_repr(std::string_view(key)) + ": " + py_repr(item);
        first = false;
      }
      return out + "}";
    }
    case Json::value_t::binary:
      break;
  }
  return value.dump();
}

std::string py_str(const Json& value) {
  return value.is_string() ? value.get<std::string>() : py_repr(value);
}

}  // namespace kinemora::cli

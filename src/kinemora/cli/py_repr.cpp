#include "kinemora/cli/py_repr.hpp"

#include "kinemora/ros2/contract.hpp"

namespace kinemora::cli {

// The workflow contracts already write values this way in their messages;
// reports use the same form.
std::string py_repr(std::string_view text) { return ros2::literal(text); }

std::string py_repr(const Json& value) { return ros2::literal(value); }

std::string py_str(const Json& value) { return value.is_string() ? value.get<std::string>() : py_repr(value); }

}  // namespace kinemora::cli

#pragma once
// How a caller passed the arguments of one endpoint operation.
//
// The response cache tells calls apart by form as well as by value: an
// argument given by position and the same value given by name are different
// calls, and the tag `wmv` counts only when it is given by name (otherwise
// the operation's declared default decides). C++ has no named arguments, so
// a call states its form: `CallArgs{{did, wid}, {{"wmv", "v"}}}` is
// `op(did, wid, wmv="v")`.
//
// Binding follows the usual rules of named parameters: positions fill the
// parameters in order; a name must be a parameter not already filled; every
// parameter without a default must be filled. Violations throw
// std::invalid_argument naming the operation and the parameter.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinemora::ingest::onshape_api {

// One argument value: text, or absent.
using Arg = std::optional<std::string>;

struct CallArgs {
  std::vector<Arg> args;                            // by position, in call order
  std::vector<std::pair<std::string, Arg>> kwargs;  // by name, in the caller's order
};

struct Param {
  std::string_view name;
  bool required = true;
  Arg default_value;  // when not required
};

// An endpoint operation's declaration: its qualified name
// ("Client.get_assembly") and parameters in order.
struct Operation {
  std::string_view qualified_name;
  std::vector<Param> params;

  // The value of every parameter after binding `call`, in parameter order.
  std::vector<Arg> bind(const CallArgs& call) const;
  // Index of a parameter; throws std::out_of_range for an unknown name.
  std::size_t index(std::string_view name) const;
  // The declared default of a parameter, when the operation has it and it
  // has a default.
  std::optional<Arg> declared_default(std::string_view name) const;
};

}  // namespace kinemora::ingest::onshape_api

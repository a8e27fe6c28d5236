/*
 * Matches a call's positional and named arguments to an operation's declared parameters. The
 * vector from bind is parallel to params, so index gives the position of a named value in it.
 */
#include "kinemora/ingest/onshape_api/call_args.hpp"

#include <stdexcept>

namespace kinemora::ingest::onshape_api {

std::size_t Operation::index(std::string_view name) const {
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].name == name) return i;
  }
  throw std::out_of_range(std::string(qualified_name) + " has no parameter '" + std::string(name) + "'");
}

// The outer optional says whether a default exists, the inner one whether that default is text.
// For linked_document_id in part_studio_stl_m the result is present but holds an absent value.
std::optional<Arg> Operation::declared_default(std::string_view name) const {
  for (const Param& p : params) {
    if (p.name == name) return p.required ? std::nullopt : std::optional<Arg>(p.default_value);
  }
  return std::nullopt;
}

std::vector<Arg> Operation::bind(const CallArgs& call) const {
  const std::string op(qualified_name);
  // This check keeps the positional loop below within both vectors.
  if (call.args.size() > params.size()) {
    throw std::invalid_argument(op + "() takes " + std::to_string(params.size()) + " arguments but " +
                                std::to_string(call.args.size()) + " were given");
  }
  std::vector<Arg> values(params.size());
  // Tracked apart from the values because an absent Arg is a legal thing to pass; a required
  // parameter given as absent counts as filled here.
  std::vector<bool> filled(params.size(), false);
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    values[i] = call.args[i];
    filled[i] = true;
  }
  for (const auto& [name, value] : call.kwargs) {
    std::size_t i = 0;
    while (i < params.size() && params[i].name != name) ++i;
    if (i == params.size()) throw std::invalid_argument(op + "() got an unexpected argument '" + name + "'");
    if (filled[i]) throw std::invalid_argument(op + "() got multiple values for argument '" + name + "'");
    values[i] = value;
    filled[i] = true;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (filled[i]) continue;
    if (params[i].required) {
      throw std::invalid_argument(op + "() missing required argument '" + std::string(params[i].name) + "'");
    }
    values[i] = params[i].default_value;
  }
  return values;
}

}  // namespace kinemora::ingest::onshape_api

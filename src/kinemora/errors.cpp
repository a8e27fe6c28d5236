/*
 * Builds an error's JSON object from its code and message.
 */
#include "kinemora/errors.hpp"

namespace kinemora {

Json KinemoraError::to_dict() const {
  Json out = Json::object();
  out["error"] = std::string(code());
  out["message"] = message_;
  return out;
}

}  // namespace kinemora

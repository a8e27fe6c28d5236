#pragma once
// The KinemoraError hierarchy as a real Python class chain. C++ errors thrown
// through the bindings arrive as the Python class of the same name, carrying
// `code`, `http_status`, `message` and `to_dict()`.
#include "casters.hpp"
#include "kinemora/errors.hpp"

namespace kinemora::python {

// Creates the Python class `name` under `base_name` (already registered) with
// the type's code and status, in module kinemora.errors.
void register_error_class(std::string_view name, std::string_view base_name,
                          std::string_view code, int http_status);

template <class E, class Base>
void register_error() {
  register_error_class(E::kTypeName, Base::kTypeName, E::kCode, E::kHttpStatus);
}

}  // namespace kinemora::python

#pragma once
// Binds a plain record so Python builds it by position or by keyword in the
// record's field order, like a dataclass: required fields first, each field
// settable once, unknown keywords refused. help() shows the record's summary
// and every field with its Python type and its default.
#include <functional>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "casters.hpp"

namespace kinemora::python {

template <class F>
struct is_optional : std::false_type {};
template <class F>
struct is_optional<std::optional<F>> : std::true_type {};

// The Python type name of a field of C++ type F, from what its default
// becomes in Python ("float", "str", "StringList", "ndarray", ...); an
// optional field reads "<type> | None".
// A field value as a Python object (a Python object field as it is).
template <class F>
py::object as_python(const F& value) {
  if constexpr (std::is_base_of_v<py::object, F>) {
    return value;
  } else {
    return py::cast(value);
  }
}

template <class F>
std::string python_type_text() {
  if constexpr (is_optional<F>::value) {
    return python_type_text<typename F::value_type>() + " | None";
  } else if constexpr (std::is_base_of_v<py::object, F>) {
    return py::str(py::type::of(F{}).attr("__name__"));
  } else {
    F value{};
    if constexpr (requires { value.setZero(); }) value.setZero();  // an Eigen default leaves its entries unset
    return py::str(py::type::of(py::cast(std::move(value))).attr("__name__"));
  }
}

template <class T>
class RecordBinder {
 public:
  RecordBinder(py::handle scope, const char* name, const char* summary = "")
      : cls_(scope, name), name_(name), summary_(summary) {}

  template <class F>
  RecordBinder& field(const char* field_name, F T::*member) {
    const T defaults{};
    std::string line = python_type_text<F>() + ", default " + std::string(py::repr(py::cast(defaults.*member)));
    if constexpr (std::is_same_v<F, std::string>) {
      // Text from files (part names above all) need not be UTF-8: it reads
      // back with U+FFFD for each bad byte instead of raising on access.
      cls_.def_property(
          field_name,
          [member](const T& record) {
            const std::string& text = record.*member;
            PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
            if (decoded == nullptr) throw py::error_already_set();
            return py::reinterpret_steal<py::str>(decoded);
          },
          [member](T& record, const std::string& value) { record.*member = value; }, line.c_str());
    } else {
      cls_.def_readwrite(field_name, member, line.c_str());
    }
    lines_.push_back(std::string(field_name) + ": " + line);
    fields_.push_back(field_name);
    setters_.push_back([member](T& record, py::handle value) { record.*member = value.cast<F>(); });
    return *this;
  }

  // A field kept elsewhere in the record (an entry of one of its maps), read
  // and written through `get` and `set`; it binds, constructs and documents
  // like a member.
  template <class F, class Get, class Set>
  RecordBinder& field(const char* field_name, Get get, Set set) {
    const T defaults{};
    std::string line = python_type_text<F>() + ", default " + std::string(py::repr(as_python(F(get(defaults)))));
    cls_.def_property(
        field_name, [get](const T& record) -> F { return get(record); },
        [set](T& record, const F& value) { set(record, value); }, line.c_str());
    lines_.push_back(std::string(field_name) + ": " + line);
    fields_.push_back(field_name);
    setters_.push_back([set](T& record, py::handle value) { set(record, value.cast<F>()); });
    return *this;
  }

  // Adds a dataclass-like __repr__ over the fields bound so far:
  // Name(field=repr(value), ...).
  RecordBinder& repr() {
    auto fields = fields_;
    std::string name = name_;
    cls_.def("__repr__", [fields, name](py::handle self) {
      std::string out = name + "(";
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ", ";
        out += fields[i] + "=" + std::string(py::repr(self.attr(fields[i].c_str())));
      }
      return out + ")";
    });
    return *this;
  }

  // Adds the constructor; the first `required` fields must be given.
  py::class_<T>& finish(std::size_t required) {
    std::string doc = name_ + "(";
    for (std::size_t i = 0; i < fields_.size(); ++i) doc += (i ? ", " : "") + fields_[i] + (i < required ? "" : "=...");
    doc += ")\n\n" + summary_ + "\n\nFields, in order (positional or keyword";
    doc += required ? "; the first " + std::to_string(required) + " required):\n" : "; all optional):\n";
    for (const auto& line : lines_) doc += "    " + line + "\n";
    cls_.attr("__doc__") = doc;
    auto fields = fields_;
    auto setters = setters_;
    std::string name = name_;
    cls_.def(py::init([fields, setters, required, name](const py::args& args,
                                                        const py::kwargs& kwargs) {
      if (args.size() > fields.size()) {
        throw py::type_error(name + "() takes at most " + std::to_string(fields.size()) +
                             " arguments (" + std::to_string(args.size()) + " given)");
      }
      T record{};
      std::vector<bool> given(fields.size(), false);
      for (std::size_t i = 0; i < args.size(); ++i) {
        setters[i](record, args[i]);
        given[i] = true;
      }
      for (const auto& item : kwargs) {
        const std::string key = py::str(item.first);
        std::size_t index = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (fields[i] == key) index = i;
        }
        if (index == fields.size()) {
          throw py::type_error(name + "() got an unexpected keyword argument '" + key + "'");
        }
        if (given[index]) {
          throw py::type_error(name + "() got multiple values for argument '" + key + "'");
        }
        setters[index](record, item.second);
        given[index] = true;
      }
      for (std::size_t i = 0; i < required; ++i) {
        if (!given[i]) {
          throw py::type_error(name + "() missing required argument: '" + fields[i] + "'");
        }
      }
      return record;
    }));
    return cls_;
  }

  py::class_<T>& cls() { return cls_; }

 private:
  py::class_<T> cls_;
  std::string name_;
  std::string summary_;
  std::vector<std::string> lines_;
  std::vector<std::string> fields_;
  std::vector<std::function<void(T&, py::handle)>> setters_;
};

}  // namespace kinemora::python

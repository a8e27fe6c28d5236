#pragma once
// Binds a plain record so Python builds it by position or by keyword in the
// record's field order, like a dataclass: required fields first, each field
// settable once, unknown keywords refused.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "casters.hpp"

namespace kinemora::python {

template <class T>
class RecordBinder {
 public:
  RecordBinder(py::handle scope, const char* name, const char* doc = "")
      : cls_(scope, name, doc), name_(name) {}

  template <class F>
  RecordBinder& field(const char* field_name, F T::*member) {
    cls_.def_readwrite(field_name, member);
    fields_.push_back(field_name);
    setters_.push_back([member](T& record, py::handle value) { record.*member = value.cast<F>(); });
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
  std::vector<std::string> fields_;
  std::vector<std::function<void(T&, py::handle)>> setters_;
};

}  // namespace kinemora::python

/*
 * Builds the values of xacro expressions and gives them Python's text forms, truth and equality.
 * The factories set a kind and fill just the fields that kind uses, and the other functions switch
 * on that kind before reading them. Containers sit behind shared pointers to const data, so copies
 * of a value share their elements. py_str and py_repr hand kinds to each other, while text_exceeds
 * estimates their output beforehand so that callers can refuse a huge value.
 */
#include "kinemora/xacro/value.hpp"

#include <cmath>
#include <cstdio>

#include "kinemora/number_format.hpp"
#include "kinemora/text.hpp"
#include "kinemora/xacro/errors.hpp"

namespace kinemora::xacro {

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.b_ = b;
  return v;
}

Value Value::integer(std::int64_t i) {
  Value v;
  v.kind_ = Kind::Int;
  v.i_ = i;
  return v;
}

Value Value::real(double d) {
  Value v;
  v.kind_ = Kind::Float;
  v.f_ = d;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::Str;
  v.s_ = std::move(s);
  return v;
}

Value Value::list(ValueList items) {
  Value v;
  v.kind_ = Kind::List;
  // Copies of the value share this vector, so nothing may change it after this point.
  v.list_ = std::make_shared<const ValueList>(std::move(items));
  return v;
}

Value Value::tuple(ValueList items) {
  // A tuple uses the same storage as a list and differs only in kind, which is why items() serves
  // both.
  Value v = list(std::move(items));
  v.kind_ = Kind::Tuple;
  return v;
}

Value Value::dict(ValueItems items) {
  Value v;
  v.kind_ = Kind::Dict;
  v.dict_ = std::make_shared<const ValueItems>(std::move(items));
  return v;
}

Value Value::builtin(std::string name) {
  Value v = string(std::move(name));
  v.kind_ = Kind::Builtin;
  return v;
}

Value Value::method(std::string name, Value self) {
  Value v = builtin(std::move(name));
  // The bound object is kept as the single element of list_. A plain builtin leaves list_ null,
  // and is_method tells the two apart by that, so no builtin may set it for another purpose.
  v.list_ = std::make_shared<const ValueList>(ValueList{std::move(self)});
  return v;
}

Value Value::module(std::string name) {
  Value v = string(std::move(name));
  v.kind_ = Kind::Module;
  return v;
}

Value Value::name_space(std::shared_ptr<Scope> scope) {
  Value v;
  v.kind_ = Kind::Namespace;
  v.scope_ = std::move(scope);
  return v;
}

bool Value::is_number() const noexcept {
  return kind_ == Kind::Bool || kind_ == Kind::Int || kind_ == Kind::Float;
}

double Value::as_float() const noexcept {
  switch (kind_) {
    case Kind::Bool:
      return b_ ? 1.0 : 0.0;
    case Kind::Int:
      // Integers beyond 2^53 in magnitude may be rounded here, so integral values are better
      // compared through as_int.
      return static_cast<double>(i_);
    default:
      // Kinds that are not numbers end here too and give the initial 0.0; callers test is_number
      // first when that matters.
      return f_;
  }
}

const ValueList& Value::items() const {
  // Gives kinds without elements a reference that stays valid, so callers can loop without a null
  // test.
  static const ValueList empty;
  return list_ ? *list_ : empty;
}

const ValueItems& Value::dict_items() const {
  static const ValueItems empty;
  return dict_ ? *dict_ : empty;
}

std::string_view Value::type_name() const noexcept {
  switch (kind_) {
    case Kind::None:
      return "NoneType";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Float:
      return "float";
    case Kind::Str:
      return "str";
    case Kind::List:
      return "list";
    case Kind::Tuple:
      return "tuple";
    case Kind::Dict:
      return "dict";
    case Kind::Builtin:
      return "builtin_function_or_method";
    case Kind::Module:
      return "module";
    case Kind::Namespace:
      return "namespace";
  }
  return "object";
}

namespace {

// Code points Python's str.isprintable() refuses among those a property text
// plausibly holds: controls, the no-break and wide spaces, format characters.
bool printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad) return false;
  if ((c >= 0x2000 && c <= 0x200f) || (c >= 0x2028 && c <= 0x202f) || (c >= 0x205f && c <= 0x206f)) return false;
  // Surrogates have no valid UTF-8 form, so they have to be written as escapes.
  if (c == 0x3000 || c == 0xfeff || (c >= 0xd800 && c <= 0xdfff)) return false;
  return true;
}

void append_escape(std::string& out, char32_t c) {
  char buf[16];
  if (c <= 0xff) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
  } else if (c <= 0xffff) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
  }
  out += buf;
}

void append_joined(std::string& out, const ValueList& items) {
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) out += ", ";
    out += py_repr(items[k]);
  }
}

}  // namespace

std::string py_string_repr(std::string_view text) {
  // Works on code points rather than bytes, so a character of several bytes is tested and escaped
  // as a whole.
  const std::u32string cps = decode_utf8_lossy(text);
  const bool has_single = cps.find(U'\'') != std::u32string::npos;
  const bool has_double = cps.find(U'"') != std::u32string::npos;
  // it's is written as "it's", but a text with both quote marks goes in single quotes with its
  // single quotes escaped.
  const char32_t quote = (has_single && !has_double) ? U'"' : U'\'';
  std::string out(1, static_cast<char>(quote));
  for (char32_t c : cps) {
    if (c == quote || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (!printable(c)) {
      append_escape(out, c);
    } else {
      out += encode_utf8(std::u32string_view(&c, 1));
    }
  }
  out += static_cast<char>(quote);
  return out;
}

std::string py_repr(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Str:
      return py_string_repr(v.as_str());
    case Value::Kind::List: {
      std::string out = "[";
      append_joined(out, v.items());
      return out + "]";
    }
    case Value::Kind::Tuple: {
      std::string out = "(";
      append_joined(out, v.items());
      // Without the comma a tuple of one would read as a bracketed value: (1,) against (1).
      if (v.items().size() == 1) out += ",";
      return out + ")";
    }
    case Value::Kind::Dict: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, val] : v.dict_items()) {
        if (!first) out += ", ";
        first = false;
        out += py_repr(k) + ": " + py_repr(val);
      }
      return out + "}";
    }
    default:
      // py_str sends lists, tuples and dicts back here, and this sends the remaining kinds there.
      // A new kind needs its own case in at least one of the two, or they would call each other
      // without end.
      return py_str(v);
  }
}

std::string py_str(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      return "None";
    case Value::Kind::Bool:
      return v.as_bool() ? "True" : "False";
    case Value::Kind::Int:
      return std::to_string(v.as_int());
    case Value::Kind::Float:
      return shortest_repr(v.as_float());
    case Value::Kind::Str:
      return v.as_str();
    case Value::Kind::Builtin:
      if (v.is_method()) {
        return "<built-in method " + v.as_str() + " of " + std::string(v.bound_self().type_name()) + " object>";
      }
      return "<built-in function " + v.as_str() + ">";
    case Value::Kind::Module:
      return "<module '" + v.as_str() + "' (built-in)>";
    case Value::Kind::Namespace:
      return "<namespace>";
    default:
      return py_repr(v);
  }
}

namespace {

// Adds an upper bound of the text size of `v` to `used`; false once past `budget`.
bool add_text_size(const Value& v, std::size_t budget, std::size_t& used) {
  switch (v.kind()) {
    case Value::Kind::Str:
      // The added 2 is for the quotes, so 'abc' counts as 14.
      used += 4 * v.as_str().size() + 2;  // escapes at most quadruple a byte
      break;
    case Value::Kind::List:
    case Value::Kind::Tuple:
      used += 2;
      for (const Value& item : v.items()) {
        used += 2;
        // Shared sublists are counted each time they appear, since each appearance would be
        // written out; testing before the recursion ends the walk early.
        if (used > budget || !add_text_size(item, budget, used)) return false;
      }
      break;
    case Value::Kind::Dict:
      used += 2;
      for (const auto& [k, item] : v.dict_items()) {
        // Covers the ": " and ", " around each pair.
        used += 4;
        if (used > budget || !add_text_size(k, budget, used) || !add_text_size(item, budget, used)) return false;
      }
      break;
    default:
      used += 32;
  }
  return used <= budget;
}

}  // namespace

bool text_exceeds(const Value& v, std::size_t budget) {
  std::size_t used = 0;
  return !add_text_size(v, budget, used);
}

bool truthy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None:
      return false;
    case Value::Kind::Bool:
      return v.as_bool();
    case Value::Kind::Int:
      return v.as_int() != 0;
    case Value::Kind::Float:
      // NaN differs from 0.0 and so is true, as in Python.
      return v.as_float() != 0.0;
    case Value::Kind::Str:
      return !v.as_str().empty();
    case Value::Kind::List:
    case Value::Kind::Tuple:
      return !v.items().empty();
    case Value::Kind::Dict:
      return !v.dict_items().empty();
    default:
      return true;
  }
}

bool equal(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    // Integers are compared as integers because 9007199254740993 and 9007199254740992 become the
    // same double. A bool joins in as 0 or 1, so True equals 1.
    if (a.is_integral() && b.is_integral()) return a.as_int() == b.as_int();
    return a.as_float() == b.as_float();
  }
  // A list never equals a tuple, even with the same elements.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::None:
      return true;
    case Value::Kind::Str:
    case Value::Kind::Builtin:
    case Value::Kind::Module:
      return a.as_str() == b.as_str();
    case Value::Kind::List:
    case Value::Kind::Tuple: {
      const ValueList& x = a.items();
      const ValueList& y = b.items();
      if (x.size() != y.size()) return false;
      for (std::size_t k = 0; k < x.size(); ++k) {
        if (!equal(x[k], y[k])) return false;
      }
      return true;
    }
    case Value::Kind::Dict: {
      // Equal sizes plus a match for each key of a are enough when keys are unique, so the order
      // of insertion does not matter.
      if (a.dict_items().size() != b.dict_items().size()) return false;
      for (const auto& [k, val] : a.dict_items()) {
        const Value* other = dict_find(b, k);
        if (!other || !equal(val, *other)) return false;
      }
      return true;
    }
    case Value::Kind::Namespace:
      return a.scope() == b.scope();
    default:
      return false;
  }
}

const Value* dict_find(const Value& dict, const Value& key) {
  for (const auto& [k, v] : dict.dict_items()) {
    // The first match in insertion order wins, and the key 1 is also found as 1.0 or True. The
    // pointer leads into the dict's shared storage and is valid only while some value still holds
    // it.
    if (equal(k, key)) return &v;
  }
  return nullptr;
}

}  // namespace kinemora::xacro

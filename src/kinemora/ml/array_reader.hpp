#pragma once
// Reading the named arrays of a training archive (npz.hpp) with every fault
// reported as the caller's error type, "<file>: array '<name>' <why>": a
// missing array, a shape or element type other than the one expected, a
// value that is not finite.
#include <cmath>
#include <string>
#include <vector>

#include "kinemora/npz.hpp"

namespace kinemora::ml {

template <class Error>
struct ArrayReader {
  const NpzArrays& arrays;
  std::string where;

  [[noreturn]] void fail(const std::string& name, const std::string& why) const {
    throw Error(where + ": array '" + name + "' " + why);
  }

  const NpyArray* optional(const std::string& name) const { return find_array(arrays, name); }

  const NpyArray& required(const std::string& name) const {
    const NpyArray* a = optional(name);
    if (a == nullptr) fail(name, "is missing");
    return *a;
  }

  // -1 in `want`: any size of at least 1.
  void shape(const std::string& name, const NpyArray& a, const std::vector<std::int64_t>& want) const {
    bool ok = a.shape.size() == want.size();
    for (std::size_t i = 0; ok && i < want.size(); ++i) ok = want[i] < 0 ? a.shape[i] >= 1 : a.shape[i] == want[i];
    if (ok) return;
    std::string got = "(", expected = "(";
    for (std::size_t i = 0; i < a.shape.size(); ++i) got += (i ? ", " : "") + std::to_string(a.shape[i]);
    for (std::size_t i = 0; i < want.size(); ++i)
      expected += (i ? ", " : "") + (want[i] < 0 ? std::string("k") : std::to_string(want[i]));
    fail(name, "has shape " + got + "), expected " + expected + ")");
  }

  // Floats of any width; with `finite`, a NaN or infinity is refused.
  std::vector<float> floats(const std::string& name, const NpyArray& a, bool finite = true) const {
    if (a.kind != NpyKind::Float) fail(name, "has dtype " + a.dtype() + ", expected floats");
    std::vector<float> v = a.to_floats();
    if (finite)
      for (std::size_t i = 0; i < v.size(); ++i)
        if (!std::isfinite(v[i])) fail(name, "holds a value that is not finite (element " + std::to_string(i) + ")");
    return v;
  }

  std::vector<std::int64_t> ints(const std::string& name, const NpyArray& a) const {
    if (a.kind != NpyKind::Int && a.kind != NpyKind::UInt) fail(name, "has dtype " + a.dtype() + ", expected integers");
    try {
      return a.to_int64s();
    } catch (const NpyFormatError& e) {
      fail(name, e.what());
    }
  }

  std::vector<char> bools(const std::string& name, const NpyArray& a) const {
    if (a.kind != NpyKind::Bool) fail(name, "has dtype " + a.dtype() + ", expected bool");
    return a.to_bools();
  }
};

}  // namespace kinemora::ml

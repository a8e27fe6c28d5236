#pragma once
// Reading the named arrays of a training archive (npz.hpp) with every fault
// reported as the caller's error type, "<file>: array '<name>' <why>": a
// missing array, a shape or element type other than the one expected, a
// value that is not finite.
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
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

  // The finite floats `name` of `rows` rows of k >= 1 entries, each entry
  // `inner` values when given: shape (rows, k) or (rows, k, inner). k and
  // the values, row-major.
  std::pair<std::int64_t, std::vector<float>> float_rows(const std::string& name, std::int64_t rows,
                                                         std::int64_t inner = 0) const {
    const NpyArray& a = required(name);
    shape(name, a, inner > 0 ? std::vector<std::int64_t>{rows, -1, inner} : std::vector<std::int64_t>{rows, -1});
    return {a.shape[1], floats(name, a)};
  }

  std::vector<std::int64_t> ints(const std::string& name, const NpyArray& a) const {
    if (a.kind != NpyKind::Int && a.kind != NpyKind::UInt) fail(name, "has dtype " + a.dtype() + ", expected integers");
    try {
      return a.to_int64s();
    } catch (const NpyFormatError& e) {
      fail(name, e.what());
    }
  }

  // The array `name` is the one text `expected` (a layout tag).
  void tag(const std::string& name, const char* expected) const {
    const NpyArray& a = required(name);
    if (a.kind != NpyKind::Unicode || a.count() != 1 || a.shape.size() > 1 || a.to_strings().front() != expected)
      fail(name, std::string("is not the one text \"") + expected + "\"");
  }

  // The group offsets `name` of a CSR archive: integers from 0, never
  // decreasing; `entries` of them (-1: any count of at least 1). Group g owns
  // rows offsets[g] to offsets[g + 1] of the arrays they index.
  std::vector<std::int64_t> offsets(const std::string& name, std::int64_t entries) const {
    const NpyArray& a = required(name);
    shape(name, a, {entries});
    std::vector<std::int64_t> v = ints(name, a);
    if (v.front() != 0) fail(name, "does not start at 0");
    for (std::size_t i = 1; i < v.size(); ++i)
      if (v[i] < v[i - 1]) fail(name, "decreases at graph " + std::to_string(i - 1));
    return v;
  }

  std::vector<char> bools(const std::string& name, const NpyArray& a) const {
    if (a.kind != NpyKind::Bool) fail(name, "has dtype " + a.dtype() + ", expected bool");
    return a.to_bools();
  }
};

// The arrays of an archive, its format faults as Error.
template <class Error>
NpzArrays read_archive(const std::filesystem::path& file) {
  try {
    return read_npz(file);
  } catch (const NpyFormatError& e) {
    throw Error(e.what());
  }
}

// Rows `from` to `to` of a row-major block `width` wide.
template <class T>
std::vector<T> block_rows(const std::vector<T>& all, std::int64_t from, std::int64_t to, std::int64_t width) {
  return std::vector<T>(all.begin() + from * width, all.begin() + to * width);
}

}  // namespace kinemora::ml

#pragma once
// numpy's data files: one array in the NPY format, and NPZ archives (a zip of
// NPY members named "<array>.npy", stored or deflate-compressed, zip64
// records included), read and written as data only.
//
// Element types: bool ("|b1"), signed and unsigned integers of 1, 2, 4 and 8
// bytes, floats of 2, 4 and 8 bytes (float16 included), fixed-width unicode
// ("<U<n>", UTF-32 in the file, UTF-8 here) and fixed-width bytes ("|S<n>"),
// in either byte order. Object arrays (which only pickle can read) and
// structured dtypes are refused, so nothing in a file is ever run. A
// Fortran-ordered array is brought to C order on reading.
//
// Reading checks everything it relies on: the member's CRC, its declared
// sizes against the archive, the header's shape against the data length,
// and a ceiling on the bytes one member may expand to (so a small archive
// cannot demand a huge allocation). Every fault is NpyFormatError naming the
// file and the member.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kinemora {

class NpyFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class NpyKind { Bool, Int, UInt, Float, Unicode, Bytes };

// One array, its elements in C order and little-endian.
struct NpyArray {
  NpyKind kind = NpyKind::Float;
  std::size_t item_size = 8;  // bytes per element; Unicode: 4 per character
  std::vector<std::int64_t> shape;
  std::vector<unsigned char> data;

  std::size_t count() const;    // product of the shape (1 for a 0-d array)
  std::string dtype() const;    // numpy's descr, e.g. "<f4", "|b1", "<U7"
  bool numeric() const { return kind == NpyKind::Bool || kind == NpyKind::Int || kind == NpyKind::UInt || kind == NpyKind::Float; }

  // Element conversions; NpyFormatError when the kind does not convert:
  // to_doubles / to_floats take every numeric kind (bool as 0 / 1),
  // to_int64s integers and bools only (a uint64 above 2^63 - 1 is refused),
  // to_bools bools only, to_strings unicode (UTF-8, trailing NULs dropped)
  // and bytes (trailing NULs dropped).
  std::vector<double> to_doubles() const;
  std::vector<float> to_floats() const;
  std::vector<std::int64_t> to_int64s() const;
  std::vector<char> to_bools() const;
  std::vector<std::string> to_strings() const;

  // Arrays to write, shape given (data converted from the values).
  static NpyArray of_floats(std::vector<std::int64_t> shape, const std::vector<float>& values);
  static NpyArray of_doubles(std::vector<std::int64_t> shape, const std::vector<double>& values);
  static NpyArray of_float16(std::vector<std::int64_t> shape, const std::vector<float>& values);
  static NpyArray of_int64s(std::vector<std::int64_t> shape, const std::vector<std::int64_t>& values);
  static NpyArray of_bools(std::vector<std::int64_t> shape, const std::vector<char>& values);
  // "<U<n>" with n the longest text in code points (at least 1); texts must be UTF-8.
  static NpyArray of_strings(std::vector<std::int64_t> shape, const std::vector<std::string>& values);
};

// The NPY form of one array (version 1.0 header, padded to 64 bytes), and
// its reading; `what` names the source in errors.
std::string npy_bytes(const NpyArray& array);
NpyArray parse_npy(std::string_view bytes, const std::string& what);

struct NpzLimits {
  std::uint64_t max_member_bytes = std::uint64_t{16} << 30;  // one member's uncompressed size
};

// The arrays of an archive in member order, keyed by member name without
// ".npy". A member that is not an NPY file, a repeated name, an encrypted or
// otherwise compressed member is refused.
using NpzArrays = std::vector<std::pair<std::string, NpyArray>>;
NpzArrays read_npz(const std::filesystem::path& file, const NpzLimits& limits = {});

// Writes the arrays as one archive (members "<name>.npy", deflated when
// `compress`), atomically: a temporary file beside it, flushed to disk, then
// renamed. Names must be non-empty, distinct and without '/'.
void write_npz(const std::filesystem::path& file, const NpzArrays& arrays, bool compress = false);

// The array named `name`, or null.
const NpyArray* find_array(const NpzArrays& arrays, std::string_view name);

}  // namespace kinemora

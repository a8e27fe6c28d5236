/*
 * Reads and writes NPZ archives, which are zip files of NPY arrays, and converts arrays to and
 * from C++ vectors. Reading walks the central directory, finds each member's data through its
 * local header, inflates it if needed, checks the CRC and hands the bytes to parse_npy. That
 * function brings the payload into little-endian C order, the form the typed getters and npy_bytes
 * count on. Writing serialises each array, optionally deflates it and builds the whole archive in
 * memory before it goes to disk. Format errors found while reading are raised through fail as
 * NpyFormatError.
 */
#include "kinemora/npz.hpp"

#include <zlib.h>

#include <Eigen/Core>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <set>

#include "kinemora/fs.hpp"
#include "kinemora/text.hpp"

namespace kinemora {
namespace {

// Six bytes, the escape ending at "N" because that is no hexadecimal digit. The fixed offsets 6, 8
// and 10 in parse_npy depend on this length.
constexpr std::string_view kMagic = "\x93NUMPY";

[[noreturn]] void fail(const std::string& what, const std::string& why) { throw NpyFormatError(what + ": " + why); }

// Builds the value from the last byte down, so host byte order and alignment do not matter: 34 12
// gives 0x1234. It checks no bounds; the caller must know that 1 to 8 bytes are readable at p.
std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Low byte first, so 0x1234 in two bytes is written 34 12. Bits above the width are dropped, which
// means the value has to fit beforehand.
void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Sizes are in bytes per item. The getters rely on this limit: an integer wider than 8 bytes would
// overrun le() and make the sign shift negative. Unicode items hold four bytes per code point.
bool kind_sizes_ok(NpyKind kind, std::size_t size) {
  switch (kind) {
    case NpyKind::Bool: return size == 1;
    case NpyKind::Int:
    case NpyKind::UInt: return size == 1 || size == 2 || size == 4 || size == 8;
    case NpyKind::Float: return size == 2 || size == 4 || size == 8;
    case NpyKind::Unicode: return size % 4 == 0;
    case NpyKind::Bytes: return true;
  }
  return false;
}

// --- the header: a Python dict literal with 'descr', 'fortran_order', 'shape'.

struct HeaderReader {
  // The cursor i is compared with s.size() before each character is read, so truncated text ends
  // in an error and not in a read past the end.
  std::string_view s;
  std::size_t i = 0;
  // A reference used for error texts; the string behind it must outlive the reader.
  const std::string& what;

  void skip() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  // On a mismatch only white space has been consumed, so the caller can go on to try another
  // character.
  bool eat(char c) {
    skip();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!eat(c)) fail(what, std::string("NPY header: expected '") + c + "'");
  }
  // Accepts either quote character and ends at the next one of the same kind; a backslash has no
  // special meaning.
  std::string quoted() {
    skip();
    if (i >= s.size() || (s[i] != '\'' && s[i] != '"')) fail(what, "NPY header: expected a quoted text");
    const char q = s[i++];
    const std::size_t start = i;
    while (i < s.size() && s[i] != q) ++i;
    if (i >= s.size()) fail(what, "NPY header: unterminated text");
    // The length uses i before the increment, and the increment then steps over the closing quote.
    return std::string(s.substr(start, i++ - start));
  }
  // Returns an empty text when the next character is not alphanumeric; the callers reject that
  // themselves.
  std::string word() {
    skip();
    const std::size_t start = i;
    while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
    return std::string(s.substr(start, i - start));
  }
};

struct Header {
  std::string descr;
  bool fortran = false;
  std::vector<std::int64_t> shape;
};

// Keys may come in any order and an unknown one is an error. Testing for "}" at the top of each
// round is what lets a trailing comma through, as in the "..., }" that npy_bytes writes.
Header parse_header(std::string_view text, const std::string& what) {
  HeaderReader r{text, 0, what};
  Header h;
  bool has_descr = false, has_order = false, has_shape = false;
  r.expect('{');
  while (!r.eat('}')) {
    const std::string key = r.quoted();
    r.expect(':');
    if (key == "descr") {
      r.skip();
      // A structured dtype is a Python list. Looking ahead for its bracket gives a clear reason
      // where quoted() would only report a missing quote.
      if (r.i < text.size() && text[r.i] == '[') fail(what, "structured dtypes are not supported");
      h.descr = r.quoted();
      has_descr = true;
    } else if (key == "fortran_order") {
      const std::string w = r.word();
      if (w != "True" && w != "False") fail(what, "NPY header: fortran_order is neither True nor False");
      h.fortran = w == "True";
      has_order = true;
    } else if (key == "shape") {
      r.expect('(');
      // "()" leaves the shape empty, which is a scalar. In "(3,)" the comma is eaten and the next
      // round meets the parenthesis, while "(3, 4)" ends through expect.
      while (!r.eat(')')) {
        const std::string w = r.word();
        // Fifteen digits stay well inside a signed 64-bit integer, so stoll cannot overflow.
        // Letters have to be refused here because word() lets them pass.
        if (w.empty() || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }) || w.size() > 15)
          fail(what, "NPY header: a shape entry is not a size");
        h.shape.push_back(std::stoll(w));
        if (!r.eat(',')) {
          r.expect(')');
          break;
        }
      }
      has_shape = true;
    } else {
      fail(what, "NPY header: unknown key '" + key + "'");
    }
    if (!r.eat(',')) {
      r.expect('}');
      break;
    }
  }
  if (!has_descr || !has_order || !has_shape) fail(what, "NPY header lacks descr, fortran_order or shape");
  return h;
}

struct Dtype {
  NpyKind kind;
  std::size_t size;
  bool big_endian;
};

// Splits a dtype text into byte order, kind letter and size. "<f4" is a 4-byte float; ">U5" is
// big-endian with 5 * 4 = 20 bytes per item. Without a leading mark the data counts as
// little-endian.
Dtype parse_descr(const std::string& descr, const std::string& what) {
  if (descr.size() < 2) fail(what, "unsupported dtype '" + descr + "'");
  std::size_t i = 0;
  bool big = false;
  if (descr[0] == '<' || descr[0] == '>' || descr[0] == '|' || descr[0] == '=') {
    big = descr[0] == '>';
    i = 1;
  }
  const char code = descr[i++];
  // Must precede the digit check, since an object dtype has no size and would otherwise get the
  // general message.
  if (code == 'O') fail(what, "object arrays are not read (they need pickle)");
  const std::string digits = descr.substr(i);
  // With nine digits at most, even the fourfold Unicode size, 3,999,999,996, still fits 32 bits.
  if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    fail(what, "unsupported dtype '" + descr + "'");
  const std::size_t n = std::stoul(digits);
  Dtype d{NpyKind::Float, n, big};
  switch (code) {
    case 'b': d.kind = NpyKind::Bool; break;
    case 'i': d.kind = NpyKind::Int; break;
    case 'u': d.kind = NpyKind::UInt; break;
    case 'f': d.kind = NpyKind::Float; break;
    case 'U': d.kind = NpyKind::Unicode; d.size = n * 4; break;
    case 'S': d.kind = NpyKind::Bytes; break;
    default: fail(what, "unsupported dtype '" + descr + "'");
  }
  // Size zero is refused here because parse_npy divides by the item size.
  if (!kind_sizes_ok(d.kind, d.size) || d.size == 0) fail(what, "unsupported dtype '" + descr + "'");
  return d;
}

// Reverses each run of unit bytes in place. The unit is not always the item: a Unicode item is
// swapped one 4-byte code point at a time, or its characters would change places.
void byte_swap(std::vector<unsigned char>& data, std::size_t unit) {
  if (unit <= 1) return;
  for (std::size_t at = 0; at + unit <= data.size(); at += unit) std::reverse(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + unit));
}

// Fortran order to C order, element by element.
std::vector<unsigned char> to_c_order(const std::vector<unsigned char>& data, const std::vector<std::int64_t>& shape,
                                      std::size_t item) {
  const std::size_t nd = shape.size();
  std::vector<unsigned char> out(data.size());
  // An empty array gives count 0, so the loop below never forms an address into the empty buffers.
  std::size_t count = data.size() / std::max<std::size_t>(item, 1);
  std::vector<std::int64_t> idx(nd, 0);
  for (std::size_t c = 0; c < count; ++c) {
    // c is the C-order position of idx; its Fortran position:
    std::size_t f = 0, stride = 1;
    // In Fortran order the first index varies fastest, so the stride grows from the front. For
    // shape (2, 3), index (0, 1) is C position 1 and Fortran position 0 + 1 * 2 = 2.
    for (std::size_t d = 0; d < nd; ++d) {
      f += static_cast<std::size_t>(idx[d]) * stride;
      stride *= static_cast<std::size_t>(shape[d]);
    }
    std::memcpy(&out[c * item], &data[f * item], item);
    // Advances idx like an odometer: the last index moves first, and one that reaches its size
    // returns to 0 and carries to the one before.
    for (std::size_t d = nd; d-- > 0;) {
      if (++idx[d] < shape[d]) break;
      idx[d] = 0;
    }
  }
  return out;
}

// Gives 1 for an empty shape, a scalar, and 0 once a size is 0.
std::int64_t checked_count(const std::vector<std::int64_t>& shape) {
  std::int64_t n = 1;
  for (const std::int64_t d : shape) {
    if (d < 0) throw std::invalid_argument("NPY shape has a negative size");
    // Dividing the maximum first finds the overflow before the multiplication, which for signed
    // integers would be undefined behaviour.
    if (d != 0 && n > std::numeric_limits<std::int64_t>::max() / d) throw std::invalid_argument("NPY shape too large");
    n *= d;
  }
  return n;
}

// Stores the values' own bytes and takes the item size from T, so T must be the storage type that
// belongs to kind; of_float16 therefore passes 16-bit patterns and not floats.
template <class T>
NpyArray make_array(NpyKind kind, std::vector<std::int64_t> shape, const std::vector<T>& values) {
  if (checked_count(shape) != static_cast<std::int64_t>(values.size()))
    throw std::invalid_argument("NPY array: " + std::to_string(values.size()) + " values do not fill its shape");
  NpyArray a;
  a.kind = kind;
  a.item_size = sizeof(T);
  a.shape = std::move(shape);
  a.data.resize(values.size() * sizeof(T));
  // For an empty vector data() may be null, which memcpy must not be given.
  if (!values.empty()) std::memcpy(a.data.data(), values.data(), a.data.size());
  return a;
}

// --- zip members.

struct Member {
  std::string name;
  std::uint16_t flags = 0, method = 0;
  std::uint32_t crc = 0;
  // Kept in 64 bits although the plain directory fields have 32, because zip64 extras can replace
  // them with larger values.
  std::uint64_t compressed = 0, uncompressed = 0, offset = 0;
};

// Raw deflate data to exactly `expected` bytes. The output grows with what
// the data really expands to, so a member that declares a huge size but
// holds little never makes the reader allocate it up front.
std::string inflate_member(const unsigned char* src, std::uint64_t size, std::uint64_t expected,
                           const std::string& what) {
  z_stream zs{};
  // Negative window bits select raw deflate without the zlib header and checksum, which is how zip
  // stores a member.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) fail(what, "cannot start inflating");
  std::string out;
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  std::uint64_t fed = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && fed < size) {
      // avail_in is a 32-bit count, so the input is handed over in pieces of at most 1 GiB.
      const auto chunk = static_cast<uInt>(std::min<std::uint64_t>(size - fed, 1u << 30));
      zs.next_in = const_cast<unsigned char*>(src + fed);
      zs.avail_in = chunk;
      fed += chunk;
    }
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = buffer.size() - zs.avail_out;
    // Checked before appending, so the result never exceeds the declared size, whatever the data
    // would expand to.
    if (out.size() + produced > expected) {
      inflateEnd(&zs);
      fail(what, "expands past its declared size");
    }
    out.append(reinterpret_cast<const char*>(buffer.data()), produced);
    // No progress with all input used up means the stream was cut short. Leaving the loop here
    // gives it the message below and not the one for damaged data.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed >= size) break;
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      fail(what, "damaged compressed data");
    }
  }
  inflateEnd(&zs);
  // Also catches a stream that ends properly but yields fewer bytes than declared.
  if (rc != Z_STREAM_END || out.size() != expected) fail(what, "compressed data ends before its declared size");
  return out;
}

// Finds the end-of-directory record, takes the directory's place from it, or from its zip64
// counterpart, and reads one Member per entry. Only the directory is examined; read_npz checks the
// local headers and the data.
std::vector<Member> central_directory(const std::string& file, const std::string& where) {
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  const std::size_t n = file.size();
  // The end record has 22 fixed bytes, so a shorter file cannot hold one; this also keeps n - 22
  // from wrapping around.
  if (n < 22) fail(where, "not a zip archive");
  std::size_t eocd = std::string::npos;
  // Searches backwards because a comment of up to 65535 bytes may follow the record. The decrement
  // happens inside the test, so the first position tried is n - 22 and position 0 is still
  // reached.
  for (std::size_t at = n - 22 + 1; at-- > 0 && n - at <= 22 + 65535;)
    if (le(b + at, 4) == 0x06054b50) {
      eocd = at;
      break;
    }
  if (eocd == std::string::npos) fail(where, "not a zip archive (no end-of-directory record)");
  std::uint64_t entries = le(b + eocd + 10, 2), cd_size = le(b + eocd + 12, 4), cd_offset = le(b + eocd + 16, 4);
  // A field with all bits set says that the real value is in the zip64 record. A 20-byte locator
  // directly before the end record holds that record's offset.
  if (entries == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    if (eocd < 20 || le(b + eocd - 20, 4) != 0x07064b50) fail(where, "zip64 locator missing");
    const std::uint64_t z = le(b + eocd - 20 + 8, 8);
    if (z > n || n - z < 56 || le(b + z, 4) != 0x06064b50) fail(where, "zip64 directory record damaged");
    entries = le(b + z + 32, 8);
    cd_size = le(b + z + 40, 8);
    cd_offset = le(b + z + 48, 8);
  }
  // Compares by subtraction, since cd_offset + cd_size could wrap around in 64 bits and appear to
  // fit.
  if (cd_offset > n || cd_size > n - cd_offset) fail(where, "central directory lies outside the file");
  std::vector<Member> members;
  std::size_t at = static_cast<std::size_t>(cd_offset);
  const std::size_t end = static_cast<std::size_t>(cd_offset + cd_size);
  for (std::uint64_t k = 0; k < entries; ++k) {
    // The entry count is only a claim by the file. Each entry must find its 46 fixed bytes, so an
    // inflated count fails here, and nothing is reserved from it.
    if (at > end || end - at < 46 || le(b + at, 4) != 0x02014b50) fail(where, "central directory damaged");
    Member m;
    m.flags = static_cast<std::uint16_t>(le(b + at + 8, 2));
    m.method = static_cast<std::uint16_t>(le(b + at + 10, 2));
    m.crc = static_cast<std::uint32_t>(le(b + at + 16, 4));
    m.compressed = le(b + at + 20, 4);
    m.uncompressed = le(b + at + 24, 4);
    const std::size_t name_len = le(b + at + 28, 2), extra_len = le(b + at + 30, 2), comment_len = le(b + at + 32, 2);
    m.offset = le(b + at + 42, 4);
    // The test above left at least 46 bytes, so this subtraction cannot wrap around.
    if (end - at - 46 < name_len + extra_len + comment_len) fail(where, "central directory damaged");
    m.name.assign(file, at + 46, name_len);
    // zip64 sizes and offset, for the fields that are saturated, in this order.
    for (std::size_t e = at + 46 + name_len; e + 4 <= at + 46 + name_len + extra_len;) {
      // Each extra block is an id, a length and that many bytes; blocks other than 0x0001 are
      // stepped over.
      const std::uint64_t id = le(b + e, 2), len = le(b + e + 2, 2);
      if (e + 4 + len > at + 46 + name_len + extra_len) fail(where, "central directory damaged");
      if (id == 0x0001) {
        std::size_t f = e + 4;
        // Reads 8 bytes only for a field that is saturated. If just the offset is, it comes first
        // in the block, so the order of the three calls below matters.
        const auto take = [&](std::uint64_t& field) {
          if (field != 0xFFFFFFFF) return;
          if (f + 8 > e + 4 + len) fail(where, "zip64 field missing");
          field = le(b + f, 8);
          f += 8;
        };
        take(m.uncompressed);
        take(m.compressed);
        take(m.offset);
      }
      e += 4 + len;
    }
    members.push_back(std::move(m));
    at += 46 + name_len + extra_len + comment_len;
  }
  return members;
}

}  // namespace

std::size_t NpyArray::count() const { return static_cast<std::size_t>(checked_count(shape)); }

// The reverse of parse_descr for the in-memory form. One-byte items carry "|" because they have no
// byte order, the others "<"; a Unicode item of 20 bytes gives "<U5".
std::string NpyArray::dtype() const {
  switch (kind) {
    case NpyKind::Bool: return "|b1";
    case NpyKind::Int: return (item_size == 1 ? "|i" : "<i") + std::to_string(item_size);
    case NpyKind::UInt: return (item_size == 1 ? "|u" : "<u") + std::to_string(item_size);
    case NpyKind::Float: return "<f" + std::to_string(item_size);
    case NpyKind::Unicode: return "<U" + std::to_string(item_size / 4);
    case NpyKind::Bytes: return "|S" + std::to_string(item_size);
  }
  return "";
}

// Walks the data item by item and needs count() * item_size bytes there, which parse_npy
// guarantees for what it returns. Integers beyond 2^53 are rounded to the nearest double.
std::vector<double> NpyArray::to_doubles() const {
  const std::size_t n = count();
  std::vector<double> out(n);
  const unsigned char* p = data.data();
  for (std::size_t i = 0; i < n; ++i, p += item_size) {
    switch (kind) {
      case NpyKind::Bool: out[i] = *p != 0 ? 1.0 : 0.0; break;
      case NpyKind::Int: {
        const std::uint64_t raw = le(p, static_cast<int>(item_size));
        const int shift = static_cast<int>(64 - 8 * item_size);
        // Moves the sign bit to the top and shifts back arithmetically to extend it. For a 2-byte
        // item, raw 0xFFFE and shift 48 give -2.
        out[i] = static_cast<double>(static_cast<std::int64_t>(raw << shift) >> shift);
        break;
      }
      case NpyKind::UInt: out[i] = static_cast<double>(le(p, static_cast<int>(item_size))); break;
      case NpyKind::Float:
        if (item_size == 2) {
          // The two bytes are reinterpreted as a half and then widened, which is exact; converting
          // the integer itself would give its numeric value.
          out[i] = static_cast<double>(static_cast<float>(Eigen::numext::bit_cast<Eigen::half>(static_cast<std::uint16_t>(le(p, 2)))));
        } else if (item_size == 4) {
          float f;
          std::memcpy(&f, p, 4);
          out[i] = f;
        } else {
          std::memcpy(&out[i], p, 8);
        }
        break;
      // Raised at the first element, so an array without elements returns an empty vector whatever
      // its kind.
      default: throw NpyFormatError("an array of " + dtype() + " is not numeric");
    }
  }
  return out;
}

std::vector<float> NpyArray::to_floats() const {
  // 4-byte floats are copied bit for bit; every other numeric kind goes through to_doubles and is
  // narrowed.
  if (kind == NpyKind::Float && item_size == 4) {
    std::vector<float> out(count());
    if (!out.empty()) std::memcpy(out.data(), data.data(), out.size() * 4);
    return out;
  }
  const std::vector<double> d = to_doubles();
  return std::vector<float>(d.begin(), d.end());
}

std::vector<std::int64_t> NpyArray::to_int64s() const {
  // Floats are refused and not truncated, so a caller cannot lose fractions unnoticed.
  if (kind != NpyKind::Int && kind != NpyKind::UInt && kind != NpyKind::Bool)
    throw NpyFormatError("an array of " + dtype() + " does not hold integers");
  const std::size_t n = count();
  std::vector<std::int64_t> out(n);
  const unsigned char* p = data.data();
  for (std::size_t i = 0; i < n; ++i, p += item_size) {
    const std::uint64_t raw = le(p, static_cast<int>(item_size));
    if (kind == NpyKind::Int) {
      const int shift = static_cast<int>(64 - 8 * item_size);
      out[i] = static_cast<std::int64_t>(raw << shift) >> shift;
    } else {
      // A value above 2^63 - 1 would turn negative in the cast below.
      if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw NpyFormatError("an unsigned value does not fit a signed 64-bit integer");
      out[i] = static_cast<std::int64_t>(raw);
    }
  }
  return out;
}

std::vector<char> NpyArray::to_bools() const {
  if (kind != NpyKind::Bool) throw NpyFormatError("an array of " + dtype() + " is not boolean");
  std::vector<char> out(count());
  // Indexing by element works because a Bool item is one byte; any non-zero byte reads as 1.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = data[i] != 0 ? 1 : 0;
  return out;
}

// Items have a fixed width and are padded with zeros at the end. The padding is stripped, zeros
// inside a text stay, and zeros that ended the original text cannot be told from padding.
std::vector<std::string> NpyArray::to_strings() const {
  if (kind != NpyKind::Unicode && kind != NpyKind::Bytes) throw NpyFormatError("an array of " + dtype() + " holds no texts");
  const std::size_t n = count();
  std::vector<std::string> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char* p = data.data() + i * item_size;
    std::string& s = out[i];
    if (kind == NpyKind::Bytes) {
      std::size_t len = item_size;
      while (len > 0 && p[len - 1] == 0) --len;
      s.assign(reinterpret_cast<const char*>(p), len);
      continue;
    }
    std::size_t chars = item_size / 4;
    while (chars > 0 && le(p + 4 * (chars - 1), 4) == 0) --chars;
    std::u32string text(chars, U'\0');
    for (std::size_t c = 0; c < chars; ++c) {
      const auto cp = static_cast<char32_t>(le(p + 4 * c, 4));
      // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so they are stopped before
      // encode_utf8.
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) throw NpyFormatError("a text holds an invalid code point");
      text[c] = cp;
    }
    s = encode_utf8(text);
  }
  return out;
}

NpyArray NpyArray::of_floats(std::vector<std::int64_t> shape, const std::vector<float>& values) {
  return make_array(NpyKind::Float, std::move(shape), values);
}
NpyArray NpyArray::of_doubles(std::vector<std::int64_t> shape, const std::vector<double>& values) {
  return make_array(NpyKind::Float, std::move(shape), values);
}
// Each value is rounded to the nearest half; a magnitude too large for the format, such as 1e6,
// becomes infinite.
NpyArray NpyArray::of_float16(std::vector<std::int64_t> shape, const std::vector<float>& values) {
  std::vector<std::uint16_t> bits(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) bits[i] = Eigen::numext::bit_cast<std::uint16_t>(Eigen::half(values[i]));
  NpyArray a = make_array(NpyKind::Float, std::move(shape), bits);
  return a;
}
NpyArray NpyArray::of_int64s(std::vector<std::int64_t> shape, const std::vector<std::int64_t>& values) {
  return make_array(NpyKind::Int, std::move(shape), values);
}
NpyArray NpyArray::of_bools(std::vector<std::int64_t> shape, const std::vector<char>& values) {
  std::vector<unsigned char> bytes(values.size());
  // Any non-zero char is stored as 1, so the file holds only 0 and 1.
  for (std::size_t i = 0; i < values.size(); ++i) bytes[i] = values[i] != 0 ? 1 : 0;
  return make_array(NpyKind::Bool, std::move(shape), bytes);
}
NpyArray NpyArray::of_strings(std::vector<std::int64_t> shape, const std::vector<std::string>& values) {
  std::vector<std::u32string> decoded;
  // The cell width counts code points and not UTF-8 bytes. It starts at 1 because a width of 0
  // would write "<U0", which parse_descr refuses.
  std::size_t longest = 1;
  for (const auto& v : values) {
    auto text = decode_utf8(v);
    if (!text) throw std::invalid_argument("NPY text is not UTF-8");
    decoded.push_back(std::move(*text));
    longest = std::max(longest, decoded.back().size());
  }
  // One zero-filled block with a fixed cell per text. For "a" and "abc" the width is 3, an item
  // takes 12 bytes and the first cell ends in two zeros.
  std::vector<std::uint32_t> cells(values.size() * longest, 0);
  for (std::size_t i = 0; i < decoded.size(); ++i) std::copy(decoded[i].begin(), decoded[i].end(), cells.begin() + static_cast<std::ptrdiff_t>(i * longest));
  if (checked_count(shape) != static_cast<std::int64_t>(values.size()))
    throw std::invalid_argument("NPY array: " + std::to_string(values.size()) + " texts do not fill its shape");
  NpyArray a;
  a.kind = NpyKind::Unicode;
  a.item_size = 4 * longest;
  a.shape = std::move(shape);
  a.data.resize(cells.size() * 4);
  if (!cells.empty()) std::memcpy(a.data.data(), cells.data(), a.data.size());
  return a;
}

std::string npy_bytes(const NpyArray& array) {
  // Python's tuple form: (), (3,), (3, 4).
  std::string shape = "(";
  for (std::size_t i = 0; i < array.shape.size(); ++i) shape += (i ? ", " : "") + std::to_string(array.shape[i]);
  // A Python tuple of one element needs its trailing comma; "(3)" would be a plain number.
  shape += array.shape.size() == 1 ? ",)" : ")";
  std::string header = "{'descr': '" + array.dtype() + "', 'fortran_order': False, 'shape': " + shape + ", }";
  // Counts the magic, 4 bytes of version and length, the header and its newline, and pads so that
  // the data starts at a multiple of 64. Shape (3,) of "<f4" has 57 header characters, so the
  // total is 68 and 60 spaces bring it to 128.
  const std::size_t total = kMagic.size() + 4 + header.size() + 1;
  header.append((64 - total % 64) % 64, ' ');
  header.push_back('\n');
  std::string out(kMagic);
  out.push_back('\x01');
  out.push_back('\x00');
  // The stored length includes the padding and the newline, so it must be written after both are
  // added.
  put_le(out, header.size(), 2);
  out += header;
  if (array.data.size() != array.count() * array.item_size) throw std::invalid_argument("NPY array: data does not fill its shape");
  out.append(reinterpret_cast<const char*>(array.data.data()), array.data.size());
  return out;
}

// Checks magic and version, reads the header, then requires the rest of the bytes to match shape
// and dtype exactly. Byte swapping and reordering come last, on data whose size is already proven.
NpyArray parse_npy(std::string_view bytes, const std::string& what) {
  if (bytes.size() < 10 || bytes.substr(0, kMagic.size()) != kMagic) fail(what, "not an NPY file");
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const int major = b[6];
  std::size_t header_len = 0, start = 0;
  if (major == 1) {
    header_len = le(b + 8, 2);
    start = 10;
  } else if (major == 2 || major == 3) {
    if (bytes.size() < 12) fail(what, "NPY header truncated");
    header_len = le(b + 8, 4);
    start = 12;
  } else {
    fail(what, "unsupported NPY version " + std::to_string(major));
  }
  if (bytes.size() - start < header_len) fail(what, "NPY header truncated");
  const Header h = parse_header(bytes.substr(start, header_len), what);
  const Dtype d = parse_descr(h.descr, what);
  NpyArray a;
  a.kind = d.kind;
  a.item_size = d.size;
  a.shape = h.shape;
  std::int64_t count = 0;
  try {
    count = checked_count(h.shape);
  } catch (const std::invalid_argument& e) {
    // The shape came from the file, so the argument error is turned into a format error that names
    // its source.
    fail(what, e.what());
  }
  const std::size_t payload = bytes.size() - start - header_len;
  // The division comes first: once count is at most payload / d.size, the product cannot overflow.
  // Trailing bytes are refused as well as missing ones.
  if (static_cast<std::uint64_t>(count) > payload / d.size || static_cast<std::uint64_t>(count) * d.size != payload)
    fail(what, "data length " + std::to_string(payload) + " does not match shape and dtype " + h.descr);
  a.data.assign(b + start + header_len, b + bytes.size());
  if (d.big_endian) byte_swap(a.data, d.kind == NpyKind::Unicode ? 4 : d.kind == NpyKind::Bytes ? 1 : d.size);
  // With one dimension or none, both orders lay the data out alike.
  if (h.fortran && h.shape.size() > 1) a.data = to_c_order(a.data, h.shape, d.size);
  return a;
}

// Returns the arrays in directory order under their member names without ".npy". The first bad
// member throws, so no partial result is returned.
NpzArrays read_npz(const std::filesystem::path& path, const NpzLimits& limits) {
  const std::string where = path.string();
  const std::string file = read_text_file(path);
  const auto* b = reinterpret_cast<const unsigned char*>(file.data());
  NpzArrays arrays;
  std::set<std::string> seen;
  for (const Member& m : central_directory(file, where)) {
    const std::string what = where + ": member '" + m.name + "'";
    if (m.name.size() < 5 || m.name.compare(m.name.size() - 4, 4, ".npy") != 0) fail(what, "is not an NPY member");
    const std::string key = m.name.substr(0, m.name.size() - 4);
    if (!seen.insert(key).second) fail(what, "appears twice");
    if (m.flags & 1) fail(what, "is encrypted");
    if (m.method != 0 && m.method != 8) fail(what, "uses compression method " + std::to_string(m.method));
    // Testing the declared size is enough, because inflate_member stops at it and a stored member
    // must have equal sizes.
    if (m.uncompressed > limits.max_member_bytes)
      fail(what, "expands to " + std::to_string(m.uncompressed) + " bytes, above the limit of " +
                     std::to_string(limits.max_member_bytes));
    if (m.offset > file.size() || file.size() - m.offset < 30 || le(b + m.offset, 4) != 0x04034b50)
      fail(what, "local header missing");
    // The name and extra lengths are read again from the local header, as its extra field may
    // differ in length from the directory's.
    const std::uint64_t data_at = m.offset + 30 + le(b + m.offset + 26, 2) + le(b + m.offset + 28, 2);
    if (data_at > file.size() || m.compressed > file.size() - data_at) fail(what, "data lies outside the file");
    std::string content;
    if (m.method == 0) {
      if (m.compressed != m.uncompressed) fail(what, "stored sizes disagree");
      content.assign(file, static_cast<std::size_t>(data_at), static_cast<std::size_t>(m.compressed));
    } else {
      content = inflate_member(b + data_at, m.compressed, m.uncompressed, what);
    }
    // The CRC covers the uncompressed bytes, so it is taken after inflating and before the content
    // is parsed.
    const uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(content.data()), content.size());
    if (static_cast<std::uint32_t>(crc) != m.crc) fail(what, "CRC mismatch (damaged archive)");
    arrays.emplace_back(key, parse_npy(content, what));
  }
  return arrays;
}

// Collects local headers with their data in out and the matching entries in directory, then joins
// them and adds the end record. The file is written in the last step, so an exception before it
// leaves the path untouched.
void write_npz(const std::filesystem::path& path, const NpzArrays& arrays, bool compress) {
  std::string out, directory;
  std::set<std::string> names;
  for (const auto& [name, array] : arrays) {
    if (name.empty() || name.find('/') != std::string::npos || !names.insert(name).second)
      throw std::invalid_argument("NPZ member name '" + name + "' is empty, repeated or holds '/'");
    const std::string member = name + ".npy";
    const std::string raw = npy_bytes(array);
    std::string body = raw;
    std::uint16_t method = 0;
    if (compress) {
      z_stream zs{};
      if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("cannot start deflating");
      // deflateBound leaves room for the whole result, so a single call with Z_FINISH must reach
      // Z_STREAM_END.
      body.resize(deflateBound(&zs, raw.size()));
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
      zs.avail_in = static_cast<uInt>(raw.size());
      zs.next_out = reinterpret_cast<Bytef*>(body.data());
      zs.avail_out = static_cast<uInt>(body.size());
      const int rc = deflate(&zs, Z_FINISH);
      // Cuts the buffer to the bytes produced; total_out has to be read while the stream state is
      // still valid.
      body.resize(zs.total_out);
      deflateEnd(&zs);
      if (rc != Z_STREAM_END) throw std::runtime_error("cannot deflate " + member);
      method = 8;
    }
    // 0xFFFFFFFF itself is excluded because readers take it as the sign of zip64 fields, which are
    // not written here.
    if (raw.size() >= 0xFFFFFFFFu || body.size() >= 0xFFFFFFFFu || out.size() >= 0xFFFFFFFFu)
      throw std::invalid_argument("NPZ member '" + member + "' is too large for this writer");
    const auto crc = static_cast<std::uint32_t>(crc32_z(0L, reinterpret_cast<const Bytef*>(raw.data()), raw.size()));
    // Taken before the local header is appended, since the directory entry must point at that
    // header and not at the data.
    const auto offset = out.size();
    // These 26 bytes are identical in the local header and the directory entry; writing both
    // through one lambda keeps them in agreement. With the parts around them they make the 30 and
    // 46 fixed bytes that the reader expects.
    const auto fields = [&](std::string& s) {
      put_le(s, 20, 2);      // version needed
      put_le(s, 0, 2);       // flags
      put_le(s, method, 2);
      put_le(s, 0, 2);       // time
      put_le(s, 0x21, 2);    // date 1980-01-01: fixed, so equal content gives equal bytes
      put_le(s, crc, 4);
      put_le(s, body.size(), 4);
      put_le(s, raw.size(), 4);
      put_le(s, member.size(), 2);
      put_le(s, 0, 2);       // extra
    };
    put_le(out, 0x04034b50, 4);
    fields(out);
    out += member;
    out += body;
    put_le(directory, 0x02014b50, 4);
    put_le(directory, 20, 2);  // made by
    fields(directory);
    put_le(directory, 0, 2);   // comment
    put_le(directory, 0, 2);   // disk
    put_le(directory, 0, 2);   // internal attributes
    put_le(directory, 0, 4);   // external attributes
    put_le(directory, offset, 4);
    directory += member;
  }
  // A count of 0xFFFF would also be read as a zip64 marker.
  if (arrays.size() >= 0xFFFF) throw std::invalid_argument("too many NPZ members for this writer");
  const std::size_t cd_offset = out.size();
  out += directory;
  put_le(out, 0x06054b50, 4);
  put_le(out, 0, 4);
  // The count appears twice, for this disk and for the whole archive; they are equal in a
  // single-file archive.
  put_le(out, arrays.size(), 2);
  put_le(out, arrays.size(), 2);
  put_le(out, directory.size(), 4);
  put_le(out, cd_offset, 4);
  put_le(out, 0, 2);
  write_text_atomic(path, out);
}

// A linear search that returns null when the name is absent. The pointer refers into arrays and is
// valid only while that container lives and is not changed.
const NpyArray* find_array(const NpzArrays& arrays, std::string_view name) {
  for (const auto& [key, array] : arrays)
    if (key == name) return &array;
  return nullptr;
}

}  // namespace kinemora

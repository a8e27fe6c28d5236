/*
 * Accepts or refuses an upload from its name, its size and its first 512 bytes. The suffix is cut
 * from the name, looked up in the loader's suffix sets, and then selects the signature rule the
 * leading bytes must meet. Nothing is kept between calls except the suffix set, which is built
 * once.
 */
#include "kinemora/security/upload.hpp"

#include <cmath>
#include <cstdio>

#include "kinemora/ingest/loader.hpp"

namespace kinemora::security {
namespace {

constexpr std::size_t kHeadBytes = 512;
constexpr std::size_t kTextBytes = 256;
constexpr double kMiB = 1048576.0;

// A fixed ASCII set keeps the result independent of the locale and is well defined for bytes above
// 127, which std::isspace is not when char is signed.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  for (const auto p : prefixes)
    if (s.starts_with(p)) return true;
  return false;
}

// The suffix of the last "/" component, from its last dot; none when the
// dot leads the name or ends it.
std::string upload_suffix(std::string_view filename) {
  const auto slash = filename.rfind('/');
  // The folder part goes first, so a dot in it is not taken for a suffix: "v1.2/part" gives none,
  // while "v1.2/part.old.STL" gives ".stl".
  const std::string_view name = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
  return ascii_lower(name.substr(dot));
}

std::string whole_mb(double mb) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", std::nearbyint(mb));  // ties to even
  return text;
}

std::string supported_list() {
  std::string out = "[";
  // A length above 1 means an entry already follows the opening bracket, so each later one gets a
  // comma.
  for (const auto& s : allowed_upload_suffixes()) out += (out.size() > 1 ? ", '" : "'") + s + "'";
  return out + "]";
}

}  // namespace

const std::set<std::string>& allowed_upload_suffixes() {
  // Built on the first call, which C++ makes thread-safe for a local static; the returned
  // reference stays valid until program exit.
  static const std::set<std::string> allowed = [] {
    std::set<std::string> all = ingest::SUPPORTED_SUFFIXES;
    all.insert(ingest::CAD_SUFFIXES.begin(), ingest::CAD_SUFFIXES.end());
    return all;
  }();
  return allowed;
}

bool looks_like(std::string_view suffix, std::string_view head) {
  const std::string s = ascii_lower(suffix);
  // The cut to 256 bytes comes before the trim, so text that starts with 256 or more blanks ends
  // up empty and meets no prefix rule.
  std::string_view text = head.substr(0, kTextBytes);
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  const std::string low = ascii_lower(text);
  // The explicit length 1 matters: built from the bare literal, the view would be empty, and an
  // empty needle is found in every input.
  if (s == ".stl") return low.starts_with("solid") || contains(head, std::string_view("\0", 1));
  if (s == ".step" || s == ".stp")
    return contains(head, "ISO-10303") || contains(ascii_upper(head), "STEP") || low.starts_with("iso-10303");
  // Column 73 of an IGES record holds its section letter, S for the start section; that is index
  // 72, hence the size test before the read.
  if (s == ".iges" || s == ".igs")
    return contains(head, "S0000001") || contains(ascii_upper(head), "IGES") || (head.size() > 72 && head[72] == 'S');
  if (s == ".obj")
    return starts_with_any(low, {"#", "v ", "vn ", "vt ", "o ", "g ", "mtllib", "f ", "usemtl"});
  if (s == ".ply") return low.starts_with("ply");
  if (s == ".off") return starts_with_any(low, {"off", "coff", "#"});
  if (s == ".gltf") return low.starts_with("{");
  if (s == ".glb") return head.starts_with("glTF");
  if (s == ".dae") return contains(head.substr(0, 64), "<?xml") || contains(low, "<collada") || contains(head, "<COLLADA");
  if (s == ".3mf") return head.starts_with(std::string_view("PK\x03\x04", 4));
  // A suffix added to the loader's sets passes the suffix check by itself but is still rejected
  // here until it gets a rule above.
  return false;
}

std::string validate_upload(std::string_view filename, std::string_view data, double max_mb) {
  const std::string name(filename);
  if (data.empty()) throw EmptyInputError("'" + name + "' is empty.");
  // The comparison uses the unrounded size: with a ceiling of 50, 52428800 bytes pass and one byte
  // more is refused. Rounding affects the message only.
  const double size_mb = static_cast<double>(data.size()) / kMiB;
  if (size_mb > max_mb)
    throw InputTooLargeError("'" + name + "' is " + whole_mb(size_mb) + " MB, over the " + whole_mb(max_mb) +
                             " MB upload ceiling.");
  const std::string suffix = upload_suffix(filename);
  if (!allowed_upload_suffixes().count(suffix))
    throw UnsupportedInputError("Unsupported upload '" + suffix + "'. Supported: " + supported_list() + ".");
  if (!looks_like(suffix, data.substr(0, kHeadBytes)))
    throw UploadRejected("'" + name + "' does not look like a valid " + suffix +
                         " file (content/extension mismatch). Re-export it from your CAD tool.");
  return suffix;
}

}  // namespace kinemora::security

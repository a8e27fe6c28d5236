/*
 * Decodes one message with a single forward cursor. The order of the reads is the wire layout, so
 * a field nobody wants still has to be consumed to reach the next one. Counts are compared with
 * the bytes left before memory is reserved for them.
 */
#include "kinemora/rosbag/joint_state.hpp"

#include "kinemora/rosbag/byte_reader.hpp"
#include "kinemora/text.hpp"

namespace kinemora::rosbag {
namespace {

constexpr std::string_view kWhat = "JointState message";

std::string cdr_string(detail::ByteReader& r) {
  r.align(4);
  std::string_view s = r.take(r.u32());
  // A CDR string's length counts its closing NUL, which is dropped here.
  if (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  if (!decode_utf8(s)) throw BagReadError(std::string(kWhat) + ": text is not UTF-8");
  return std::string(s);
}

// The element count of a sequence whose elements take at least `min_bytes`
// each, checked before anything is allocated for it.
std::uint32_t sequence_length(detail::ByteReader& r, std::size_t min_bytes) {
  r.align(4);
  const std::uint32_t n = r.u32();
  if (n > r.remaining() / min_bytes)
    throw BagReadError(std::string(kWhat) + ": sequence of " + std::to_string(n) + " runs past the message");
  return n;
}

std::vector<double> doubles(detail::ByteReader& r) {
  const std::uint32_t n = sequence_length(r, 8);
  std::vector<double> out;
  if (n == 0) return out;  // an empty sequence carries no padding
  r.align(8);
  // Padding may have used bytes counted above: one double with 8 bytes left, 4 of them padding,
  // passes the first check and fails this one.
  if (n > r.remaining() / 8)
    throw BagReadError(std::string(kWhat) + ": sequence of " + std::to_string(n) + " runs past the message");
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(r.f64());
  return out;
}

}  // namespace

JointStateMessage decode_joint_state(std::string_view cdr) {
  if (cdr.size() < 4 || cdr[0] != '\0' || (cdr[1] != '\0' && cdr[1] != '\1'))
    throw BagReadError(std::string(kWhat) + ": not plain CDR");
  // Alignment counts from behind the 4-byte encapsulation header, so that is cut off first.
  detail::ByteReader r(cdr.substr(4), kWhat, cdr[1] == '\1');
  r.u32();  // stamp.sec
  r.u32();  // stamp.nanosec
  cdr_string(r);  // frame_id
  JointStateMessage m;
  const std::uint32_t names = sequence_length(r, 4);
  m.name.reserve(names);
  for (std::uint32_t i = 0; i < names; ++i) m.name.push_back(cdr_string(r));
  m.position = doubles(r);
  doubles(r);  // velocity
  doubles(r);  // effort
  return m;
}

}  // namespace kinemora::rosbag

// The bag readers on arbitrary bytes, read as an MCAP file and as a SQLite
// bag, and the CDR JointState decoder on the bytes themselves: every fault
// must be a typed error (anything else escapes and stops the fuzzer).
#include <filesystem>
#include <fstream>
#include <string>

#include "common.hpp"
#include "kinemora/errors.hpp"
#include "kinemora/rosbag/bag.hpp"
#include "kinemora/rosbag/joint_state.hpp"

namespace {

void read_bag(const std::filesystem::path& path, std::string_view bytes) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  try {
    auto bag = kinemora::rosbag::open_bag(path);
    bag->select({std::string(kinemora::rosbag::kJointStateType), std::nullopt});
    kinemora::rosbag::BagMessage m;
    while (bag->next(m)) kinemora::rosbag::decode_joint_state(m.data);
  } catch (const kinemora::KinemoraError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchFile mcap("kinemora-fuzz-bag", ".mcap");
  static const ScratchFile db3("kinemora-fuzz-bag", ".db3");
  const std::string_view bytes = as_text(data, size);
  read_bag(mcap.path(), bytes);
  read_bag(db3.path(), bytes);
  try {
    kinemora::rosbag::decode_joint_state(bytes);
  } catch (const kinemora::KinemoraError&) {
  }
  return 0;
}

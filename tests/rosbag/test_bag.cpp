// The bag containers and the CDR message read back what independent
// producers wrote (python3's sqlite3, the zstd and lz4 programs), and every
// truncated or corrupted copy of them fails with a typed error.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kinemora/fs.hpp"
#include "kinemora/rosbag/bag.hpp"
#include "kinemora/rosbag/joint_state.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::rosbag {
namespace {
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KINEMORA_TEST_FIXTURES) / "joint_logs";

fs::path write_db3(const kinemora::testing::TempDir& dir) {
  const auto r = kinemora::testing::run_command(
      {"/usr/bin/python3", (kFixtures / "make_joint_bags.py").string(), "db3", dir.path().string()});
  EXPECT_EQ(r.exit_code, 0);
  return dir / "session.db3";
}

struct Read {
  std::vector<std::string> topics;  // of each delivered message, in order
  std::vector<std::vector<std::string>> names;
};

Read read_all(const fs::path& path, const MessageFilter& filter) {
  auto bag = open_bag(path);
  bag->select(filter);
  Read out;
  BagMessage m;
  while (bag->next(m)) {
    out.topics.push_back(bag->connections().at(m.connection).topic);
    out.names.push_back(decode_joint_state(m.data).name);
  }
  return out;
}

TEST(Bag, ContainersDeliverExactlyTheSelectedTypeInTimeOrder) {
  kinemora::testing::TempDir dir;
  const fs::path db3 = write_db3(dir);
  const std::vector<std::string> all = {"/joint_states", "/arm/joint_states", "/joint_states", "/joint_states",
                                        "/joint_states", "/arm/joint_states"};
  for (const fs::path& bag : {db3, dir / "session_bag", kFixtures / "joint_states.mcap"}) {
    const Read r = read_all(bag, {std::string(kJointStateType), std::nullopt});
    EXPECT_EQ(r.topics, all) << bag;  // my_msgs/msg/JointState on /fake is not delivered
    ASSERT_EQ(r.names.size(), 6u);
    EXPECT_EQ(r.names[4], (std::vector<std::string>{"j_shoulder", "j_elbow", "j_gripper"}));
    EXPECT_EQ(read_all(bag, {std::string(kJointStateType), "/arm/joint_states"}).topics,
              (std::vector<std::string>{"/arm/joint_states", "/arm/joint_states"}));
    EXPECT_EQ(open_bag(bag)->connections().size(), 3u);
  }
}

TEST(Bag, FolderMembersStayInsideTheFolderAndRos1IsRefused) {
  kinemora::testing::TempDir dir;
  const std::string outside = "rosbag2_bagfile_information:\n  relative_file_paths: [../x.db3]\n";
  dir.write("escape/metadata.yaml", outside);
  EXPECT_THROW(open_bag(dir / "escape"), BagReadError);
  EXPECT_THROW(open_bag(dir.path()), BagReadError);  // no metadata.yaml
  dir.write("old.bag", "#ROSBAG V2.0\n");
  EXPECT_THROW(open_bag(dir / "old.bag"), UnsupportedInputError);
}

TEST(Bag, CdrJointStateChecksEveryLength) {
  // header (sec, nanosec, frame "a"), one name "j", one position 1.5, no
  // velocity or effort; little-endian.
  std::string ok("\0\1\0\0", 4);
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) ok += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  u32(1), u32(2), u32(2), ok += std::string("a\0", 2);
  ok += std::string(2, '\0'), u32(1), u32(2), ok += std::string("j\0", 2);
  ok += std::string(2, '\0'), u32(1);
  const double pos = 1.5;
  ok += std::string(reinterpret_cast<const char*>(&pos), 8);
  u32(0), u32(0);
  const JointStateMessage m = decode_joint_state(ok);
  EXPECT_EQ(m.name, std::vector<std::string>{"j"});
  EXPECT_EQ(m.position, std::vector<double>{1.5});
  for (std::size_t n = 0; n < ok.size(); ++n) EXPECT_THROW(decode_joint_state(ok.substr(0, n)), BagReadError) << n;
  std::string huge = ok;
  huge[20] = '\xff';  // the name count
  EXPECT_THROW(decode_joint_state(huge), BagReadError);
  std::string xcdr2 = ok;
  xcdr2[1] = '\x07';
  EXPECT_THROW(decode_joint_state(xcdr2), BagReadError);
}

// Reads a whole bag: true when it fails with one of the typed errors (any
// other exception fails the test).
bool refused(const fs::path& path) {
  try {
    auto bag = open_bag(path);
    bag->select({std::string(kJointStateType), std::nullopt});
    BagMessage m;
    while (bag->next(m)) decode_joint_state(m.data);
    return false;
  } catch (const KinemoraError&) {
    return true;
  }
}

TEST(Bag, TruncatedAndCorruptedBagsFailCleanly) {
  kinemora::testing::TempDir dir;
  const std::string mcap = read_text_file(kFixtures / "joint_states.mcap");
  const std::string db3 = read_text_file(write_db3(dir));
  std::mt19937 rng(7);
  int truncations_refused = 0;
  for (const auto& [bytes, name] : {std::pair(mcap, "x.mcap"), std::pair(db3, "x.db3")}) {
    const fs::path path = dir / name;
    for (std::size_t n = 0; n < bytes.size(); n += (bytes == mcap ? 1 : 512)) {
      write_text_atomic(path, bytes.substr(0, n));
      truncations_refused += refused(path);
    }
    for (int trial = 0; trial < 300; ++trial) {
      std::string damaged = bytes;
      for (int k = 0; k < 4; ++k) damaged[rng() % damaged.size()] = static_cast<char>(rng());
      write_text_atomic(path, damaged);
      refused(path);
    }
  }
  // Every truncation of the MCAP file fails (the end magic and footer are
  // required); SQLite refuses the cut database files too.
  EXPECT_EQ(truncations_refused, static_cast<int>(mcap.size() + (db3.size() + 511) / 512));
}

}  // namespace
}  // namespace kinemora::rosbag

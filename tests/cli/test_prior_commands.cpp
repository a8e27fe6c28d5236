// The corpus-table and prior-table commands: their summary lines, missing
// inputs that write nothing, the licence switches, the default output that
// the conversion-time priors load; and a conversion whose part names meet
// the shipped tables, read back by check_urdf and MuJoCo.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "cli_run.hpp"
#include "kinemora/cli/build_catalog_command.hpp"
#include "kinemora/cli/prior_commands.hpp"
#include "kinemora/data_dir.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/priors/semantic_prior.hpp"
#include "support/mujoco_compiler.hpp"
#include "support/mujoco_ranges.hpp"
#include "support/run_command.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;
using testing::capture;
using testing::CliFolderTest;

using PriorCommands = CliFolderTest;

// `n` motion rows of one arm elbow joint with the licence class given.
std::string rows(int n, const std::string& licence = "permissive") {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += R"({"license_class": ")" + licence +
            R"(", "repo": "kit", "robot_class": "arm", "type": "revolute", "child": "elbow_link", )"
            R"("joint": "elbow", "tokens": ["elbow"], "limit": {"lower": -1.0, "upper": 1.0, "effort": 5.0}})"
            "\n";
  return text;
}

TEST_F(PriorCommands, MissingInputsWriteNothing) {
  const auto r1 = capture(build_catalog_main, {"--catalog", "none.json", "--out", "v2"});
  EXPECT_EQ(r1.code, 1);
  EXPECT_EQ(r1.out, "[build_catalog] catalog not found: none.json\n"
                    "[build_catalog] build it first: kinemora-catalog --roots ...\n");
  const auto r2 = capture(priors_main, {"--out", "t/p.json"});
  EXPECT_EQ(r2.code, 1);
  EXPECT_EQ(r2.out, "[priors] joints file not found: out/corpus/joints.jsonl\n"
                    "[priors] build the corpus first: kinemora-corpus --datasets ...\n");
  const auto r3 = capture(train_priors_main, {"--joints", "j.jsonl", "--out", "t/m.json"});
  EXPECT_EQ(r3.code, 1);
  EXPECT_EQ(r3.out, "[train_priors] joints not found: j.jsonl \u2014 run kinemora-build-catalog first\n");
  EXPECT_TRUE(fs::is_empty(fs::current_path()));

  EXPECT_EQ(capture(train_priors_main, {"--bogus"}).code, 2);
  EXPECT_EQ(capture(priors_main, {"--joints"}).code, 2);
}

TEST_F(PriorCommands, SummaryLines) {
  write_text_atomic("catalog.json", R"([{"kind": "object", "path": "x.urdf"}])");
  const auto cat = capture(build_catalog_main, {"--catalog", "catalog.json", "--out", "v2", "--permissive-only"});
  EXPECT_EQ(cat.code, 0) << cat.err;
  EXPECT_EQ(cat.out, "[build_catalog] 0 robots / 0 joints -> v2\n  formats: {}\n  classes: {}\n"
                     "  limits/effort/velocity present: 0/0/0\n");
  EXPECT_EQ(read_text_file("v2/joints.jsonl"), "");

  write_text_atomic("joints.jsonl", rows(6));
  const auto pri = capture(priors_main, {"--joints", "joints.jsonl", "--out", "a/b/jp.json", "--shapes-from", "no.jsonl"});
  EXPECT_EQ(pri.code, 0) << pri.err;
  EXPECT_EQ(pri.out, "[priors] 6 joints -> 1 tokens -> a/b/jp.json\n");
  EXPECT_FALSE(read_json_file("a/b/jp.json").contains("shapes"));
  const auto mot = capture(train_priors_main, {"--joints", "joints.jsonl", "--out", "m/mp.json"});
  EXPECT_EQ(mot.code, 0) << mot.err;
  EXPECT_EQ(mot.out,
            "[train_priors] 6 joints -> 1 class+token / 1 token / 1 class / 1 kind buckets -> m/mp.json\n");

  // A broken row: the error, and the table written before stays.
  const std::string before = read_text_file("m/mp.json");
  write_text_atomic("joints.jsonl", rows(6) + "{broken\n");
  const auto bad = capture(train_priors_main, {"--joints", "joints.jsonl", "--out", "m/mp.json"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("error: "), std::string::npos);
  EXPECT_EQ(read_text_file("m/mp.json"), before);
}

TEST_F(PriorCommands, LicenceSwitchTheLaterOneWins) {
  write_text_atomic("joints.jsonl", rows(6) + rows(6, "unknown"));
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{}, 6},
      {{"--permissive-only"}, 6},
      {{"--all-licenses"}, 12},
      {{"--permissive-only", "--all-licenses"}, 12},
      {{"--all-licenses", "--permissive-only"}, 6},
      {{"--all", "--perm"}, 6},
  };
  for (const auto& [flags, n] : cases) {
    std::vector<std::string> argv = {"--joints", "joints.jsonl", "--out", "mp.json"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    ASSERT_EQ(capture(train_priors_main, argv).code, 0);
    EXPECT_EQ(read_json_file("mp.json")["n_rows"], n) << ::testing::PrintToString(flags);
  }
}

// Without --out the tables land where the priors read them: the data root.
TEST_F(PriorCommands, DefaultOutputIsTheTableTheReadersLoad) {
  kinemora::testing::ScopedEnv data("KINEMORA_DATA_DIR", (fs::current_path() / "data").string());
  write_text_atomic("joints.jsonl", rows(6));
  ASSERT_EQ(capture(priors_main, {"--joints", "joints.jsonl"}).code, 0);
  ASSERT_EQ(capture(train_priors_main, {"--joints", "joints.jsonl"}).code, 0);
  EXPECT_EQ(read_json_file(priors::priors_path())["n_joints"], 6);
  EXPECT_EQ(read_json_file("data/joints/motion_priors.json")["n_rows"], 6);
}

// An OBJ of a base plate and three stacked, offset cylinders named like the
// links of corpus arms, each standing with its foot on the top of the one
// below.
std::string arm_obj() {
  std::ostringstream s;
  int offset = 0;
  s << "o base\n";
  for (int i = 0; i < 8; ++i)
    s << "v " << ((i & 4) ? 0.1 : -0.1) << " " << ((i & 2) ? 0.1 : -0.1) << " " << ((i & 1) ? 0.05 : 0.0) << "\n";
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (const auto& q : quads)
    s << "f " << q[0] + 1 << " " << q[1] + 1 << " " << q[2] + 1 << "\nf " << q[0] + 1 << " " << q[2] + 1 << " "
      << q[3] + 1 << "\n";
  offset = 8;
  struct Cylinder {
    const char* name;
    double x, r, z0, z1;
  };
  constexpr int n = 32;
  for (const Cylinder& c : {Cylinder{"shoulder", 0.0, 0.04, 0.05, 0.3}, Cylinder{"elbow", 0.06, 0.03, 0.3, 0.55},
                            Cylinder{"wrist", 0.08, 0.02, 0.55, 0.62}}) {
    s << "o " << c.name << "\n";
    for (double z : {c.z0, c.z1})
      for (int k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * k / n;
        s << "v " << c.x + c.r * std::cos(a) << " " << c.r * std::sin(a) << " " << z << "\n";
      }
    s << "v " << c.x << " 0 " << c.z0 << "\nv " << c.x << " 0 " << c.z1 << "\n";
    const int b = offset + 1, bottom = offset + 2 * n + 1, top = offset + 2 * n + 2;
    for (int k = 0; k < n; ++k) {
      const int k2 = (k + 1) % n;
      s << "f " << b + k << " " << b + k2 << " " << b + n + k2 << "\n";
      s << "f " << b + k << " " << b + n + k2 << " " << b + n + k << "\n";
      s << "f " << bottom << " " << b + k2 << " " << b + k << "\n";
      s << "f " << top << " " << b + n + k << " " << b + n + k2 << "\n";
    }
    offset += 2 * n + 2;
  }
  return s.str();
}

TEST_F(PriorCommands, ConvertedArmTakesItsLimitsFromTheShippedTable) {
  const Json table = read_json_file(data_file("joints/motion_priors.json"));
  write_text_atomic("arm.obj", arm_obj());
  const auto r = testing::run_main({"convert", "arm.obj", "-o", "out", "-q", "--no-upload-corpus", "--no-log"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(kinemora::testing::run_command({"/usr/bin/check_urdf", "out/arm.urdf"}).exit_code, 0);

  const Json review = read_json_file("out/arm.review.json");
  std::map<std::string, std::pair<double, double>> want;
  for (const Json& j : review.at("joints")) {
    const std::string child = j.at("child");
    EXPECT_EQ(j.value("limits_source", ""), "corpus:motion(class_token)") << child;
    const Json& range = table.at("class_token").at("arm\t" + child + "\trevolute").at("limits").at("revolute");
    want[child] = {range.at("lower").get<double>(), range.at("upper").get<double>()};
  }
  ASSERT_EQ(want.size(), 3u);

  write_text_atomic("out/mj.urdf", kinemora::testing::with_full_mujoco_compiler(read_text_file("out/arm.urdf")));
  char error[1000] = "";
  mjModel* m = mj_loadXML("out/mj.urdf", nullptr, error, sizeof error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_EQ(kinemora::testing::expect_hinge_ranges(m, want), 3);
  mj_deleteModel(m);
}

}  // namespace
}  // namespace kinemora::cli

// The import command: the report and the formats of a real robot, read back by
// their consumers (check_urdf, MuJoCo, PyYAML), and the exit codes of
// descriptions that cannot be read or still need a person.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <filesystem>
#include <fstream>

#include "cli_run.hpp"
#include "corpus/corpus_data.hpp"
#include "support/run_command.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_main;

// Runs the import command end to end and judges it by its exit code, its printed report and the
// files it leaves. One test imports a corpus humanoid and hands the results to outside readers,
// with hinge_count comparing the MuJoCo model of the source against that of the exported MJCF. The
// other feeds three small bad inputs to keep exit code 2 (nothing usable was read) distinct from 3
// (imported, but a finding remains).
class ImportCommand : public testing::CliFolderTest {};

// Loads the file with MuJoCo itself, which takes URDF and MJCF alike, so one function measures
// both sides of a conversion. A failed load records a test failure and returns -1, a value no real
// model can give.
int hinge_count(const fs::path& file) {
  char error[1000] = "";
  mjModel* m = mj_loadXML(file.c_str(), nullptr, error, sizeof error);
  if (m == nullptr) {
    ADD_FAILURE() << file << ": " << error;
    return -1;
  }
  int hinges = 0;
  for (int j = 0; j < m->njnt; ++j) hinges += m->jnt_type[j] == mjJNT_HINGE;
  mj_deleteModel(m);
  return hinges;
}

TEST_F(ImportCommand, CorpusHumanoidGetsItsReportAndFormats) {
  const fs::path corpus = kinemora::testing::corpus_dir();
  const fs::path input =
      corpus / "example-robot-data/robots/simple_humanoid_description/urdf/simple_humanoid_classical.urdf";
  if (corpus.empty() || !fs::exists(input)) GTEST_SKIP() << "no corpus";
  const auto r = run_main({"import", input.string(), "-o", "out"});
  // Exit 3 is accepted too: the import still writes its outputs when a finding is left for a
  // person.
  ASSERT_TRUE(r.code == 0 || r.code == 3) << r.err;
  EXPECT_EQ(r.out.rfind("[OK] Imported '" + input.string() + "'\n  doctor: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n  fixed URDF: out/simple_humanoid_classical.fixed.urdf\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  formats: urdf (simple_humanoid_classical.fixed.urdf), mjcf "
                       "(simple_humanoid_classical.mjcf.xml), drake (simple_humanoid_classical.dmd.yaml)\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::exists("out/simple_humanoid_classical.doctor_report.json"));
  // This check runs only where the tool is installed; the Python one below has no such guard.
  if (fs::exists("/usr/bin/check_urdf")) {
    EXPECT_EQ(kinemora::testing::run_command({"/usr/bin/check_urdf", "out/simple_humanoid_classical.fixed.urdf"})
                  .exit_code,
              0);
  }
  EXPECT_EQ(hinge_count("out/simple_humanoid_classical.mjcf.xml"), hinge_count(input));
  // The fixed count keeps the comparison above from passing on two models that lost the same
  // joints.
  EXPECT_EQ(hinge_count(input), 29);
  const auto yaml = kinemora::testing::run_command(
      {"/usr/bin/python3", "-c",
       "import yaml,sys; d=yaml.safe_load(open(sys.argv[1])); m=d['directives'][0]['add_model']; "
       "print(m['name'], m['file'])",
       "out/simple_humanoid_classical.dmd.yaml"});
  EXPECT_EQ(yaml.exit_code, 0);
  EXPECT_EQ(yaml.out, "simple_humanoid_classical simple_humanoid_classical.fixed.urdf\n");
}

TEST_F(ImportCommand, ExitCodesTellUnreadableAndUnresolvedApart) {
  const auto missing = run_main({"import", "nowhere.urdf", "-o", "out"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_TRUE(missing.out.empty());
  EXPECT_EQ(missing.err.rfind("error: could not read nowhere.urdf", 0), 0u) << missing.err;

  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the command reads it. Link 'a' is never closed, which makes the XML malformed.
  std::ofstream("broken.urdf") << "<robot name='b'><link name='a'></robot>";
  const auto broken = run_main({"import", "broken.urdf"});
  EXPECT_EQ(broken.code, 2);
  EXPECT_EQ(broken.err.rfind("error: URDF does not parse: ", 0), 0u) << broken.err;

  // A revolute joint without limits has no correct automatic repair.
  std::ofstream("arm.urdf") << "<robot name='arm'><link name='a'/><link name='b'/><joint name='j' type='revolute'>"
                               "<parent link='a'/><child link='b'/><axis xyz='0 0 1'/></joint></robot>";
  const auto unresolved = run_main({"import", "arm.urdf", "-o", "o2", "--no-formats"});
  EXPECT_EQ(unresolved.code, 3) << unresolved.err;
  EXPECT_NE(unresolved.out.find("    [error] structural/missing_limit (j): "), std::string::npos) << unresolved.out;
  // With --no-formats the fixed URDF is still written and listed, while the other formats are
  // neither named in the output nor created.
  EXPECT_NE(unresolved.out.find("\n  formats: urdf (arm.fixed.urdf)\n"), std::string::npos) << unresolved.out;
  EXPECT_EQ(unresolved.out.find("mjcf"), std::string::npos);
  EXPECT_FALSE(fs::exists("o2/arm.dmd.yaml"));
}

}  // namespace
}  // namespace kinemora::cli

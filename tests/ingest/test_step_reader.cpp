// The STEP/IGES reader is a module loaded on the first B-rep read, so that a
// program reading meshes only never maps it (nor OpenCASCADE behind it).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "support/samples.hpp"

namespace kinemora::ingest {
namespace {

bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(library) != std::string::npos) return true;
  return false;
}

TEST(StepReader, IsLoadedOnTheFirstBrepFileOnly) {
  // Only a process that has read no B-rep file yet can show it (ctest runs
  // each test in a process of its own; a whole run of this binary may not).
  if (mapped(kStepReaderFile)) GTEST_SKIP() << "an earlier test in this process loaded the reader";
  const std::filesystem::path examples = testing::examples_dir();
  EXPECT_FALSE(load_assembly(examples / "sample_mechanism.obj").empty());
  EXPECT_FALSE(mapped(kStepReaderFile));
  const auto parts = load_assembly(examples / "sample_mechanism.step");
  EXPECT_FALSE(parts.empty());
  EXPECT_TRUE(mapped(kStepReaderFile));
  // The same parts on a second read, through the module already loaded.
  EXPECT_EQ(load_step_assembly(examples / "sample_mechanism.step").size(), parts.size());
}

}  // namespace
}  // namespace kinemora::ingest

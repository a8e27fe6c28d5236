// The STEP/IGES reader is a module loaded on the first B-rep read, so that a
// program reading meshes only never maps it (nor OpenCASCADE behind it); a
// conversion reads B-rep files in the reader process and never maps it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "support/part_equality.hpp"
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

TEST(StepReader, IsLoadedOnTheFirstBrepFileReadInProcessOnly) {
  // Only a process that has read no B-rep file yet can show it (ctest runs
  // each test in a process of its own; a whole run of this binary may not).
  if (mapped(kStepReaderFile)) GTEST_SKIP() << "an earlier test in this process loaded the reader";
  const std::filesystem::path examples = testing::examples_dir();
  EXPECT_FALSE(load_assembly(examples / "sample_mechanism.obj").empty());
  EXPECT_FALSE(mapped(kStepReaderFile));
  // A conversion's read: in the reader process.
  const auto parts = load_assembly(examples / "sample_mechanism.step");
  EXPECT_FALSE(parts.empty());
  EXPECT_FALSE(mapped(kStepReaderFile));
  EXPECT_FALSE(mapped("libTKSTEP"));  // nor the toolkits behind it
  // Here: the module is loaded, and gives the same parts to the bit.
  const auto here = load_step_assembly(examples / "sample_mechanism.step");
  EXPECT_TRUE(mapped(kStepReaderFile));
  ASSERT_EQ(here.size(), parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) testing::expect_same_part(parts[i], here[i]);
}

}  // namespace
}  // namespace kinemora::ingest

/*
 * Checks the gate in front of a conversion: which input files preflight turns away and with what
 * words, how large assemblies get cheaper collision settings, and which paths count as CAD. Files
 * are written with filler bytes at chosen sizes, since only existence, size and suffix matter
 * here. Several inputs break two rules at once, so the error type that comes back shows which
 * check runs first. The messages are compared in full or by their opening, so rewording them means
 * changing these tests too.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kinemora/errors.hpp"
#include "kinemora/pipeline/preflight.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

// Runs preflight and returns the message of the expected error type E. If nothing is thrown, the
// test is marked failed and an empty string comes back; an error of an unrelated type is not
// caught here and fails the test through gtest.
template <typename E>
std::string message_of(const fs::path& p, const InputOptions& o = {}) {
  try {
    preflight(p, o);
  } catch (const E& e) {
    return e.message();
  }
  ADD_FAILURE() << "no " << typeid(E).name() << " for " << p;
  return "";
}

// With n = 0 this still creates the file, which is how the empty input is made. The stream closes
// on return, so the full size is on disk before preflight looks at it.
void write_bytes(const fs::path& p, std::size_t n) {
  std::ofstream out(p, std::ios::binary);
  out << std::string(n, 'x');
}

// The accepted suffixes exactly as the message prints them, sorted and with quotes and brackets.
// Supporting another format changes this text.
constexpr const char* kList =
    "['.3mf', '.dae', '.glb', '.gltf', '.iges', '.igs', '.obj', '.off', '.ply', '.step', '.stl', '.stp']";

TEST(Preflight, RefusesMissingNonFileAndEmptyInputsInOrder) {
  testing::TempDir dir;
  // A missing file is an empty input of its own kind, with its own code.
  EXPECT_EQ(message_of<InputNotFoundError>(dir / "a.stl"), "Input file not found: " + (dir / "a.stl").string() +
                                                               " (no such file in " + dir.path().string() +
                                                               "). Check the file name and folder, or give the "
                                                               "file's full path.");
  EXPECT_EQ(InputNotFoundError("").code(), "input_not_found");
  EXPECT_EQ(message_of<EmptyInputError>(dir.path()), "Input is not a file: " + dir.path().string());
  // This file is empty and also has an unsupported suffix; the empty-file error must win.
  write_bytes(dir / "a.sldprt", 0);
  EXPECT_EQ(message_of<EmptyInputError>(dir / "a.sldprt"), "Input file is empty: a.sldprt");
}

TEST(Preflight, SizeCeilingIsInclusiveAndComesBeforeTheSuffix) {
  testing::TempDir dir;
  InputOptions o;
  o.max_file_mb = 1.0;
  // 1 MB is counted as 1024 * 1024 = 1048576 bytes. A file of exactly that size passes, and one
  // more byte is refused.
  write_bytes(dir / "ok.stl", 1048576);
  EXPECT_NO_THROW(preflight(dir / "ok.stl", o));
  // The file breaks both the size and the suffix rule, and the size is reported. At 1048577 bytes
  // the rounded figure in the message equals the ceiling, hence "is 1 MB, over the 1 MB ceiling".
  write_bytes(dir / "big.sldprt", 1048577);
  EXPECT_EQ(message_of<InputTooLargeError>(dir / "big.sldprt", o),
            "'big.sldprt' is 1 MB, over the 1 MB ceiling. Decimate/simplify the mesh or split the assembly, or "
            "raise the ceiling (--max-input-mb, PipelineOptions.max_file_mb).");
}

TEST(Preflight, UnsupportedSuffixesNameTheAcceptedOnesAndHintNativeCad) {
  testing::TempDir dir;
  for (const char* name : {"A.STL", "b.Step"}) {
    write_bytes(dir / name, 3);
    EXPECT_NO_THROW(preflight(dir / name, {}));
  }
  write_bytes(dir / "part.sldprt", 3);
  // The escaped bytes are a dash in UTF-8. The space after \x94 is needed: a hex escape takes in
  // every hex digit that follows, so the e of "export" would otherwise become part of it.
  EXPECT_EQ(message_of<UnsupportedInputError>(dir / "part.sldprt"),
            std::string("Unsupported input '.sldprt'. Supported: ") + kList +
                ". '.sldprt' is a native CAD format with no open reader \xE2\x80\x94 export it to STEP (.step, "
                "preserves B-Rep joint axes) or STL/OBJ from your CAD tool.");
  write_bytes(dir / "notes.txt", 3);
  EXPECT_EQ(message_of<UnsupportedInputError>(dir / "notes.txt"),
            std::string("Unsupported input '.txt'. Supported: ") + kList + ".");
  // A name without a dot has an empty suffix, which the message shows as empty quotes.
  write_bytes(dir / "README", 3);
  EXPECT_EQ(message_of<UnsupportedInputError>(dir / "README"),
            std::string("Unsupported input ''. Supported: ") + kList + ".");
}

TEST(ResourceDegradation, TiersActOnlyAboveTheirThresholds) {
  struct Case {
    std::size_t n;
    bool collision, primitive_before, fast_before;
    bool primitive_after, fast_after;
    std::size_t lines;
  };
  // The limits are 60 and 400 parts, and each acts only above its value: 60 changes nothing, 61
  // turns on fast, 401 turns on primitive as well. With collision off, primitive stays off even at
  // 500 parts. The line count equals the number of settings actually changed, so an option the
  // caller had already set adds no line.
  const std::vector<Case> cases = {
      {60, true, false, false, false, false, 0}, {61, true, false, false, false, true, 1},
      {400, true, false, false, false, true, 1}, {401, true, false, false, true, true, 2},
      {2000, true, false, false, true, true, 2}, {500, false, false, false, false, true, 1},
      {500, true, true, false, true, true, 1},   {500, true, false, true, true, true, 1},
  };
  for (const auto& c : cases) {
    CollisionOptions o;
    o.collision = c.collision;
    o.collision_primitive = c.primitive_before;
    o.collision_fast = c.fast_before;
    const auto [out, lines] = apply_resource_degradation(c.n, {}, o);
    EXPECT_EQ(out.collision_primitive, c.primitive_after) << c.n;
    EXPECT_EQ(out.collision_fast, c.fast_after) << c.n;
    ASSERT_EQ(lines.size(), c.lines) << c.n;
  }
  // The warning about degraded collision comes before the fast box-only note. rfind with position
  // 0 can only match at the start, so these are prefix checks.
  const auto [_, lines] = apply_resource_degradation(401, {}, {});
  EXPECT_EQ(lines[0].rfind("[WARNING] large assembly (401 parts > 400): degraded collision", 0), 0u);
  EXPECT_EQ(lines[1].rfind("[INFO] large assembly (401 parts > 60): using fast box-only", 0), 0u);
  try {
    // 2000 parts still pass in the table above; 2001 is the first count that throws instead of
    // degrading.
    apply_resource_degradation(2001, {}, {});
    FAIL();
  } catch (const InputTooLargeError& e) {
    EXPECT_EQ(e.message().rfind("Assembly has 2001 parts, over the 2000-part ceiling", 0), 0u);
  }
}

// A suffix on a folder does not count, and "x.step.stl" is a mesh because its last suffix is .stl.
// The name ".step" is all stem: a leading dot starts a hidden file's name, not a suffix.
TEST(CadSuffix, OnlyTheLastSuffixCountsAnyCase) {
  for (const char* p : {"x.IGES", "dir.stl/x.stp", "a.step"}) EXPECT_TRUE(is_cad_suffix(p)) << p;
  for (const char* p : {"x.stl", "x.step.stl", "x", ".step"}) EXPECT_FALSE(is_cad_suffix(p)) << p;
}

}  // namespace
}  // namespace kinemora::pipeline

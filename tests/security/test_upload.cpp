// Upload checks: emptiness, the ceiling, the suffix and the content
// signature, in that order, each with its typed error and message.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "assimp_cube.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/security/upload.hpp"
#include "support/samples.hpp"

namespace kinemora::security {
namespace {

using testing::assimp_cube;
using testing::examples_dir;

// PNG signature bytes with zero padding, so the head names a different format from the .glb suffix
// it is sent under.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');
const std::string kZip = std::string("PK\x03\x04", 4) + std::string(60, 'z');
// Sorted and written as it appears inside the error message, so adding a supported suffix means
// changing this text too.
const std::string kSupported =
    "['.3mf', '.dae', '.glb', '.gltf', '.iges', '.igs', '.obj', '.off', '.ply', '.step', '.stl', '.stp']";

// What validate_upload did: the suffix it returned, or the error's type
// name, code, status and message.
struct Verdict {
  std::string suffix, type, code, message;
  int status = 0;
};

// Turns a call into plain fields that can be compared one by one. An exception outside the
// KinemoraError family passes through and fails the test that caused it.
Verdict verdict(const std::string& name, const std::string& data, double max_mb = kDefaultUploadMaxMb) {
  try {
    // Fills suffix alone; the other strings stay empty and status stays 0, which is how a pass is
    // told from an error.
    return {validate_upload(name, data, max_mb)};
  } catch (const KinemoraError& e) {
    return {"", std::string(e.type_name()), std::string(e.code()), e.message(), e.http_status()};
  }
}

TEST(ValidateUpload, FilesWrittenByRealToolsPass) {
  EXPECT_EQ(verdict("cube.stl", assimp_cube("stlb")).suffix, ".stl");
  EXPECT_EQ(verdict("cube.stl", assimp_cube("stl")).suffix, ".stl");
  EXPECT_EQ(verdict("cube.obj", assimp_cube("obj")).suffix, ".obj");
  EXPECT_EQ(verdict("cube.ply", assimp_cube("ply")).suffix, ".ply");
  // The upper-case suffix is accepted and comes back in lower case.
  EXPECT_EQ(verdict("mech.STEP", read_text_file(examples_dir() / "sample_mechanism.step")).suffix, ".step");
}

TEST(ValidateUpload, ChecksRunInOrderWithTheirErrorsAndMessages) {
  // 50 * 1024 * 1024 = 52428800, so the ceiling itself still passes and one byte more is refused.
  const std::string at_ceiling(52428800, '\0');
  const std::string over_ceiling(52428801, '\0');
  EXPECT_EQ(verdict("big.stl", at_ceiling).suffix, ".stl");

  const auto big = verdict("big.stl", over_ceiling);
  EXPECT_EQ(big.type, "InputTooLargeError");
  EXPECT_EQ(big.status, 413);
  // The size is rounded for display: 52428801 bytes is a hair over 50 MB and prints as 50, the
  // same figure as the ceiling.
  EXPECT_EQ(big.message, "'big.stl' is 50 MB, over the 50 MB upload ceiling.");
  // Emptiness is tested before the suffix, the size before the suffix.
  EXPECT_EQ(verdict("part.sldprt", "").type, "EmptyInputError");
  EXPECT_EQ(verdict("part.sldprt", "").message, "'part.sldprt' is empty.");
  EXPECT_EQ(verdict("part.sldprt", "").status, 422);
  EXPECT_EQ(verdict("big.sldprt", over_ceiling).type, "InputTooLargeError");

  // The suffix comes from the last path component, so the ".stl" in the directory name does not
  // count.
  const auto sldprt = verdict("dir.stl/part.sldprt", "x");
  EXPECT_EQ(sldprt.type, "UnsupportedInputError");
  EXPECT_EQ(sldprt.status, 415);
  EXPECT_EQ(sldprt.message, "Unsupported upload '.sldprt'. Supported: " + kSupported + ".");
  EXPECT_EQ(verdict("README", "x").message, "Unsupported upload ''. Supported: " + kSupported + ".");
  EXPECT_EQ(verdict(".stl", "solid").type, "UnsupportedInputError");  // a leading dot is no suffix
  // The last suffix decides: ".zip" is refused although ".stl" stands before it.
  EXPECT_EQ(verdict("cube.stl.zip", kZip).type, "UnsupportedInputError");

  const auto png = verdict("robot.glb", kPng);
  EXPECT_EQ(png.type, "UploadRejected");
  EXPECT_EQ(png.code, "upload_rejected");
  EXPECT_EQ(png.status, 415);
  EXPECT_EQ(png.message,
            "'robot.glb' does not look like a valid .glb file (content/extension mismatch). Re-export it from your "
            "CAD tool.");
  // A handler for UnsupportedInputError therefore receives content mismatches as well as unknown
  // suffixes.
  EXPECT_THROW(validate_upload("robot.glb", kPng), UnsupportedInputError);  // UploadRejected is one
}

// Calls looks_like directly, so the emptiness and size checks play no part here.
TEST(LooksLike, SignatureTable) {
  struct Case {
    const char* suffix;
    std::string head;
    bool passes;
  };
  std::string iges(80, ' ');
  // Index 72 is column 73 of an 80-column line, where IGES keeps its section letter.
  iges[72] = 'S';
  const std::string bom = "\xEF\xBB\xBF";
  // The binary STL row is 80 header bytes and a little-endian count of 12 with no triangles after
  // it: the head is enough, and the count is not held against the data. Its explicit length of 4
  // keeps the zero bytes, which a plain literal would cut off. The OBJ rows show that blank lines
  // and indentation are skipped, while a first statement of "vp" or "s" fails even with a "v" line
  // below it.
  const Case cases[] = {
      {".STL", "  \n SOLID cube", true},
      {".stl", std::string(80, 'h') + std::string("\x0c\0\0\0", 4), true},
      {".stl", "hello", false},
      {".obj", "\n\n  v 1 2 3\n", true},
      {".obj", "vp 0.5 0.5\n", false},
      {".obj", "s 1\nv 0 0 0\n", false},
      {".step", "ISO-10303-21;\nHEADER;", true},
      {".stp", "garbage with the word sTeP inside", true},
      {".step", "nothing here", false},
      {".igs", iges, true},
      {".iges", "plain", false},
      {".ply", "ply\nformat ascii 1.0", true},
      {".off", "COFF\n", true},
      {".gltf", " {\"asset\":{}}", true},
      {".glb", "glTF\x02", true},
      {".glb", "GLTF\x02", false},
      {".glb", kZip, false},
      {".dae", bom + "<?xml version=\"1.0\"?><COLLADA>", true},
      {".dae", "<COLLADA xmlns=\"x\">", true},
      {".3mf", kZip, true},
      {".3mf", "PK\x05\x06", false},
      {".sldprt", "anything", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like(c.suffix, c.head), c.passes) << c.suffix << " " << c.head;
}

}  // namespace
}  // namespace kinemora::security

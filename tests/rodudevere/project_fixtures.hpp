#pragma once
// Review documents and project folders for the design-sync tests.
#include <filesystem>
#include <string>

#include "kinemora/fs.hpp"
#include "kinemora/review/schema.hpp"
#include "support/review_fixtures.hpp"
#include "support/run_command.hpp"

#include <gtest/gtest.h>

namespace kinemora::rodudevere::testing {

// The two-joint document of the review tests under another name, as a
// conversion into `dir` leaves it (with a URDF beside it).
inline review::ReviewDocument write_converted(const std::filesystem::path& dir, const std::string& name,
                                              const std::string& source) {
  review::ReviewDocument doc = kinemora::testing::two_joint_review(source);
  doc.robot_name = name;
  std::filesystem::create_directories(dir);
  doc.save(dir / (name + ".review.json"));
  write_text_atomic(dir / (name + ".urdf"), "<robot name=\"" + name + "\"/>\n");
  return doc;
}

// The file's JSON as python3 writes it with json.dumps(indent=2).
inline std::string python_dumps(const std::filesystem::path& file) {
  const auto r = kinemora::testing::run_command(
      {"/usr/bin/python3", "-c",
       "import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), indent=2))",
       file.string()});
  EXPECT_EQ(r.exit_code, 0) << file;
  return r.out;
}

}  // namespace kinemora::rodudevere::testing

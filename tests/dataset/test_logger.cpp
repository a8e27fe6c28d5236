/*
 * Checks that the conversion log holds one whole ASCII JSON line per record. Two tests go through
 * `log_conversion`, one comparing the written text and one making the write fail. The last calls
 * `append_line` directly from many threads in several processes, then has Python parse the result
 * and count distinct records.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <thread>
#include <vector>

#include "kinemora/dataset/logger.hpp"
#include "kinemora/fs.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::dataset {
namespace {

TEST(ConversionLog, AppendsOneAsciiLinePerConversion) {
  testing::TempDir dir;
  AssemblyPart part;
  part.mesh.name =
      "gr\xC3\xBC"
      "n";
  part.mesh.collision_paths = {"meshes/a.stl", "meshes/b.stl"};
  JointPrediction j;
  j.parent = "base";
  j.child = "arm";
  j.kind = JointKind::REVOLUTE;
  // JSON has no NaN, so the log writes the bare token, which `parse_json` must accept when the
  // line is read back below.
  j.confidence = std::nan("");
  ConversionOutcome r;
  r.robot_name = "r\xC3\xA9";
  r.num_links = 2;
  r.num_joints = 1;
  r.validation_warnings = {"[INFO] x"};
  const auto path = dir / "out" / "dataset" / "conversions.jsonl";
  EXPECT_EQ(log_conversion("id1", {part}, {j}, r, path), path);
  log_conversion("id2", {}, {}, r, path);
  const std::string text = read_text_file(path);
  const auto nl = text.find('\n');
  const std::string first = text.substr(0, nl);
  // Comparing everything after the first newline fixes the key order and spacing, and shows that
  // the second call added exactly one line.
  EXPECT_EQ(text.substr(nl + 1),
            R"({"record_id": "id2", "robot_name": "r\u00e9", "parts": [], "inferred_joints": [], "num_links": 2, )"
            R"("num_joints": 1, "validation_warnings": ["[INFO] x"], "corrections": []})"
            "\n");
  EXPECT_NE(first.find(R"("parts": [{"name": "gr\u00fcn", "num_vertices": 0, "num_triangles": 0, )"
                       R"("is_watertight": null, "num_collision_pieces": 2}])"),
            std::string::npos);
  EXPECT_NE(first.find(R"("kind": "revolute", "axis": null, "origin_xyz": [0.0, 0.0, 0.0])"), std::string::npos);
  EXPECT_NE(first.find(R"("confidence": NaN)"), std::string::npos);
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; }));
  // The log reads back with the project's JSON reader.
  EXPECT_EQ(parse_json(first)["inferred_joints"][0]["child"], "arm");
}

TEST(ConversionLog, UnwritableFolderFailsAndLeavesNothing) {
  testing::TempDir dir;
  dir.write("blocker", "x");
  // A regular file stands where a folder is needed, so creating `dataset` beneath it cannot
  // succeed.
  EXPECT_THROW(log_conversion("id", {}, {}, ConversionOutcome{}, dir / "blocker" / "dataset" / "c.jsonl"),
               std::exception);
  EXPECT_EQ(read_text_file(dir / "blocker"), "x");
}

// 3 processes x 8 threads x 2,000 records into one log; some records are far
// longer than a pipe buffer or a page, so only the lock keeps them whole.
TEST(ConversionLog, ConcurrentAppendsFromThreadsAndProcessesStayWholeLines) {
  testing::TempDir dir;
  const auto log = dir / "dataset" / "conversions.jsonl";
  constexpr int kProcesses = 3;
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      std::vector<std::thread> threads;
      // Each thread writes only its own slot, and the slots are summed after the joins, so no
      // atomic is needed.
      std::vector<int> failed(kThreads, 0);
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < kLines; ++i) {
            Json record = Json::object();
            record["p"] = p;
            record["t"] = t;
            record["i"] = i;
            // Records 0, 250, 500 and so on carry 20,000 characters; the others carry 0 to 6, for
            // example 6 when i is 13.
            record["pad"] = std::string(i % 250 == 0 ? 20000 : i % 7, 'x');
            // An exception leaving a thread would terminate the process, so failures are counted
            // and reach the parent through the exit code.
            try {
              append_line(log, jsonl_text(record));
            } catch (...) {
              ++failed[t];
            }
          }
        });
      }
      for (auto& th : threads) th.join();
      for (const int f : failed) failures += f;
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status only means something after a normal exit, so a child killed by a signal
    // fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A torn line fails to parse or has the wrong pad length. Equal totals of 3 x 8 x 2,000 = 48,000
  // lines and distinct keys rule out lost and repeated records.
  const std::string script =
      "import json, sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "assert data.endswith(b'\\n')\n"
      "lines = data.split(b'\\n')[:-1]\n"
      "seen = set()\n"
      "for line in lines:\n"
      "    r = json.loads(line)\n"
      "    assert r['pad'] == 'x' * (20000 if r['i'] % 250 == 0 else r['i'] % 7)\n"
      "    seen.add((r['p'], r['t'], r['i']))\n"
      "print(len(lines), len(seen))\n";
  const auto r = testing::run_command({"/usr/bin/python3", "-c", script, log.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "48000 48000\n");
}

}  // namespace
}  // namespace kinemora::dataset

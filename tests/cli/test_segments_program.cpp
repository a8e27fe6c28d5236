// kinemora-segments run in process: a synthetic build end to end, read back
// by numpy with the archive's dtypes and shapes, and the usage errors that
// build nothing.
#include <filesystem>

#include <gtest/gtest.h>

#include "cli/cli_run.hpp"
#include "kinemora/cli/segments_command.hpp"
#include "kinemora/trainsets/training_sets.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {
namespace fs = std::filesystem;

// Runs the program in this process, so an exception thrown by the build passes through to the
// test.
testing::Run segments(const std::vector<std::string>& argv) { return testing::capture(segments_main, argv); }

TEST(SegmentsProgram, SyntheticBuildIsReadByNumpyWithItsLayout) {
  kinemora::testing::TempDir dir;
  // The relative folder "O" now lands in the temporary folder. Declared after dir, it is destroyed
  // first, so the working directory is left before the folder goes.
  kinemora::testing::ScopedCwd cwd(dir.path());
  // --datasets and --limit have no say in a synthetic build.
  const auto r = segments({"--synthetic", "5", "--out", "O", "--datasets", "nowhere", "--limit", "0"});
  ASSERT_EQ(r.code, 0) << r.err;
  // An assertion that stops the test, since without a successful build there is no archive to
  // open.
  ASSERT_EQ(r.out.rfind("[OK] ", 0), 0U) << r.out;
  EXPECT_NE(r.out.find(" segmentation graphs, "), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 10), " failed).\n");
  const fs::path npz = dir / "O" / "segments" / "graphs.npz";
  // Every table row: dtype and shape in terms of G graphs, N nodes, E edges;
  // the printed totals are recomputed from the arrays.
  const std::string script = R"(
import numpy as np, sys
z = np.load(sys.argv[1], allow_pickle=False)
G = z['node_offsets'].shape[0] - 1
N, E = int(z['node_offsets'][-1]), int(z['edge_offsets'][-1])
want = {'format': ('<U', ()), 'node_offsets': ('int64', (G + 1,)), 'edge_offsets': ('int64', (G + 1,)),
        'node_points': ('float16', (N, 256, 3)), 'node_feats': ('float32', (N, 7)), 'frag_label': ('int64', (N,)),
        'edges': ('int64', (E, 2)), 'same_part': ('bool', (E,)), 'edge_feats': ('float32', (E, 3)),
        'robot': ('<U', (G,)), 'source': ('<U', (G,)), 'robot_id': ('int64', (G,))}
for k, (dt, shape) in want.items():
    a = z[k]
    ok = a.dtype.str.startswith(dt) if dt == '<U' else a.dtype == np.dtype(dt)
    assert ok and a.shape == shape, (k, a.dtype, a.shape)
assert str(z['format']) == 'kinemora.seggraphs/1'
assert list(z['robot_id']) == list(range(G)) and set(z['source']) == {'synthetic'}
assert all(r.startswith('synthetic_') for r in z['robot'])
for g in range(G):
    e0, e1 = z['edge_offsets'][g], z['edge_offsets'][g + 1]
    n = z['node_offsets'][g + 1] - z['node_offsets'][g]
    e = z['edges'][e0:e1]
    assert (e[:, 0] < e[:, 1]).all() and (e < n).all()
    assert [tuple(r) for r in e] == sorted(set(tuple(r) for r in e))
print(G, E, int(z['same_part'].sum()))
)";
  const auto py = kinemora::testing::run_command({"/usr/bin/python3", "-c", script, npz.string()});
  // A failed assert in the script ends Python with a nonzero code. Stopping here avoids reading
  // counts that were not printed.
  ASSERT_EQ(py.exit_code, 0);
  std::istringstream fields(py.out);
  std::string g, e, same;
  fields >> g >> e >> same;
  // Rebuilds the start of the summary from what numpy counted, so the printed totals are checked
  // against the file and not against themselves.
  const std::string counts = "[OK] " + g + " segmentation graphs, " + e + " edges (" + same + " same-part) (";
  EXPECT_EQ(r.out.rfind(counts, 0), 0U) << r.out;
}

TEST(SegmentsProgram, UsageErrorsReturnTwoAndBuildNothing) {
  kinemora::testing::TempDir dir;
  kinemora::testing::ScopedCwd cwd(dir.path());
  // The first three rows show what counts as naming no source: no options, an empty --datasets,
  // and --synthetic 0 even with a seed beside it. The others are values or options that the parser
  // rejects.
  const struct {
    std::vector<std::string> argv;
    const char* message;
  } cases[] = {
      {{}, "kinemora-segments: error: pass --datasets <root> or --synthetic N"},
      {{"--datasets", ""}, "kinemora-segments: error: pass --datasets <root> or --synthetic N"},
      {{"--synthetic", "0", "--seed", "3"}, "kinemora-segments: error: pass --datasets <root> or --synthetic N"},
      {{"--datasets", "d", "--limit", "few"}, "kinemora-segments: error: argument --limit: invalid int value: 'few'"},
      {{"--synthetic", "1.5"}, "kinemora-segments: error: argument --synthetic: invalid int value: '1.5'"},
      {{"--bogus", "1"}, "kinemora-segments: error: unrecognized arguments: --bogus 1"},
  };
  for (const auto& c : cases) {
    const auto r = segments(c.argv);
    EXPECT_EQ(r.code, 2) << c.message;
    // The usage text has to come first, with the specific message somewhere after it.
    EXPECT_EQ(r.err.rfind("usage: kinemora-segments [-h] [--datasets DATASETS]", 0), 0U) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // The working directory is this empty folder, so a run that created an output folder before
  // checking its arguments would be caught here.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Asking for help is no error: status 0, and the text goes to standard output.
  const auto help = segments({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Generate N realistic synthetic CAD-like assemblies"), std::string::npos);
}

TEST(SegmentsProgram, BuildErrorsReachTheCaller) {
  // The paths below are absolute, so this test has no need to change the working directory.
  kinemora::testing::TempDir dir;
  // The scheduler's argument list, against a root without robots.
  EXPECT_THROW(segments({"--datasets", (dir / "empty").string(), "--out", (dir / "o").string(), "--limit", "3"}),
               trainsets::TrainingSetError);
  // Only zero counts as "not given". A negative number gets past the usage check and is refused by
  // the build itself, as an exception and not as status 2.
  EXPECT_THROW(segments({"--synthetic", "-2", "--out", (dir / "o").string()}), trainsets::TrainingSetError);
}

}  // namespace
}  // namespace kinemora::cli

// The episode capture kit: a packet from a real conversion (summary.json read
// by Python's json module, the thumbnail decoded by Python's zlib, the
// report and console lines), a reused folder without a verdict, the verdict
// rules over a table of ground truths, the input-quality labels, and the
// failures that must leave no packet behind.
#include <gtest/gtest.h>

#include "cli/cli_run.hpp"
#include "kinemora/cli/episode.hpp"
#include "kinemora/fs.hpp"
#include "support/run_command.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = KINEMORA_SOURCE_DIR;

// Runs episode_main in this process against a captured console, so a test gets the exit code, the
// output and the error text of one call together.
testing::Run episode(const std::vector<std::string>& argv) {
  return testing::capture([](const std::vector<std::string>& a, Console& c) { return episode_main(a, c); }, argv);
}

class EpisodeKit : public testing::CliFolderTest {
 protected:
  // A non-ASCII name beyond the BMP, so summary.json must escape a surrogate
  // pair.
  const std::string input_ = "m\u00e9ca \U0001F916.obj";
  // dir_.write first creates an empty file to obtain its path, so the copy lands on an existing
  // file and would fail without overwrite_existing.
  void SetUp() override {
    fs::copy_file(kSource / "examples" / "sample_mechanism.obj", dir_.write(input_, ""),
                  fs::copy_options::overwrite_existing);
  }
};

TEST_F(EpisodeKit, WritesThePacketAndReusesTheFolder) {
  // The sample has 2 movable joints, so expecting 3 forces a failed verdict (2 - 3 = -1) while the
  // command itself still exits with 0. The untidy folder name checks how each output spells the
  // path.
  auto r = episode({input_, "--out", "./ep//", "--expect-dof", "3", "--no-collision"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string out = testing::without_progress(r.out);
  EXPECT_NE(out.find("\n== " + input_ + " (Mesh) ==\n  7 links / 6 joints / 2 movable\n  kinds: {"), std::string::npos)
      << out;
  EXPECT_NE(out.find("  VERDICT: NEEDS WORK\n    - DOF under-predicted: got 2, "
                     "expected 3 (-1).\n\n"
                     "  Packet -> ep/ (episode.md, summary.json, "
                     "thumbnail.png, convert/)\n"),
            std::string::npos)
      << out;

  const auto py =
      kinemora::testing::run_command({"/usr/bin/python3", "-c",
                                      "import json,sys,struct,zlib,os\n"
                                      "t=open('ep/summary.json', encoding='ascii').read()\n"
                                      "d=json.loads(t)\n"
                                      "assert t==json.dumps(d, indent=2)+'\\n', t\n"
                                      "assert "
                                      "list(d)==['file','format','size_mb','signature','gate','verdict','urdf_"
                                      "path','review_path']\n"
                                      "assert d['file']==sys.argv[1] and d['format']=='Mesh'\n"
                                      "assert d['size_mb']==round(os.path.getsize(sys.argv[1])/1e6, 2) and "
                                      "isinstance(d['size_mb'], float)\n"
                                      "assert "
                                      "list(d['gate'])==['text','num_auto','num_review','num_need_input']\n"
                                      "assert all(isinstance(d['gate'][k], int) for k in "
                                      "('num_auto','num_review','num_need_input'))\n"
                                      "assert d['verdict']=={'first_pass_success': False, 'expected_dof': 3, "
                                      "'got_movable': 2,\n"
                                      "  'notes': ['DOF under-predicted: got 2, expected 3 (-1).']}\n"
                                      "assert d['signature']['num_movable']==2 and "
                                      "os.path.isfile(d['urdf_path'])\n"
                                      "assert os.path.normpath(d['review_path']).startswith('ep/convert/')\n"
                                      "assert d['review_path'].endswith('.review.json')\n"
                                      "p=open('ep/thumbnail.png','rb').read()\n"
                                      "assert p[:8]==b'\\x89PNG\\r\\n\\x1a\\n'\n"
                                      "i=8; idat=b''\n"
                                      "while i<len(p):\n"
                                      "  n,=struct.unpack('>I',p[i:i+4]); kind=p[i+4:i+8]; body=p[i+8:i+8+n]\n"
                                      "  assert "
                                      "struct.unpack('>I',p[i+8+n:i+12+n])[0]==zlib.crc32(kind+body)\n"
                                      "  if kind==b'IHDR': w,h,depth,colour=struct.unpack('>IIBB',body[:10])\n"
                                      "  if kind==b'IDAT': idat+=body\n"
                                      "  i+=12+n\n"
                                      "assert depth==8 and colour==2 and "
                                      "len(zlib.decompress(idat))==h*(1+3*w)\n"
                                      "print('ok')",
                                      input_});
  // A failed assert ends the script before its last line, so the printed ok stands for all the
  // checks above.
  EXPECT_EQ(py.out, "ok\n");

  const std::string md = read_text_file("ep/episode.md");
  // The size here has one decimal, so a file of less than about 50 kB reads 0.0 MB, while the
  // summary rounds to two.
  EXPECT_TRUE(md.starts_with("# Episode: " + input_ + "\n\n- **Input:** " + input_ +
                             "  (0.0 MB)\n"
                             "- **Format:** Mesh \u2014 Mesh-only: axes are best-effort (no B-Rep). "
                             "Verify joint "
                             "axes; a STEP export would be far better.\n\n## Result (cold convert, "
                             "default options)\n\n"
                             "- Links: **7**  \u00b7  Joints: **6**  \u00b7  Movable DOF: **2**\n"))
      << md;
  EXPECT_NE(md.find("\n## First-pass verdict: NEEDS WORK \u274c\n\n- DOF "
                    "under-predicted: got 2, expected 3 (-1).\n\n"
                    "## Kinematic topology\n\n- `"),
            std::string::npos)
      << md;
  // The image link is relative to the report, so the packet can be moved as a whole. The URDF path
  // keeps the --out text as typed, unlike the console line, which shows ep/.
  EXPECT_NE(md.find("\n## Render\n\n![result](thumbnail.png)\n\n## Files\n\n- "
                    "URDF: `./ep//convert/"),
            std::string::npos)
      << md;
  EXPECT_TRUE(md.ends_with("once the file is in the manifest._\n")) << md;
  // The run stays out of the conversion log; the package zip is written.
  EXPECT_FALSE(fs::exists("ep/convert/dataset/conversions.jsonl"));
  bool zipped = false;
  // The zip's name and depth are left open: the walk covers the whole tree, and one match is
  // enough.
  for (const auto& e : fs::recursive_directory_iterator("ep/convert")) zipped |= e.path().extension() == ".zip";
  EXPECT_TRUE(zipped);

  // The same folder again, without a ground truth: no verdict anywhere, the
  // earlier files replaced, a stranger left alone.
  dir_.write("ep/keep.txt", "mine");
  // Here ep must reach the same folder as ./ep// did, since the checks below depend on finding the
  // first run's files there.
  r = episode({input_, "--out", "ep", "--no-collision"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("VERDICT"), std::string::npos) << r.out;
  // at() throws on an absent key, so the verdict has to stay in the summary as null rather than be
  // dropped.
  EXPECT_TRUE(read_json_file("ep/summary.json").at("verdict").is_null());
  // The first run wrote this heading, so its absence also shows that the report was replaced and
  // not appended to.
  EXPECT_EQ(read_text_file("ep/episode.md").find("First-pass verdict"), std::string::npos);
  EXPECT_EQ(read_text_file("ep/keep.txt"), "mine");
}

TEST_F(EpisodeKit, FailuresLeaveNoPacket) {
  // Usage errors stop before anything happens.
  for (const std::vector<std::string>& argv : {std::vector<std::string>{input_},
                                               {"--out", "a"},
                                               {input_, "--out", "a", "--expect-dof", "two"},
                                               {input_, "--out", "a", "--frobnicate"}}) {
    const auto r = episode(argv);
    // The rows lack --out, lack an input, give a count that is no number, and use an unknown
    // option. Usage errors return 2, which sets them apart from the failed runs below, which
    // return 1.
    EXPECT_EQ(r.code, 2) << argv.back();
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
  }
  // A ground truth that does not read is caught before the conversion.
  dir_.write("bad.json", "{not json");
  auto r = episode({input_, "--out", "b", "--gt", "bad.json"});
  EXPECT_EQ(r.code, 1);
  r = episode({input_, "--out", "c", "--gt", "missing.json"});
  EXPECT_EQ(r.code, 1);
  // A conversion that fails writes no summary or report.
  dir_.write("empty.stl", "");
  // The file exists but is empty, so the failure comes from the conversion and not from the
  // arguments or a ground truth.
  r = episode({"empty.stl", "--out", "d"});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists("a"));
  EXPECT_FALSE(fs::exists("b"));
  EXPECT_FALSE(fs::exists("c"));
  // The output folder is made before the conversion and stays after it fails; only the summary and
  // the report must be absent. The earlier failures, by contrast, do not even create their
  // folders.
  EXPECT_TRUE(fs::is_directory("d"));
  EXPECT_FALSE(fs::exists("d/summary.json"));
  EXPECT_FALSE(fs::exists("d/episode.md"));
}

TEST_F(EpisodeKit, AThumbnailThatFailsKeepsTheEarlierOne) {
  // The same default result goes into the failing and the succeeding calls, so the input file
  // alone decides the outcome.
  const pipeline::ConversionResult result;
  dir_.write("old.png", "earlier");
  dir_.write("broken.obj", "v nan nan nan\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  for (const char* input : {"missing.obj", "broken.obj", "notes.txt"})
    EXPECT_FALSE(episode_thumbnail(input, result, "old.png")) << input;
  // Checked after all three failures: a failing call must return false without having emptied or
  // replaced the existing image.
  EXPECT_EQ(read_text_file("old.png"), "earlier");
  EXPECT_TRUE(episode_thumbnail(input_, result, "new.png"));
  // Skips the first byte of the PNG signature, which is not text, and compares the three letters
  // after it.
  EXPECT_EQ(read_text_file("new.png").substr(1, 3), "PNG");
}

TEST(EpisodeVerdict, RulesOverGroundTruths) {
  // The figures agree with each other: 1 prismatic and 2 revolute make 3 movable, and with 1 fixed
  // the 4 joints connect 5 links.
  const Json sig =
      parse_json(R"({"num_links": 5, "num_movable": 3, "kinds": {"fixed": 1, "prismatic": 1, "revolute": 2}})");
  const Json none_movable = parse_json(R"({"num_links": 1, "num_movable": 0, "kinds": {}})");
  // One row of the table: gt is JSON text parsed in the loop, and notes must match in full,
  // wording and order included.
  struct Case {
    Json sig;
    std::string gt;
    bool pass;
    std::vector<std::string> notes;
  };
  // An expected_dof of 0 is a real expectation, while null or an empty expected_kinds asks for
  // nothing. In the row with only revolute listed, prismatic is reported but the fixed joint is
  // not. Fixed joints never count as a kind: asking for 3 gives got 0 although the signature has
  // 1. Screw wanted 0 times and found 0 times adds no note. A wrong link count is noted but still
  // passes.
  const std::vector<Case> cases{
      {none_movable, R"({"expected_dof": 0})", true, {"DOF count correct (0)."}},
      {sig, R"({"expected_dof": 2})", false, {"DOF over-predicted: got 3, expected 2 (+1)."}},
      {sig, R"({"notes": "free text"})", true, {}},
      {sig, R"({"expected_kinds": {"revolute": 2}})", false, {"unexpected movable kind(s): ['prismatic']."}},
      {sig,
       R"({"expected_kinds": {"fixed": 3, "revolute": 2, "prismatic": 1, "screw": 0}})",
       false,
       {"fixed: got 0, expected 3."}},
      {sig,
       R"({"expected_links": 4, "expected_dof": 3})",
       true,
       {"DOF count correct (3).", "links: got 5, expected 4 (informational)."}},
      {sig, R"({"expected_kinds": {}, "expected_dof": null})", true, {}},
  };
  for (const Case& c : cases) {
    const Json v = episode_score(c.sig, parse_json(c.gt));
    // Stops the test here if there is no verdict, because the lookups below need an object.
    ASSERT_TRUE(v.is_object()) << c.gt;
    EXPECT_EQ(v["first_pass_success"].get<bool>(), c.pass) << c.gt;
    EXPECT_EQ(v["notes"].get<std::vector<std::string>>(), c.notes) << c.gt;
    EXPECT_EQ(v["got_movable"], c.sig["num_movable"]);
  }
  EXPECT_TRUE(episode_score(sig, Json()).is_null());
  // An empty ground truth counts as none and gives no verdict, whereas one holding only notes, as
  // in the table, gives a passing verdict.
  EXPECT_TRUE(episode_score(sig, Json::object()).is_null());
  EXPECT_EQ(episode_score(sig, parse_json(R"({"expected_dof": 3})"))["expected_dof"], 3);
  // The expected_dof key is present even when the ground truth does not give it, and then holds
  // null.
  EXPECT_TRUE(episode_score(sig, parse_json(R"({"notes": 1})"))["expected_dof"].is_null());
  // A count that is no integer is refused instead of guessed at.
  for (const char* gt : {R"({"expected_dof": 2.5})", R"({"expected_dof": "2"})", R"({"expected_kinds": [1]})",
                         R"({"expected_kinds": {"revolute": "2"}})"})
    EXPECT_THROW(episode_score(sig, parse_json(gt)), std::runtime_error) << gt;
}

TEST(EpisodeInputQuality, LabelsBySuffix) {
  // Upper and lower case suffixes are treated alike, and folders before the name do not matter.
  for (const char* brep : {"part.STEP", "part.igs", "dir/a.stp", "x.iges"})
    EXPECT_EQ(episode_input_quality(brep).first, "B-Rep (STEP/IGES)") << brep;
  // Mesh is the fallback. Only the last suffix counts, so part.step.zip is judged by .zip, and
  // .step is a bare name without a suffix.
  for (const char* mesh : {"part.stl", "part.step.zip", "noext", ".step", "part."})
    EXPECT_EQ(episode_input_quality(mesh).first, "Mesh") << mesh;
}

}  // namespace
}  // namespace kinemora::cli

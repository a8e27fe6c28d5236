// The tarvell-urdf parser: usage errors, defaults, value syntax, help.
#include <gtest/gtest.h>

#include <cmath>

#include "cli_run.hpp"
#include "kinemora/cli/argparse.hpp"

namespace kinemora::cli {
namespace {

using testing::parse_ok;
using testing::run_main;

using Argv = std::vector<std::string>;

// Pins down the command line's contract, which follows the conventions of Python's argparse. Usage
// errors and help go through run_main, which gives the exit code and both output streams, while
// accepted lines go through parse_ok, which gives the Namespace to inspect. Values are looked up
// by their stored name, which can differ from the option's spelling, and an option left out may be
// none, an empty text or a real default. The number parsers are also called directly, and the help
// text is checked against the parser's own list of subcommands.
TEST(Parser, UsageErrorsExitTwoWithUsageAndNoHandler) {
  struct Case {
    Argv argv;
    const char* message;
  };
  // Each message is a fragment that must occur somewhere in the error text, so a row can quote
  // only the part that matters. The rows cover missing arguments, bad choices, bad numbers and
  // options that exist on another subcommand but not on this one. Choices are case-sensitive:
  // --moveit takes "true" but refuses "True".
  const std::vector<Case> cases = {
      {{}, "the following arguments are required: command"},
      {{"nope"}, "argument command: invalid choice: 'nope'"},
      {{"convert", "a.stl", "--version"}, "unrecognized arguments: --version"},
      {{"sw"}, "required: assembly"},
      {{"doctor"}, "required: urdf"},
      {{"triage"}, "required: inputs"},
      {{"convert-multipose", "a.stl"}, "required: pose_b"},
      {{"convert", "a.stl", "-o"}, "argument -o/--output: expected one argument"},
      {{"scorecard", "--tags"}, "argument --tags: expected at least one argument"},
      {{"convert", "a.stl", "--collision", "box"}, "invalid choice: 'box' (choose from 'primitive', 'hull', 'coacd')"},
      {{"convert", "a.stl", "--moveit", "True"}, "argument --moveit: invalid choice: 'True'"},
      {{"convert", "a.stl", "--static-base", "yes"}, "invalid choice: 'yes'"},
      {{"describe", "--class", "tank"}, "argument --class: invalid choice"},
      {{"ros2-preview", "ws", "--distro", "foxy"}, "argument --distro: invalid choice"},
      {{"convert", "a.stl", "--max-pieces", "1.5"}, "argument --max-pieces: invalid int value: '1.5'"},
      {{"serve", "--port", "http"}, "invalid int value: 'http'"},
      {{"version-diff", "p", "--from", "2.5"}, "argument --from: invalid int value"},
      {{"convert", "a.stl", "--threshold", "low"}, "argument --threshold: invalid float value: 'low'"},
      {{"rl-export", "a.stl", "--sdf"}, "unrecognized arguments: --sdf"},
      {{"import", "a.urdf", "--distro", "humble"}, "unrecognized arguments: --distro humble"},
      {{"onshape", "u", "--collision", "coacd"}, "unrecognized arguments: --collision coacd"},
      {{"retrain"}, "required: --datasets"},
      {{"retrain", "--datasets", "d", "-o", "x"}, "unrecognized arguments: -o x"},
      {{"ros2-regress", "ws"}, "required: --plan"},
      {{"ros2-portability", "--plan", "p.json", "extra"}, "unrecognized arguments: extra"},
      {{"convert", "a.stl", "b.stl"}, "unrecognized arguments: b.stl"},
      {{"convert", "a.stl", "--no"}, "ambiguous option: --no could match --no-collision, --no-zip"},
      {{"convert", "a.stl", "--ros2=1"}, "argument --ros2: ignored explicit argument '1'"},
      {{"convert", "a.stl", "--template", "octopus"}, "argument --template: invalid choice: 'octopus'"},
  };
  for (const auto& c : cases) {
    const auto r = run_main(c.argv);
    EXPECT_EQ(r.code, 2) << c.message;
    // Usage and error both belong on stderr, so a script that captures stdout gets nothing from a
    // mistyped command.
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err.rfind("usage: tarvell-urdf", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(Parser, ConvertDefaultsAndHandler) {
  const Namespace ns = parse_ok({"convert", "robot.step"});
  EXPECT_EQ(ns.command, "convert");
  // The handler is only checked for presence here, not called, so robot.step need not exist.
  EXPECT_TRUE(ns.func);
  EXPECT_EQ(ns.text("input"), "robot.step");
  EXPECT_EQ(ns.text("output"), "out");
  // None means the option was not given, which code can tell apart from an empty text.
  EXPECT_TRUE(ns.is_none("name"));
  EXPECT_EQ(ns.text("collision"), "hull");
  EXPECT_EQ(ns.real("threshold"), 0.05);
  EXPECT_EQ(ns.integer("max_pieces"), 32);
  EXPECT_EQ(ns.integer("max_faces"), 8000);
  EXPECT_EQ(ns.text("moveit"), "auto");
  EXPECT_EQ(ns.text("static_base"), "auto");
  EXPECT_TRUE(ns.is_none("robot_class") && ns.is_none("material") && ns.is_none("template"));
  // The --class option is stored as robot_class, and no entry exists under its own spelling.
  EXPECT_FALSE(ns.has("class"));
  EXPECT_EQ(ns.real("subassembly_gate_max_confidence"), 0.84);
  // Stored names use underscores where the options have dashes. Each of these is off unless asked
  // for, so the negative ones, such as no_zip, leave their step enabled by default.
  for (const char* f : {"no_collision", "no_zip", "no_log", "no_review", "simplify", "ros2", "mjcf", "sdf", "usd",
                        "drake", "world", "gazebo_control", "keep_fasteners", "no_consolidate_subassemblies", "verify",
                        "no_schema", "sim_repair", "vlm"})
    EXPECT_FALSE(ns.flag(f)) << f;
}

TEST(Parser, PrefixesLastValueAndRepeatedOptions) {
  // A long option may be cut to any prefix that fits just one option: --max-f can only be
  // --max-faces, whereas --max- would fit --max-pieces too. The short and long spellings share one
  // value and the last one wins, so -o x followed by --output=y gives y. The text -0.5 is read as
  // a number for --threshold, not as an option.
  const Namespace c = parse_ok({"convert", "a.stl", "--no-coll", "--max-f", "10", "-o", "x", "--output=y",
                                "--class", "robot arm", "--threshold", "-0.5"});
  EXPECT_TRUE(c.flag("no_collision"));
  EXPECT_EQ(c.integer("max_faces"), 10);
  EXPECT_EQ(c.text("output"), "y");
  EXPECT_EQ(c.text("robot_class"), "robot arm");
  EXPECT_EQ(c.real("threshold"), -0.5);

  const Namespace s = parse_ok({"scorecard", "--tags", "arm", "leg", "--tags", "gripper"});
  // A second --tags starts a new list, so "arm" and "leg" are dropped. Contrast --mesh-dir below,
  // where each use adds one entry.
  EXPECT_EQ(*s.list("tags"), (std::vector<std::string>{"gripper"}));
  EXPECT_EQ(s.integer("limit"), 8);

  const Namespace d = parse_ok({"doctor", "r.urdf", "--mesh-dir", "a", "--mesh-dir", "b"});
  EXPECT_EQ(*d.list("mesh_dir"), (std::vector<std::string>{"a", "b"}));
  // Without the option the list is none, not an empty list, so a caller must check before
  // dereferencing it.
  EXPECT_TRUE(parse_ok({"doctor", "r.urdf"}).is_none("mesh_dir"));

  const Namespace t = parse_ok({"triage", "c", "a", "b", "--cuts"});
  // Inputs keep the order they were typed in, and the flag after them ends the list.
  EXPECT_EQ(*t.list("inputs"), (std::vector<std::string>{"c", "a", "b"}));
}

TEST(Parser, OtherSubcommandDefaults) {
  const Namespace ros2 = parse_ok({"ros2"});
  // Two kinds of absence occur side by side: mission defaults to an empty text, plan to none.
  EXPECT_EQ(ros2.text("mission"), "");
  EXPECT_TRUE(ros2.is_none("plan"));

  const Namespace d = parse_ok({"describe", "--drive", "none"});
  EXPECT_EQ(d.text("text"), "");
  EXPECT_TRUE(d.is_none("robot_class"));
  EXPECT_EQ(d.text("drive"), "none");
  EXPECT_EQ(d.text("sensors"), "lidar_2d,camera");
  EXPECT_EQ(d.real("wheel_radius"), 0.12);

  const Namespace g = parse_ok({"ci-gate", "--max-corrections-per-robot", "3"});
  EXPECT_EQ(g.real("max_corrections_per_robot"), 3.0);
  // The text "3" must be stored as a double although it looks like an integer: the type comes from
  // the option, not from how the value is written.
  EXPECT_TRUE(std::holds_alternative<double>(g.values.at("max_corrections_per_robot")));
  EXPECT_EQ(g.text("validation_manifest"), "validation/validation_set.json");

  const Namespace v = parse_ok({"version-diff", "p", "--from", "2"});
  // Another renamed option: --from is stored as from_version, and --json further down as as_json.
  EXPECT_EQ(v.integer("from_version"), 2);
  EXPECT_TRUE(v.is_none("to_version"));

  const Namespace tw = parse_ok({"twin-check", "t.urdf", "log.csv", "--json", "r.json"});
  EXPECT_EQ(tw.text("as_json"), "r.json");
  EXPECT_FALSE(tw.has("json"));

  const Namespace cg = parse_ok({"change-gate", "p", "c.urdf"});
  EXPECT_EQ(cg.text("title"), "");
  EXPECT_EQ(cg.text("author"), "");

  const Namespace pv = parse_ok({"ros2-preview", "ws", "--rviz-only", "--mode", "watch"});
  EXPECT_TRUE(pv.flag("rviz_only"));
  EXPECT_EQ(pv.text("mode"), "watch");

  const Namespace sy = parse_ok({"sync", "proj"});
  EXPECT_TRUE(sy.is_none("cad"));
  EXPECT_FALSE(sy.flag("sdf") || sy.flag("usd") || sy.flag("mjcf") || sy.flag("drake"));
  EXPECT_TRUE(parse_ok({"project-init", "a.stl", "--sdf"}).flag("sdf"));

  const Namespace ap = parse_ok({"apply", "r.review.json"});
  EXPECT_TRUE(ap.is_none("output"));
}

TEST(Parser, PythonNumberSyntax) {
  // Follows Python's int(): surrounding spaces, a sign and leading zeros are fine, and 007 is
  // decimal 7. An underscore may only stand between two digits, so 1_000 is 1000 but 1__0 and _1
  // are refused. No value comes back for a refused text, which keeps it distinct from a parsed 0.
  const std::vector<std::pair<std::string, std::optional<long long>>> ints = {
      {" 42 ", 42}, {"1_000", 1000}, {"+7", 7}, {"-3", -3}, {"007", 7},
      {"1__0", std::nullopt}, {"_1", std::nullopt}, {"0x10", std::nullopt}, {"1.0", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, expected] : ints) EXPECT_EQ(parse_python_int(text), expected) << text;
  // Digits may be missing on one side of the point but not on both, and an exponent needs digits
  // before and after the "e". Underscores work in both halves: 1_0.2_5 is 10.25.
  const std::vector<std::pair<std::string, std::optional<double>>> reals = {
      {"1e3", 1000.0}, {" .5 ", 0.5}, {"3", 3.0}, {"1_0.2_5", 10.25}, {"-2.", -2.0}, {"1E-2", 0.01},
      {"1e", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt}, {"1_", std::nullopt}, {"0x1", std::nullopt}};
  for (const auto& [text, expected] : reals) EXPECT_EQ(parse_python_float(text), expected) << text;
  EXPECT_TRUE(std::isinf(*parse_python_float("-Infinity")));
  // NaN is unequal even to itself, so it cannot sit in the table above, which compares with
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(*parse_python_float("NaN")));
}

TEST(Parser, VersionAndHelp) {
  const auto v = run_main({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "tarvell-urdf 0.1.0\n");

  const auto h = run_main({"--help"});
  EXPECT_EQ(h.code, 0);
  const auto names = build_parser().subcommand_names();
  // Adding or removing a subcommand changes this count, and a new first or last one changes the
  // two names below.
  ASSERT_EQ(names.size(), 38u);
  EXPECT_EQ(names.front(), "perform");
  EXPECT_EQ(names.back(), "ros2-telemetry");
  // Starts the scan at the first entry of the command list, beyond any earlier mention of a name
  // in the usage text.
  std::size_t at = h.out.find("\n    perform ");
  ASSERT_NE(at, std::string::npos);
  for (const auto& n : names) {  // listed in registration order
    // The line break, indent and trailing space make the match a whole name, so "ros2" cannot
    // match the entry of "ros2-preview". Searching from the previous hit makes a name listed too
    // early count as missing.
    const std::size_t next = h.out.find("\n    " + n + " ", at);
    ASSERT_NE(next, std::string::npos) << n;
    at = next;
  }

  const auto c = run_main({"convert", "-h"});
  EXPECT_EQ(c.code, 0);
  const std::vector<std::string> order = {"input", "-o OUTPUT, --output OUTPUT", "--no-collision",
                                          "--collision {primitive,hull,coacd}", "--subassembly-gate-max-confidence CONF",
                                          "--class CLASS", "--vlm"};
  // The same forward scan as above, here over a sample of the arguments; those between them are
  // not checked.
  std::size_t pos = 0;
  for (const auto& item : order) {
    const std::size_t next = c.out.find(item, pos);
    ASSERT_NE(next, std::string::npos) << item << "\n" << c.out;
    pos = next;
  }

  const auto p = run_main({"ros2-preview", "--help"});
  // The --rviz-only option is accepted by the parser, as an earlier test shows, but is
  // deliberately absent from the help.
  EXPECT_EQ(p.out.find("rviz-only"), std::string::npos);
  EXPECT_NE(p.out.find("--no-preflight"), std::string::npos);
}

}  // namespace
}  // namespace kinemora::cli

// The xacro expander and its entry: real description packages expand to URDFs
// urdfdom's check_urdf accepts with the joints their shipped URDFs declare;
// every macro, property, block and include form on a small document; the
// detection rules; and confinement and limits failing closed.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "kinemora/xacro/detect.hpp"
#include "kinemora/xacro/errors.hpp"
#include "kinemora/xacro/expander.hpp"
#include "kinemora/xacro/package_index.hpp"
#include "support/run_command.hpp"

namespace fs = std::filesystem;
using namespace kinemora::xacro;

namespace {

// The shared corpus of published descriptions: $KINEMORA_CORPUS_DIR, else
// shared/corpus in a folder above the sources.
fs::path corpus_dir() {
  // The variable is taken as it stands, without a look at whether the folder exists. A wrong value
  // therefore makes the corpus tests fail, while an empty one gives an empty path and skips them.
  if (const char* env = std::getenv("KINEMORA_CORPUS_DIR")) return env;
  // Climbs one folder at a time. The root is its own parent, so the second condition ends the loop
  // there, and a relative path runs out and becomes empty.
  for (fs::path p = fs::path(KINEMORA_TEST_FIXTURES).parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    if (fs::is_directory(p / "shared" / "corpus")) return p / "shared" / "corpus";
  }
  return {};
}

// This must be a macro: GTEST_SKIP returns from the function it stands in, and from a helper the
// test would go on. It expands to two statements and declares the variable `dir`, so use it at the
// start of a test body and not under an if without braces.
#define REQUIRE_CORPUS(dir)                                         \
  const fs::path dir = corpus_dir();                                \
  if (dir.empty()) GTEST_SKIP() << "no shared corpus (set KINEMORA_CORPUS_DIR)"

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/kinemora_xacro_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // The overload with an error code does not throw. An exception leaving a destructor would end
    // the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // The name may contain folders, such as "ws/src/arm/package.xml"; missing ones are created. An
  // existing file is replaced, which the tests that loop over one file name rely on.
  fs::path write(const std::string& name, const std::string& text) const {
    const fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    // Binary mode keeps "\r\n" and odd bytes as given. The temporary stream is closed at the end
    // of this statement, so the file is complete before its path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  fs::path path_;
};

// check_urdf reads a file, so the text goes through a temporary one that is removed on return. The
// judgement is the exit code alone, and the program has to be installed at this path.
bool check_urdf_accepts(const std::string& urdf_text) {
  TempDir dir;
  const fs::path file = dir.write("robot.urdf", urdf_text);
  return kinemora::testing::run_command({"/usr/bin/check_urdf", file.string()}).exit_code == 0;
}

// Joint name -> type of a URDF text.
std::map<std::string, std::string> joints(const std::string& urdf_text) {
  pugi::xml_document doc;
  // An ASSERT cannot be used in a function that returns a value, so a text that does not parse is
  // recorded as a failure and the function goes on.
  EXPECT_TRUE(doc.load_string(urdf_text.c_str()));
  std::map<std::string, std::string> out;
  // Looks at direct children of the robot only, which leaves out a joint element nested in, say, a
  // transmission. If a name occurs twice, the later type replaces the earlier one.
  for (const pugi::xml_node& j : doc.child("robot").children("joint")) out[j.attribute("name").value()] = j.attribute("type").value();
  return out;
}

// Continuous and fixed joints are left out, so what is compared are the joints that move within
// limits.
std::set<std::string> revolute_names(const std::map<std::string, std::string>& js) {
  std::set<std::string> out;
  for (const auto& [name, type] : js) {
    if (type == "revolute") out.insert(name);
  }
  return out;
}

// A file that cannot be opened gives an empty text, which joints() then reports as a failed parse.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace

TEST(XacroCorpus, UrdfNamedFileHoldingSubstitutionsIsExpanded) {
  REQUIRE_CORPUS(corpus);
  const fs::path pkg = corpus / "turtlebot3" / "turtlebot3_description";
  Inputs in;
  // Maps the package name to its folder. The description refers to its package by name, and the
  // index is how the expander gets from that name to files.
  in.packages["turtlebot3_description"] = pkg;
  const ExpansionResult r = expand_xacro_if_needed(pkg / "urdf" / "turtlebot3_burger.urdf", in);
  // The message is streamed only if the assertion fails, that is when an error is present, so the
  // dereference never touches an empty optional.
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_TRUE(r.was_xacro);
  // Neither an open substitution nor the word "xacro" may be left, and the latter covers the
  // namespace declaration on the root element as well.
  EXPECT_EQ(r.urdf_text.find("${"), std::string::npos);
  EXPECT_EQ(r.urdf_text.find("xacro"), std::string::npos);
  // rfind with position 0 can match at the start only, so this is a test for a prefix. It pins the
  // XML declaration, the root without its namespace and the indent of two spaces.
  EXPECT_EQ(r.urdf_text.rfind("<?xml version=\"1.0\"?>\n<robot name=\"turtlebot3_burger\">\n  <", 0), 0u) << r.urdf_text.substr(0, 200);
  const auto js = joints(r.urdf_text);
  // at() throws if the joint is missing, and that fails the test too, so no separate check for its
  // presence is needed.
  EXPECT_EQ(js.at("wheel_left_joint"), "continuous");
  EXPECT_EQ(js.at("wheel_right_joint"), "continuous");
  EXPECT_TRUE(check_urdf_accepts(r.urdf_text));
}

TEST(XacroCorpus, QuadrupedRobotsExpandToTheirShippedJoints) {
  REQUIRE_CORPUS(corpus);
  for (const char* robot : {"a1", "go1", "laikago", "b2"}) {
    SCOPED_TRACE(robot);
    const std::string package = std::string(robot) + "_description";
    const fs::path pkg = corpus / "unitree_ros" / "robots" / package;
    Inputs in;
    in.packages[package] = pkg;
    // b2 reads $(arg DEBUG) without declaring it, as its launch file hands it in.
    in.args["DEBUG"] = "false";
    const ExpansionResult r = expand_xacro_if_needed(pkg / "xacro" / "robot.xacro", in);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_TRUE(r.was_xacro);
    EXPECT_TRUE(check_urdf_accepts(r.urdf_text));
    const std::set<std::string> revolute = revolute_names(joints(r.urdf_text));
    // The fixed count guards the comparison below: two empty sets would be equal, and a run that
    // lost its joints on both sides would pass.
    EXPECT_EQ(revolute.size(), 12u);
    // The shipped flat URDF of the package (urdf/<robot>.urdf, b2's is b2_description.urdf).
    fs::path shipped;
    // The file is found by its extension because its name differs between the packages. Directory
    // order is not defined, so with several .urdf files any one of them could end up as the
    // reference.
    for (const auto& entry : fs::directory_iterator(pkg / "urdf")) {
      if (entry.path().extension() == ".urdf") shipped = entry.path();
    }
    ASSERT_FALSE(shipped.empty());
    // Names are compared and not just the count, so a wrong prefix or a swapped leg shows up.
    EXPECT_EQ(revolute, revolute_names(joints(read(shipped))));
  }
}

// One document using every construct, expanded to an exact text.
TEST(XacroExpander, MacrosPropertiesBlocksAndIncludes) {
  TempDir dir;
  // The macro's parameters show each form: side is required, y has a default, mass takes the
  // caller's property and falls back to 1, *origin inserts a block as it is, and **extra inserts
  // just the children of a block. The names prefix and spin are not defined in this file; they
  // come from the document that includes it.
  dir.write("parts/wheel.xacro", R"X(<?xml version="1.0"?>
<robot xmlns:xacro="http://www.ros.org/wiki/xacro">
  <xacro:property name="radius" value="0.05"/>
  <xacro:macro name="wheel" params="side y:=0.2 mass:=^|1 *origin **extra">
    <!-- comments are not carried over -->
    <link name="${prefix}${side}_wheel">
      <inertial><mass value="${mass}"/></inertial>
      <xacro:insert_block name="extra"/>
    </link>
    <joint name="${side}_joint" type="${'continuous' if spin else 'fixed'}">
      <xacro:insert_block name="origin"/>
      <axis xyz="0 ${y * (1 if side == 'left' else -1)} 0"/>
    </joint>
  </xacro:macro>
</robot>)X");
  // The raw string needs the delimiter X, as the text holds )" in places like "$(arg name)", which
  // would end a plain one. The property prefix is written before base and still becomes "body_",
  // because values are evaluated at use. The include puts the macro and radius under "w", hence
  // w.wheel and w.radius.
  const fs::path top = dir.write("robot.urdf.xacro", R"X(<?xml version="1.0"?>
<robot name="$(arg name)" xmlns:xacro="http://www.ros.org/wiki/xacro">
  <xacro:arg name="name" default="cart"/>
  <xacro:arg name="spin" default="true"/>
  <xacro:property name="spin" value="$(arg spin)"/>
  <xacro:property name="prefix" value="${base}_"/>
  <xacro:property name="base" value="body"/>
  <xacro:property name="mass" value="2.5"/>
  <xacro:property name="shape"><box size="1 1 1"/></xacro:property>
  <xacro:include filename="parts/wheel.xacro" ns="w"/>
  <link name="${base}">
    <visual><geometry><xacro:insert_block name="shape"/></geometry></visual>
  </link>
  <xacro:w.wheel side="left">
    <origin xyz="0 ${w.radius * 4} 0"/>
    <extra><collision/><xacro:if value="${spin}"><note>spins</note></xacro:if></extra>
  </xacro:w.wheel>
  <xacro:call macro="w.wheel" side="right" y="${0.1 + 0.2}" mass="${[1, 2][0]}">
    <origin xyz="$${literal}"/>
    <extra/>
  </xacro:call>
  <xacro:unless value="0"><xacro:element xacro:name="${'gaz' + 'ebo'}" reference="${base}"><xacro:attribute name="on" value="${len(base)}"/></xacro:element></xacro:unless>
  <xacro:if value="false"><link name="never"/></xacro:if>
</robot>)X");
  Inputs in;
  in.args["name"] = "trolley";  // the caller's argument wins over the declared default
  // expand_file returns the text itself and reports trouble by throwing, whereas
  // expand_xacro_if_needed puts the error into its result.
  const std::string out = expand_file(top, in);
  // Left wheel: radius 0.05 * 4 gives 0.2 in the origin, and mass 2.5 is forwarded from the
  // document. Right wheel: 0.1 + 0.2 is printed as 0.30000000000000004 and negated by the side,
  // [1, 2][0] gives mass 1, and the empty extra block adds nothing. "$${" is the escape for a
  // literal "${". len("body") gives on="4".
  EXPECT_EQ(out, R"X(<?xml version="1.0"?>
<robot name="trolley">
  <link name="body">
    <visual>
      <geometry>
        <box size="1 1 1" />
      </geometry>
    </visual>
  </link>
  <link name="body_left_wheel">
    <inertial>
      <mass value="2.5" />
    </inertial>
    <collision />
    <note>spins</note>
  </link>
  <joint name="left_joint" type="continuous">
    <origin xyz="0 0.2 0" />
    <axis xyz="0 0.2 0" />
  </joint>
  <link name="body_right_wheel">
    <inertial>
      <mass value="1" />
    </inertial>
  </link>
  <joint name="right_joint" type="continuous">
    <origin xyz="${literal}" />
    <axis xyz="0 -0.30000000000000004 0" />
  </joint>
  <gazebo reference="body" on="4" />
</robot>
)X");
}

// An include by package:// URI reads the package's file, as $(find) would;
// a package the index does not know is named in the error.
TEST(XacroExpander, IncludeByPackageUri) {
  TempDir dir;
  // The included file lies in ws/parts, outside the folder of the including one, ws/bot. It is the
  // entry in the package index that makes it reachable.
  dir.write("ws/parts/urdf/arm.xacro", R"X(<robot xmlns:xacro="http://www.ros.org/wiki/xacro"><link name="arm"/></robot>)X");
  const fs::path top = dir.write("ws/bot/robot.xacro", R"X(<robot name="r" xmlns:xacro="http://www.ros.org/wiki/xacro">
  <xacro:include filename="package://parts/urdf/arm.xacro"/>
</robot>)X");
  Inputs in;
  in.packages["parts"] = dir.path() / "ws/parts";
  EXPECT_NE(expand_file(top, in).find("<link name=\"arm\" />"), std::string::npos);
  // The same document is run again without the index, so the missing entry is the one thing that
  // can cause the error.
  in.packages.clear();
  const ExpansionResult r = expand_xacro_if_needed(top, in);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "xacro expansion failed: NameError: include 'package://parts/urdf/arm.xacro': package 'parts' is not in "
                      "the package index");
}

// Property rules: a default fills only an undefined name, scope="parent" and
// "global" reach out of a macro call, lazy values see later definitions and
// lazy_eval="false" does not; macro locals stay inside the call.
TEST(XacroExpander, PropertyScopesAndEvaluationTime) {
  TempDir dir;
  // The call m v="4" sets up to 40 and top to 400. As m is called from the document itself, parent
  // and global name the same place here. The inner macro sees local of the call around it and
  // writes 4. a stays 1 because its default comes too late, b takes 3, late is read when c is
  // already 6, and eager was fixed while c was 5.
  const fs::path f = dir.write("props.xacro", R"X(<robot name="r" xmlns:xacro="http://www.ros.org/wiki/xacro">
  <xacro:property name="a" value="1"/>
  <xacro:property name="a" default="2"/>
  <xacro:property name="b" default="3"/>
  <xacro:macro name="m" params="v">
    <xacro:property name="local" value="${v}"/>
    <xacro:property name="up" value="${v * 10}" scope="parent"/>
    <xacro:property name="top" value="${v * 100}" scope="global"/>
    <xacro:macro name="inner" params=""><i v="${local}"/></xacro:macro>
    <xacro:inner/>
  </xacro:macro>
  <xacro:m v="4"/>
  <xacro:property name="late" value="${c}"/>
  <xacro:property name="c" value="5"/>
  <xacro:property name="eager" value="${c}" lazy_eval="false"/>
  <xacro:property name="c" value="6"/>
  <r a="${a}" b="${b}" up="${up}" top="${top}" late="${late}" eager="${eager}"/>
</robot>)X");
  EXPECT_EQ(expand_file(f, {}), "<?xml version=\"1.0\"?>\n<robot name=\"r\">\n  <i v=\"4\" />\n"
                                "  <r a=\"1\" b=\"3\" up=\"40\" top=\"400\" late=\"6\" eager=\"5\" />\n</robot>\n");
}

TEST(XacroExpander, MalformedMacroUseFailsWithItsTypeAndMessage) {
  TempDir dir;
  struct Case {
    const char* body;
    const char* error;  // the start of the entry's error text
  };
  // Each body breaks one rule. Two rows concern what a call leaves behind: a macro defined inside
  // another is unknown once that call has ended, and so is a parameter's value. The "x:=^" row has
  // no outer property to forward and no fallback. The rows with a space, a bracket or a control
  // character show that computed names and values are checked, so they cannot produce broken XML.
  const Case cases[] = {
      {R"X(<xacro:macro name="m" params="a"/><xacro:m/>)X", "xacro expansion failed: XacroError: undefined parameters [a]"},
      {R"X(<xacro:macro name="m" params="a"/><xacro:m a="1" b="2"/>)X", "xacro expansion failed: XacroError: invalid parameter 'b'"},
      {R"X(<xacro:macro name="m" params="*b"/><xacro:m/>)X", "xacro expansion failed: XacroError: not enough blocks"},
      {R"X(<xacro:macro name="m" params="x:=^"/><xacro:m/>)X", "xacro expansion failed: NameError: undefined property to forward"},
      {R"X(<xacro:nothing/>)X", "xacro expansion failed: NameError: unknown macro name: xacro:nothing"},
      {R"X(<xacro:macro name="m" params=""><xacro:macro name="in" params=""/></xacro:macro><xacro:m/><xacro:in/>)X",
       "xacro expansion failed: NameError: unknown macro name: xacro:in"},
      {R"X(<xacro:macro name="m" params="v"/><xacro:m v="1"/><l a="${v}"/>)X", "xacro expansion failed: NameError: name 'v' is not defined"},
      {R"X(<xacro:if value="maybe"/>)X", "xacro expansion failed: ValueError: xacro conditional"},
      {R"X(<link name="${1/0}"/>)X", "xacro expansion failed: ZeroDivisionError: division by zero (in expression '1/0')"},
      {R"X(<xacro:property name="a" value="${a}"/><link name="${a}"/>)X", "xacro expansion failed: NameError: property 'a' is defined in terms of itself"},
      {R"X(<link name="$(env HOME)"/>)X", "xacro expansion failed: AccessDenied: environment variable 'HOME'"},
      {R"X(<link name="x">)X", "xacro expansion failed: ParseError: "},
      {R"X(<l><xacro:attribute name="a b" value="1"/></l>)X", "xacro expansion failed: XacroError: xacro:attribute name 'a b'"},
      {R"X(<xacro:element xacro:name="${'x/><y'}"/>)X", "xacro expansion failed: XacroError: xacro:element name 'x/><y'"},
      {R"X(<l a="${'\x01'}"/>)X", "xacro expansion failed: ValueError: substituted text holds the control character 1"},
      // Cut short: an error, never a literal name.
      {R"X(<link name="${1 + "/>)X", "xacro expansion failed: SyntaxError: '${' is never closed by '}' in '${1 + '"},
      {R"X(<link name="a_$(arg x"/>)X", "xacro expansion failed: SyntaxError: '$(' is never closed by ')'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Each round overwrites the same file. The body is wrapped in a root that declares the
    // namespace, so that the error comes from the body and not from an unknown prefix.
    const fs::path f = dir.write("bad.xacro", std::string("<robot xmlns:xacro=\"http://www.ros.org/wiki/xacro\">") + c.body + "</robot>");
    const ExpansionResult r = expand_xacro_if_needed(f);
    ASSERT_TRUE(r.error);
    // Only the start is compared, since a message may go on with details, such as the parser's own
    // words after "ParseError: ".
    EXPECT_EQ(r.error->rfind(c.error, 0), 0u) << *r.error;
    // A failed expansion still reports that the file was xacro, and it hands out no text, so a
    // caller cannot mistake a half-expanded document for a result.
    EXPECT_TRUE(r.was_xacro);
    EXPECT_TRUE(r.urdf_text.empty());
  }
}

TEST(XacroExpander, ConfinementAndLimitsFailClosed) {
  TempDir dir;
  const std::string head = "<robot name=\"r\" xmlns:xacro=\"http://www.ros.org/wiki/xacro\">";
  // An absolute path to a file that normally exists, so the refusal comes from where it lies and
  // not from its being absent.
  const fs::path outside = dir.write("etc.xacro", head + "<xacro:include filename=\"/etc/hostname\"/></robot>");
  // Seen from the folder sub, this path goes up and into sub again, then up twice, and ends one
  // level above the temporary folder. The target is never created, and the error must still be a
  // denial and not a missing file.
  const fs::path dotdot = dir.write("sub/up.xacro", head + "<xacro:include filename=\"../sub/../../x.xacro\"/></robot>");
  const fs::path self = dir.write("self.xacro", head + "<xacro:include filename=\"self.xacro\"/></robot>");
  // a includes b and b includes a, so neither names itself; the loop has to be caught over the
  // chain of includes. b reaches back through $(dirname), which stands for its own folder.
  const fs::path a = dir.write("a.xacro", head + "<xacro:include filename=\"b.xacro\"/></robot>");
  dir.write("b.xacro", head + "<xacro:include filename=\"$(dirname)/a.xacro\"/></robot>");
  // n grows by 1 with each call and nothing ends the recursion, so only a limit can stop it.
  const fs::path recursive = dir.write("rec.xacro", head + "<xacro:macro name=\"m\" params=\"n\"><l n=\"${n}\"/><xacro:m n=\"${n+1}\"/></xacro:macro><xacro:m n=\"0\"/></robot>");
  // The folder sub exists by now, because up.xacro was written into it. Including a folder is
  // refused like a forbidden path.
  const fs::path folder_include = dir.write("dir.xacro", head + "<xacro:include filename=\"sub\"/></robot>");
  // Reading a file from within an expression is refused as well, so the rule holds beyond
  // includes.
  const fs::path yaml = dir.write("yaml.xacro", head + "<link name=\"${load_yaml('/etc/hostname')}\"/></robot>");
  struct Case {
    fs::path file;
    const char* type;
  };
  for (const Case& c : {Case{outside, "AccessDenied"}, Case{dotdot, "AccessDenied"}, Case{yaml, "AccessDenied"},
                        Case{folder_include, "AccessDenied"}, Case{self, "LimitExceeded"}, Case{a, "LimitExceeded"},
                        Case{recursive, "LimitExceeded"}}) {
    SCOPED_TRACE(c.file.filename().string());
    const ExpansionResult r = expand_xacro_if_needed(c.file);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->rfind(std::string("xacro expansion failed: ") + c.type + ": ", 0), 0u) << *r.error;
    EXPECT_TRUE(r.urdf_text.empty());
  }
  // Nothing was written beside the inputs.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir.path())) ++files;
  // Eight files and the folder sub make nine entries, as the iterator counts folders too. The
  // count has to come before the next write, and it changes with each input added above.
  EXPECT_EQ(files, 9u);

  // An output past its limit, from a macro that doubles its output per level.
  const fs::path doubling = dir.write("double.xacro", head +
      "<xacro:macro name=\"d\" params=\"n\"><xacro:if value=\"${n}\"><xacro:d n=\"${n-1}\"/><xacro:d n=\"${n-1}\"/></xacro:if>"
      "<xacro:unless value=\"${n}\"><l a=\"0123456789\"/></xacro:unless></xacro:macro><xacro:d n=\"12\"/></robot>");
  Inputs small;
  // 20000 bytes is well below what the document produces, so the limit is hit while the output
  // grows.
  small.limits.output_bytes = 20000;
  EXPECT_THROW(expand_file(doubling, small), LimitExceeded);
  Inputs quick;
  // With no time allowed at all the result does not depend on how fast the machine is.
  quick.limits.time = std::chrono::milliseconds(0);
  EXPECT_THROW(expand_file(doubling, quick), LimitExceeded);
  // The same document passes with the default limits, which shows that the two failures above come
  // from the limits and not from the document.
  EXPECT_NO_THROW(expand_file(doubling, Inputs{}));
}

TEST(XacroDetection, SuffixOrMarkersDecide) {
  struct Case {
    const char* name;
    // Empty means that no text is at hand, and then the name alone decides: "arm.urdf.xacro" is
    // xacro, "robot.urdf" is not.
    std::optional<std::string_view> text;
    bool expected;
  };
  // The suffix is matched without regard to case, the markers exactly: "XACRO:" and "$ {" with a
  // space do not count. The text is searched as plain characters, so a marker inside an XML
  // comment counts too.
  const Case cases[] = {
      {"robot.urdf", "<robot><!-- ${wheel_radius} --></robot>", true},
      {"robot.urdf", "<mesh filename=\"$(find pkg)/m.stl\"/>", true},
      {"robot.urdf", "<robot><xacro:property/></robot>", true},
      {"ROBOT.XACRO", "<robot/>", true},
      {"arm.urdf.xacro", std::nullopt, true},
      {"robot.urdf", "<robot name=\"plain\"/>", false},
      {"robot.urdf", "<robot>$ {x} XACRO:</robot>", false},
      {"robot.urdf", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The folder is named pkg.xacro on purpose. If the suffix were looked for in the whole path,
    // the rows that expect false would turn true.
    EXPECT_EQ(is_xacro(fs::path("pkg.xacro") / c.name, c.text), c.expected) << c.name << " " << c.text.value_or("-");
  }
}

TEST(XacroDetection, PlainFilesComeBackUnchangedAndUnreadableOnesAreReported) {
  TempDir dir;
  // The text mixes "\r\n", a lone "\r" and "\n" and is not well-formed XML. A file without markers
  // is not parsed, so the unclosed elements must cause no error.
  const fs::path plain = dir.write("plain.urdf", "<robot name=\"p\">\r\n  <link name=\"a\">\r<unclosed>\n");
  const ExpansionResult r = expand_xacro_if_needed(plain);
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.was_xacro);
  // The line ends are the one thing that changes: each form becomes a single "\n".
  EXPECT_EQ(r.urdf_text, "<robot name=\"p\">\n  <link name=\"a\">\n<unclosed>\n");

  // The second path is the folder itself, which exists but cannot be read as a file. Both cases
  // come back as an error text rather than an exception, and was_xacro stays false even for the
  // name ending in .xacro, as nothing was expanded.
  for (const fs::path& p : {dir.path() / "missing.xacro", dir.path()}) {
    const ExpansionResult m = expand_xacro_if_needed(p);
    ASSERT_TRUE(m.error);
    EXPECT_EQ(*m.error, "could not read " + p.string() + ": " +
                            (p == dir.path() ? "Is a directory" : "No such file or directory"));
    EXPECT_FALSE(m.was_xacro);
    EXPECT_TRUE(m.urdf_text.empty());
  }
  // The byte E9 followed by a quote is not valid UTF-8. Unlike a file that cannot be read, this
  // leaves the entry as an exception, so a caller has to handle both ways.
  const fs::path latin1 = dir.write("latin1.urdf", "<robot name=\"caf\xe9\"/>");
  EXPECT_THROW(expand_xacro_if_needed(latin1), UnicodeDecodeError);
}

// Nesting deep enough to exhaust the stack is refused as a limit.
TEST(XacroExpander, DeepNestingIsALimitNotACrash) {
  TempDir dir;
  const std::string head = "<robot name=\"r\" xmlns:xacro=\"http://www.ros.org/wiki/xacro\">";
  std::string elements;
  // The elements are well formed, with as many closing tags as opening ones, so the refusal is
  // about depth and not about syntax.
  for (int k = 0; k < 100000; ++k) elements += "<a>";
  for (int k = 0; k < 100000; ++k) elements += "</a>";
  // Each property refers to the one before it. Values are evaluated at use, so defining them costs
  // nothing, and the link that reads p4999 sets off a chain of 4999 nested evaluations down to p0.
  std::string chain = "<xacro:property name=\"p0\" value=\"0\"/>";
  for (int k = 1; k < 5000; ++k) {
    chain += "<xacro:property name=\"p" + std::to_string(k) + "\" value=\"${p" + std::to_string(k - 1) + " + 1}\"/>";
  }
  chain += "<link name=\"${p4999}\"/>";
  // Balanced brackets around a plain 1: a valid expression apart from its depth. The depth is
  // refused while the expression is being parsed, which is why this one is a SyntaxError.
  const std::string parens = "<link name=\"${" + std::string(100000, '(') + "1" + std::string(100000, ')') + "}\"/>";
  for (const auto& [body, type] : {std::pair{elements, "LimitExceeded"}, std::pair{chain, "LimitExceeded"},
                                   std::pair{parens, "SyntaxError"}}) {
    const ExpansionResult r = expand_xacro_if_needed(dir.write("deep.xacro", head + body + "</robot>"));
    ASSERT_TRUE(r.error);
    // The message is cut to 200 characters on failure, because it might quote the input, which
    // here runs to hundreds of thousands of characters.
    EXPECT_EQ(r.error->rfind(std::string("xacro expansion failed: ") + type + ": ", 0), 0u) << r.error->substr(0, 200);
  }
}

TEST(XacroPackageIndex, PackageXmlNamesTheirFolders) {
  TempDir dir;
  // The spaces around the name must be trimmed, otherwise a lookup of "arm_description" would
  // miss.
  dir.write("ws/src/arm/package.xml", "<package format=\"3\"><name> arm_description </name></package>");
  // A package inside another one is found too: the scan does not stop at the first package.xml on
  // its way down.
  dir.write("ws/src/arm/nested/package.xml", "<package><name>nested_pkg</name></package>");
  // This XML ends in the middle of the name. Such a file is passed over without an error and
  // without an entry.
  dir.write("ws/src/broken/package.xml", "<package><name>broken");
  // The same name appears again under the second root. Roots are scanned in the order given and
  // the first find is kept, so the entry must point into ws.
  dir.write("other/arm/package.xml", "<package><name>arm_description</name></package>");
  dir.write("ws/src/a/b/c/d/deep/package.xml", "<package><name>too_deep</name></package>");
  // The 4 limits how deep the scan goes below each root. The folder "deep" lies six levels under
  // ws and is left out, while "nested" at three levels is found.
  const PackageIndex index = scan_package_index({dir.path() / "ws", dir.path() / "other"}, 4);
  EXPECT_EQ(index, (PackageIndex{{"arm_description", dir.path() / "ws" / "src" / "arm"},
                                 {"nested_pkg", dir.path() / "ws" / "src" / "arm" / "nested"}}));
}

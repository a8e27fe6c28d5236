// The describe flow's packages over robots written here with ASCII STL
// cubes: a retrieved robot materialised with its meshes, one robot mounted
// on another, the end effector removed and sensors mounted. Every package a
// test keeps is read back by check_urdf (one root) and every mesh it names
// by Assimp.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../corpus/corpus_data.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/retrieval/end_effector.hpp"
#include "kinemora/retrieval/materialize.hpp"
#include "kinemora/retrieval/sensor_mount.hpp"
#include "support/file_tree.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::retrieval {
namespace {

namespace fs = std::filesystem;
using formats::XmlElement;
using kinemora::testing::TempDir;

// Formats one vertex line at the indentation of an ASCII STL facet. %g keeps six significant
// digits, enough for the short decimals used here, and snprintf is bounded by the buffer size.
std::string vertex(double x, double y, double z) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "      vertex %g %g %g\n", x, y, z);
  return buf;
}

// The closed box between lo and hi as an ASCII STL solid.
std::string stl_cube(std::array<double, 3> lo, std::array<double, 3> hi) {
  // Corner numbers are bit masks: bit 0 picks the high x, bit 1 the high y and bit 2 the high z.
  // Corner 5 (binary 101) is therefore high x, low y, high z.
  auto c = [&](int i) { return std::array<double, 3>{i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]}; };
  // Two triangles per face, in the order bottom, top, low y, high y, low x, high x. Each is wound
  // so that its normal points outward: 0, 2, 1 on the bottom face gives -z. Swapping two corners
  // would turn that triangle inside out.
  const int f[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  std::string out = "solid cube\n";
  for (const auto& tri : f) {
    // Normals are written as zero, so the direction of a face is carried by its winding alone.
    out += "  facet normal 0 0 0\n    outer loop\n";
    for (int v : tri) out += vertex(c(v)[0], c(v)[1], c(v)[2]);
    out += "    endloop\n  endfacet\n";
  }
  return out + "endsolid cube\n";
}

// The same reference goes into the visual and the collision, so a link made here adds two entries
// to mesh_refs. `extra` lands inside the visual after the geometry, where URDF expects a material.
std::string mesh_link(const std::string& name, const std::string& ref, const std::string& extra = "") {
  return "<link name=\"" + name + "\"><visual><geometry><mesh filename=\"" + ref + "\"/></geometry>" + extra +
         "</visual><collision><geometry><mesh filename=\"" + ref + "\"/></geometry></collision>"
         "<inertial><mass value=\"1\"/><inertia ixx=\"0.01\" ixy=\"0\" ixz=\"0\" iyy=\"0.01\" iyz=\"0\" izz=\"0.01\"/>"
         "</inertial></link>";
}

std::string joint(const std::string& name, const std::string& type, const std::string& parent, const std::string& child,
                  const std::string& xyz = "0 0 0") {
  // URDF demands a limit on revolute and prismatic joints. Fixed and continuous joints get neither
  // axis nor limit, and a continuous joint then turns about URDF's default x axis.
  std::string limit = type == "revolute" || type == "prismatic"
                          ? "<axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"1\" effort=\"10\" velocity=\"1\"/>"
                          : "";
  // An empty name leaves the attribute out instead of writing an empty one.
  return "<joint" + (name.empty() ? std::string() : " name=\"" + name + "\"") + " type=\"" + type + "\"><parent link=\"" +
         parent + "\"/><child link=\"" + child + "\"/><origin xyz=\"" + xyz + "\"/>" + limit + "</joint>";
}

// A corpus-like layout: <tmp>/datasets/<source>/<repo>/<pkg>/urdf/<file>
// with meshes in <pkg>/meshes, and the candidate row for it.
struct Repo {
  // The repository folder, which is the boundary that mesh references and xacro includes may not
  // cross.
  fs::path root;
  std::string pkg;

  // Writes a file at a path relative to the repository root, not to the package, so callers
  // include the package folder themselves. The parent folders are created first because the write
  // needs an existing directory.
  fs::path write(const std::string& rel, const std::string& content) const {
    const fs::path file = root / rel;
    fs::create_directories(file.parent_path());
    write_text_atomic(file, content);
    return file;
  }
  // The name may contain a subfolder, such as "bases/burger_base.stl", since write() creates
  // whatever folders are needed.
  fs::path mesh(const std::string& name, std::array<double, 3> lo, std::array<double, 3> hi) const {
    return write(pkg + "/meshes/" + name, stl_cube(lo, hi));
  }
  // Makes the smallest row these tests materialise from: repository, relative path and resolved
  // path. Without a name the key is left out altogether, which exercises the fallback to the
  // source file's stem.
  Json row(const std::string& file, const std::optional<std::string>& name) const {
    const std::string rel = pkg + "/urdf/" + file;
    Json r = {{"repo", root.filename().string()}, {"rel_path", rel}, {"resolved_path", (root / rel).string()}};
    if (name) r["name"] = *name;
    return r;
  }
};

// Only paths are composed here; nothing exists on disk until the first write() or mesh().
Repo make_repo(const TempDir& tmp, const std::string& repo, const std::string& pkg) {
  return {tmp.path() / "datasets" / "src" / repo, pkg};
}

// A rover: chassis box from (-0.3, -0.2, 0) to (0.5, 0.2, 0.35), two wheels
// sharing one mesh file reached through two reference forms.
Json write_rover(const Repo& r, const std::string& name = "husky") {
  // The box is off centre in x, so its middle, (-0.3 + 0.5) / 2 = 0.1, differs from the link's
  // origin. ArmMountedOnRoverInOnePackage expects the mount at that 0.1 and at the box's top,
  // 0.35.
  r.mesh("chassis.stl", {-0.3, -0.2, 0.0}, {0.5, 0.2, 0.35});
  r.mesh("wheel.stl", {-0.05, -0.02, -0.05}, {0.05, 0.02, 0.05});
  // The encoding attribute and the XML comment are input that the rewritten package is expected to
  // lose, while the transmission is expected to survive.
  r.write(r.pkg + "/urdf/rover.urdf",
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- a rover -->\n<robot name=\"rover\">"
          "<material name=\"grey\"><color rgba=\"0.5 0.5 0.5 1\"/></material>" +
              mesh_link("chassis", "package://" + r.pkg + "/meshes/chassis.stl", "<material name=\"grey\"/>") +
              mesh_link("left_wheel", "../meshes/wheel.stl") +
              mesh_link("right_wheel", "package://" + r.pkg + "/meshes/wheel.stl") +
              joint("left_wheel_joint", "continuous", "chassis", "left_wheel", "0 0.25 0") +
              joint("right_wheel_joint", "continuous", "chassis", "right_wheel", "0 -0.25 0") +
              "<transmission name=\"base_trans\"><joint name=\"left_wheel_joint\"/></transmission></robot>");
  return r.row("rover.urdf", name);
}

// An arm: link6 -> flange -> hand -> fingers and a tool frame, every link
// the same mesh file name under its own folder.
Json write_arm(const Repo& r, const std::string& name = "ur5") {
  // Two files serve six links, three links each, so the arm adds two mesh copies to a package and
  // not six.
  r.mesh("link1.stl", {-0.04, -0.04, 0.0}, {0.04, 0.04, 0.3});
  r.mesh("hand.stl", {-0.03, -0.05, 0.0}, {0.03, 0.05, 0.06});
  const std::string m = "package://" + r.pkg + "/meshes/";
  // The arm's "grey" has another colour than the rover's, so merging both robots without renaming
  // would mix two definitions. The gazebo block, the two transmissions and the control block each
  // name a joint or link, which gives the composing and stripping tests references to follow.
  r.write(r.pkg + "/urdf/arm.urdf",
          "<robot name=\"arm\"><material name=\"grey\"><color rgba=\"0.4 0.4 0.4 1\"/></material>" +
              mesh_link("base_link", m + "link1.stl", "<material name=\"grey\"/>") + mesh_link("link6", m + "link1.stl") +
              mesh_link("flange", m + "link1.stl") + mesh_link("hand", m + "hand.stl") +
              mesh_link("left_finger", m + "hand.stl") + mesh_link("right_finger", m + "hand.stl") +
              "<link name=\"hand_tcp\"/>" + joint("joint6", "revolute", "base_link", "link6", "0 0 0.3") +
              joint("flange_joint", "fixed", "link6", "flange", "0 0 0.3") +
              joint("hand_joint", "fixed", "flange", "hand", "0 0 0.3") +
              joint("left_finger_joint", "prismatic", "hand", "left_finger", "0 0.02 0.06") +
              joint("right_finger_joint", "prismatic", "hand", "right_finger", "0 -0.02 0.06") +
              joint("tcp_joint", "fixed", "hand", "hand_tcp", "0 0 0.1") +
              "<gazebo reference=\"hand\"><mu1>1</mu1></gazebo>"
              "<transmission name=\"finger_trans\"><joint name=\"left_finger_joint\"/></transmission>"
              "<transmission name=\"wrist_trans\"><joint name=\"joint6\"/></transmission>"
              "<ros2_control name=\"arm\" type=\"system\"><joint name=\"joint6\"/><joint name=\"left_finger_joint\"/>"
              "</ros2_control></robot>");
  return r.row("arm.urdf", name);
}

// Walks the tree depth first and returns file names in document order with repeats kept, so
// expected lists can be written straight from the URDF. A mesh without a filename is passed over.
std::vector<std::string> mesh_refs(const XmlElement& el) {
  std::vector<std::string> out;
  if (el.name == "mesh")
    if (const std::string* f = el.attribute("filename")) out.push_back(*f);
  for (const XmlElement& c : el.children) {
    auto more = mesh_refs(c);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// Looks at direct children only. A joint entry inside a transmission or ros2_control block is
// therefore not mistaken for a robot joint. The pointers refer into `root`, which must outlive
// them.
std::vector<const XmlElement*> top(const XmlElement& root, const std::string& tag) {
  std::vector<const XmlElement*> out;
  for (const XmlElement& el : root.children)
    if (el.name == tag) out.push_back(&el);
  return out;
}

// Returns the first direct child with this tag and name, or null. Elements without a name
// attribute are skipped rather than compared.
const XmlElement* named(const XmlElement& root, const std::string& tag, const std::string& name) {
  for (const XmlElement* el : top(root, tag))
    if (const std::string* n = el->attribute("name"); n && *n == name) return el;
  return nullptr;
}

// check_urdf accepts the file with one root link, and Assimp loads every
// mesh it names, read from the URDF's own folder.
void expect_consumers_accept(const fs::path& urdf) {
  // check_urdf parses the file on its own and exits non-zero when it rejects it; its output is
  // attached to the failure message.
  const auto r = kinemora::testing::run_command({"/usr/bin/check_urdf", urdf.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::size_t roots = 0;
  // Counts each occurrence by restarting the search one character past the last hit.
  for (std::size_t p = r.out.find("root Link:"); p != std::string::npos; p = r.out.find("root Link:", p + 1)) ++roots;
  EXPECT_EQ(roots, 1u) << r.out;
  const XmlElement root = read_urdf_tree(urdf);
  const auto refs = mesh_refs(root);
  // Without this check a URDF with no meshes would pass, because the loop below would have nothing
  // to do.
  EXPECT_FALSE(refs.empty());
  for (const std::string& ref : refs) {
    EXPECT_TRUE(ref.starts_with("meshes/")) << ref;
    // The importer owns the scene it returns, so it has to stay alive until the scene has been
    // checked. A new one per mesh keeps results and error texts apart.
    Assimp::Importer importer;
    // Joining the reference to the URDF's own folder is what makes the package self-contained: no
    // package lookup or search path is involved.
    const aiScene* scene = importer.ReadFile((urdf.parent_path() / ref).string(), 0);
    EXPECT_TRUE(scene && scene->mNumMeshes > 0) << ref << ": " << importer.GetErrorString();
  }
}

// Builds a sensor request with short defaults: mount "top" and a null range. Passing std::nullopt
// as the mount stands for a request that names no place.
ros2::SensorSpec sensor(const std::string& type, std::optional<std::string> mount = "top", Json range = Json()) {
  ros2::SensorSpec s;
  s.type = type;
  s.mount = std::move(mount);
  s.range_m = std::move(range);
  return s;
}

// Returns the refusal text so that a table can compare it. Only MaterializeError is caught;
// another exception escapes and fails the test, and "no error" matches none of the expected
// prefixes.
std::string materialize_error(const Json& row, const fs::path& out) {
  try {
    materialize_retrieved(row, out);
  } catch (const MaterializeError& e) {
    return e.what();
  }
  return "no error";
}

TEST(Materialize, RoverBecomesSelfContainedPackage) {
  TempDir tmp;
  const Repo repo = make_repo(tmp, "rover_repo", "rover_description");
  const fs::path out = tmp.path() / "out" / "pkg";
  // The row's name holds a space and brackets. It is cleaned for the file name, while the robot's
  // own name attribute stays "rover", as the text check below confirms.
  const MaterializedPackage pkg = materialize_retrieved(write_rover(repo, "UR5e (robotiq)"), out);

  EXPECT_EQ(pkg.urdf, out / "UR5e_robotiq.urdf");
  EXPECT_EQ(pkg.meshes, 2);  // the wheel file reached two ways is one copy
  EXPECT_TRUE(pkg.warnings.empty());
  EXPECT_EQ(kinemora::testing::files_below(out / "meshes").size(), 2u);
  const std::string text = read_text_file(pkg.urdf);
  // The document is written anew with a plain declaration and two-space indentation, not copied
  // from the source.
  EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\"?>\n<robot name=\"rover\">\n  <material name=\"grey\">")) << text;
  // Searching from position 1 skips the leading declaration, so a hit would mean that the source's
  // declaration was carried over as well.
  EXPECT_EQ(text.find("<?xml", 1), std::string::npos);
  EXPECT_EQ(text.find("<!--"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("<transmission name=\"base_trans\">"), std::string::npos);
  const XmlElement root = read_urdf_tree(pkg.urdf);
  EXPECT_EQ(mesh_refs(root), (std::vector<std::string>{"meshes/chassis.stl", "meshes/chassis.stl", "meshes/wheel.stl",
                                                       "meshes/wheel.stl", "meshes/wheel.stl", "meshes/wheel.stl"}));
  expect_consumers_accept(pkg.urdf);
}

TEST(Materialize, FoundReferencesAreRewrittenOthersKept) {
  TempDir tmp;
  const Repo repo = make_repo(tmp, "r", "p");
  repo.mesh("a.stl", {0, 0, 0}, {1, 1, 1});
  repo.write("p/other/a.stl", stl_cube({0, 0, 0}, {2, 2, 2}));  // same name, another file
  // Five mesh elements cover the cases: two files that exist under one base name, a missing
  // relative file, a missing package file and a mesh without a filename.
  repo.write("p/urdf/x.urdf",
             "<robot name=\"x\"><link name=\"l\"><visual><geometry><mesh filename=\"../meshes/a.stl\"/></geometry>"
             "</visual><visual><geometry><mesh filename=\"../other/a.stl\"/></geometry></visual>"
             "<visual><geometry><mesh filename=\"gone.stl\"/></geometry></visual>"
             "<visual><geometry><mesh filename=\"package://p/meshes/missing.dae\"/></geometry></visual>"
             "<visual><geometry><mesh/></geometry></visual></link></robot>");
  const fs::path out = tmp.path() / "out";
  const Json row = repo.row("x.urdf", std::nullopt);
  const MaterializedPackage first = materialize_retrieved(row, out);
  EXPECT_EQ(first.urdf, out / "x.urdf");  // no name: the source's stem
  // The count is of files copied, not of references seen.
  EXPECT_EQ(first.meshes, 2);
  // The second a.stl has other content, so it gets a numbered name instead of overwriting the
  // first. The two missing references stay as written.
  EXPECT_EQ(mesh_refs(read_urdf_tree(first.urdf)),
            (std::vector<std::string>{"meshes/a.stl", "meshes/a_1.stl", "gone.stl", "package://p/meshes/missing.dae"}));
  // Again into the same folder: the earlier copies are not the sources.
  const MaterializedPackage second = materialize_retrieved(row, out);
  // The folder already holds a.stl and a_1.stl, so numbering goes on at a_2 and a_3. The copies
  // from the first run are neither overwritten nor reused.
  EXPECT_EQ(mesh_refs(read_urdf_tree(second.urdf)),
            (std::vector<std::string>{"meshes/a_2.stl", "meshes/a_3.stl", "gone.stl", "package://p/meshes/missing.dae"}));
}

TEST(Materialize, RefusedCandidates) {
  TempDir tmp;
  const Repo repo = make_repo(tmp, "r", "p");
  // Primitive shapes need no mesh files, so nothing is unresolved, yet the robot is still refused
  // because no mesh was copied.
  repo.write("p/urdf/boxes.urdf",
             "<robot name=\"b\"><link name=\"l\"><visual><geometry><box size=\"1 1 1\"/></geometry></visual></link>"
             "<link name=\"m\"><visual><geometry><cylinder radius=\"1\" length=\"1\"/></geometry></visual></link></robot>");
  repo.write("p/urdf/missing.urdf",
             "<robot name=\"b\"><link name=\"l\"><visual><geometry><mesh filename=\"nope.stl\"/></geometry></visual>"
             "</link></robot>");
  // The link is never closed, so parsing itself fails, before any mesh is looked at.
  repo.write("p/urdf/broken.urdf", "<robot name=\"b\"><link name=\"l\"></robot>");
  repo.write("p/urdf/env.urdf.xacro",
             "<robot xmlns:xacro=\"http://www.ros.org/wiki/xacro\" name=\"e\"><link name=\"$(env HOME)\"/></robot>");
  // An include reaching out of the repository is refused like $(env).
  write_text_atomic(tmp.path() / "outside.xacro", "<robot><link name=\"x\"/></robot>");
  // From p/urdf the five steps up pass p, the repository, src and datasets and end in the temp
  // folder, where outside.xacro lies.
  repo.write("p/urdf/escape.xacro",
             "<robot xmlns:xacro=\"http://www.ros.org/wiki/xacro\" name=\"e\">"
             "<xacro:include filename=\"../../../../../outside.xacro\"/></robot>");
  // Proves that the include target exists, so the refusal below cannot come from a missing file.
  ASSERT_TRUE(fs::exists(repo.root / "p/urdf/../../../../../outside.xacro"));
  struct Case {
    std::string file;
    std::string message;  // SRC stands for the row's resolved_path
  };
  // The first two messages are complete. The last three end where the parser's or expander's own
  // wording would follow, which is why only the start of the text is compared.
  const std::vector<Case> cases = {
      {"boxes.urdf", "no meshes resolved for SRC (0 refs unresolved) -- would render as a bare skeleton"},
      {"missing.urdf", "no meshes resolved for SRC (1 refs unresolved) -- would render as a bare skeleton"},
      {"broken.urdf", "SRC does not parse as URDF: "},
      {"env.urdf.xacro", "xacro expand failed for SRC: "},
      {"escape.xacro", "xacro expand failed for SRC: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A separate folder per case keeps the emptiness check below from seeing another case's files.
    const fs::path out = tmp.path() / ("out_" + c.file);
    const Json row = repo.row(c.file, "n");
    std::string want = c.message;
    // Every message must contain SRC: without it find() returns npos and replace() throws.
    want.replace(want.find("SRC"), 3, row["resolved_path"].get<std::string>());
    EXPECT_TRUE(materialize_error(row, out).starts_with(want)) << materialize_error(row, out);
    // A refusal leaves the output folder behind, but with no file in it.
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(kinemora::testing::files_below(out).empty());
  }
  // A row with no paths at all also throws; only the broader std::runtime_error is required here.
  EXPECT_THROW(materialize_retrieved(Json{{"name", "x"}}, tmp.path() / "o"), std::runtime_error);
}

TEST(Materialize, ReferencesLeavingTheRepositoryAreNeverCopied) {
  TempDir tmp;
  const Repo repo = make_repo(tmp, "r", "p");
  // The one reference that should be copied. It keeps the package valid, so the other three are
  // reported as warnings and do not end in a refusal.
  repo.mesh("ok.stl", {0, 0, 0}, {1, 1, 1});
  // What the hostile references reach: a secret beside the datasets folder,
  // a mesh elsewhere on the host, and a link inside the repository to it.
  write_text_atomic(tmp.path() / "datasets" / ".env", "ANTHROPIC_API_KEY=sk-secret\n");
  const fs::path host = tmp.path() / "host" / "home" / "body.stl";
  fs::create_directories(host.parent_path());
  write_text_atomic(host, stl_cube({0, 0, 0}, {1, 1, 1}));
  // The link's own path lies inside the repository and only its target is outside, so the rule has
  // to follow links before it judges a location.
  fs::create_symlink(host, repo.root / "p/meshes/linked.stl");
  // Four steps up from p/urdf reach the datasets folder, where the .env file lies.
  repo.write("p/urdf/x.urdf",
             "<robot name=\"x\"><link name=\"l\"><visual><geometry><mesh filename=\"../meshes/ok.stl\"/></geometry>"
             "</visual><visual><geometry><mesh filename=\"../../../../.env\"/></geometry></visual>"
             "<visual><geometry><mesh filename=\"" + host.string() + "\"/></geometry></visual>"
             "<visual><geometry><mesh filename=\"package://p/meshes/linked.stl\"/></geometry></visual></link></robot>");
  const fs::path out = tmp.path() / "out";
  // The target is there, so the reference is refused for where it leads and not for being absent.
  ASSERT_TRUE(fs::exists(repo.root / "p/urdf/../../../../.env"));
  const MaterializedPackage pkg = materialize_retrieved(repo.row("x.urdf", "x"), out);
  // Only ok.stl counts. The three others are readable files, but none of them reaches the meshes
  // folder.
  EXPECT_EQ(pkg.meshes, 1);
  EXPECT_EQ(kinemora::testing::files_below(out / "meshes").size(), 1u);
  EXPECT_TRUE(fs::exists(out / "meshes" / "ok.stl"));
  // Fatal on failure, because the checks below index the list. Warnings follow the order of the
  // references in the document.
  ASSERT_EQ(pkg.warnings.size(), 3u);
  EXPECT_NE(pkg.warnings[0].find("'../../../../.env' leads outside the robot's repository; not copied"),
            std::string::npos) << pkg.warnings[0];
  // An absolute path gets its own wording, different from that of a relative path or link that
  // leads outside.
  EXPECT_NE(pkg.warnings[1].find(host.string() + "' is an absolute path"), std::string::npos) << pkg.warnings[1];
  EXPECT_NE(pkg.warnings[2].find("linked.stl' leads outside the robot's repository"), std::string::npos);
  const std::string text = read_text_file(pkg.urdf);
  EXPECT_EQ(text.find("sk-secret"), std::string::npos);
  // Refused references stay in the URDF exactly as written; only the copied one is rewritten.
  EXPECT_EQ(mesh_refs(read_urdf_tree(pkg.urdf)),
            (std::vector<std::string>{"meshes/ok.stl", "../../../../.env", host.string(), "package://p/meshes/linked.stl"}));
}

TEST(Materialize, XacroCandidateExpandsInsideTheDataset) {
  TempDir tmp;
  const Repo repo = make_repo(tmp, "r", "ur_description");
  repo.mesh("base.stl", {-0.1, -0.1, 0}, {0.1, 0.1, 0.1});
  repo.write("ur_description/package.xml", "<package><name>ur_description</name></package>");
  // The macro lives in an included file, so expansion has to resolve the include first and then
  // fill in the link name and the scale.
  repo.write("ur_description/urdf/inc/macro.xacro",
             "<robot xmlns:xacro=\"http://www.ros.org/wiki/xacro\"><xacro:macro name=\"body\" params=\"n\">"
             "<link name=\"${n}\"><visual><geometry><mesh filename=\"package://ur_description/meshes/base.stl\" "
             "scale=\"${2*0.5} 1 1\"/></geometry></visual></link></xacro:macro></robot>");
  repo.write("ur_description/urdf/ur5.urdf.xacro",
             "<robot xmlns:xacro=\"http://www.ros.org/wiki/xacro\" name=\"ur5\">"
             "<xacro:include filename=\"$(find ur_description)/urdf/inc/macro.xacro\"/>"
             "<xacro:body n=\"base_link\"/></robot>");
  const fs::path out = tmp.path() / "out";
  const MaterializedPackage pkg = materialize_retrieved(repo.row("ur5.urdf.xacro", std::nullopt), out);
  // The stem of ur5.urdf.xacro is "ur5.urdf", and the output extension is added to that, hence the
  // doubled ending.
  EXPECT_EQ(pkg.urdf, out / "ur5.urdf.urdf");
  const XmlElement root = read_urdf_tree(pkg.urdf);
  ASSERT_NE(named(root, "link", "base_link"), nullptr);
  // 2*0.5 is a floating-point product and is written as "1.0", while the literal 1s beside it stay
  // as they are.
  EXPECT_NE(read_text_file(pkg.urdf).find("scale=\"1.0 1 1\""), std::string::npos);
  expect_consumers_accept(pkg.urdf);
}

// A real corpus file (its ${namespace} expanded by the xacro engine), with
// millimetre cubes where its package meshes would be, materialised and given
// a lidar and a camera.
TEST(Materialize, CorpusTurtlebotWithGeneratedMeshes) {
  const fs::path corpus = kinemora::testing::corpus_dir();
  const fs::path pkg_dir = corpus / "turtlebot3" / "turtlebot3_description";
  // The corpus is optional, so its absence skips the test instead of failing it.
  if (!fs::exists(pkg_dir / "urdf" / "turtlebot3_burger.urdf")) GTEST_SKIP() << "no corpus";
  TempDir tmp;
  // This repository sits directly under datasets, without the src level that make_repo adds, and
  // the dataset root is passed explicitly below.
  const Repo repo{tmp.path() / "datasets" / "turtlebot3", "turtlebot3_description"};
  repo.write("turtlebot3_description/urdf/turtlebot3_burger.urdf",
             read_text_file(pkg_dir / "urdf" / "turtlebot3_burger.urdf"));
  repo.write("turtlebot3_description/package.xml", read_text_file(pkg_dir / "package.xml"));
  // These are the four mesh files the URDF names. Their sizes are in millimetres, so the file's
  // own scale has to bring them to metres.
  repo.mesh("bases/burger_base.stl", {-70, -70, 0}, {70, 70, 140});
  repo.mesh("wheels/left_tire.stl", {-33, -9, -33}, {33, 9, 33});
  repo.mesh("wheels/right_tire.stl", {-33, -9, -33}, {33, 9, 33});
  repo.mesh("sensors/lds.stl", {-35, -35, -20}, {35, 35, 20});
  MaterializeOptions options;
  options.dataset_root = tmp.path() / "datasets";
  const MaterializedPackage pkg = materialize_retrieved(
      repo.row("turtlebot3_burger.urdf", "turtlebot3_burger"), tmp.path() / "out", options);
  EXPECT_EQ(pkg.meshes, 4);
  EXPECT_TRUE(pkg.warnings.empty());
  const XmlElement root = read_urdf_tree(pkg.urdf);
  // The root link is base_footprint, which is also where the sensors below must be attached.
  EXPECT_EQ(urdf_root_link(root), "base_footprint");
  expect_consumers_accept(pkg.urdf);
  // The return value is the number of sensors mounted. Mounting rewrites the URDF, so the outside
  // readers check it a second time afterwards.
  EXPECT_EQ(mount_sensors(pkg.urdf, {sensor("lidar_2d"), sensor("camera", "front")}), 2);
  EXPECT_EQ(*named(read_urdf_tree(pkg.urdf), "joint", "ext_camera_link_joint")->find("parent")->attribute("link"),
            "base_footprint");
  expect_consumers_accept(pkg.urdf);
}

TEST(Materialize, SafeFileNames) {
  // Runs of other characters become one underscore, and dots and underscores are trimmed from the
  // ends: " (" turns into "_" and the closing bracket disappears. Dots and dashes inside a name
  // survive, as in "x-1.2". A name with nothing left becomes "robot", so a file name is never
  // empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UR5e (robotiq)", "UR5e_robotiq"}, {"__", "robot"}, {"...", "robot"}, {"", "robot"},
      {"a/b\\c", "a_b_c"}, {"._x-1.2_.", "x-1.2"}, {"ü ber", "ber"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(safe_file_name(in), want) << in;
}

TEST(Compose, ArmMountedOnRoverInOnePackage) {
  TempDir tmp;
  const fs::path scratch_tmp = tmp.path() / "tmp";
  fs::create_directories(scratch_tmp);
  // Sends temporary folders to a place of the test's own, so the emptiness check below sees
  // whatever the composition leaves behind.
  const kinemora::testing::ScopedEnv tmpdir("TMPDIR", scratch_tmp.string());
  const Json base = write_rover(make_repo(tmp, "rover_repo", "rover_description"), "husky");
  const Json payload = write_arm(make_repo(tmp, "arm_repo", "ur_description"), "ur5");
  const fs::path out = tmp.path() / "out";

  const MaterializedPackage pkg = materialize_composition(base, payload, out);
  EXPECT_EQ(pkg.urdf, out / "husky_with_ur5.urdf");
  // Two files from the rover (chassis, wheel) and two from the arm (link1, hand).
  EXPECT_EQ(pkg.meshes, 4);
  // The base is first materialised under its own name; on success only the combined URDF remains.
  EXPECT_FALSE(fs::exists(out / "husky.urdf"));
  EXPECT_TRUE(fs::is_empty(scratch_tmp));  // the payload's scratch folder is gone
  // Payload meshes carry the prefix in their file names too, which keeps them apart from base
  // meshes of the same name.
  EXPECT_TRUE(fs::exists(out / "meshes" / "arm_link1.stl"));
  EXPECT_TRUE(fs::exists(out / "meshes" / "arm_hand.stl"));

  const XmlElement root = read_urdf_tree(pkg.urdf);
  EXPECT_EQ(*root.attribute("name"), "rover");
  // The mount joint is appended after everything else, so it is the last child of the merged
  // robot.
  const XmlElement& mount = root.children.back();
  EXPECT_EQ(mount.name, "joint");
  EXPECT_EQ(mount.attributes, (std::vector<std::pair<std::string, std::string>>{{"name", "arm_mount"}, {"type", "fixed"}}));
  // The joint runs from the base's root link to the payload's root link under its new name.
  EXPECT_EQ(*mount.find("parent")->attribute("link"), "chassis");
  EXPECT_EQ(*mount.find("child")->attribute("link"), "arm_base_link");
  // x is the middle of the chassis box, (-0.3 + 0.5) / 2 = 0.1, y is the middle of a symmetric
  // box, and z is its top, 0.35. All are written with four decimals.
  EXPECT_EQ(*mount.find("origin")->attribute("xyz"), "0.1000 0.0000 0.3500");
  EXPECT_EQ(*mount.find("origin")->attribute("rpy"), "0 0 0");
  // Materials: the base's grey kept, the payload's definition and use renamed.
  EXPECT_NE(named(root, "material", "grey"), nullptr);
  EXPECT_NE(named(root, "material", "arm_grey"), nullptr);
  EXPECT_EQ(*named(root, "link", "arm_base_link")->find("visual")->find("material")->attribute("name"), "arm_grey");
  EXPECT_EQ(*named(root, "link", "chassis")->find("visual")->find("material")->attribute("name"), "grey");
  // The joint and the link it points to are renamed together; renaming only one would leave the
  // arm in pieces.
  EXPECT_EQ(*named(root, "joint", "arm_right_finger_joint")->find("parent")->attribute("link"), "arm_hand");
  ASSERT_EQ(top(root, "gazebo").size(), 1u);
  // Gazebo blocks are kept, so their reference has to follow the renamed link.
  EXPECT_EQ(*top(root, "gazebo")[0]->attribute("reference"), "arm_hand");
  // Only the base's transmission and no ros2_control of the payload.
  ASSERT_EQ(top(root, "transmission").size(), 1u);
  EXPECT_EQ(*top(root, "transmission")[0]->attribute("name"), "base_trans");
  EXPECT_TRUE(top(root, "ros2_control").empty());
  expect_consumers_accept(pkg.urdf);
}

TEST(Compose, NamespaceRenamesEveryReferenceToPayloadNames) {
  // Covers the edge cases of renaming: a link with an empty name, a joint without a name, a mimic
  // of a joint declared later (j2 follows j1) and a mimic of a joint that the payload does not
  // have.
  XmlElement root = formats::parse_xml(
      "<robot name=\"p\"><link name=\"a\"/><link name=\"b\"/><link name=\"\"/>"
      "<joint type=\"fixed\"><parent link=\"a\"/><child link=\"b\"/></joint>"
      "<joint name=\"j2\" type=\"revolute\"><parent link=\"a\"/><child link=\"b\"/><mimic joint=\"j1\"/></joint>"
      "<joint name=\"j1\" type=\"revolute\"><parent link=\"a\"/><child link=\"b\"/><mimic joint=\"other\"/></joint>"
      "<gazebo reference=\"a\"/><gazebo/><transmission name=\"t\"><joint name=\"j1\"/></transmission>"
      "<link name=\"c\"><visual><material name=\"m\"/></visual></link></robot>",
      "payload");
  namespace_payload(root, "arm_");
  // Comparing the whole document also pins what must not change. The empty name stays empty,
  // "other" stays because it is not a payload joint, and the transmission still says j1; a
  // composition drops the payload's transmissions anyway.
  EXPECT_EQ(formats::serialise_document(root, false),
            "<robot name=\"p\"><link name=\"arm_a\" /><link name=\"arm_b\" /><link name=\"\" />"
            "<joint type=\"fixed\"><parent link=\"arm_a\" /><child link=\"arm_b\" /></joint>"
            "<joint name=\"arm_j2\" type=\"revolute\"><parent link=\"arm_a\" /><child link=\"arm_b\" />"
            "<mimic joint=\"arm_j1\" /></joint>"
            "<joint name=\"arm_j1\" type=\"revolute\"><parent link=\"arm_a\" /><child link=\"arm_b\" />"
            "<mimic joint=\"other\" /></joint>"
            "<gazebo reference=\"arm_a\" /><gazebo /><transmission name=\"t\"><joint name=\"j1\" /></transmission>"
            "<link name=\"arm_c\"><visual><material name=\"arm_m\" /></visual></link></robot>");
  // Every named link a joint's child: the first link is the root.
  EXPECT_EQ(urdf_root_link(formats::parse_xml("<robot><link name=\"x\"/><link name=\"y\"/>"
                                              "<joint><child link=\"x\"/></joint><joint><child link=\"y\"/></joint>"
                                              "</robot>", "loop")),
            "x");
  // A robot without links has no root, reported as an empty optional rather than an exception.
  EXPECT_EQ(urdf_root_link(formats::parse_xml("<robot/>", "empty")), std::nullopt);
}

TEST(Compose, RowsWithoutNamesPrefixCollisionsAndFailingPayload) {
  TempDir tmp;
  const Repo rover = make_repo(tmp, "rover_repo", "rover_description");
  Json base = write_rover(rover);
  // Without names the result is base_with_arm, although the base's source file is rover.urdf, so
  // the base's file stem plays no part in the combined name.
  base.erase("name");
  Json payload = write_arm(make_repo(tmp, "arm_repo", "ur_description"));
  payload.erase("name");
  EXPECT_EQ(materialize_composition(base, payload, tmp.path() / "a").urdf, tmp.path() / "a" / "base_with_arm.urdf");

  // A base name equal to a prefixed payload name is refused (here the two
  // robots' own "grey" under an empty prefix).
  try {
    // Both robots define the material "grey". With an empty prefix the payload's name does not
    // change and meets the base's.
    materialize_composition(base, payload, tmp.path() / "b", "");
    // Reached only when nothing was thrown; without it a missing collision check would pass
    // unnoticed.
    ADD_FAILURE() << "no collision reported";
  } catch (const MaterializeError& e) {
    EXPECT_EQ(std::string(e.what()), "payload material 'grey' with prefix '' collides with the base's 'grey'");
  }

  // A payload that does not materialise leaves the base's package.
  rover.write("rover_description/urdf/boxes.urdf", "<robot name=\"b\"><link name=\"l\"/></robot>");
  // The box robot has no mesh and is refused. The base was materialised before that, so its files
  // are already in place.
  EXPECT_THROW(materialize_composition(base, rover.row("boxes.urdf", "b"), tmp.path() / "c"), MaterializeError);
  // The nameless base falls back to its source's stem, rover.urdf, for its own package.
  EXPECT_TRUE(fs::exists(tmp.path() / "c" / "rover.urdf"));
  EXPECT_TRUE(fs::exists(tmp.path() / "c" / "meshes" / "chassis.stl"));
}

TEST(EndEffector, NameRule) {
  // Matching ignores case and looks inside words, so "door_handle" counts because it contains
  // "hand". Some words overrule a match: "hand_tcp" and "gripper_mount" are kept although they
  // contain "hand" and "gripper". "ee_link" and "tool0" do not count either, so frames at the end
  // of an arm are not taken for a gripper.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"hand", true},           {"Palm", true},         {"door_handle", true}, {"left_finger", true},
      {"gripper_base", true},   {"Robotiq_85", true},   {"wrist_3_link", false}, {"ee_link", false},
      {"hand_tcp", false},      {"gripper_mount", false}, {"tool0", false},     {"link6", false}, {"", false}};
  for (const auto& [name, want] : cases) EXPECT_EQ(is_end_effector_name(name), want) << name;
}

TEST(EndEffector, StripKeepsAValidArmEndingAtTheFlange) {
  TempDir tmp;
  const MaterializedPackage pkg =
      materialize_retrieved(write_arm(make_repo(tmp, "arm_repo", "ur_description")), tmp.path() / "out");
  EXPECT_TRUE(has_end_effector(pkg.urdf));
  // hand_tcp is not an end effector by name; it goes because it hangs below the hand. Left behind,
  // it would become a second root.
  EXPECT_EQ(strip_end_effector(pkg.urdf), 4);  // hand, both fingers and the tool frame below the hand
  const XmlElement root = read_urdf_tree(pkg.urdf);
  std::vector<std::string> links, joints;
  for (const XmlElement* l : top(root, "link")) links.push_back(*l->attribute("name"));
  for (const XmlElement* j : top(root, "joint")) joints.push_back(*j->attribute("name"));
  EXPECT_EQ(links, (std::vector<std::string>{"base_link", "link6", "flange"}));
  // The joint that held the hand goes along with it, so no remaining joint names a missing link.
  EXPECT_EQ(joints, (std::vector<std::string>{"joint6", "flange_joint"}));
  // The finger's transmission and control entry go; the wrist's stay; the
  // gazebo block naming the hand stays.
  ASSERT_EQ(top(root, "transmission").size(), 1u);
  EXPECT_EQ(*top(root, "transmission")[0]->attribute("name"), "wrist_trans");
  const XmlElement* control = top(root, "ros2_control").at(0);
  // The control block survives with only its finger entry removed, so the arm joint stays under
  // control.
  ASSERT_EQ(control->children.size(), 1u);
  EXPECT_EQ(*control->children.front().attribute("name"), "joint6");
  EXPECT_EQ(top(root, "gazebo").size(), 1u);
  // Checks that the shortened arm is still one connected tree with loadable meshes.
  expect_consumers_accept(pkg.urdf);

  // A second strip finds nothing, returns 0 and leaves the file byte for byte as it was.
  const std::string before = read_text_file(pkg.urdf);
  EXPECT_FALSE(has_end_effector(pkg.urdf));
  EXPECT_EQ(strip_end_effector(pkg.urdf), 0);
  EXPECT_EQ(read_text_file(pkg.urdf), before);
}

TEST(EndEffector, SubtreesBelowSeedsAndFilesLeftAlone) {
  TempDir tmp;
  // gripper_mount is kept; gripper_base and everything below it goes, a
  // lone palm counts once, and a seed below a seed is counted once.
  const fs::path mounted = tmp.write(
      "m.urdf", "<robot name=\"m\">\n<!-- kept as is when nothing goes -->\n<link name=\"flange\"/><link "
                "name=\"gripper_mount\"/><link name=\"gripper_base\"/><link name=\"finger_a\"/><link name=\"tip\"/>"
                "<link name=\"Palm\"/>" +
                    joint("a", "fixed", "flange", "gripper_mount") + joint("b", "fixed", "gripper_mount", "gripper_base") +
                    joint("c", "fixed", "gripper_base", "finger_a") + joint("d", "fixed", "finger_a", "tip") + "</robot>");
  // gripper_base, finger_a, tip and Palm make four. finger_a matches by name and also lies below
  // gripper_base, yet counts once; tip matches no rule and goes only as a descendant.
  EXPECT_EQ(strip_end_effector(mounted), 4);
  const XmlElement root = read_urdf_tree(mounted);
  EXPECT_EQ(top(root, "link").size(), 2u);
  EXPECT_NE(named(root, "link", "gripper_mount"), nullptr);
  // Joint "a" remains. Joints b, c and d go because the link each one leads to was removed.
  EXPECT_EQ(top(root, "joint").size(), 1u);

  // The comment and odd spacing would not survive a rewrite, so byte equality proves that the file
  // was not written at all.
  const std::string plain = "<robot name=\"p\">\n<!-- c -->\n   <link name=\"wrist_3_link\"/></robot>\n";
  const fs::path untouched = tmp.write("p.urdf", plain);
  EXPECT_FALSE(has_end_effector(untouched));
  EXPECT_EQ(strip_end_effector(untouched), 0);
  EXPECT_EQ(read_text_file(untouched), plain);

  // Unreadable XML and a missing file are errors, not "no end effector"; a caller must be ready
  // for both functions to throw.
  EXPECT_THROW(has_end_effector(tmp.write("bad.urdf", "<robot><link name=\"hand\">")), std::exception);
  EXPECT_THROW(strip_end_effector(tmp.path() / "absent.urdf"), std::exception);
}

TEST(Sensors, LidarsAndCameraOnTheRealRootLink) {
  TempDir tmp;
  const Repo repo = make_repo(tmp, "r", "p");
  // The box gives the figures for the mount points below: middle x 0.1, front x 0.5, top 0.4 and
  // mid-height 0.2.
  repo.mesh("body.stl", {-0.3, -0.2, 0.0}, {0.5, 0.2, 0.4});
  repo.mesh("mast.stl", {-0.01, -0.01, 0.0}, {0.01, 0.01, 0.1});
  // The root link "chassis" comes second: the first link is a joint's child.
  repo.write("p/urdf/x.urdf", "<robot name=\"x\">" + mesh_link("mast", "../meshes/mast.stl") +
                                  mesh_link("chassis", "../meshes/body.stl") +
                                  joint("mast_joint", "fixed", "chassis", "mast", "0 0 0.3") + "</robot>");
  const MaterializedPackage pkg = materialize_retrieved(repo.row("x.urdf", "x"), tmp.path() / "out");

  // Four requests, three mounted: the imu gets no link of its own.
  const int n = mount_sensors(pkg.urdf, {sensor("lidar_2d", "front"), sensor("imu"), sensor("lidar_3d", "top", 0.0),
                                         sensor("depth_camera", std::nullopt)});
  EXPECT_EQ(n, 3);
  const XmlElement root = read_urdf_tree(pkg.urdf);
  std::vector<std::string> links;
  for (const XmlElement* l : top(root, "link")) links.push_back(*l->attribute("name"));
  // New links are appended after the robot's own. Both lidar types share one base name, so the
  // second takes the suffix _1.
  EXPECT_EQ(links, (std::vector<std::string>{"mast", "chassis", "ext_lidar_link", "ext_lidar_link_1", "ext_camera_link"}));
  for (const char* j : {"ext_lidar_link_joint", "ext_lidar_link_1_joint", "ext_camera_link_joint"}) {
    const XmlElement* el = named(root, "joint", j);
    ASSERT_NE(el, nullptr) << j;
    EXPECT_EQ(*el->find("parent")->attribute("link"), "chassis");
  }
  // The lidar sits over the middle of the box, 0.05 above its top: 0.4 + 0.05 = 0.45. Its "front"
  // mount does not move it and appears only in the topic.
  EXPECT_EQ(*named(root, "joint", "ext_lidar_link_joint")->find("origin")->attribute("xyz"), "0.1000 0.0000 0.4500");
  // The camera sits 0.02 ahead of the front face, 0.5 + 0.02 = 0.52, at half the height, 0.2.
  EXPECT_EQ(*named(root, "joint", "ext_camera_link_joint")->find("origin")->attribute("xyz"), "0.5200 0.0000 0.2000");
  const std::string text = read_text_file(pkg.urdf);
  // Topics are built from the mount and the sensor type, and "sensor" takes the place of a missing
  // mount. Neither lidar gives a positive range, one being null and the other 0, so the range
  // written is the default 12.00.
  for (const char* want : {"<topic>/front/lidar_2d</topic>", "<topic>/top/lidar_3d</topic>",
                           "<topic>/sensor/depth_camera</topic>", "<max>12.00</max>", "<update_rate>10</update_rate>"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
  expect_consumers_accept(pkg.urdf);

  // Mounting again picks names the file does not have yet.
  EXPECT_EQ(mount_sensors(pkg.urdf, {sensor("lidar_2d")}), 1);
  // The plain name and _1 were taken by the first call, so the new lidar becomes _2.
  EXPECT_NE(named(read_urdf_tree(pkg.urdf), "link", "ext_lidar_link_2"), nullptr);
  expect_consumers_accept(pkg.urdf);
}

TEST(Sensors, FallbackPointsAndNothingToMount) {
  TempDir tmp;
  const std::string bare = "<robot name=\"b\">\n<!-- c -->\n<link name=\"base_link\"/></robot>";
  const fs::path file = tmp.write("b.urdf", bare);
  // No request, only types that get no link, or a request without a type: each returns 0, and the
  // byte comparison below proves that none of them rewrote the file.
  EXPECT_EQ(mount_sensors(file, {}), 0);
  EXPECT_EQ(mount_sensors(file, {sensor("imu"), sensor("force_torque")}), 0);
  ros2::SensorSpec untyped;
  EXPECT_EQ(mount_sensors(file, {untyped}), 0);
  EXPECT_EQ(read_text_file(file), bare);
  // Without a link there is nothing to attach to, so even a camera is not mounted and no error is
  // raised.
  EXPECT_EQ(mount_sensors(tmp.write("none.urdf", "<robot name=\"n\"/>"), {sensor("camera")}), 0);

  EXPECT_EQ(mount_sensors(file, {sensor("lidar_2d", "top", 5.0), sensor("camera")}), 2);
  const XmlElement root = read_urdf_tree(file);
  // The robot has no geometry to measure, so fixed points relative to the root link are used: 0.25
  // above it for the lidar, and 0.22 ahead and 0.10 up for the camera.
  EXPECT_EQ(*named(root, "joint", "ext_lidar_link_joint")->find("origin")->attribute("xyz"), "0.0000 0.0000 0.2500");
  EXPECT_EQ(*named(root, "joint", "ext_camera_link_joint")->find("origin")->attribute("xyz"), "0.2200 0.0000 0.1000");
  EXPECT_EQ(*named(root, "joint", "ext_lidar_link_joint")->find("parent")->attribute("link"), "base_link");
  // A positive range from the request replaces the default and is written with two decimals.
  EXPECT_NE(read_text_file(file).find("<max>5.00</max>"), std::string::npos);
  // check_urdf is called directly because expect_consumers_accept also demands at least one mesh,
  // and this robot has none.
  const auto r = kinemora::testing::run_command({"/usr/bin/check_urdf", file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
}  // namespace kinemora::retrieval

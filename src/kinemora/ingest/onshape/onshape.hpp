#pragma once
// Reading an Onshape assembly into parts and joints.
//
// OnshapeAssembly is the network-free parse of one assembly definition (the
// answer of Client::get_assembly) and, optionally, its feature list (the
// answer of Client::get_features): construction reads the root assembly's
// instances, occurrences and features, turns mates into bodies and degrees
// of freedom, and builds the kinematic forest. build_parts_and_joints then
// turns the finished record into parts (one per body with geometry) and
// joints (one per tree edge), taking meshes and masses from two loaders, so
// it runs offline too. load_onshape_assembly is the networked entry: it
// resolves the ids, fetches both documents through the REST client and hands
// the client-backed loaders to build_parts_and_joints.
//
// Naming convention read from the assembly (prefixes case-sensitive):
//   mate "dof_<name>"            one joint; REVOLUTE / CYLINDRICAL mates turn
//                                (CONTINUOUS when a word of the name is
//                                "wheel" or "continuous"), SLIDER slides,
//                                FASTENED is fixed; a last word "inv" or
//                                "inverted" reverses the axis and limits.
//   mate "fix_<...>", or a FASTENED mate without a "dof_", "closing_" or
//                                "frame_" prefix: its two instances become one
//                                rigid body.
//   mate connector "link_<name>" names the body it sits on.
// Every other mate is not read. A part nested in a sub-assembly moves with its
// top-level instance.
//
// Units: mate frames and occurrence transforms are metres. A limit
// quantity's expression is read with its unit converted (read_quantity):
// angles to radians, lengths to metres; an expression the reader cannot
// parse gives the service's SI "value"; a unit it does not know is an
// OnshapeIngestError, never a silently unscaled number.
//
// Guarantees beyond the plain parse:
// - Link names are unique: names that would repeat (four instances of one
//   wheel part, each its own body) get "_<body id>" appended.
// - The joints form a forest: a ring of DOFs (a body reachable along two
//   paths, two DOFs between the same two bodies, or a DOF whose ends are one
//   rigid body) is refused with an OnshapeIngestError naming the DOF that
//   closes it, since a URDF cannot hold it.
// Joints carry confidence 1.0 and the source "onshape:mate-<kind>", which the
// later passes treat as authoritative.
//
// Errors: OnshapeIngestError for the assembly's own faults; the client's
// OnshapeError and net::HttpError pass through load_onshape_assembly
// unchanged (load_for_conversion turns all of them into IngestFailedError).
// Nothing is retried and no partial result is returned.
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ingest::onshape_api {
class Client;
}

namespace kinemora::ingest::onshape {

// The Onshape reading's error kind: a runtime error carrying its message,
// outside the KinemoraError family and unrelated to OnshapeError.
class OnshapeIngestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The body id that marks an instance as left out; no tree starts at it and
// no part is made for it. The parse never assigns it.
inline constexpr int kInstanceIgnore = -1;

using Mat4 = Eigen::Matrix4d;
using Limits = std::optional<std::pair<double, double>>;

// One degree of freedom declared by a "dof_" mate.
struct Dof {
  int body1 = 0;
  int body2 = 0;
  std::string name;
  JointKind kind = JointKind::FIXED;
  Mat4 T_world_mate = Mat4::Identity();  // z column: the axis; column 3: the origin (m)
  Limits limits;                         // rad or m

  // Half a turn about the frame's own x axis (y and z columns negated); with
  // flip_limits, (lower, upper) becomes (-upper, -lower).
  void flip(bool flip_limits = true);
  // body2 for body1, body1 otherwise.
  int other(int body) const noexcept { return body == body1 ? body2 : body1; }
};

// A mate coordinate system ("xAxis", "yAxis", "zAxis" as columns, "origin").
Mat4 cs_to_T(const Json& cs);

// A limit quantity parameter's value in radians or metres (see the header).
double read_quantity(const Json& parameter);

// Characters that are not Unicode letters or numbers become "_", runs of "_"
// collapse to one, and "_" is trimmed from both ends.
std::string slug(std::string_view value);
// An instance's name as a link name: without its trailing " <n>" index,
// lower-cased, slugged; "part" when nothing remains.
std::string link_name(const Json& instance);

class OnshapeAssembly {
 public:
  // Runs the whole parse; OnshapeIngestError for a badly named or unsupported
  // "dof_" mate, an unknown limit unit, or a ring of DOFs; a missing member
  // of the documents fails with the JSON library's lookup error.
  explicit OnshapeAssembly(Json assembly_data, std::optional<Json> features = std::nullopt,
                           bool ignore_limits = false);
  // The record points into its own documents: it is neither copied nor moved.
  OnshapeAssembly(const OnshapeAssembly&) = delete;
  OnshapeAssembly& operator=(const OnshapeAssembly&) = delete;

  Json assembly_data;
  std::optional<Json> features;
  bool ignore_limits = false;
  std::map<std::string, int> instance_body;  // top-level instance id -> body
  std::vector<Dof> dofs;                     // in mate-feature order
  std::map<int, std::string> link_names;     // from "link_" connectors
  // Each visited body's children, in visit order.
  std::vector<std::pair<int, std::vector<int>>> tree_children;
  std::vector<int> root_nodes;

  // The (occurrence, instance) pairs of the body's top-level part instances,
  // in occurrence order.
  std::vector<std::pair<const Json*, const Json*>> body_part_occurrences(int body) const;
  // The connector-given name, else the first instance's link_name, else
  // "link_<body>" (not yet made unique; build_parts_and_joints does that).
  std::string body_link_name(int body) const;
  // The first DOF joining the two bodies, in either order.
  const Dof& get_dof(int a, int b) const;
  // The world transform of a top-level instance's occurrence (identity when
  // it has none).
  Mat4 occurrence_T(const std::string& instance_id) const;

  const Json& instances() const { return *instances_; }

 private:
  struct MatingPair {
    const Json* data;
    std::string a;
    std::string b;
  };
  std::vector<MatingPair> mating_pairs() const;
  void make_body(const std::string& instance_id);
  void merge(const std::string& a, const std::string& b);
  void process_mates();
  Limits get_limits(JointKind kind, const std::string& name) const;
  void build_trees();
  void build_tree(int root, std::vector<bool>& seen);

  const Json* instances_ = nullptr;
  const Json* features_list_ = nullptr;
  // Occurrences by path, in list order (a repeated path keeps its first
  // place and its last record).
  std::vector<std::pair<std::vector<std::string>, const Json*>> occurrence_list_;
  std::map<std::vector<std::string>, std::size_t> occurrences_;
  std::map<std::string, const Json*> instance_by_id_;
  int next_body_ = 0;
};

// The mesh of one part instance in metres in the part's own frame, or absent.
using MeshLoader = std::function<std::optional<geometry::TriMesh>(const Json& instance)>;
// The mass of one part instance in kilograms, or absent.
using MassLoader = std::function<std::optional<double>(const Json& instance)>;

struct PartsAndJoints {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
  // "[WARNING] " lines: part instances whose mesh was absent or did not read.
  std::vector<std::string> warnings;
};

// Parts in ascending body order (meshes of a body placed by their occurrence
// transforms and joined; mass the sum of the instances' masses when positive)
// and one joint per tree edge whose two bodies both have a part. A part
// instance (not suppressed, with a part id) whose loader gives no mesh is left
// out with a warning naming it, so a body and its joints never vanish
// unsaid.
PartsAndJoints build_parts_and_joints(const OnshapeAssembly& assembly, const MeshLoader& mesh_loader,
                                      const MassLoader& mass_loader = nullptr);

// "document_id", "wmv" + "wmv_id", "element_id" as they stand in the URL;
// OnshapeIngestError when it names no document.
std::map<std::string, std::string> parse_onshape_url(const std::string& url);

struct LoadOptions {
  std::optional<std::string> document_id;
  std::optional<std::string> element_id;
  std::optional<std::string> wmv_id;
  std::string wmv = "w";
  std::string configuration = "default";
  bool use_onshape_mass = true;
};

// The networked entry (see the header). Explicit ids win over the URL's; the
// URL's wmv letter wins over the option's; without a wmv id the document's
// default workspace is read; without an element id its first assembly.
PartsAndJoints load_onshape_assembly(const std::optional<std::string>& url, const LoadOptions& options = {});

// The part request arguments of one instance: did, wmvid, wmv ("v" when it
// names a documentVersion, else "m" with its documentMicroversion), eid,
// configuration, linked_document_id.
std::vector<std::pair<std::string, std::string>> instance_params(const Json& instance,
                                                                  const std::string& linked_document_id);

// The id of the document's first element of type "Assembly".
std::string find_first_assembly(const onshape_api::Client& client, const std::string& document_id,
                                const std::string& wmv_id, const std::string& wmv);

// The conversion entries' form: options from `kwargs` ("document_id",
// "element_id", "wmv_id", "wmv", "configuration" as text or null,
// "use_onshape_mass" as a boolean; other keys refused), and every failure of
// the reading (OnshapeIngestError, OnshapeError, a transport failure, a
// malformed answer) as IngestFailedError "Could not read the Onshape
// assembly: <reason>".
PartsAndJoints load_for_conversion(const std::optional<std::string>& url, const Json& kwargs);

}  // namespace kinemora::ingest::onshape

// Joint inference over a contact tree: fixtures end to end, native mates,
// source-rank reconciliation with injected producers, the learning switch,
// loop contacts and determinism.
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "joints/test_infer_fixtures.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/infer.hpp"

namespace kinemora::joints {
namespace {

using features::ContactEdge;
using features::ContactTree;
using geometry::TriMesh;
using geometry::Vec3;
using namespace testing;

constexpr double kInf = std::numeric_limits<double>::infinity();

JointPrediction record(const std::string& source, double confidence, JointKind kind) {
  JointPrediction p;
  p.kind = kind;
  p.source = source;
  p.confidence = confidence;
  return p;
}

class FakeBrep : public BrepJointClassifier {
 public:
  std::optional<JointPrediction> answer;
  mutable int calls = 0;
  mutable std::optional<double> last_max_volume;
  std::optional<JointPrediction> classify(const AssemblyPart& parent, const AssemblyPart& child, const Triple&,
                                          std::optional<double> max_volume) const override {
    ++calls;
    last_max_volume = max_volume;
    if (!answer) return std::nullopt;
    JointPrediction p = *answer;
    p.parent = parent.mesh.name;
    p.child = child.mesh.name;
    return p;
  }
};

class FakeEdgeModel : public EdgeJointModel {
 public:
  bool is_available = false;
  bool throws = false;
  std::optional<JointPrediction> answer;
  mutable int available_calls = 0;
  mutable int predict_calls = 0;
  bool available() const override {
    ++available_calls;
    if (throws) throw std::runtime_error("model file unreadable");
    return is_available;
  }
  std::optional<JointPrediction> predict(const AssemblyPart&, const AssemblyPart&, const Triple&) const override {
    ++predict_calls;
    return answer;
  }
};

class FakeGraph : public GraphJointModel {
 public:
  bool is_available = false;
  std::map<PartPair, JointPrediction> preds;
  mutable int available_calls = 0;
  mutable int graph_calls = 0;
  mutable int structure_calls = 0;
  bool available() const override {
    ++available_calls;
    return is_available;
  }
  std::map<PartPair, JointPrediction> predict_graph(const std::vector<AssemblyPart>&,
                                                    const std::vector<ContactEdge>&) const override {
    ++graph_calls;
    return preds;
  }
  std::map<PartPair, double> predict_structure(const std::vector<AssemblyPart>&,
                                               const std::vector<PartPair>&) const override {
    ++structure_calls;
    return {};
  }
};

struct Fakes {
  FakeBrep brep;
  FakeGraph graph;
  FakeEdgeModel pointcloud, tier1;
  JointInferenceServices services() const { return {&brep, &graph, &pointcloud, &tier1, {}}; }
};

ContactTree one_edge(const Pair& p) { return {0, {{0, 1, triple(p.contact), 0.0}}, {}}; }

std::vector<JointPrediction> infer(Pair& p, const std::vector<NativeMate>& mates = {},
                                   const JointInferenceServices& services = {}, const std::string& use_ml = "0") {
  return infer_joints_from_tree(p.parts, part_meshes(p.parts), one_edge(p), mates, nullptr, {use_ml}, services);
}

TEST(InferJoints, FixturesGiveTheirJoints) {
  struct Case {
    const char* what;
    Pair pair;
    JointKind kind;
    std::string_view source;
    std::optional<Vec3> axis;  // checked up to sign
  };
  Case cases[] = {
      {"pin in a bore", pin_in_bore(Vec3(1.0, 2.0, 2.0) / 3.0), JointKind::REVOLUTE, kSourceWholeSymmetry,
       Vec3(1.0, 2.0, 2.0) / 3.0},
      {"wheel on an axle", wheel_on_axle(), JointKind::REVOLUTE, kSourceWholeSymmetry, Vec3::UnitY()},
      {"slider on a rail", slider_on_rail(), JointKind::FIXED, kSourceFixedDefault, std::nullopt},
      {"slider named as one", slider_on_rail("linear slider"), JointKind::PRISMATIC, kSourceLinearGuide,
       Vec3::UnitX()},
      {"ball in a socket", ball_in_socket(), JointKind::FIXED, kSourceFixedDefault, std::nullopt},
      {"glued boxes", glued_boxes(), JointKind::FIXED, kSourceFixedDefault, std::nullopt},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto joints = infer(c.pair);
    ASSERT_EQ(joints.size(), 1u);
    const JointPrediction& j = joints[0];
    EXPECT_EQ(j.parent, c.pair.parts[0].mesh.name);
    EXPECT_EQ(j.child, c.pair.parts[1].mesh.name);
    EXPECT_EQ(c.pair.parts[1].parent_index, 0);
    EXPECT_EQ(c.pair.parts[0].parent_index, -1);
    EXPECT_EQ(j.kind, c.kind);
    EXPECT_EQ(j.source, c.source);
    EXPECT_EQ(j.axis.has_value(), c.axis.has_value());
    if (c.axis && j.axis) {
      EXPECT_NEAR(std::abs(vec(*j.axis).dot(*c.axis)), 1.0, 1e-3);
    }
    // Origin at the contact (rigid) or at its foot on the hinge axis.
    EXPECT_LT((vec(j.origin_xyz) - c.pair.contact).norm(), 0.006);
  }
}

TEST(InferJoints, FewerThanTwoPartsDoNothing) {
  Pair p = pin_in_bore();
  p.parts.resize(1);
  std::vector<JointPrediction> loops{record("x", 0.1, JointKind::FIXED)};
  const ContactTree tree{0, {{0, 1, {0, 0, 0}, 0.0}}, {{0, 1, {0, 0, 0}, 0.0}}};
  Fakes fakes;
  EXPECT_TRUE(infer_joints_from_tree(p.parts, part_meshes(p.parts), tree, {}, &loops, {"1"}, fakes.services()).empty());
  EXPECT_EQ(loops.size(), 1u);
  EXPECT_EQ(p.parts[0].parent_index, -1);
  EXPECT_EQ(fakes.brep.calls + fakes.graph.available_calls + fakes.tier1.available_calls, 0);
  std::vector<AssemblyPart> none;
  EXPECT_TRUE(infer_joints_from_tree(none, {}, tree).empty());
  Pair q = pin_in_bore();
  EXPECT_THROW(infer_joints_from_tree(q.parts, {}, one_edge(q)), std::invalid_argument);
}

TEST(InferJoints, NativeMateDecidesTheEdge) {
  Pair slider = slider_on_rail();
  const NativeMate prismatic{JointKind::PRISMATIC, triple(slider.contact + Vec3(0.001, 0, 0)), Triple{1.0, 0.0, 0.0},
                             "prismatic_pair"};
  const auto joints = infer(slider, {prismatic});
  ASSERT_EQ(joints.size(), 1u);
  EXPECT_EQ(joints[0].kind, JointKind::PRISMATIC);
  EXPECT_EQ(joints[0].axis, prismatic.world_axis);
  EXPECT_EQ(joints[0].origin_xyz, *prismatic.world_origin);
  EXPECT_EQ(joints[0].confidence, kMateConfidence);
  EXPECT_EQ(joints[0].source, "step:ap242-prismatic_pair");
  EXPECT_EQ(slider.parts[1].parent_index, 0);

  // Without a usable axis the mate is ignored and the edge is inferred.
  for (const auto& axis : {std::optional<Triple>{}, std::optional<Triple>{Triple{std::nan(""), 0.0, 1.0}}}) {
    NativeMate no_axis = prismatic;
    no_axis.world_axis = axis;
    EXPECT_EQ(infer(slider, {no_axis})[0].source, kSourceFixedDefault);
  }
}

TEST(InferJoints, MateGoesToTheNearestEdgeNotTheFirst) {
  // A bracket glued to the base (first tree edge) and a pin hinged in the
  // base's bore (second edge); the hinge mate lies 1 mm from the pin's
  // contact and 15 mm from the bracket's.
  Pair pin = pin_in_bore(Vec3::UnitZ(), Vec3::Zero());
  const TriMesh bracket = shapes::box(Vec3(0.01, 0.01, 0.01), pin.contact + Vec3(0.0, 0.0, -0.02));
  pin.parts.push_back(part("bracket", bracket));
  const Vec3 bracket_contact = pin.contact + Vec3(0.0, 0.0, -0.015);
  const ContactTree tree{0, {{0, 2, triple(bracket_contact), 0.0}, {0, 1, triple(pin.contact), 0.0}}, {}};
  const NativeMate hinge{JointKind::REVOLUTE, triple(pin.contact + Vec3(0.0, 0.0, -0.001)), Triple{0.0, 0.0, 1.0},
                         "revolute_pair"};
  const auto joints = infer_joints_from_tree(pin.parts, part_meshes(pin.parts), tree, {hinge});
  ASSERT_EQ(joints.size(), 2u);
  EXPECT_EQ(joints[0].child, "bracket");
  EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  EXPECT_EQ(joints[1].child, "pin");
  EXPECT_EQ(joints[1].source, "step:ap242-revolute_pair");
}

TEST(InferJoints, SourceRankReconcilesInjectedCandidates) {
  // A B-rep candidate of equal rounded confidence beats the mesh symmetry.
  Fakes fakes;
  Pair pin = pin_in_bore();
  fakes.brep.answer = record("brep:coaxial-pair", 0.9504, JointKind::CONTINUOUS);
  EXPECT_EQ(infer(pin, {}, fakes.services())[0].source, "brep:coaxial-pair");
  fakes.brep.answer = record("brep:coaxial-pair", 0.9, JointKind::CONTINUOUS);
  EXPECT_EQ(infer(pin, {}, fakes.services())[0].source, kSourceWholeSymmetry);

  // The ball's spherical joint comes from the B-rep side only.
  Pair ball = ball_in_socket();
  fakes.brep.answer = record("brep:spherical", 0.8, JointKind::SPHERICAL);
  const auto j = infer(ball, {}, fakes.services())[0];
  EXPECT_EQ(j.kind, JointKind::SPHERICAL);
  EXPECT_EQ(j.parent, "socket");
  EXPECT_EQ(j.child, "ball");

  // A learned candidate at equal confidence beats the geometric one and
  // loses to the B-rep one.
  Pair slider = slider_on_rail();
  fakes.brep.answer.reset();
  fakes.tier1.is_available = true;
  fakes.tier1.answer = record("ml:tier1", 0.5, JointKind::PRISMATIC);
  EXPECT_EQ(infer(slider, {}, fakes.services(), "1")[0].source, "ml:tier1");
  fakes.brep.answer = record("brep:prismatic-walls", 0.5, JointKind::PRISMATIC);
  EXPECT_EQ(infer(slider, {}, fakes.services(), "1")[0].source, "brep:prismatic-walls");
}

TEST(InferJoints, BrepPartsGetNoLearnedCandidateAndTrustedRigidity) {
  Fakes fakes;
  fakes.tier1.is_available = true;
  fakes.tier1.answer = record("ml:tier1", 0.99, JointKind::REVOLUTE);
  Pair boxes = glued_boxes();
  for (auto& part : boxes.parts) part.mesh.brep = BRepFeatures{{}, {PlaneFeature{}}, {}};
  const auto j = infer(boxes, {}, fakes.services(), "1")[0];
  EXPECT_EQ(fakes.tier1.predict_calls, 0);
  EXPECT_EQ(j.kind, JointKind::FIXED);
  EXPECT_EQ(j.confidence, 0.88);
  EXPECT_EQ(j.source, "brep:rigid-contact");
}

TEST(InferJoints, LearningSwitchFromTheSettingsSnapshot) {
  // Root 0 with the pin on a contact edge and the collar's twin hanging on a
  // fallback edge, so that the reconnection has an orphan to look at.
  Pair p = pin_in_bore();
  p.parts.push_back(part("spare", shapes::box(Vec3::Constant(0.01), Vec3(1.0, 0.0, 0.0))));
  const ContactTree tree{0, {{0, 1, triple(p.contact), 0.0}, {0, 2, {1.0, 0.0, 0.0}, kInf}}, {}};
  const auto meshes = part_meshes(p.parts);
  struct Counts {
    int gnn_available, pc_available, t1_available;
  };
  const std::pair<const char*, Counts> cases[] = {
      {"0", {0, 0, 0}},   {"AUTO", {0, 0, 0}}, {"yes", {0, 0, 0}}, {"2", {0, 0, 0}},
      {"", {0, 0, 0}},    {"auto", {1, 1, 1}},  // asked once each, then off
      {"1", {2, 1, 1}},   // the reconnection asks the graph model first
  };
  std::vector<AssemblyPart> plain_parts = p.parts;
  const auto plain = infer_joints_from_tree(plain_parts, meshes, tree);
  ASSERT_EQ(plain.size(), 2u);
  for (const auto& [use_ml, expected] : cases) {
    Fakes fakes;
    fakes.tier1.answer = record("ml:tier1", 0.99, JointKind::PRISMATIC);
    const auto joints = infer_joints_from_tree(p.parts, meshes, tree, {}, nullptr, {use_ml}, fakes.services());
    EXPECT_EQ(fakes.graph.available_calls, expected.gnn_available) << use_ml;
    EXPECT_EQ(fakes.pointcloud.available_calls, expected.pc_available) << use_ml;
    EXPECT_EQ(fakes.tier1.available_calls, expected.t1_available) << use_ml;
    EXPECT_EQ(fakes.tier1.predict_calls + fakes.pointcloud.predict_calls + fakes.graph.graph_calls, 0) << use_ml;
    EXPECT_EQ(joints, plain) << use_ml;
  }
}

TEST(InferJoints, GraphNetworkServesEveryEdgeOrNone) {
  Fakes fakes;
  fakes.graph.is_available = true;
  fakes.pointcloud.is_available = true;
  fakes.pointcloud.answer = record("ml:pointnet", 0.99, JointKind::PRISMATIC);
  Pair slider = slider_on_rail();
  // The network has nothing for this edge: no learned candidate, no fallback.
  auto j = infer(slider, {}, fakes.services(), "auto")[0];
  EXPECT_EQ(j.source, kSourceFixedDefault);
  EXPECT_EQ(fakes.pointcloud.predict_calls, 0);
  EXPECT_EQ(fakes.graph.graph_calls, 1);
  fakes.graph.preds[{0, 1}] = record("ml:gnn", 0.7, JointKind::PRISMATIC);
  j = infer(slider, {}, fakes.services(), "auto")[0];
  EXPECT_EQ(j.source, "ml:gnn");
  EXPECT_EQ(j.kind, JointKind::PRISMATIC);
}

TEST(InferJoints, UnreadableModelEndsTheCall) {
  Fakes fakes;
  fakes.tier1.throws = true;
  Pair slider = slider_on_rail();
  EXPECT_THROW(infer(slider, {}, fakes.services(), "auto"), std::runtime_error);
  EXPECT_NO_THROW(infer(slider, {}, fakes.services(), "0"));
}

TEST(InferJoints, LoopContactsOnlyWhenAskedAndNeverUpgraded) {
  Pair boxes = glued_boxes();
  for (auto& part : boxes.parts) part.mesh.brep = BRepFeatures{{}, {PlaneFeature{}}, {}};
  const ContactTree tree{0, {{0, 1, triple(boxes.contact), 0.0}}, {{1, 0, triple(boxes.contact), 0.0}}};
  const auto meshes = part_meshes(boxes.parts);
  Fakes fakes;
  fakes.tier1.is_available = true;
  fakes.tier1.answer = record("ml:tier1", 0.99, JointKind::REVOLUTE);
  const NativeMate mate{JointKind::REVOLUTE, triple(boxes.contact), Triple{0, 0, 1}, "revolute_pair"};

  const auto without = infer_joints_from_tree(boxes.parts, meshes, tree, {}, nullptr, {"1"}, fakes.services());
  EXPECT_EQ(fakes.brep.calls, 1);

  std::vector<JointPrediction> loops{record("earlier", 0.3, JointKind::FIXED)};
  const auto joints = infer_joints_from_tree(boxes.parts, meshes, tree, {mate}, &loops, {"1"}, fakes.services());
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(loops[0].source, "earlier");
  const JointPrediction& loop = loops[1];
  EXPECT_TRUE(loop.is_loop);
  EXPECT_EQ(loop.parent, "top_block");
  EXPECT_EQ(loop.child, "base_block");
  EXPECT_EQ(loop.source, kSourceFixedDefault);  // no mate, no learned model, no upgrade
  EXPECT_EQ(loop.confidence, 0.5);
  EXPECT_EQ(joints[0].source, "step:ap242-revolute_pair");
  EXPECT_FALSE(joints[0].is_loop);
}

TEST(InferJoints, AssemblyScaleFeedsTheClassifiers) {
  const auto box = [](const Vec3& size, const Vec3& at) { return shapes::box(size, at); };
  AssemblyScale s = assembly_scale(std::vector<TriMesh>{box(Vec3(1, 2, 3), Vec3::Zero()), box(Vec3(1, 1, 1), Vec3(3, 0, 0))});
  ASSERT_TRUE(s.diag && s.max_volume);
  EXPECT_DOUBLE_EQ(*s.diag, Vec3(4.0, 2.0, 3.0).norm());
  EXPECT_DOUBLE_EQ(*s.max_volume, 6.0);
  s = assembly_scale(std::vector<TriMesh>{box(Vec3(1, 2, 0), Vec3::Zero()), box(Vec3(0, 1, 1), Vec3(3, 0, 0))});
  EXPECT_TRUE(s.diag.has_value());
  EXPECT_FALSE(s.max_volume.has_value());
  const TriMesh point = shapes::from_lists({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}});
  s = assembly_scale(std::vector<TriMesh>{point, point});
  EXPECT_FALSE(s.diag || s.max_volume);

  // Flat parts hand an absent volume to the B-rep classifier.
  Fakes fakes;
  Pair flat{{part("a", box(Vec3(0.1, 0.1, 0.0), Vec3::Zero())), part("b", box(Vec3(0.1, 0.0, 0.1), Vec3::Zero()))},
            Vec3::Zero()};
  infer(flat, {}, fakes.services());
  EXPECT_EQ(fakes.brep.calls, 1);
  EXPECT_FALSE(fakes.brep.last_max_volume.has_value());
}

TEST(InferJoints, SameResultOnEveryRunAndThread) {
  // Base with a pinned collar, a wheel and a glued box hanging from it.
  Pair pin = pin_in_bore(Vec3::UnitZ(), Vec3::Zero());
  Pair wheel = wheel_on_axle();
  Pair boxes = glued_boxes();
  std::vector<AssemblyPart> parts = {pin.parts[0], pin.parts[1], wheel.parts[1], boxes.parts[1]};
  const ContactTree tree{0,
                         {{0, 1, triple(pin.contact), 0.0},
                          {0, 2, triple(wheel.contact), 0.0},
                          {1, 3, triple(boxes.contact), 0.0}},
                         {{2, 3, triple(boxes.contact), 0.0}}};
  const auto run = [&] {
    std::vector<AssemblyPart> own = parts;
    std::vector<JointPrediction> loops;
    auto joints = infer_joints_from_tree(own, part_meshes(own), tree, {}, &loops);
    joints.insert(joints.end(), loops.begin(), loops.end());
    return joints;
  };
  const auto first = run();
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(run(), first);
  std::vector<std::vector<JointPrediction>> results(4);
  std::vector<std::thread> threads;
  for (auto& slot : results) threads.emplace_back([&slot, &run] { slot = run(); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, first);
}

// The joints of a copy of `parts` over `tree`, its loop joints after the
// tree's, with `evidence` kept between inferences where given.
std::vector<JointPrediction> tree_then_loops(std::vector<AssemblyPart> parts, const ContactTree& tree,
                                             PairEvidence* evidence) {
  std::vector<JointPrediction> loops;
  auto joints = infer_joints_from_tree(parts, part_meshes(parts), tree, {}, &loops, {}, {}, evidence);
  joints.insert(joints.end(), loops.begin(), loops.end());
  return joints;
}

TEST(InferJoints, EvidenceKeptForASecondTreeGivesWhatMeasuringAfreshGives) {
  // The same four parts hung two ways: the second tree takes the first's
  // loop into the tree, gives the wheel a child (so it now carries a part)
  // and meets the pin and the box the other way round.
  Pair pin = pin_in_bore(Vec3::UnitZ(), Vec3::Zero());
  Pair wheel = wheel_on_axle();
  Pair boxes = glued_boxes();
  const std::vector<AssemblyPart> parts = {pin.parts[0], pin.parts[1], wheel.parts[1], boxes.parts[1]};
  const ContactTree first_tree{0,
                               {{0, 1, triple(pin.contact), 0.0},
                                {0, 2, triple(wheel.contact), 0.0},
                                {1, 3, triple(boxes.contact), 0.0}},
                               {{2, 3, triple(boxes.contact), 0.0}}};
  const ContactTree second_tree{0,
                                {{0, 1, triple(pin.contact), 0.0},
                                 {0, 2, triple(wheel.contact), 0.0},
                                 {2, 3, triple(boxes.contact), 0.0}},
                                {{3, 1, triple(boxes.contact), 0.0}}};
  const auto run = [&](const ContactTree& tree, PairEvidence* evidence) { return tree_then_loops(parts, tree, evidence); };
  const auto first = run(first_tree, nullptr);
  const auto second = run(second_tree, nullptr);
  ASSERT_EQ(second.size(), 4u);
  PairEvidence evidence;
  EXPECT_EQ(run(first_tree, &evidence), first);
  EXPECT_EQ(run(second_tree, &evidence), second);
  EXPECT_EQ(run(second_tree, &evidence), second);
  // Told the next inference is the last, the evidence hands over what it
  // kept of the pairs met again instead of copies: the answers stay.
  PairEvidence last;
  EXPECT_EQ(run(first_tree, &last), first);
  last.last_inference_next();
  EXPECT_EQ(run(second_tree, &last), second);
  // Told the tree the next will weigh (as the pipeline tells it), the first
  // holds, of each child the next weighs anew, only the whole-part verdict
  // and not the surface tree, which the next draws again: the wheel, now
  // carrying the box, is weighed anew by its kept verdict.
  PairEvidence told;
  told.next_pairs(second_tree);
  EXPECT_EQ(run(first_tree, &told), first);
  told.last_inference_next();
  EXPECT_EQ(run(second_tree, &told), second);
  // A last tree that meets one kept pair twice (a tree contact met again as a
  // loop) gives both the same answer: one takes the entry, the other a copy.
  ContactTree twice = second_tree;
  twice.loops.push_back(twice.edges[2]);
  const auto fresh = run(twice, nullptr);
  ASSERT_EQ(fresh.size(), 5u);
  PairEvidence once;
  EXPECT_EQ(run(first_tree, &once), first);
  once.last_inference_next();
  EXPECT_EQ(run(twice, &once), fresh);
}

TEST(InferJoints, EvidenceOfAPairWhoseChildTakesOnAPartIsKeptOnlyWhereItNeverAskedWhetherItCarries) {
  // A rod pushed by its end into a round socket turns there only when it
  // carries a part further on; a block glued flat on the rod's far pad shows
  // no sign of turning, carrying or not. The first tree leaves the rod a
  // leaf (the block hung from the socket); the second hangs the block from
  // the rod, so the rod's pair is met the same way but now carries: its kept
  // answer must not serve, while the block's pair, which never asked, may.
  const TriMesh socket = bored_cylinder(0.005, 0.01, 0.012, 24);
  const TriMesh rod = shapes::concatenate({shapes::translated(shapes::cylinder(0.005, 0.06, 24), Vec3(0.0, 0.0, 0.027)),
                                           shapes::box(Vec3(0.012, 0.012, 0.004), Vec3(0.004, 0.0, 0.059))});
  const TriMesh block = shapes::box(Vec3(0.03, 0.02, 0.01), Vec3(0.004, 0.0, 0.066));
  const std::vector<AssemblyPart> parts = {part("socket", socket), part("rod", rod), part("block", block)};
  const Triple seat{0.0, 0.0, 0.0}, pad{0.004, 0.0, 0.061};
  const ContactTree leaf_tree{0, {{0, 1, seat, 0.0}, {0, 2, pad, 0.0}}, {{1, 2, pad, 0.0}}};
  const ContactTree carrier_tree{0, {{0, 1, seat, 0.0}, {1, 2, pad, 0.0}}, {}};
  const auto run = [&](const ContactTree& tree, PairEvidence* evidence) { return tree_then_loops(parts, tree, evidence); };
  const auto leaf = run(leaf_tree, nullptr);
  const auto carrier = run(carrier_tree, nullptr);
  ASSERT_EQ(leaf.size(), 3u);
  ASSERT_EQ(carrier.size(), 2u);
  // The fixture shows the fault: the rod's answer differs.
  EXPECT_NE(leaf[0].source, carrier[0].source);
  EXPECT_EQ(carrier[0].kind, JointKind::REVOLUTE);
  for (const bool last : {false, true}) {
    PairEvidence evidence;
    evidence.next_pairs(carrier_tree);
    EXPECT_EQ(run(leaf_tree, &evidence), leaf);
    if (last) evidence.last_inference_next();
    EXPECT_EQ(run(carrier_tree, &evidence), carrier) << last;
  }
}

TEST(InferJoints, PartMeshesLendThePartsArraysAndAnswerAsCopiesWould) {
  Pair pin = pin_in_bore(Vec3::UnitZ(), Vec3::Zero());
  Pair wheel = wheel_on_axle();
  Pair boxes = glued_boxes();
  std::vector<AssemblyPart> parts = {pin.parts[0], pin.parts[1], wheel.parts[1], boxes.parts[1]};
  const std::vector<geometry::MeshRef> views = part_meshes(parts);
  ASSERT_EQ(views.size(), parts.size());
  std::vector<TriMesh> copies;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(&views[i].vertices, &parts[i].mesh.vertices);  // read in place, not copied
    EXPECT_EQ(&views[i].faces, &parts[i].mesh.faces);
    copies.push_back(geometry::mesh_of(parts[i].mesh));
  }
  const ContactTree tree = features::build_contact_tree(parts, views, {.return_loops = true});
  EXPECT_EQ(features::build_contact_tree(parts, copies, {.return_loops = true}), tree);
  ASSERT_EQ(tree.edges.size(), 3u);

  std::vector<AssemblyPart> by_copy = parts;
  std::vector<JointPrediction> loops, copy_loops;
  const auto joints = infer_joints_from_tree(parts, views, tree, {}, &loops);
  EXPECT_EQ(infer_joints_from_tree(by_copy, copies, tree, {}, &copy_loops), joints);
  EXPECT_EQ(copy_loops, loops);
  // Only parent_index was written: the views still read the parts' arrays.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].parent_index, by_copy[i].parent_index);
    EXPECT_EQ(parts[i].mesh.vertices, copies[i].vertices);
    EXPECT_EQ(parts[i].mesh.faces, copies[i].faces);
  }

  // Invalid parts: the lowest one's error, the one mesh_of gives.
  parts[3].mesh.vertices(0, 1) = std::numeric_limits<double>::quiet_NaN();
  parts[2].mesh.faces(1, 2) = parts[2].mesh.vertices.rows();
  std::string expected;
  try {
    (void)geometry::mesh_of(parts[2].mesh);
  } catch (const geometry::InvalidMeshError& e) {
    expected = e.what();
  }
  ASSERT_FALSE(expected.empty());
  try {
    (void)part_meshes(parts);
    ADD_FAILURE() << "invalid parts were lent";
  } catch (const geometry::InvalidMeshError& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

}  // namespace
}  // namespace kinemora::joints

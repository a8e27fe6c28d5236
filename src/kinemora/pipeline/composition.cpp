// The composition root: the one place that wires this build's
// implementations into the pipeline's seams. A subsystem that lands fills
// its slot here with one line.
#include "kinemora/pipeline/services.hpp"

#include "kinemora/corpus/uploads.hpp"
#include "kinemora/joints/actuation.hpp"
#include "kinemora/joints/brep_classify.hpp"
#include "kinemora/export/diff_drive.hpp"
#include "kinemora/export/drake.hpp"
#include "kinemora/export/moveit_groups.hpp"
#include "kinemora/export/moveit_package.hpp"
#include "kinemora/export/sdf.hpp"
#include "kinemora/export/usd.hpp"
#include "kinemora/export/world.hpp"
#include "kinemora/features/contact_measure.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/features/instance_vote.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/ingest/contract.hpp"
#include "kinemora/ingest/dedupe.hpp"
#include "kinemora/ingest/sw_graph.hpp"
#include "kinemora/ingest/naming.hpp"
#include "kinemora/ingest/scene_file.hpp"
#include "kinemora/ingest/onshape/onshape.hpp"
#include "kinemora/ingest/step/step_kinematics.hpp"
#include "kinemora/ingest/step/step_mates.hpp"
#include "kinemora/joints/collapse.hpp"
#include "kinemora/joints/consolidate.hpp"
#include "kinemora/joints/fasteners.hpp"
#include "kinemora/joints/fork.hpp"
#include "kinemora/joints/gears.hpp"
#include "kinemora/joints/gripper.hpp"
#include "kinemora/joints/infer.hpp"
#include "kinemora/joints/multipose.hpp"
#include "kinemora/joints/linear_actuators.hpp"
#include "kinemora/joints/mobility.hpp"
#include "kinemora/joints/multibolt.hpp"
#include "kinemora/joints/planar.hpp"
#include "kinemora/joints/rotors.hpp"
#include "kinemora/joints/screw.hpp"
#include "kinemora/joints/servos.hpp"
#include "kinemora/joints/spherical.hpp"
#include "kinemora/joints/structural.hpp"
#include "kinemora/joints/twin_actuators.hpp"
#include "kinemora/joints/subassembly_gate.hpp"
#include "kinemora/joints/wheels.hpp"
#include "kinemora/ml/tier1_predictor.hpp"
#include "kinemora/library/catalog_joints.hpp"
#include "kinemora/library/material_match.hpp"
#include "kinemora/library/materials.hpp"
#include "kinemora/library/sensors.hpp"
#include "kinemora/orient/orient.hpp"
#include "kinemora/orient/vehicle_test.hpp"
#include "kinemora/orient/vehicle_up.hpp"
#include "kinemora/pipeline/base_link.hpp"
#include "kinemora/pipeline/derive_services.hpp"
#include "kinemora/priors/motion_prior.hpp"
#include "kinemora/priors/semantic_prior.hpp"
#include "kinemora/review/authoring.hpp"
#include "kinemora/review/templates.hpp"
#include "kinemora/schema/chain_templates.hpp"
#include "kinemora/retrieval/nearest.hpp"
#include "kinemora/schema/match.hpp"
#include "kinemora/schema/roles.hpp"
#include "kinemora/schema/stage.hpp"
#include "kinemora/ros2/description_package.hpp"
#include "kinemora/schema/structural_roles.hpp"
#include "kinemora/schema/transplant.hpp"
#include "kinemora/validate/mjcf_export.hpp"
#include "kinemora/validate/repair.hpp"
#include "kinemora/validate/roundtrip.hpp"

namespace kinemora::pipeline {

namespace {

Joints infer_over_contact_tree(Parts& parts, const std::optional<Mates>& mates, Joints* out_loops) {
  if (parts.size() < 2) return {};
  // Views of the parts' own arrays: the joint stage reads the meshes in
  // place and writes nothing of a part but its parent_index.
  const std::vector<geometry::MeshRef> meshes = joints::part_meshes(parts);
  const features::ContactTree tree =
      features::build_contact_tree(parts, meshes, {.return_loops = out_loops != nullptr});
  static const joints::BrepClassifier brep_classifier;
  joints::JointInferenceServices services;
  services.brep = &brep_classifier;
  services.tier1_model = &ml::default_tier1_model();
  services.measure_interface = [](geometry::MeshRef a, geometry::MeshRef b) {
    return features::pair_contact(a, b).interface_xyz;
  };
  return joints::infer_joints_from_tree(parts, meshes, tree, mates.value_or(Mates{}), out_loops,
                                        joints::JointInferenceSettings::from_environment(), services);
}

std::optional<std::filesystem::path> catalog_file(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return std::filesystem::path(*path);
}

std::vector<joints::DrivePair> typed_drive_pairs(const std::vector<Json>& pairs) {
  std::vector<joints::DrivePair> typed;
  for (const auto& p : pairs) typed.push_back(joints::drive_pair_from_json(p));
  return typed;
}

// Odometry's child frame: the robot's root link (never the "world" anchor).
std::string drive_base_frame(const Joints& joints) {
  return root_link_name(joints).value_or(std::string(kDiffDriveBaseFrame));
}

// The drive pairs as the description package's wheel set; none without pairs.
std::optional<ros2::DriveWheels> drive_wheels(const std::vector<Json>& pairs, const std::string& base_frame) {
  if (pairs.empty()) return std::nullopt;
  const std::vector<joints::DrivePair> typed = typed_drive_pairs(pairs);
  ros2::DriveWheels w;
  for (const auto& p : typed) {
    w.left_children.push_back(p.left_joint);
    w.right_children.push_back(p.right_joint);
  }
  w.separation = typed.front().separation;
  w.radius = typed.front().radius == 0.0 ? formats::kDefaultWheelRadius : typed.front().radius;
  w.base_frame = base_frame;
  return w;
}

// The links of the part catalog's sensors; any error counts as none.
NameSet catalog_sensor_links(const Parts& parts) {
  NameSet links;
  try {
    for (const auto& hit : library::identify_sensors(parts)) links.insert(hit.link);
  } catch (const std::exception&) {
    links.clear();
  }
  return links;
}

}  // namespace

DerivationServices default_derivation_services() {
  DerivationServices s;
  s.drop_coincident_duplicates = [](Parts parts) { return ingest::drop_coincident_duplicates(std::move(parts)).kept; };
  s.drop_degenerate_solids = [](Parts parts) { return ingest::drop_degenerate_solids(std::move(parts)).kept; };
  s.summarize_part_names = [](Parts& parts) { ingest::summarize_part_names(parts); };
  s.scan_step_kinematics = [](const Path& p) { return ingest::step::scan_step_kinematics(p); };
  s.scan_step_mates = [](const Path& p) { return ingest::step::scan_step_mates(p); };
  s.infer_joints = infer_over_contact_tree;
  s.apply_library = [](const Parts& parts, Joints joints, const std::optional<std::string>& catalog) {
    library::apply_library(parts, joints, catalog_file(catalog));
    return joints;
  };
  s.apply_axis_priors = [](const Parts& parts, Joints joints, const std::optional<std::string>& catalog) {
    library::apply_axis_priors(parts, joints, catalog_file(catalog));
    return joints;
  };
  s.apply_servo_limits = [](const Parts& parts, Joints joints, const std::optional<std::string>& catalog) {
    library::apply_servo_limits(parts, joints, catalog_file(catalog));
    return joints;
  };
  s.propagate_within_instances = [](const Parts& parts, Joints joints) {
    features::propagate_within_instances(parts, joints);
    return joints;
  };
  s.absorb_fasteners = [](Parts parts) { return joints::absorb_fasteners(std::move(parts)).parts; };
  s.demote_fasteners = [](const Parts& parts, Joints joints) {
    joints::demote_fasteners(parts, joints);
    return joints;
  };
  s.demote_bearings = [](const Parts&, Joints joints) {
    joints::demote_bearings(joints);
    return joints;
  };
  s.demote_structural_members = [](const Parts&, Joints j) { joints::demote_structural_members(j); return j; };
  s.contract_servos = [](const Parts& parts, Joints j) {
    auto r = joints::contract_servos(parts, j);
    return std::pair{std::move(r.joints), std::move(r.contracted)};
  };
  s.demote_servo_cases = [](const Parts&, Joints joints) {
    joints::demote_servo_cases(joints);
    return joints;
  };
  s.demote_sensors = [](const Parts& parts, Joints joints) {
    joints::demote_sensors(joints, catalog_sensor_links(parts));
    return joints;
  };
  s.demote_multibolt_rigid = [](const Parts& parts, Joints joints, const std::vector<JointKind>& kinds,
                                const NameSet& exclude) {
    joints::demote_multibolt_rigid(parts, joints, kinds, exclude);
    return joints;
  };
  s.bolted_pairs = [](const Parts& parts, const Joints& joints) { return joints::bolted_pairs(parts, joints); };
  s.gate_subassembly_internal_joints = [](const Parts& parts, Joints joints, double max_confidence) {
    return joints::gate_subassembly_internal_joints(parts, std::move(joints), max_confidence);
  };
  s.consolidate_rigid_groups = [](Parts parts, Joints joints, const NameSet& protect) {
    return joints::consolidate_rigid_groups(std::move(parts), std::move(joints), protect);
  };
  s.consolidate_subassemblies = [](Parts parts, Joints joints, const std::optional<Joints>& pre_gate,
                                   double max_confidence, const NameSet& protect) {
    return joints::consolidate_subassemblies(std::move(parts), std::move(joints), pre_gate, max_confidence, protect);
  };
  s.collapse_redundant_coaxial = [](Joints joints, const Parts& parts) {
    const int n = joints::collapse_redundant_coaxial(joints, parts);
    return std::make_pair(std::move(joints), n);
  };
  s.collapse_series_coaxial = [](Joints joints, const Parts& parts) {
    const int n = joints::collapse_series_coaxial(joints, parts);
    return std::make_pair(std::move(joints), n);
  };
  s.detect_gear_mimics = [](const Parts& parts, Joints joints) {
    joints::detect_gear_mimics(parts, joints);
    return joints;
  };
  s.couple_gripper_mimics = [](Joints joints) {
    joints::couple_gripper_mimics(joints);
    return joints;
  };
  s.fork_lift_candidate_names = [](const Parts& parts) { return joints::fork_lift_candidate_names(parts); };
  s.detect_fork_lift = [](const Parts& parts, Joints joints, const std::optional<Triple>& up) {
    joints::detect_fork_lift(parts, joints, up);
    return joints;
  };
  s.demote_cylinder_bodies = [](const Parts&, Joints joints) {
    joints::demote_cylinder_bodies(joints);
    return joints;
  };
  s.looks_like_vehicle = [](const Parts& parts) { return orient::looks_like_vehicle(parts); };
  s.vehicle_up_axis = [](const Parts& parts, const Joints& joints) -> std::optional<Triple> {
    const auto up = orient::vehicle_up_axis(parts, joints);
    if (!up) return std::nullopt;
    return Triple{(*up)(0), (*up)(1), (*up)(2)};
  };
  s.detect_rotor_layout = [](const Parts& parts) { return joints::detect_rotor_layout(parts); };
  s.build_rotor_tree = [](const Parts& p, Joints j, const RotorLayout& l) { return joints::build_rotor_tree(p, j, l); };
  s.detect_spherical = [](const Parts& p, Joints j) { joints::detect_spherical(p, j); return j; };
  s.detect_planar = [](const Parts& p, Joints j) { joints::detect_planar(p, j); return j; };
  s.detect_screw = [](const Parts& p, Joints j) { joints::detect_screw(p, j); return j; };
  s.couple_twin_actuators = [](const Parts& p, Joints j) { joints::couple_twin_actuators(p, j); return j; };
  s.priors_enabled = [] { return priors::priors_enabled(); };
  s.motion_priors_enabled = [] { return priors::priors_enabled() && priors::motion_priors_enabled(); };
  s.apply_semantic_priors = [](const Parts& parts, Joints joints) { return priors::semantic_prior_pass(parts, std::move(joints)); };
  s.apply_motion_priors = [](const Parts& parts, Joints joints, const std::optional<std::string>& robot_class, const RoleMap& roles) { return priors::motion_prior_pass(parts, std::move(joints), robot_class, roles); };
  s.match_archetype = [](const std::string& text) { return schema::match_archetype(text).first; };
  s.get_archetype = [](const std::string& id) { return schema::get_archetype(id); };
  s.transplant_skeleton = [](const Parts& parts, const std::string& archetype_id) { return schema::transplant_skeleton(parts, archetype_id); };
  s.apply_schema = [](const Parts& parts, Joints joints, const std::string& robot_class) { return schema::apply_schema(parts, std::move(joints), robot_class); };
  schema::set_structural_layout_provider([](const Parts& parts, const Joints& joints, const Archetype& a) { return schema::assign_roles_structural(parts, joints, a); });
  s.assign_roles_structural = [](const Parts& parts, const Joints& joints, const Archetype& a) { return schema::assign_roles_structural(parts, joints, a).roles; };
  s.repair_serial_topology = [](const Parts&, Joints joints, const Archetype& a) { Json report = schema::repair_serial_topology(joints, a); return std::pair{std::move(joints), std::move(report)}; };
  s.mark_actuation = [](Joints& joints) { joints::mark_actuation(joints); };
  s.wheel_protect_names = [](const Parts& parts) { return joints::wheel_protect_names(parts); };
  s.detect_wheels = [](const Parts& parts, Joints joints, const std::optional<Triple>& up, const NamePairs& rigid) {
    auto pairs = joints::detect_wheels(parts, joints, {.up_axis = up, .rigid_pairs = &rigid});
    return std::make_pair(std::move(joints), std::move(pairs));
  };
  s.reparent_off_wheels = [](const Parts& parts, Joints joints) {
    joints::reparent_off_wheels(parts, joints);
    return joints;
  };
  s.load_calibration = [](const Path& p) { return joints::load_calibration(p); };
  s.apply_calibration = [](Joints& joints, const joints::Calibration& cal) { joints::apply_calibration(joints, cal); };
  return s;
}

Services default_services() {
  Services s;
  s.derivation = derivation_passes(default_derivation_services());
  s.record_upload = [](const std::string& source, const std::string& robot, const Parts& parts,
                        const Joints& joints) { corpus::record_upload(source, robot, parts, joints); };
  s.apply_material_density = [](Parts& parts) { return library::apply_material_density(parts); };
  s.apply_material = [](Parts& parts, const std::string& material) { return library::apply_material(parts, material); };
  s.orient_assembly = [](Parts& parts, Joints& joints) { return orient::orient_assembly(parts, joints); };
  s.write_parts_as_scene = [](const Parts& parts, const Path& path) { ingest::write_parts_as_scene(parts, path); };
  s.loaders.at("onshape").load = [](const LoadRequest& r) {
    auto [parts, joints] = ingest::onshape::load_for_conversion(r.source, r.kwargs);
    return LoadedAssembly{std::move(parts), std::move(joints), {}};
  };
  s.exporters.at("ros2").write = [](StageContext& c) -> std::optional<Path> {
    auto made = ros2::export_ros2_package(c.out_dir, c.robot_name, c.urdf_path, c.mesh_dir, c.joints, &c.parts,
                                          {.gazebo_control = c.options.export_gazebo_control,
                                           .drive = drive_wheels(c.result.drive_pairs, drive_base_frame(c.joints))});
    for (auto& line : made.warnings) c.warn(std::move(line));
    return made.root;
  };
  s.exporters.at("diff_drive").write = [](StageContext& c) -> std::optional<Path> {
    const std::vector<joints::DrivePair> pairs = typed_drive_pairs(c.result.drive_pairs);
    const std::string base = drive_base_frame(c.joints);
    // The description package's copy is installed with the package, where
    // ros2_control finds it; the one beside the URDF travels in the zip.
    if (c.result.ros2_package_path)
      formats::write_diff_drive_config(*c.result.ros2_package_path / "config", c.robot_name, pairs, base);
    return formats::write_diff_drive_config(c.out_dir, c.robot_name, pairs, base);
  };
  s.exporters.at("sdf").write = [](StageContext& c) -> std::optional<Path> {
    auto written = formats::export_sdf(c.robot_name, c.parts, c.joints, c.mesh_dir, c.target, c.loop_joints(),
                                       c.options.static_base.value_or(false));
    for (auto& line : written.warnings) c.warn(std::move(line));
    return written.path;
  };
  s.exporters.at("world").write = [](StageContext& c) -> std::optional<Path> {
    return formats::export_world(*c.result.sdf_path, c.target);
  };
  s.exporters.at("usd").write = [](StageContext& c) -> std::optional<Path> {
    return formats::export_usd(c.robot_name, c.parts, c.joints, c.target, c.loop_joints(),
                               c.options.static_base.value_or(false));
  };
  s.exporters.at("mjcf").write = [](StageContext& c) -> std::optional<Path> {
    if (!validate::mjcf_available()) return std::nullopt;
    return validate::export_mjcf(c.urdf_path, c.target, c.loop_joints(), !c.options.static_base.value_or(false));
  };
  s.exporters.at("drake").write = [](StageContext& c) -> std::optional<Path> {
    return formats::export_drake(c.urdf_path, c.target,
                                 {c.robot_name, root_link_name(c.joints), c.options.static_base.value_or(false)});
  };
  s.build_planning_groups = [](const Joints& joints) {
    std::vector<Json> groups;
    for (const auto& g : formats::build_planning_groups(joints)) groups.push_back(formats::to_json(g));
    return groups;
  };
  s.exporters.at("moveit").write = [](StageContext& c) -> std::optional<Path> {
    return formats::export_moveit_config(ros2::ros_robot_name(c.robot_name), c.joints, c.out_dir,
                                         c.description_urdf_text(), c.urdf_path);
  };
  s.informative.at("sensors").run = [](StageContext& c) {
    c.result.sensors = library::sensor_reports(library::identify_sensors(c.parts));
  };
  s.informative.at("mobility").run = [](StageContext& c) {
    c.result.mobility_report = joints::to_json(joints::compute_mobility(c.parts, c.joints, c.loop_joints()));
  };
  s.loaders.at("two_pose").load = [](const LoadRequest& r) {
    LoadedAssembly out;
    out.parts = r.poses.at(0);
    out.joints = joints::multipose::solve_multipose(out.parts, r.poses.at(1));
    return out;
  };
  s.loaders.at("contract").load = [](const LoadRequest& r) {
    auto [parts, joints] = ingest::load_contract(*r.source);
    return LoadedAssembly{std::move(parts), std::move(joints), {}, {}};
  };
  s.loaders.at("exporter_package").load = [](const LoadRequest& r) {
    auto p = ingest::load_sw_package(*r.source);
    return LoadedAssembly{std::move(p.parts), std::move(p.joints), std::move(p.ports), std::move(p.warnings)};
  };
  s.inject_user_sensors = review::splice_user_sensors;
  s.informative.at("template_check").run = [](StageContext& c) {
    if (auto report = review::check_template(*c.options.template_id, c.joints)) c.result.template_report = report->to_dict();
  };
  s.repair_with_sim = [](Joints& joints, const Path& urdf, const validate::SimReport& report,
                         const std::function<Path(const Joints&)>& reexport, bool aggressive, const Parts& parts) {
    const validate::RepairOptions options{aggressive, validate::DEFAULT_MAX_REPAIR_PASSES, &parts, {}};
    auto done = validate::repair_with_sim(joints, urdf, report, reexport, options);
    return RepairOutcome{done.repair.applied, done.repair.to_dict(), std::move(done.final_report)};
  };
  s.informative.at("roles").run = roles_stage([](const Joints& joints) { return schema::tag_roles(joints); });
  s.informative.at("similar_robots").run = [](StageContext& c) { c.result.warm_start = retrieval::warm_start(c.parts, c.result.joints); };
  s.informative.at("roundtrip").run = roundtrip_stage(
      [](const ConversionResult& r, const Path& out_dir) { return validate::verify_result(r, out_dir).to_dict(); });
  return s;
}

}  // namespace kinemora::pipeline

// The composition root: the one place that wires this build's
// implementations into the pipeline's seams. A subsystem that lands fills
// its slot here with one line. The derivation passes are not wired here:
// they call their functions directly (pipeline/passes/, derive_phases.hpp).
#include "kinemora/pipeline/services.hpp"

#include "kinemora/assemble/link_tree.hpp"
#include "kinemora/corpus/uploads.hpp"
#include "kinemora/engine/urdf_reader.hpp"
#include "kinemora/export/diff_drive.hpp"
#include "kinemora/export/drake.hpp"
#include "kinemora/export/format_table.hpp"
#include "kinemora/export/moveit_groups.hpp"
#include "kinemora/export/moveit_package.hpp"
#include "kinemora/export/sdf.hpp"
#include "kinemora/export/usd.hpp"
#include "kinemora/export/world.hpp"
#include "kinemora/ingest/contract.hpp"
#include "kinemora/ingest/sw_graph.hpp"
#include "kinemora/ingest/scene_file.hpp"
#include "kinemora/ingest/onshape/onshape.hpp"
#include "kinemora/joints/drive_pair.hpp"
#include "kinemora/joints/multipose.hpp"
#include "kinemora/joints/mobility.hpp"
#include "kinemora/library/material_match.hpp"
#include "kinemora/library/materials.hpp"
#include "kinemora/library/sensors.hpp"
#include "kinemora/ml/gnn_predictor.hpp"
#include "kinemora/ml/pointnet_predictor.hpp"
#include "kinemora/ml/tier1_predictor.hpp"
#include "kinemora/orient/orient.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/base_link.hpp"
#include "kinemora/pipeline/learned_segmentation.hpp"
#include "kinemora/pipeline/simspec.hpp"
#include "kinemora/review/authoring.hpp"
#include "kinemora/review/templates.hpp"
#include "kinemora/retrieval/nearest.hpp"
#include "kinemora/schema/roles.hpp"
#include "kinemora/ros2/description_package.hpp"
#include "kinemora/ros2/templates.hpp"
#include "kinemora/validate/mjcf_export.hpp"
#include "kinemora/validate/repair.hpp"
#include "kinemora/validate/roundtrip.hpp"
#include "kinemora/validate/simulate.hpp"

namespace kinemora::pipeline {

namespace {

std::vector<joints::DrivePair> typed_drive_pairs(const std::vector<Json>& pairs) {
  std::vector<joints::DrivePair> typed;
  for (const auto& p : pairs) typed.push_back(joints::drive_pair_from_json(p));
  return typed;
}

// Odometry's child frame: the robot's root link (never the "world" anchor).
std::string drive_base_frame(const Joints& joints) {
  return root_link_name(joints).value_or(std::string(model::kDiffDriveBaseFrame));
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

}  // namespace

Services default_services() {
  Services s;
  s.record.record_upload = [](const std::string& source, const std::string& robot, const Parts& parts,
                              const Joints& joints, const std::optional<Eigen::Matrix3d>& input_turn) {
    const Path corpus = std::filesystem::absolute(corpus::kDefaultUploadCorpus);
    return UploadRecord{corpus, corpus::record_upload(source, robot, parts, joints, corpus, input_turn)};
  };
  s.load.apply_material_density = [](Parts& parts) { return library::apply_material_density(parts); };
  s.load.apply_material = [](Parts& parts, const std::string& material) {
    return library::apply_material(parts, material);
  };
  s.orient.orient_assembly = [](Parts& parts, Joints& joints) { return orient::orient_assembly(parts, joints); };
  s.finalize.write_parts_as_scene = [](const Parts& parts, const Path& path) {
    ingest::write_parts_as_scene(parts, path);
  };
  s.load.segment_network = &learned_segment_network();
  s.derive.joint_models = {&ml::default_graph_model(), &ml::default_pointcloud_model(), &ml::default_tier1_model()};
  s.load.loaders.at("onshape").load = [](const LoadRequest& r) {
    auto [parts, joints, warnings] = ingest::onshape::load_for_conversion(r.source, r.kwargs);
    return LoadedAssembly{std::move(parts), std::move(joints), {}, std::move(warnings)};
  };
  s.finalize.exporters.at(formats::kRos2).write = [](StageContext& c) -> std::optional<Path> {
    auto made = ros2::export_ros2_package(c.out_dir, c.robot_name, c.urdf_path, c.mesh_dir, c.joints, &c.parts,
                                          {.gazebo_control = c.options.output.export_gazebo_control,
                                           .drive = drive_wheels(c.result.drive_pairs, drive_base_frame(c.joints)),
                                           .sweep_mesh_dir = false});
    for (auto& line : made.warnings) c.warn(std::move(line));
    return made.root;
  };
  s.finalize.exporters.at(formats::kDiffDrive).write = [](StageContext& c) -> std::optional<Path> {
    const std::vector<joints::DrivePair> pairs = typed_drive_pairs(c.result.drive_pairs);
    const auto package = c.result.output(formats::kRos2);
    if (pairs.empty()) {
      // No drive (or no more: a reviewer made a wheel fixed). A drive file an
      // earlier export left here would still start its controller.
      if (package) formats::remove_diff_drive_config(*package / "config", c.robot_name);
      formats::remove_diff_drive_config(c.out_dir, c.robot_name);
      return std::nullopt;
    }
    const std::string base = drive_base_frame(c.joints);
    // The description package's copy is installed with the package, where
    // ros2_control finds it; the one beside the URDF travels in the zip.
    if (package) formats::write_diff_drive_config(*package / "config", c.robot_name, pairs, base);
    return formats::write_diff_drive_config(c.out_dir, c.robot_name, pairs, base);
  };
  s.finalize.exporters.at(formats::kSdf).write = [](StageContext& c) -> std::optional<Path> {
    // The joints' effort, velocity and dynamics are the URDF's as written, so
    // a simulator reading either file drives and damps them alike.
    std::optional<engine::Robot> urdf;
    if (!c.urdf_path.empty() && std::filesystem::is_regular_file(c.urdf_path)) urdf = engine::read_urdf(c.urdf_path);
    auto written = formats::export_sdf(c.robot_name, c.parts, c.joints, c.mesh_dir, c.target, c.closing_loop_joints(),
                                       c.plan.static_base, urdf ? &*urdf : nullptr);
    for (auto& line : written.warnings) c.warn(std::move(line));
    // A link the URDF draws as several visuals has one of its own here.
    for (auto& mesh : written.mesh_files) c.written.mesh_files.push_back(std::move(mesh));
    return written.path;
  };
  s.finalize.exporters.at(formats::kWorld).write = [](StageContext& c) -> std::optional<Path> {
    return formats::export_world(*c.result.output(formats::kSdf), c.target);
  };
  s.finalize.exporters.at(formats::kUsd).write = [](StageContext& c) -> std::optional<Path> {
    // The links drawn overlapping are measured in the URDF as written, as
    // the MJCF and the SRDF have theirs.
    const auto touching = c.urdf_path.empty() ? std::nullopt : validate::home_contacts(c.urdf_path);
    if (!touching)
      c.warn("USD: the links in contact in the home pose could not be measured; only the links a joint joins have "
             "their collisions filtered");
    return formats::export_usd(c.robot_name, c.parts, c.joints, c.target, c.closing_loop_joints(),
                               c.plan.static_base, touching.value_or(std::vector<std::pair<std::string, std::string>>{}));
  };
  s.finalize.exporters.at(formats::kMjcf).write = [](StageContext& c) -> std::optional<Path> {
    if (!validate::mjcf_available()) return std::nullopt;
    // MuJoCo's bodies stand where the URDF sets its links at joint value
    // zero, so a loop's pin goes there too: where its parent carries it.
    std::vector<JointPrediction> loops = c.closing_loop_joints();
    if (!loops.empty() && !c.parts.empty()) {
      const assemble::LinkTree tree = assemble::plan_link_tree(c.parts, c.joints, std::nullopt, false);
      for (auto& j : loops)
        if (tree.frame.count(j.parent)) j.origin_xyz = tree.placed_point(j.parent, j.origin_xyz);
    }
    return validate::export_mjcf(c.urdf_path, c.target, loops, !c.plan.static_base);
  };
  s.finalize.exporters.at(formats::kDrake).write = [](StageContext& c) -> std::optional<Path> {
    // A welded base is already the URDF's fixed joint from its "world" link,
    // which Drake's parser takes as its world body. A weld directive on top
    // would give the base a second joint to the world, which Drake refuses,
    // so the directives only add the model.
    return formats::export_drake(c.urdf_path, c.target, {.robot_name = c.robot_name});
  };
  s.finalize.build_planning_groups = [](const Joints& joints) {
    std::vector<Json> groups;
    for (const auto& g : formats::build_planning_groups(joints)) groups.push_back(formats::to_json(g));
    return groups;
  };
  s.finalize.exporters.at(formats::kMoveit).write = [](StageContext& c) -> std::optional<Path> {
    // A conversion names no distribution: the mock block takes the one the
    // description package is written for. Run for a robot that plans nothing
    // though no package is wanted, it is given no joints: it only takes away
    // an earlier export's package.
    if (!c.plan.export_moveit)
      return formats::export_moveit_config(ros2::ros_robot_name(c.robot_name), Joints{}, c.out_dir,
                                           c.description_urdf_text(), c.urdf_path);
    // The links drawn touching are found in the URDF as written, so the
    // SRDF's home pose is free of self-collision as a planner checks it.
    const auto touching = validate::home_contacts(c.urdf_path);
    if (!touching)
      c.warn("MoveIt SRDF: the links in contact in the home pose could not be measured; only the links a joint "
             "joins have their collisions disabled");
    return formats::export_moveit_config(
        ros2::ros_robot_name(c.robot_name), c.joints, c.out_dir, c.description_urdf_text(), c.urdf_path,
        ros2::ros2_control_reads_mimic_params(ros2::DescriptionPackageOptions{}.distro), c.closing_loop_joints(),
        touching.value_or(std::vector<formats::LinkPair>{}));
  };
  s.finalize.informative.at("sensors").run = [](StageContext& c) {
    c.result.sensors = library::sensor_reports(library::identify_sensors(c.parts));
  };
  s.finalize.informative.at("mobility").run = [](StageContext& c) {
    c.result.reports.set("mobility", joints::to_json(joints::compute_mobility(c.parts, c.joints, c.loop_joints())));
  };
  s.load.loaders.at("two_pose").load = [](const LoadRequest& r) {
    LoadedAssembly out;
    out.parts = r.poses.at(0);
    out.joints = joints::multipose::solve_multipose(out.parts, r.poses.at(1));
    return out;
  };
  s.load.loaders.at("contract").load = [](const LoadRequest& r) {
    std::vector<std::string> warnings;
    auto [parts, joints] = ingest::load_contract(*r.source, &warnings);
    return LoadedAssembly{std::move(parts), std::move(joints), {}, std::move(warnings)};
  };
  s.load.loaders.at("exporter_package").load = [](const LoadRequest& r) {
    auto p = ingest::load_sw_package(*r.source);
    return LoadedAssembly{std::move(p.parts), std::move(p.joints), std::move(p.ports), std::move(p.warnings)};
  };
  s.finalize.inject_user_sensors = review::splice_user_sensors;
  s.finalize.informative.at("template_check").run = [](StageContext& c) {
    if (auto report = review::check_template(*c.options.output.template_id, c.joints))
      c.result.reports.set("template_check", report->to_dict());
  };
  s.finalize.repair_with_sim = [](Joints& joints, const Path& urdf, const validate::SimReport& report,
                         const std::function<Path(const Joints&)>& reexport, bool aggressive, const Parts& parts) {
    const validate::RepairOptions options{aggressive, validate::DEFAULT_MAX_REPAIR_PASSES, &parts, {}};
    auto done = validate::repair_with_sim(joints, urdf, report, reexport, options);
    return RepairOutcome{done.repair.applied, done.repair.to_dict(), std::move(done.final_report)};
  };
  s.finalize.informative.at("roles").run = roles_stage([](const Joints& joints) { return schema::tag_roles(joints); });
  s.finalize.informative.at("similar_robots").run = [](StageContext& c) { c.result.reports.set("similar_robots", retrieval::warm_start(c.parts, c.result.joints)); };
  s.finalize.informative.at("simspec").run = simspec_stage(build_simspec);
  s.finalize.informative.at("roundtrip").run = roundtrip_stage(
      [](const ConversionResult& r, const Path& out_dir) {
        const validate::ExportedFiles files{r.robot_name, r.urdf_path, r.output(formats::kSdf), r.output(formats::kUsd), r.output(formats::kDrake),
                                              closing_loops(r.joints, r.loop_joints)};
        return validate::verify_result(files, out_dir).to_dict();
      });
  return s;
}

FinalizeServices default_finalize_services() { return default_services().finalize; }

ApplyServices default_apply_services() { return {default_services()}; }

}  // namespace kinemora::pipeline

/*
 * Turns parts and predicted joints into a robot description, link by link. The link tree fixes the
 * build order, frames and joints; the geometry of the parts is then prepared in one go, and the
 * main loop walks the same order adding links, that geometry and the joints. Ports are hung on
 * afterwards, and two passes over the whole builder close the work. The parts vector must keep its
 * size meanwhile, because pointers and indexes into it are in use.
 */
#include "kinemora/assemble/build_robot.hpp"

#include "kinemora/assemble/chains.hpp"
#include "kinemora/assemble/joint_dynamics.hpp"
#include "kinemora/assemble/joint_emission.hpp"
#include "kinemora/assemble/link_geometry.hpp"
#include "kinemora/assemble/link_tree.hpp"
#include "kinemora/fs.hpp"

namespace kinemora::assemble {

engine::RobotBuilder build_robot(const std::string& robot_name, std::vector<AssemblyPart>& parts,
                                 const std::vector<JointPrediction>& joints, const std::filesystem::path& mesh_dir,
                                 const BuildRobotOptions& options) {
  kinemora::make_directories(mesh_dir);
  const LinkTree tree = plan_link_tree(parts, joints, options.robot_class, options.static_base);

  engine::RobotBuilder builder(robot_name);
  constexpr Triple kZero{0.0, 0.0, 0.0};
  if (tree.anchor) {
    auto world = builder.link(kWorldLink);
    world.mass(kTinyMass, {.origin_xyz = kZero, .inertia = tiny_inertia()});
    world.root();
  }

  VisualFileNames file_names;
  file_names.prefix = options.mesh_file_prefix;
  GeometryContext ctx{mesh_dir, options.visual_simplify, options.inertia_warnings, options.warnings, &file_names};
  // Every link's files and mass properties at once (names claimed in build
  // order, as the links would claim them one by one); the links below then
  // only assemble them.
  std::vector<AssemblyPart*> ordered;
  std::vector<const PreparedMass*> known;
  ordered.reserve(tree.order.size());
  for (const auto& name : tree.order) {
    if (tree.is_massless(name)) continue;
    const std::size_t index = tree.part_index.at(name);
    ordered.push_back(&parts[index]);
    // masses is indexed by position in parts, not by build order, and may be shorter: with two
    // entries, part 0 takes the first and part 2 gets a null pointer. Pushing in step with ordered
    // keeps known[i] the entry of ordered[i].
    const bool ahead = options.masses && index < options.masses->size();
    known.push_back(ahead ? &(*options.masses)[index] : nullptr);
  }
  const PreparedParts prepared = prepare_geometry(ordered, ctx, known);
  // prepared is a local that ctx points to, and add reads ctx by reference, so this has to be set
  // before the first link is filled, and prepared must live through the loop.
  ctx.prepared = &prepared;
  const AddGeometry add = [&](engine::LinkBuilder& lb, AssemblyPart& part, const Triple& fo) {
    add_geometry(lb, part, fo, ctx, tree.turn_of(lb.name()));
  };

  for (const auto& name : tree.order) {
    const Triple& fo = tree.frame.at(name);
    if (tree.is_massless(name)) {
      // A link between two axes of a compound joint: no geometry, a token mass.
      const JointPrediction& joint = tree.joint_by_child.at(name);
      auto lb = builder.link(name, {.parent = joint.parent});
      lb.mass(kTinyMass, {.origin_xyz = kZero, .inertia = tiny_inertia()});
      const auto [xyz, rpy] = tree.joint_origin(name);
      apply_joint(lb, joint, xyz, rpy);
      lb.commit();
      continue;
    }
    AssemblyPart& part = parts[tree.part_index.at(name)];
    if (name == tree.root_name) {
      if (tree.anchor) {
        auto lb = builder.link(name, {.parent = std::string(kWorldLink)});
        add(lb, part, fo);
        lb.fixed({.xyz = kZero, .name = joint_name(name)});
        lb.commit();
      } else {
        auto lb = builder.link(name);
        add(lb, part, fo);
        lb.root();
      }
      continue;
    }
    const JointPrediction& joint = tree.joint_by_child.at(name);
    const auto [local_origin, rpy] = tree.joint_origin(name);
    // The three compound kinds are expanded by helpers, which receive add so that they can place
    // the part's geometry themselves; the other kinds take one link and one joint.
    switch (joint.kind) {
      case JointKind::SPHERICAL:
        build_spherical_chain(builder, joint, local_origin, add, part, fo, rpy);
        break;
      case JointKind::PLANAR:
        build_planar_chain(builder, joint, local_origin, add, part, fo, rpy);
        break;
      case JointKind::SCREW:
        build_screw_chain(builder, joint, local_origin, add, part, fo, rpy);
        break;
      default: {
        auto lb = builder.link(name, {.parent = joint.parent});
        add(lb, part, fo);
        apply_joint(lb, joint, local_origin, rpy);
        lb.commit();
      }
    }
  }

  if (options.ports) {
    for (const auto& port : *options.ports) {
      auto parent = tree.frame.find(port.parent);
      // A port whose parent has no frame in the tree is left out without an error. Ports get no
      // frame of their own here, so they do not serve as parents for later ports.
      if (parent == tree.frame.end()) continue;
      auto lb = builder.link(port.name, {.parent = port.parent});
      lb.mass(kTinyMass, {.origin_xyz = kZero, .inertia = tiny_inertia()});
      // A port hangs where it is in the world, whatever its link's turn.
      lb.fixed({.xyz = tree.local_point(port.parent, port.xyz),
                .rpy = turned_rpy(tree.turn_of(port.parent), port.rpy),
                .name = "j_" + port.name});
      lb.commit();
    }
  }

  // Both passes work on the builder as a whole, so they come after the last joint is added; a
  // joint added later would miss them.
  fix_continuous_zero_limits(builder);
  apply_gravity_holding_dynamics(builder);
  return builder;
}

}  // namespace kinemora::assemble

/*
 * Assembles the whole world as one XmlElement tree in memory and writes it in a single last step,
 * so an unreadable model or an obstacle short of dims throws before the output file is touched.
 * The small helpers each append their part to the element handed to them and return nothing; the
 * order of the calls in export_world is therefore the order of the elements in the file. The robot
 * comes from a second, parsed tree and is moved, not copied, into the first.
 */
#include "kinemora/export/world.hpp"

#include <cmath>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::formats {

namespace fs = std::filesystem;

std::string world_numbers(const std::vector<double>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ' ';
    out += format_general(values[i], 6);
  }
  return out;
}

namespace {

std::string numbers(const Triple& t) { return world_numbers({t[0], t[1], t[2]}); }

void sun(XmlElement& world) {
  auto& light = world.add("light");
  light.set("name", "sun").set("type", "directional");
  light.add("direction", "-0.5 0.3 -0.9");
  light.add("cast_shadows", "true");
  light.add("diffuse", "0.9 0.9 0.9 1");
}

void plane_geometry(XmlElement& holder) {
  auto& plane = holder.add("geometry").add("plane");
  plane.add("normal", "0 0 1");
  plane.add("size", "50 50");
}

void ground_plane(XmlElement& world) {
  auto& model = world.add("model");
  model.set("name", "ground_plane");
  model.add("static", "true");
  auto& link = model.add("link");
  link.set("name", "link");
  // set returns the element it was called on, so the chain hands the new collision element, not
  // the link, to plane_geometry.
  plane_geometry(link.add("collision").set("name", "collision"));
  plane_geometry(link.add("visual").set("name", "visual"));
}

void obstacle_geometry(XmlElement& geometry, const Obstacle& ob) {
  // Must run before dims is indexed below: a cylinder with dims {0.1} throws "needs 2 dims, has 1"
  // instead of reading past the end. Surplus dims of a sphere or cylinder are ignored.
  const auto need = [&](std::size_t n) {
    if (ob.dims.size() < n)
      throw ExportError("obstacle " + ob.name + ": a " + ob.shape + " needs " + std::to_string(n) + " dims, has " +
                        std::to_string(ob.dims.size()));
  };
  if (ob.shape == "box") {
    geometry.add("box").add("size", world_numbers(ob.dims));
  } else if (ob.shape == "sphere") {
    need(1);
    geometry.add("sphere").add("radius", world_numbers({ob.dims[0]}));
  } else if (ob.shape == "cylinder") {
    need(2);
    auto& c = geometry.add("cylinder");
    c.add("radius", world_numbers({ob.dims[0]}));
    c.add("length", world_numbers({ob.dims[1]}));
  }
}

void obstacle(XmlElement& world, const Obstacle& ob) {
  auto& model = world.add("model");
  model.set("name", ob.name);
  model.add("static", "true");
  model.add("pose", numbers(ob.xyz) + " 0 0 0");
  auto& link = model.add("link");
  link.set("name", "link");
  // Collision and visual are filled from the same obstacle by the same function, so what is seen
  // and what is hit have the same shape.
  obstacle_geometry(link.add("collision").set("name", "collision").add("geometry"), ob);
  obstacle_geometry(link.add("visual").set("name", "visual").add("geometry"), ob);
}

}  // namespace

fs::path export_world(const fs::path& model_sdf_path, const fs::path& out_path, const WorldOptions& options) {
  if (out_path.has_parent_path()) kinemora::make_directories(out_path.parent_path());
  XmlElement source = parse_xml(read_text_file(model_sdf_path), model_sdf_path.string());
  // Points into source, which has to stay alive and unchanged until the model is moved out below.
  XmlElement* robot = source.find("model");
  if (!robot) throw ExportError(model_sdf_path.string() + " has no <model> to place in a world");

  XmlElement sdf("sdf");
  sdf.set("version", "1.9");
  auto& world = sdf.add("world");
  world.set("name", "default");
  auto& physics = world.add("physics");
  physics.set("name", "default").set("type", "ode");
  physics.add("max_step_size", "0.001");
  physics.add("real_time_factor", "1.0");
  world.add("gravity", numbers(options.gravity));
  sun(world);
  if (options.ground) ground_plane(world);
  for (const auto& ob : options.obstacles) obstacle(world, ob);

  XmlElement placed = std::move(*robot);
  // The tail is whatever followed the model's end tag in its own file. Indentation replaces only
  // blank tails, so other text there would be carried into the world.
  placed.tail.clear();
  const auto& s = options.spawn_xyz;
  // One component over the threshold is enough: a spawn of {0, 0, 0.1} puts the pose "0 0 0.1 0 0
  // 0" first, while {0, 0, 1e-9} adds none because the comparison is strict.
  if (std::abs(s[0]) > kSpawnEpsilon || std::abs(s[1]) > kSpawnEpsilon || std::abs(s[2]) > kSpawnEpsilon)
    placed.children.emplace_front("pose", numbers(s) + " 0 0 0");
  world.children.push_back(std::move(placed));

  // Gives the tree away to be indented and serialised; the world reference must not be used after
  // this.
  write_text_atomic(out_path, xml_document_text(std::move(sdf)));
  return out_path;
}

}  // namespace kinemora::formats

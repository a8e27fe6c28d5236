/*
 * Edits the MJCF text that MuJoCo saved, adding what the compiled model's facts or the URDF text
 * know and the saved text lacks: contact excludes, loop and mimic equalities, joint defaults,
 * damping, ranges and buffer sizes. Each text function parses its input into a tree, edits that
 * and writes it out again. The noexcept ones return their input unchanged when a step throws a
 * std::exception, so a half-edited tree is never returned; the floating-base pair throws instead.
 * The passes share no state but the text, and the file versions read it, run one pass and write
 * atomically.
 */
#include "kinemora/export/mjcf.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "kinemora/export/format_table.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::formats {
namespace fs = std::filesystem;
namespace {

std::string tree_text(XmlElement root) { return xml_document_text(std::move(root), /*declaration=*/false); }

// The root's first child of that name, or a new one put first or last.
XmlElement& find_or_make(XmlElement& root, const std::string& name, bool first) {
  // An existing element is returned where it stands; first matters only for a new one. Of two new
  // elements put first, the later ends up in front.
  if (XmlElement* found = root.find(name)) return *found;
  if (!first) return root.add(name);
  root.children.emplace_front(name);
  return root.children.front();
}

// An absolute file under `folder`, relative to it; anything else unchanged.
void make_relative(XmlElement& element, const fs::path& folder) {
  // Compares whole path components, not characters: under /out/arm, the file /out/arm/meshes/a.stl
  // becomes meshes/a.stl, while /out/arm2/a.stl differs at the second component and stays
  // absolute.
  const std::string* file = element.attribute("file");
  if (!file || folder.empty()) return;
  const fs::path p(*file);
  if (!p.is_absolute()) return;
  std::error_code ec;
  // weakly_canonical resolves links and dots on both sides, so two spellings of one folder match,
  // and it accepts a path whose tail does not exist. On an error the attribute stays as it was.
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return;
  const fs::path target = fs::weakly_canonical(p, ec);
  if (ec) return;
  auto b = base.begin(), t = target.begin();
  for (; b != base.end(); ++b, ++t)
    if (t == target.end() || *b != *t) return;
  fs::path rest;
  for (; t != target.end(); ++t) rest /= *t;
  if (!rest.empty()) element.set("file", rest.generic_string());
}

}  // namespace

int MjcfModelFacts::body_id(const std::string& name) const {
  // The first match wins, and -1 means no such body; callers test for it before indexing the other
  // arrays.
  for (int i = 0; i < body_count(); ++i)
    if (body_name[i] == name) return i;
  return -1;
}

fs::path mjcf_default_path(const fs::path& urdf_path) {
  fs::path out = urdf_path;
  // Only the last extension is replaced, and the suffix brings its own dot: arm.v2.urdf becomes
  // arm.v2.mjcf.xml.
  out.replace_extension(formats::format_info(formats::kMjcf).suffix);
  return out;
}

std::string improve_mjcf_fidelity_text(const std::string& saved, const MjcfModelFacts& model,
                                      const fs::path& folder) noexcept {
  // The facts are read with at(), so arrays of unequal length throw and end in the catch below,
  // which returns the saved text, rather than reading out of bounds.
  try {
    XmlElement root = parse_xml(saved, "MJCF");
    // Body 0 is the world and gets its fixed name even when the facts leave it empty. Any other
    // body without a name yields "", and its pairs are skipped, since an exclude refers to bodies
    // by name.
    const auto name_of = [&](int bid) -> std::string {
      const std::string& n = model.body_name.at(bid);
      if (!n.empty()) return n;
      return bid == 0 ? "world" : "";
    };
    const bool world_has_geom = !model.body_geom_count.empty() && model.body_geom_count.at(0) > 0;
    const auto has_geom = [&](int bid) {
      return bid < static_cast<int>(model.body_geom_count.size()) && model.body_geom_count.at(bid) > 0;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    // Starts at 1 because the world has no parent. A body hanging from a world without geometry
    // needs no exclude, as there is nothing there to touch.
    for (int bid = 1; bid < model.body_count(); ++bid) {
      const int pid = model.body_parent.at(bid);
      if (pid == 0 && !world_has_geom) continue;
      const std::string a = name_of(bid), b = name_of(pid);
      if (!a.empty() && !b.empty()) pairs.emplace_back(b, a);
      // A joint of several axes hangs its part from the one it turns on
      // through bodies without geometry: the two parts meet at that joint
      // as a parent and child do, so they are excluded as such.
      if (!has_geom(bid)) continue;
      // Climbs to the nearest ancestor with geometry. With bodies 1 and 4 carrying geoms and 2 and
      // 3 empty between them, body 4 gives the pair (3, 4) and then (1, 4). When up equals pid the
      // parent itself has geometry and its pair is already listed.
      int up = pid;
      while (up > 0 && !has_geom(up)) up = model.body_parent.at(up);
      if (up == pid || (up == 0 && !world_has_geom)) continue;
      const std::string c = name_of(up);
      if (!a.empty() && !c.empty()) pairs.emplace_back(c, a);
    }
    // A collision hull drawn reaching into another link at the reference
    // pose (a wrist into the forearm two joints up, a hand into the hip
    // beside it) is pushed out the moment the simulation starts, kicking the
    // joints of both and setting a robot at rest in motion. The pair is
    // excluded whatever branch each hangs on, an ancestor named first;
    // parts clear of each other at home keep colliding.
    const auto hangs_below = [&](int bid, int up) {
      // Follows the parents of bid up to the world and looks for up among them; a body does not
      // hang below itself.
      for (int b = model.body_parent.at(bid); b > 0; b = model.body_parent.at(b))
        if (b == up) return true;
      return false;
    };
    std::set<std::pair<std::string, std::string>> listed(pairs.begin(), pairs.end());
    for (const auto& [g1, g2] : model.home_contact_bodies) {
      // Contacts with the world (body 0) are passed over, so a robot resting on the ground keeps
      // that contact. Indices outside the model and contacts within one body are dropped too.
      if (g1 <= 0 || g2 <= 0 || g1 >= model.body_count() || g2 >= model.body_count() || g1 == g2) continue;
      int first = g1, second = g2;
      if (hangs_below(first, second)) std::swap(first, second);
      const std::string a = name_of(first), b = name_of(second);
      // An exclude holds for both orders of its bodies, so a pair counts as listed either way
      // round.
      if (a.empty() || b.empty() || listed.count({a, b}) || listed.count({b, a})) continue;
      pairs.emplace_back(a, b);
      listed.emplace(a, b);
    }
    if (!pairs.empty()) {
      XmlElement& contact = find_or_make(root, "contact", false);
      // Collects the excludes the text already has, so that running the pass on its own output
      // adds none again.
      std::set<std::pair<std::string, std::string>> existing;
      for (const XmlElement& e : contact.children) {
        if (e.name != "exclude") continue;
        const std::string* b1 = e.attribute("body1");
        const std::string* b2 = e.attribute("body2");
        if (b1 && b2) existing.emplace(*b1, *b2);  // a missing name matches no body
      }
      for (const auto& [b1, b2] : pairs) {
        if (existing.count({b1, b2}) || existing.count({b2, b1})) continue;
        contact.add("exclude").set("body1", b1).set("body2", b2);
      }
    }
    XmlElement* def = root.find("default");
    // A default reaches just the joints that do not state the attribute themselves. A joint
    // default already in the text is left whole, even if it lacks one of the two values.
    if (!def || !def->find("joint")) {
      XmlElement& d = def ? *def : find_or_make(root, "default", true);
      d.add("joint").set("armature", kMjcfArmature).set("damping", kMjcfDamping);
    }
    XmlElement& option = find_or_make(root, "option", true);
    // Integrator and timestep are filled in separately, so a value already in the text survives.
    if (!option.attribute("integrator")) option.set("integrator", kMjcfIntegrator);
    if (!option.attribute("timestep")) option.set("timestep", kMjcfTimestep);
    if (XmlElement* asset = root.find("asset"))
      for (XmlElement& e : asset->children)
        if (e.name == "mesh" || e.name == "texture" || e.name == "hfield" || e.name == "skin")
          make_relative(e, folder);
    return tree_text(std::move(root));
  } catch (const std::exception&) {
    return saved;  // fail-soft: the text stays as MuJoCo saved it
  }
}

void improve_mjcf_fidelity(const fs::path& out_path, const MjcfModelFacts& model) noexcept {
  try {
    const std::string saved = read_text_file(out_path);
    const std::string improved = improve_mjcf_fidelity_text(saved, model, out_path.parent_path());
    // Paths inside the text are made relative to the file's own folder. An unchanged text is not
    // written, which leaves the file and its time stamp alone.
    if (improved != saved) write_text_atomic(out_path, improved);
  } catch (const std::exception&) {
    // Fail-soft: the file stays as MuJoCo saved it.
  }
}

std::string free_floating_base_text(const std::string& saved) {
  XmlElement root = parse_xml(saved, "MJCF");
  XmlElement* world = root.find("worldbody");
  if (!world) throw std::runtime_error("MJCF file has no <worldbody>");
  // Looks at the direct children of the worldbody alone, as MuJoCo allows a free joint only on a
  // top-level body. A body that already has a joint or freejoint is passed over, so a second run
  // adds nothing.
  for (XmlElement& body : world->children) {
    if (body.name != "body" || body.find("joint") || body.find("freejoint")) continue;
    body.children.emplace_front("freejoint");
    body.children.front().set("name", "floating_base");
  }
  return tree_text(std::move(root));
}

std::string size_contact_buffer_text(const std::string& saved, int home_contacts) noexcept {
  try {
    XmlElement root = parse_xml(saved, "MJCF");
    XmlElement& size = find_or_make(root, "size", true);
    // Raises a size but never lowers it. An attribute that is absent or not a number counts as -1
    // and is therefore replaced.
    const auto at_least = [&](const char* key, long long wanted) {
      const std::string* had = size.attribute(key);
      long long current = -1;
      if (had) try {
          current = std::stoll(*had);
        } catch (const std::exception&) {
        }
      if (current < wanted) size.set(key, std::to_string(wanted));
    };
    // Leaves room for twice the contacts of the home pose and four constraint rows for each: 300
    // home contacts ask for 600 contacts and 2400 rows, unless the minimums are higher. A negative
    // count is taken as 0, and the arithmetic is in long long so that doubling cannot overflow an
    // int.
    const long long contacts = std::max<long long>(kMjcfMinContacts, 2LL * std::max(home_contacts, 0));
    at_least("nconmax", contacts);
    at_least("njmax", std::max<long long>(kMjcfMinConstraintRows, 4 * contacts));
    return tree_text(std::move(root));
  } catch (const std::exception&) {
    return saved;
  }
}

void free_floating_base(const fs::path& out_path) {
  try {
    write_text_atomic(out_path, free_floating_base_text(read_text_file(out_path)));
  } catch (const std::runtime_error& e) {
    // Adds the path, which the text function does not know. The new exception is a plain
    // std::runtime_error, so callers cannot tell the cause by its type.
    throw std::runtime_error(std::string(e.what()) + ": " + out_path.string());
  }
}

std::string add_loop_equalities_text(const std::string& saved, const MjcfModelFacts& model,
                                     const std::vector<JointPrediction>& loop_joints) noexcept {
  try {
    const auto body_pos = [&](const std::string& name) -> std::optional<Triple> {
      const int id = model.body_id(name);
      if (id < 0) return std::nullopt;
      return model.body_home_position.at(id);
    };
    // The anchor is in body1's frame: a turned body reads the offset turned back.
    const auto in_body = [&](const std::string& name, const Triple& d) {
      // Multiplies by the transpose of the row-major matrix, which is the inverse of a rotation.
      // For a body turned 90 degrees about z, r is 0 -1 0, 1 0 0, 0 0 1, and the offset (0, 1, 0)
      // becomes (1, 0, 0). A body without a stored rotation keeps the offset as it is.
      const int id = model.body_id(name);
      if (static_cast<std::size_t>(id) >= model.body_home_rotation.size() || !model.body_home_rotation[id]) return d;
      const std::array<double, 9>& r = *model.body_home_rotation[id];
      return Triple{r[0] * d[0] + r[3] * d[1] + r[6] * d[2], r[1] * d[0] + r[4] * d[1] + r[7] * d[2],
                    r[2] * d[0] + r[5] * d[1] + r[8] * d[2]};
    };
    XmlElement root = parse_xml(saved, "MJCF");
    XmlElement& equality = find_or_make(root, "equality", false);
    // The two links a loop closes meet at its pin, as a joint's parent and
    // child do: left to collide, their contact would fight the closure.
    std::vector<std::pair<std::string, std::string>> touching;
    int added = 0;
    for (const JointPrediction& j : loop_joints) {
      const auto p1 = body_pos(j.parent);
      // Both links must be bodies of the model: a connect that names an unknown body would keep
      // MuJoCo from loading the file.
      if (!p1 || !body_pos(j.child)) continue;
      // The pin's place relative to the parent at the home pose: a parent at (0, 0, 1) and a pin
      // at (0.5, 0, 1.5) give (0.5, 0, 0.5) before the turn into the parent's frame.
      const Triple offset = in_body(j.parent, {j.origin_xyz[0] - (*p1)[0], j.origin_xyz[1] - (*p1)[1],
                                               j.origin_xyz[2] - (*p1)[2]});
      std::string anchor;
      for (int k = 0; k < 3; ++k) anchor += (k ? " " : "") + format_general(offset[k], 9);
      // A connect holds one point of the two bodies together and leaves their rotation free.
      equality.add("connect").set("body1", j.parent).set("body2", j.child).set("anchor", anchor);
      touching.emplace_back(j.parent, j.child);
      ++added;
    }
    // Returning saved also discards the equality element that find_or_make may have put into the
    // tree, so no empty one is left behind.
    if (added == 0) return saved;
    XmlElement& contact = find_or_make(root, "contact", false);
    std::set<std::pair<std::string, std::string>> excluded;
    for (const XmlElement& e : contact.children) {
      const std::string* b1 = e.attribute("body1");
      const std::string* b2 = e.attribute("body2");
      if (e.name == "exclude" && b1 && b2) excluded.emplace(*b1, *b2);
    }
    for (const auto& [b1, b2] : touching) {
      if (excluded.count({b1, b2}) || excluded.count({b2, b1})) continue;
      contact.add("exclude").set("body1", b1).set("body2", b2);
      // Remembers the new exclude, so two loops between the same links write it once.
      excluded.emplace(b1, b2);
    }
    return tree_text(std::move(root));
  } catch (const std::exception&) {
    return saved;  // fail-soft: the text keeps what the fidelity pass left
  }
}

namespace {

// The names of every <joint> element below `e`.
void joint_names(const XmlElement& e, std::set<std::string>& out) {
  for (const XmlElement& c : e.children) {
    if (c.name == "joint")
      if (const std::string* n = c.attribute("name")) out.insert(*n);
    joint_names(c, out);
  }
}

}  // namespace

std::string add_mimic_equalities_text(const std::string& saved, const std::string& urdf_text) noexcept {
  try {
    const XmlElement robot = parse_xml(urdf_text, "URDF");
    XmlElement root = parse_xml(saved, "MJCF");
    // An equality may name only joints that the MJCF still has. A follower or leader that is not
    // below the worldbody is skipped, as MuJoCo would not load a reference to it.
    std::set<std::string> present;
    if (const XmlElement* world = root.find("worldbody")) joint_names(*world, present);
    XmlElement* equality = nullptr;
    int added = 0;
    for (const XmlElement& joint : robot.children) {
      if (joint.name != "joint") continue;
      const XmlElement* mimic = joint.find("mimic");
      const std::string* follower = joint.attribute("name");
      if (!mimic || !follower) continue;
      const std::string* leader = mimic->attribute("joint");
      if (!leader || !present.count(*follower) || !present.count(*leader)) continue;
      const std::string* multiplier = mimic->attribute("multiplier");
      const std::string* offset = mimic->attribute("offset");
      // URDF's defaults are multiplier 1 and offset 0. A value that std::stod refuses throws, and
      // then the text comes back without any of the mimic equalities.
      const double m = multiplier ? std::stod(*multiplier) : 1.0;
      const double o = offset ? std::stod(*offset) : 0.0;
      if (!equality) equality = &find_or_make(root, "equality", false);
      // The polynomial gives joint1 from joint2, constant term first, so the offset precedes the
      // multiplier. Multiplier -1 and offset 0.5 write "0.5 -1 0 0 0": a leader at 0.2 puts its
      // follower at 0.3.
      equality->add("joint")
          .set("joint1", *follower)
          .set("joint2", *leader)
          .set("polycoef", format_general(o, 9) + " " + format_general(m, 9) + " 0 0 0");
      ++added;
    }
    return added > 0 ? tree_text(std::move(root)) : saved;
  } catch (const std::exception&) {
    return saved;  // fail-soft: the text keeps what the earlier passes left
  }
}

namespace {

// Replaces ranges by joint name at every depth below e. Joints without a range get none. The
// comparison is of text, so "-1.5708 1.5708" gives way to a map entry with more digits.
void restate_ranges(XmlElement& e, const std::map<std::string, std::string>& range, int& changed) {
  for (XmlElement& c : e.children) {
    if (c.name == "joint") {
      const std::string* name = c.attribute("name");
      const std::string* saved = c.attribute("range");
      if (name && saved) {
        const auto it = range.find(*name);
        if (it != range.end() && it->second != *saved) {
          c.set("range", it->second);
          ++changed;
        }
      }
    }
    restate_ranges(c, range, changed);
  }
}

// Gives every joint below `e` without a damping the one `damping` names for it.
void restate_damping(XmlElement& e, const std::map<std::string, std::string>& damping, int& changed) {
  for (XmlElement& c : e.children) {
    // A joint that relies on a default has no damping attribute here, so the URDF's value is
    // written on it and overrides that default.
    if (c.name == "joint" && !c.attribute("damping")) {
      if (const std::string* name = c.attribute("name")) {
        if (const auto it = damping.find(*name); it != damping.end()) {
          c.set("damping", it->second);
          ++changed;
        }
      }
    }
    restate_damping(c, damping, changed);
  }
}

// Sets density="0" on the geoms of every body below `e` that nothing moves,
// holds no <inertial> and is one of `massless`.
void weigh_nothing(XmlElement& e, const std::set<std::string>& massless, int& changed) {
  for (XmlElement& c : e.children) {
    if (c.name != "body") continue;
    const std::string* name = c.attribute("name");
    // A body with a joint is left out because MuJoCo refuses a moving body without mass. Geoms
    // that state a density or mass keep it, and nested bodies are visited whether or not this one
    // qualified.
    if (name && massless.count(*name) && !c.find("inertial") && !c.find("joint") && !c.find("freejoint")) {
      for (XmlElement& g : c.children) {
        if (g.name != "geom" || g.attribute("density") || g.attribute("mass")) continue;
        g.set("density", "0");
        ++changed;
      }
    }
    weigh_nothing(c, massless, changed);
  }
}

// `saved` with walk(worldbody, changed) applied to the worldbody of `root`,
// its parsed tree: unchanged when it has none or the walk changed nothing.
template <class Walk>
std::string with_worldbody_walked(XmlElement root, const std::string& saved, Walk&& walk) {
  XmlElement* world = root.find("worldbody");
  if (!world) return saved;
  int changed = 0;
  walk(*world, changed);
  // Without a change the saved string itself is returned, not a fresh print of the tree, so its
  // layout stays the same to the byte.
  return changed > 0 ? tree_text(std::move(root)) : saved;
}

}  // namespace

std::string keep_massless_links_text(const std::string& saved, const std::string& urdf_text) noexcept {
  try {
    const XmlElement robot = parse_xml(urdf_text, "URDF");
    std::set<std::string> massless;
    for (const XmlElement& link : robot.children)
      if (link.name == "link" && !link.find("inertial"))
        if (const std::string* name = link.attribute("name")) massless.insert(*name);
    if (massless.empty()) return saved;
    return with_worldbody_walked(parse_xml(saved, "MJCF"), saved,
                                 [&](XmlElement& world, int& changed) { weigh_nothing(world, massless, changed); });
  } catch (const std::exception&) {
    return saved;  // fail-soft: the bodies keep what MuJoCo gave them
  }
}

std::string restate_urdf_damping_text(const std::string& saved, const std::string& urdf_text) noexcept {
  try {
    const XmlElement robot = parse_xml(urdf_text, "URDF");
    std::map<std::string, std::string> damping;
    for (const XmlElement& joint : robot.children) {
      if (joint.name != "joint") continue;
      const std::string* name = joint.attribute("name");
      const XmlElement* dynamics = joint.find("dynamics");
      const std::string* stated = dynamics ? dynamics->attribute("damping") : nullptr;
      if (!name || !stated) continue;
      double value = 0.0;
      // Caught here and not by the outer handler, so one unreadable damping costs only its own
      // joint.
      try {
        value = std::stod(*stated);
      } catch (const std::exception&) {
        continue;  // not a number: the default stands
      }
      if (!std::isfinite(value) || value < 0.0) continue;
      // emplace keeps the first entry when a joint name is repeated.
      damping.emplace(*name, shortest_number(value));
    }
    if (damping.empty()) return saved;
    return with_worldbody_walked(parse_xml(saved, "MJCF"), saved,
                                 [&](XmlElement& world, int& changed) { restate_damping(world, damping, changed); });
  } catch (const std::exception&) {
    return saved;  // fail-soft: the joints keep what MuJoCo saved
  }
}

std::string restate_urdf_ranges_text(const std::string& saved, const std::string& urdf_text) noexcept {
  try {
    const XmlElement robot = parse_xml(urdf_text, "URDF");
    std::map<std::string, std::string> range;
    for (const XmlElement& joint : robot.children) {
      if (joint.name != "joint") continue;
      const std::string* name = joint.attribute("name");
      const std::string* type = joint.attribute("type");
      const XmlElement* limit = joint.find("limit");
      // Other joint types, continuous among them, have no lower and upper bound to restate.
      if (!name || !type || !limit || (*type != "revolute" && *type != "prismatic")) continue;
      const std::string* lower = limit->attribute("lower");
      const std::string* upper = limit->attribute("upper");
      if (!lower || !upper) continue;
      // There is no inner catch here, unlike the damping pass: a limit that is not a number leaves
      // every range as saved. Equal bounds pass the next test; reversed or non-finite ones skip
      // the joint.
      const double lo = std::stod(*lower), hi = std::stod(*upper);
      if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) continue;
      range.emplace(*name, shortest_number(lo) + " " + shortest_number(hi));
    }
    if (range.empty()) return saved;
    XmlElement root = parse_xml(saved, "MJCF");
    // URDF gives angles in radians, so the limits cannot be copied into a text that declares
    // another unit.
    if (const XmlElement* compiler = root.find("compiler"))
      if (const std::string* angle = compiler->attribute("angle"); angle && *angle != "radian") return saved;
    return with_worldbody_walked(std::move(root), saved,
                                 [&](XmlElement& world, int& changed) { restate_ranges(world, range, changed); });
  } catch (const std::exception&) {
    return saved;  // fail-soft: the ranges stay as MuJoCo saved them
  }
}

void add_loop_equalities(const fs::path& out_path, const MjcfModelFacts& model,
                         const std::vector<JointPrediction>& loop_joints) noexcept {
  try {
    const std::string saved = read_text_file(out_path);
    const std::string edited = add_loop_equalities_text(saved, model, loop_joints);
    // Writes only when a loop was closed; with no usable loop joint the text comes back equal and
    // the file is not touched.
    if (edited != saved) write_text_atomic(out_path, edited);
  } catch (const std::exception&) {
    // Fail-soft: the file keeps what the fidelity pass left.
  }
}

}  // namespace kinemora::formats

#include "kinemora/validate/mujoco_body.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <mujoco/mujoco.h>

#include "kinemora/text.hpp"

namespace kinemora::validate {
namespace {

struct LoadCall {
  const char* path;
  char* error;
  int error_size;
  mjModel* model;
};
void load_call(void* p) {
  auto* c = static_cast<LoadCall*>(p);
  c->model = mj_loadXML(c->path, nullptr, c->error, c->error_size);
}

struct MakeDataCall {
  const mjModel* model;
  mjData* data;
};
void make_data_call(void* p) {
  auto* c = static_cast<MakeDataCall*>(p);
  c->data = mj_makeData(c->model);
}

struct KinematicsCall {
  const mjModel* model;
  mjData* data;
};
void kinematics_call(void* p) {
  auto* c = static_cast<KinematicsCall*>(p);
  mj_kinematics(c->model, c->data);
}

struct CollideCall {
  const mjModel* model;
  const mjData* data;
  mjfCollision fn;
  int g1, g2;
  mjContact* contacts;
  int count;
};
void collide_call(void* p) {
  auto* c = static_cast<CollideCall*>(p);
  c->count = c->fn(c->model, c->data, c->contacts, c->g1, c->g2, 0.0);
}

// Names as text: bytes that are not UTF-8 become U+FFFD, one per bad byte.
std::string utf8_with_replacement(const char* raw) {
  if (raw == nullptr) return {};
  return repair_utf8(raw);
}

struct ModelDeleter {
  void operator()(const mjModel* m) const { mj_deleteModel(const_cast<mjModel*>(m)); }
};
struct DataDeleter {
  void operator()(mjData* d) const { mj_deleteData(d); }
};

// Makes a freshly loaded `m` give the poses of the tree as written, for a
// copy that hangs links from the root. A rehung body that no joint moves is
// hung from the world at the world pose the real tree gives it: composed
// along the real chain with the engine's own functions, in the order its
// forward kinematics composes a child from its parent, and with the rotation
// left unnormalised as it is there before normalising. Forward kinematics
// then copies that pose and goes on as along the real chain, so its pose is
// the whole copy's to the bit. A rehung body that a joint moves is left to
// place_moved_welded (its model pose stays the one relative to its real
// parent); it is listed in `moved_welded`, parents first. Fills `parent` with
// the real tree's parent of every body (0 for the root) and `walk` with the
// bodies in the real tree's walk order.
void rehang(mjModel* m, const std::vector<EngineLink>& links, std::vector<int>& parent, std::vector<int>& walk,
            std::vector<int>& moved_welded) {
  const auto nbody = static_cast<std::size_t>(m->nbody);
  if (nbody != links.size() + 1) throw EngineOrderError("the engine's bodies are not the URDF's links");
  parent.assign(nbody, 0);
  walk.clear();
  moved_welded.clear();
  std::vector<bool> seen(nbody, false);
  for (const EngineLink& link : links) {
    const int b = link.body;
    if (b < 1 || b >= m->nbody || seen[static_cast<std::size_t>(b)]) {
      throw EngineOrderError("the engine's bodies are not the URDF's links");
    }
    seen[static_cast<std::size_t>(b)] = true;
    walk.push_back(b);
    const int real_parent = link.parent < 0 ? 0 : links[static_cast<std::size_t>(link.parent)].body;
    parent[static_cast<std::size_t>(b)] = real_parent;
    const char* name = mj_id2name(m, mjOBJ_BODY, b);
    const std::string& in_copy = link.engine_name.empty() ? link.name : link.engine_name;
    if (name == nullptr || in_copy != name || m->body_parentid[b] != (link.rehung ? 1 : real_parent) ||
        (link.rehung && m->body_jntnum[b] > 0)) {
      throw EngineOrderError("the engine's bodies are not the URDF's links in the expected order");
    }
  }
  // World poses of the bodies no joint moves, parents first (the world's is
  // the identity).
  std::vector<mjtNum> xpos(3 * nbody, 0.0), xquat(4 * nbody, 0.0), xmat(9 * nbody, 0.0);
  std::vector<bool> fixed(nbody, false), moved_rehung(nbody, false);
  fixed[0] = true;
  xquat[0] = 1.0;
  xmat[0] = xmat[4] = xmat[8] = 1.0;
  for (const EngineLink& link : links) {
    const auto b = static_cast<std::size_t>(link.body);
    const auto p = static_cast<std::size_t>(parent[b]);
    if (!fixed[p]) {
      // The engine places a body from its parent: that parent must be placed
      // by the engine too.
      if (!link.rehung && moved_rehung[p]) throw EngineOrderError("a link the engine places hangs from a rehung link");
      if (link.rehung) {
        moved_rehung[b] = true;
        moved_welded.push_back(static_cast<int>(b));
      }
      continue;
    }
    mjtNum pos[3], quat[4];
    if (p == 0) {
      mju_copy3(pos, m->body_pos + 3 * b);
      mju_copy4(quat, m->body_quat + 4 * b);
    } else {
      mju_rotVecMat(pos, m->body_pos + 3 * b, xmat.data() + 9 * p);
      mju_addTo3(pos, xpos.data() + 3 * p);
      mju_mulQuat(quat, xquat.data() + 4 * p, m->body_quat + 4 * b);
    }
    if (link.rehung) {
      mju_copy3(m->body_pos + 3 * b, pos);
      mju_copy4(m->body_quat + 4 * b, quat);
      m->body_parentid[b] = 0;
    }
    if (m->body_jntnum[b] > 0) continue;
    fixed[b] = true;
    mju_normalize4(quat);
    mju_copy3(xpos.data() + 3 * b, pos);
    mju_copy4(xquat.data() + 4 * b, quat);
    mju_quat2Mat(xmat.data() + 9 * b, quat);
  }
}

// Places the rehung bodies that a joint moves after forward kinematics, as
// forward kinematics places a body without joints from its parent: the
// body's frame, then its inertial frame, then its geometry. Parents come
// first, so each is placed from its parent's final pose.
void place_moved_welded(const mjModel* m, mjData* d, const std::vector<int>& moved_welded,
                        const std::vector<int>& parent) {
  for (const int b : moved_welded) {
    const int p = parent[static_cast<std::size_t>(b)];
    mjtNum* xpos = d->xpos + 3 * b;
    mjtNum quat[4];
    mju_rotVecMat(xpos, m->body_pos + 3 * b, d->xmat + 9 * p);
    mju_addTo3(xpos, d->xpos + 3 * p);
    mju_mulQuat(quat, d->xquat + 4 * p, m->body_quat + 4 * b);
    mju_normalize4(quat);
    mju_copy4(d->xquat + 4 * b, quat);
    mju_quat2Mat(d->xmat + 9 * b, quat);
    mj_local2Global(d, d->xipos + 3 * b, d->ximat + 9 * b, m->body_ipos + 3 * b, m->body_iquat + 4 * b, b,
                    m->body_sameframe[b]);
    for (int k = 0; k < m->body_geomnum[b]; ++k) {
      const int g = m->body_geomadr[b] + k;
      mj_local2Global(d, d->geom_xpos + 3 * g, d->geom_xmat + 9 * g, m->geom_pos + 3 * g, m->geom_quat + 4 * g,
                      m->geom_bodyid[g], m->geom_sameframe[g]);
    }
  }
}

// What a joint's sweep measures between, per body a joint moves (others are
// left empty): the moving side and the side it is held by, whose contact is
// the joint's own seat. For a body with collision geometry, the body and its
// parent. For one without (the links a compound joint puts between its axes
// carry none): the first bodies with geometry down each branch below it, and
// the bodies passed on the way, held by its parent and the bodies above that
// up to the first with geometry. Turned alone, such a joint carries the limb
// below its massless links, and that limb is seated in the link the whole
// chain of axes hangs from, not in the next massless link up. (A body with
// geometry below a bare link, as a forearm on an elbow mount, still meets
// the link above the mount: that is how the mount was drawn.)
struct SweptSides {
  std::vector<int> moving, held;
};

std::vector<SweptSides> swept_sides(const mjModel* m, const std::vector<int>& parent, const std::vector<int>& walk,
                                    const std::vector<std::vector<int>>& collision_geoms) {
  const auto n = static_cast<std::size_t>(m->nbody);
  const auto bare = [&](int b) { return collision_geoms[static_cast<std::size_t>(b)].empty(); };
  std::vector<std::vector<int>> children(n);
  for (int b : walk) children[static_cast<std::size_t>(parent[static_cast<std::size_t>(b)])].push_back(b);
  std::vector<SweptSides> sides(n);
  for (int j = 0; j < m->njnt; ++j) {
    const int body = m->jnt_bodyid[j];
    SweptSides& s = sides[static_cast<std::size_t>(body)];
    if (!s.moving.empty()) continue;
    s.moving.push_back(body);
    int up = parent[static_cast<std::size_t>(body)];
    s.held.push_back(up);
    if (!bare(body)) continue;
    for (std::size_t i = 0; i < s.moving.size(); ++i)
      if (bare(s.moving[i]))
        for (int c : children[static_cast<std::size_t>(s.moving[i])]) s.moving.push_back(c);
    while (up > 0 && bare(up)) s.held.push_back(up = parent[static_cast<std::size_t>(up)]);
  }
  return sides;
}

}  // namespace

struct MujocoBody::Impl {
  std::shared_ptr<const mjModel> model;  // shared by a body and its twins
  std::unique_ptr<mjData, DataDeleter> data;
  std::vector<std::vector<int>> collision_geoms;  // per body
  std::vector<int> parent;                        // per body, in the real tree
  std::vector<int> walk;                          // the bodies in the real tree's walk order
  std::vector<int> moved_welded;                  // rehung bodies a joint moves, parents first
  std::vector<std::string> names;                 // per body, as the URDF names it, where the copy renamed any
  std::vector<SweptSides> sides;                  // per body a joint moves

  // Forward kinematics at the current joint values.
  void place() {
    const mjModel* m = model.get();
    KinematicsCall kin{m, data.get()};
    call_engine(kinematics_call, &kin, "the physics engine failed in forward kinematics");
    place_moved_welded(m, data.get(), moved_welded, parent);
  }
  std::vector<mjContact> contacts = std::vector<mjContact>(mjMAXCONPAIR);

  // The deepest overlap of two collision geoms at the current pose, metres;
  // 0.0 when they are apart or only touch.
  double overlap_depth(int g1, int g2) {
    const mjModel* m = model.get();
    const mjData* d = data.get();
    const mjtNum* p1 = d->geom_xpos + 3 * g1;
    const mjtNum* p2 = d->geom_xpos + 3 * g2;
    const mjtNum r1 = m->geom_rbound[g1], r2 = m->geom_rbound[g2];
    if (r1 > 0 && r2 > 0) {
      const mjtNum dx = p1[0] - p2[0], dy = p1[1] - p2[1], dz = p1[2] - p2[2];
      if (dx * dx + dy * dy + dz * dz > (r1 + r2) * (r1 + r2)) return 0.0;  // bounding spheres apart
    }
    int a = g1, b = g2;
    if (m->geom_type[a] > m->geom_type[b]) std::swap(a, b);
    const mjfCollision fn = mjCOLLISIONFUNC[m->geom_type[a]][m->geom_type[b]];
    if (fn == nullptr) return 0.0;
    CollideCall call{m, d, fn, a, b, contacts.data(), 0};
    call_engine(collide_call, &call, "the physics engine failed in a contact query");
    double deepest = 0.0;
    for (int c = 0; c < call.count; ++c) {
      const double dist = contacts[static_cast<std::size_t>(c)].dist;
      if (dist < 0.0) deepest = std::max(deepest, -dist);  // touching is not overlap
    }
    return deepest;
  }

  void check_joint(int joint) const {
    if (joint < 0 || joint >= model->njnt) throw SimEngineError("no joint with index " + std::to_string(joint));
  }
};

MujocoBody::MujocoBody(const std::filesystem::path& urdf_path, const std::vector<EngineLink>& links)
    : impl_(std::make_unique<Impl>()) {
  const std::string path = urdf_path.string();
  char error[1024] = "";
  LoadCall load{path.c_str(), error, sizeof error, nullptr};
  {
    std::lock_guard lock(engine_load_mutex());
    call_engine(load_call, &load, "the physics engine failed while loading the URDF");
    if (load.model != nullptr) impl_->model = std::shared_ptr<const mjModel>(load.model, ModelDeleter{});
  }
  if (!impl_->model) {
    throw SimEngineError(error[0] ? std::string(error) : std::string("the physics engine could not load the URDF"));
  }
  if (links.empty()) {
    impl_->parent.assign(load.model->body_parentid, load.model->body_parentid + load.model->nbody);
    for (int b = 1; b < load.model->nbody; ++b) impl_->walk.push_back(b);
  } else {
    rehang(load.model, links, impl_->parent, impl_->walk, impl_->moved_welded);
    if (std::any_of(links.begin(), links.end(), [](const EngineLink& l) { return !l.engine_name.empty(); })) {
      impl_->names.resize(static_cast<std::size_t>(load.model->nbody));
      for (const EngineLink& link : links) impl_->names[static_cast<std::size_t>(link.body)] = link.name;
    }
  }
  const mjModel* m = impl_->model.get();
  MakeDataCall make{m, nullptr};
  call_engine(make_data_call, &make, "the physics engine could not allocate its state");
  impl_->data.reset(make.data);
  if (!impl_->data) throw SimEngineError("the physics engine could not allocate its state");

  // A mesh piece without volume (a speck or sliver a split left behind) gets
  // no size and no frame of its own from the engine: it is not where its
  // vertices are, and its contact depths are those of a shape standing
  // somewhere else, so which links it meets would depend on where the robot
  // stands in the world. It still counts as the link's geometry for which
  // links a joint's sweep measures between.
  std::vector<std::vector<int>> declared(static_cast<std::size_t>(m->nbody));
  impl_->collision_geoms.resize(static_cast<std::size_t>(m->nbody));
  for (int g = 0; g < m->ngeom; ++g) {
    if (m->geom_contype[g] != 0 || m->geom_conaffinity[g] != 0) {
      const auto b = static_cast<std::size_t>(m->geom_bodyid[g]);
      declared[b].push_back(g);
      if (m->geom_type[g] != mjGEOM_MESH || m->geom_rbound[g] > 0) impl_->collision_geoms[b].push_back(g);
    }
  }
  impl_->sides = swept_sides(m, impl_->parent, impl_->walk, declared);
  impl_->place();
}

MujocoBody::MujocoBody(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MujocoBody::~MujocoBody() = default;

std::unique_ptr<MujocoBody> MujocoBody::twin() const {
  auto impl = std::make_unique<Impl>();
  impl->model = impl_->model;
  impl->collision_geoms = impl_->collision_geoms;
  impl->parent = impl_->parent;
  impl->walk = impl_->walk;
  impl->moved_welded = impl_->moved_welded;
  impl->names = impl_->names;
  impl->sides = impl_->sides;
  const mjModel* m = impl->model.get();
  MakeDataCall make{m, nullptr};
  call_engine(make_data_call, &make, "the physics engine could not allocate its state");
  impl->data.reset(make.data);
  if (!impl->data) throw SimEngineError("the physics engine could not allocate its state");
  impl->place();
  return std::unique_ptr<MujocoBody>(new MujocoBody(std::move(impl)));
}

std::size_t MujocoBody::state_bytes() const {
  const mjData* d = impl_->data.get();
  return static_cast<std::size_t>(d->nstack) * sizeof(mjtNum) + static_cast<std::size_t>(d->nbuffer) +
         impl_->contacts.size() * sizeof(mjContact);
}

std::vector<ScreenedJoint> MujocoBody::movable_joints(const std::map<std::string, std::string>& declared_types) const {
  const mjModel* m = impl_->model.get();
  std::vector<ScreenedJoint> out;
  for (int j = 0; j < m->njnt; ++j) {
    const int type = m->jnt_type[j];
    if (type != mjJNT_HINGE && type != mjJNT_SLIDE) continue;  // a URDF we accept has no others
    const char* raw_name = mj_id2name(m, mjOBJ_JOINT, j);
    const std::string raw = raw_name ? raw_name : "";
    const auto declared = declared_types.find(raw);
    const std::string declared_type = declared == declared_types.end() ? "" : declared->second;

    ScreenedJoint joint;
    joint.id = j;
    joint.joint_name = utf8_with_replacement(raw_name);
    joint.child = utf8_with_replacement(mj_id2name(m, mjOBJ_BODY, m->jnt_bodyid[j]));
    joint.lower = m->jnt_range[2 * j];
    joint.upper = m->jnt_range[2 * j + 1];
    if (type == mjJNT_SLIDE) {
      joint.kind = "prismatic";
      if (declared_type != "prismatic" && !m->jnt_limited[j]) {
        joint.lower = 0.0;  // a translation of a planar joint: unlimited
        joint.upper = -1.0;
      }
    } else if (m->jnt_limited[j] || declared_type == "revolute") {
      joint.kind = "revolute";
    } else {
      joint.kind = "continuous";
      joint.lower = 0.0;
      joint.upper = -1.0;
    }
    out.push_back(std::move(joint));
  }
  // In the real tree's order, as the engine numbers the tree as written.
  std::vector<int> rank(static_cast<std::size_t>(m->nbody), 0);
  for (std::size_t i = 0; i < impl_->walk.size(); ++i) {
    rank[static_cast<std::size_t>(impl_->walk[i])] = static_cast<int>(i);
  }
  std::stable_sort(out.begin(), out.end(), [&](const ScreenedJoint& a, const ScreenedJoint& b) {
    return rank[static_cast<std::size_t>(m->jnt_bodyid[a.id])] < rank[static_cast<std::size_t>(m->jnt_bodyid[b.id])];
  });
  return out;
}

std::string MujocoBody::link_name(int link) const {
  const mjModel* m = impl_->model.get();
  if (link < 0 || link >= m->nbody) throw SimEngineError("no link with index " + std::to_string(link));
  if (link > 0 && !impl_->names.empty()) return repair_utf8(impl_->names[static_cast<std::size_t>(link)]);
  return utf8_with_replacement(mj_id2name(m, mjOBJ_BODY, link));
}

void MujocoBody::set_joint(int joint, double q) {
  impl_->check_joint(joint);
  const mjModel* m = impl_->model.get();
  impl_->data->qpos[m->jnt_qposadr[joint]] = q;
  impl_->place();
}

LinkPose MujocoBody::child_pose(int joint) {
  impl_->check_joint(joint);
  const mjModel* m = impl_->model.get();
  const mjData* d = impl_->data.get();
  const int b = m->jnt_bodyid[joint];
  LinkPose pose;
  for (int i = 0; i < 3; ++i) pose.position[static_cast<std::size_t>(i)] = d->xipos[3 * b + i];
  mjtNum wxyz[4];
  mju_mat2Quat(wxyz, d->ximat + 9 * b);
  pose.orientation = {wxyz[1], wxyz[2], wxyz[3], wxyz[0]};
  return pose;
}

OverlapMap MujocoBody::child_penetrations(int joint, double q) {
  set_joint(joint, q);
  const mjModel* m = impl_->model.get();
  const int child = m->jnt_bodyid[joint];
  const std::vector<int>& parent_of = impl_->parent;
  const SweptSides& sides = impl_->sides[static_cast<std::size_t>(child)];
  std::vector<char> moves(static_cast<std::size_t>(m->nbody), 0), held(static_cast<std::size_t>(m->nbody), 0);
  std::vector<int> moved_geoms;
  for (int b : sides.moving) {
    moves[static_cast<std::size_t>(b)] = 1;
    const auto& geoms = impl_->collision_geoms[static_cast<std::size_t>(b)];
    moved_geoms.insert(moved_geoms.end(), geoms.begin(), geoms.end());
  }
  for (int b : sides.held) held[static_cast<std::size_t>(b)] = 1;
  OverlapMap pen;
  for (int g1 : moved_geoms) {
    for (int other : impl_->walk) {
      // Adjacent: what the joint hangs from, or a link whose parent moves with it.
      const auto other_parent = static_cast<std::size_t>(parent_of[static_cast<std::size_t>(other)]);
      if (held[static_cast<std::size_t>(other)] || moves[static_cast<std::size_t>(other)] || moves[other_parent])
        continue;
      for (int g2 : impl_->collision_geoms[static_cast<std::size_t>(other)]) {
        const double depth = impl_->overlap_depth(g1, g2);
        if (!(depth > 0.0)) continue;
        auto it = std::find_if(pen.begin(), pen.end(), [&](const Overlap& o) { return o.link == other; });
        if (it == pen.end()) {
          pen.push_back({other, depth});
        } else {
          it->depth = std::max(it->depth, depth);
        }
      }
    }
  }
  return pen;
}

std::vector<std::pair<int, int>> MujocoBody::overlapping_links() {
  const std::vector<std::vector<int>>& geoms = impl_->collision_geoms;
  std::vector<std::pair<int, int>> pairs;
  for (std::size_t a = 1; a < geoms.size(); ++a) {
    for (std::size_t b = a + 1; b < geoms.size(); ++b) {
      const auto meets = [&] {
        for (int g1 : geoms[a])
          for (int g2 : geoms[b])
            if (impl_->overlap_depth(g1, g2) > 0.0) return true;
        return false;
      };
      if (meets()) pairs.emplace_back(static_cast<int>(a), static_cast<int>(b));
    }
  }
  return pairs;
}

}  // namespace kinemora::validate

#include "kinemora/validate/mujoco_body.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

struct MujocoBody::Impl {
  std::shared_ptr<const mjModel> model;  // shared by a body and its twins
  std::unique_ptr<mjData, DataDeleter> data;
  std::vector<std::vector<int>> collision_geoms;  // per body
  std::vector<mjContact> contacts = std::vector<mjContact>(mjMAXCONPAIR);

  void check_joint(int joint) const {
    if (joint < 0 || joint >= model->njnt) throw SimEngineError("no joint with index " + std::to_string(joint));
  }
};

MujocoBody::MujocoBody(const std::filesystem::path& urdf_path) : impl_(std::make_unique<Impl>()) {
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
  const mjModel* m = impl_->model.get();
  MakeDataCall make{m, nullptr};
  call_engine(make_data_call, &make, "the physics engine could not allocate its state");
  impl_->data.reset(make.data);
  if (!impl_->data) throw SimEngineError("the physics engine could not allocate its state");

  impl_->collision_geoms.resize(static_cast<std::size_t>(m->nbody));
  for (int g = 0; g < m->ngeom; ++g) {
    if (m->geom_contype[g] != 0 || m->geom_conaffinity[g] != 0) {
      impl_->collision_geoms[static_cast<std::size_t>(m->geom_bodyid[g])].push_back(g);
    }
  }
  KinematicsCall kin{m, impl_->data.get()};
  call_engine(kinematics_call, &kin, "the physics engine failed in forward kinematics");
}

MujocoBody::MujocoBody(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MujocoBody::~MujocoBody() = default;

std::unique_ptr<MujocoBody> MujocoBody::twin() const {
  auto impl = std::make_unique<Impl>();
  impl->model = impl_->model;
  impl->collision_geoms = impl_->collision_geoms;
  const mjModel* m = impl->model.get();
  MakeDataCall make{m, nullptr};
  call_engine(make_data_call, &make, "the physics engine could not allocate its state");
  impl->data.reset(make.data);
  if (!impl->data) throw SimEngineError("the physics engine could not allocate its state");
  KinematicsCall kin{m, impl->data.get()};
  call_engine(kinematics_call, &kin, "the physics engine failed in forward kinematics");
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
  return out;
}

void MujocoBody::set_joint(int joint, double q) {
  impl_->check_joint(joint);
  const mjModel* m = impl_->model.get();
  impl_->data->qpos[m->jnt_qposadr[joint]] = q;
  KinematicsCall kin{m, impl_->data.get()};
  call_engine(kinematics_call, &kin, "the physics engine failed in forward kinematics");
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
  const mjData* d = impl_->data.get();
  const int child = m->jnt_bodyid[joint];
  const int parent = m->body_parentid[child];
  OverlapMap pen;
  for (int g1 : impl_->collision_geoms[static_cast<std::size_t>(child)]) {
    for (int other = 1; other < m->nbody; ++other) {
      // Adjacent: the child's parent, or a link whose parent the child is.
      if (other == child || other == parent || m->body_parentid[other] == child) continue;
      for (int g2 : impl_->collision_geoms[static_cast<std::size_t>(other)]) {
        const mjtNum* p1 = d->geom_xpos + 3 * g1;
        const mjtNum* p2 = d->geom_xpos + 3 * g2;
        const mjtNum r1 = m->geom_rbound[g1], r2 = m->geom_rbound[g2];
        if (r1 > 0 && r2 > 0) {
          const mjtNum dx = p1[0] - p2[0], dy = p1[1] - p2[1], dz = p1[2] - p2[2];
          if (dx * dx + dy * dy + dz * dz > (r1 + r2) * (r1 + r2)) continue;  // bounding spheres apart
        }
        int a = g1, b = g2;
        if (m->geom_type[a] > m->geom_type[b]) std::swap(a, b);
        const mjfCollision fn = mjCOLLISIONFUNC[m->geom_type[a]][m->geom_type[b]];
        if (fn == nullptr) continue;
        CollideCall call{m, d, fn, a, b, impl_->contacts.data(), 0};
        call_engine(collide_call, &call, "the physics engine failed in a contact query");
        for (int c = 0; c < call.count; ++c) {
          const double dist = impl_->contacts[static_cast<std::size_t>(c)].dist;
          if (!(dist < 0.0)) continue;  // touching is not overlap
          auto it = std::find_if(pen.begin(), pen.end(), [&](const Overlap& o) { return o.link == other; });
          if (it == pen.end()) {
            pen.push_back({other, -dist});
          } else {
            it->depth = std::max(it->depth, -dist);
          }
        }
      }
    }
  }
  return pen;
}

}  // namespace kinemora::validate

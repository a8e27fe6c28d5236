#include "kinemora/validate/mjcf_export.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include <mujoco/mujoco.h>

#include "kinemora/export/mjcf.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/validate/engine_guard.hpp"
#include "kinemora/validate/scratch_file.hpp"
#include "kinemora/validate/sim_input.hpp"
#include "kinemora/fs.hpp"

namespace kinemora::validate {
namespace fs = std::filesystem;
namespace {

// Everything the engine call touches; nothing here has a destructor, since
// an engine error jumps over the frames of the call.
struct CompileCall {
  const char* urdf = nullptr;
  const char* out = nullptr;
  mjModel* model = nullptr;
  mjData* data = nullptr;
  bool loaded = false;
  bool saved = false;
  char error[1024] = {};
};

void compile_and_save(void* raw) {
  auto* c = static_cast<CompileCall*>(raw);
  c->model = mj_loadXML(c->urdf, nullptr, c->error, sizeof c->error);
  if (c->model == nullptr) return;
  c->loaded = true;
  c->saved = mj_saveLastXML(c->out, c->model, c->error, sizeof c->error) != 0;
  if (!c->saved) return;
  // The contacts at the reference pose are counted in a buffer that grows
  // until they fit, so the count is the model's, not the saved buffer's.
  // The constraint rows stay as compiled: only the contacts are read.
  constexpr int kMostCounted = 1 << 18;
  c->model->nconmax = std::max(c->model->nconmax, formats::kMjcfMinContacts + 8 * c->model->ngeom);
  for (;;) {
    c->data = mj_makeData(c->model);
    if (c->data == nullptr) return;
    mj_forward(c->model, c->data);
    if (c->data->ncon < c->model->nconmax || c->model->nconmax >= kMostCounted) return;
    mj_deleteData(c->data);
    c->data = nullptr;
    c->model->nconmax = std::min(2 * c->model->nconmax, kMostCounted);
  }
}

void release(CompileCall& c) {
  if (c.data != nullptr) mj_deleteData(c.data);
  if (c.model != nullptr) mj_deleteModel(c.model);
  c.data = nullptr;
  c.model = nullptr;
}

formats::MjcfModelFacts facts_of(const mjModel* m, const mjData* d) {
  formats::MjcfModelFacts f;
  f.home_contact_count = d != nullptr ? d->ncon : 0;
  for (int i = 0; i < f.home_contact_count; ++i)
    f.home_contact_bodies.emplace_back(m->geom_bodyid[d->contact[i].geom1], m->geom_bodyid[d->contact[i].geom2]);
  for (int i = 0; i < m->nbody; ++i) {
    const char* name = mj_id2name(m, mjOBJ_BODY, i);
    f.body_name.emplace_back(name != nullptr ? name : "");
    f.body_parent.push_back(m->body_parentid[i]);
    f.body_geom_count.push_back(m->body_geomnum[i]);
    if (d != nullptr) {
      f.body_home_position.push_back({d->xpos[3 * i], d->xpos[3 * i + 1], d->xpos[3 * i + 2]});
      std::array<double, 9> r{};
      bool turned = false;
      for (int k = 0; k < 9; ++k) {
        r[k] = d->xmat[9 * i + k];
        turned = turned || r[k] != (k % 4 == 0 ? 1.0 : 0.0);
      }
      f.body_home_rotation.push_back(turned ? std::optional(r) : std::nullopt);
    } else {
      f.body_home_position.push_back({0.0, 0.0, 0.0});
      f.body_home_rotation.push_back(std::nullopt);
    }
  }
  return f;
}

// The engine saved each mesh it read through a link of its own name (see
// sim_input.hpp) under that link's path: the file it stands for is named
// again, so the MJCF points where the URDF does.
std::string restore_mesh_files(const std::string& saved, const std::map<std::string, std::string>& aliases) {
  if (aliases.empty()) return saved;
  formats::XmlElement root = formats::parse_xml(saved, "MJCF");
  if (formats::XmlElement* asset = root.find("asset")) {
    for (formats::XmlElement& e : asset->children) {
      const std::string* file = e.name == "mesh" ? e.attribute("file") : nullptr;
      if (file == nullptr) continue;
      if (const auto it = aliases.find(*file); it != aliases.end()) e.set("file", it->second);
    }
  }
  return formats::xml_document_text(std::move(root), /*declaration=*/false);
}

}  // namespace

bool mjcf_available() noexcept {
  try {
    return mujoco_load_problem().empty();
  } catch (...) {
    return false;
  }
}

fs::path export_mjcf(const fs::path& urdf_path, const fs::path& out_path, const std::vector<JointPrediction>& loop_joints,
                     bool floating_base, const std::vector<fs::path>& mesh_folders) {
  const fs::path out = out_path.empty() ? formats::mjcf_default_path(urdf_path) : out_path;
  if (const std::string problem = mujoco_load_problem(); !problem.empty()) {
    throw MjcfUnavailableError("MJCF export needs the optional 'mujoco' package (apt-get install libmujoco-dev): " +
                               problem + ". URDF export is unaffected.");
  }
  const EngineInput input = prepare_engine_input(urdf_path, EngineCopy::Whole, mesh_folders);
  const std::string urdf_text = input.urdf_path().string();
  // The engine saves only to a path and follows whatever stands there: it
  // saves into a scratch file of its own, and the finished text reaches the
  // output by an atomic replace under the folder's guard.
  const ScratchFile saved(fs::absolute(out).parent_path(), "model.mjcf.xml");

  CompileCall call;
  call.urdf = urdf_text.c_str();
  call.out = saved.path().c_str();
  formats::MjcfModelFacts facts;
  {
    std::lock_guard<std::mutex> lock(engine_load_mutex());
    try {
      call_engine(compile_and_save, &call, "MuJoCo could not compile the URDF");
    } catch (...) {
      release(call);
      throw;
    }
    if (call.saved) facts = facts_of(call.model, call.data);
    release(call);
  }
  if (!call.loaded) throw SimEngineError("MuJoCo could not load the URDF: " + std::string(call.error));
  if (!call.saved) throw SimEngineError("MuJoCo could not save the MJCF file " + out.string() + ": " + call.error);

  std::string text =
      formats::improve_mjcf_fidelity_text(restore_mesh_files(saved.read(), input.mesh_aliases()), facts, out.parent_path());
  if (!loop_joints.empty()) text = formats::add_loop_equalities_text(text, facts, loop_joints);
  const std::string urdf_source = read_text_file(urdf_path);
  text = formats::add_mimic_equalities_text(text, urdf_source);
  text = formats::restate_urdf_ranges_text(text, urdf_source);
  text = formats::restate_urdf_damping_text(text, urdf_source);
  if (floating_base) text = formats::free_floating_base_text(text);
  text = formats::keep_massless_links_text(text, urdf_source);
  text = formats::size_contact_buffer_text(text, facts.home_contact_count);
  write_text_atomic(out, text);
  return out;
}

}  // namespace kinemora::validate

// kinemora.corpus.synthetic (synthetic training robots, their URDF text, the
// series on disk and the kinemora-synth entry) and
// kinemora.corpus.synthetic_assemblies (labeled assemblies of primitives).
#include <span>

#include "casters.hpp"
#include "command_main.hpp"
#include "record_binder.hpp"

#include "kinemora/cli/synth_command.hpp"
#include "kinemora/corpus/synthetic.hpp"
#include "kinemora/corpus/synthetic_assemblies.hpp"

namespace kinemora::python {

namespace {

using namespace kinemora::corpus;

// The interpreter's own random.Random (or any object with its methods) as
// the generator of generate_robot: every draw is a call of that object, so
// the caller's generator advances exactly as the documented draws say.
// choice and choices are called over a range so that the index comes back
// after the same draws as the element would.
struct HostRandom {
  // A counted reference to the caller's object, not a copy of its state, so the draws advance the
  // caller's own generator. Each method calls into Python and needs the GIL.
  py::object rng;
  // Both ends are included, as in Python: randint(1, 3) can return 3.
  std::int64_t randint(std::int64_t a, std::int64_t b) { return rng.attr("randint")(a, b).cast<std::int64_t>(); }
  double uniform(double a, double b) { return rng.attr("uniform")(a, b).cast<double>(); }
  double random() { return rng.attr("random")().cast<double>(); }
  // With n = 3 the call is choice(range(3)), and the element drawn, 0, 1 or 2, is itself the
  // index. For n = 0 random.Random raises IndexError, which passes through as a C++ exception.
  std::size_t choice_index(std::size_t n) {
    return rng.attr("choice")(py::module_::import("builtins").attr("range")(n)).cast<std::size_t>();
  }
  // choices returns a list, of length one by default, hence the [0]. The weights need not add up
  // to 1: with 3 and 1, index 0 comes out about three times in four.
  std::size_t weighted_choice_index(std::span<const double> weights) {
    py::list w;
    for (const double x : weights) w.append(x);
    const py::object range = py::module_::import("builtins").attr("range")(weights.size());
    return rng.attr("choices")(range, py::arg("weights") = w)[py::int_(0)].cast<std::size_t>();
  }
};

// Copies the vertices and faces and leaves the source mesh unchanged; whatever else a PartMesh
// holds keeps its default.
PartMesh mesh_record(const geometry::TriMesh& mesh) {
  PartMesh part;
  part.vertices = mesh.vertices;
  part.faces = mesh.faces;
  return part;
}

// Keeps the order of the input, which the callers rely on: element k of the list belongs to label
// k, or to body k for merged assemblies.
py::list mesh_records(const std::vector<geometry::TriMesh>& meshes) {
  py::list out;
  for (const auto& m : meshes) out.append(mesh_record(m));
  return out;
}

// The records are registered before the functions that use them, because pybind11 writes a
// function's signature text when it is defined and would show raw C++ type names for classes it
// does not know yet.
void bind_robots(py::module_& s) {
  RecordBinder<SynthLink>(s, "SynthLink", "One link: shape 'box' with dims (x, y, z) or 'cylinder' with (radius, length); metres, kg.")
      .field("name", &SynthLink::name)
      .field("shape", &SynthLink::shape)
      .field("dims", &SynthLink::dims)
      .field("mass", &SynthLink::mass)
      .repr()
      .finish(3)
      .def(py::self == py::self);
  RecordBinder<SynthJoint>(s, "SynthJoint", "One joint; origin is the child frame in the parent frame (no rotation).")
      .field("name", &SynthJoint::name)
      .field("parent", &SynthJoint::parent)
      .field("child", &SynthJoint::child)
      .field("jtype", &SynthJoint::jtype)
      .field("axis", &SynthJoint::axis)
      .field("origin", &SynthJoint::origin)
      .field("lower", &SynthJoint::lower)
      .field("upper", &SynthJoint::upper)
      .field("effort", &SynthJoint::effort)
      .repr()
      .finish(6)
      .def(py::self == py::self);
  RecordBinder<SynthRobot>(s, "SynthRobot", "One synthetic robot: links in creation order (base first), then joints.")
      .field("name", &SynthRobot::name)
      .field("links", &SynthRobot::links)
      .field("joints", &SynthRobot::joints)
      .repr()
      .finish(1)
      .def(py::self == py::self);

  // Unlike generate_dataset below, this keeps the GIL for the whole call, since each draw runs a
  // method of the Python object. An exception raised by rng reaches the caller.
  s.def(
      "generate_robot",
      [](py::object rng, const std::string& name, std::optional<std::int64_t> n_links) {
        HostRandom host{std::move(rng)};
        return generate_robot_from(host, name, n_links);
      },
      py::arg("rng"), py::arg("name"), py::arg("n_links") = py::none(),
      "Build one random valid robot (serial chain + occasional branch), drawing from rng (a random.Random).");
  s.def("robot_to_urdf", &robot_to_urdf, py::arg("robot"), py::arg("spdx") = "Apache-2.0",
        "The robot's whole URDF document.");
  s.def("_link_xml", &link_xml, py::arg("li"));
  s.def("_joint_xml", &joint_xml, py::arg("j"));
  s.def(
      "_inertia_box",
      [](double m, double x, double y, double z) {
        // Unpacked by hand so that Python receives a tuple.
        const auto i = inertia_box(m, x, y, z);
        return py::make_tuple(i[0], i[1], i[2]);
      },
      py::arg("m"), py::arg("x"), py::arg("y"), py::arg("z"));
  s.def(
      "generate_dataset",
      [](const std::filesystem::path& out_dir, std::int64_t n_robots, std::int64_t seed) {
        // Declared outside the inner block so that the summary survives it and the dict can be
        // built with the GIL held again.
        SynthDatasetSummary r;
        {
          // The arguments are C++ values by now, so nothing in this block touches Python. If the
          // writer throws, the guard takes the GIL back before pybind11 translates the exception.
          py::gil_scoped_release release;
          r = generate_dataset(out_dir, n_robots, seed);
        }
        py::dict out;
        out["n_robots"] = r.n_robots;
        out["n_joints"] = r.n_joints;
        out["out"] = r.out;
        return out;
      },
      py::arg("out_dir"), py::arg("n_robots") = 50, py::arg("seed") = 0,
      "Writes robots synth_0000 .. of the series `seed` as <out_dir>/synth_NNNN/synth_NNNN.urdf; returns "
      "{'n_robots', 'n_joints', 'out'}. ValueError for a negative seed.");
  bind_command_main(s, "kinemora-synth", &cli::synth_main);
}

// PartMesh is not registered here, so pybind11 has to know the type by the time one of these
// functions returns meshes.
void bind_assemblies(py::module_& a) {
  a.def(
      "generate_labeled_assembly",
      [](std::int64_t seed) {
        const LabeledAssembly r = generate_labeled_assembly(seed);
        return py::make_tuple(mesh_records(r.fragments), py::cast(r.labels));
      },
      py::arg("seed") = 0,
      "One assembly as (fragments, labels): one PartMesh per primitive (metres, z up) and the index of the body "
      "owning it. ValueError for a negative seed.");
  a.def(
      "generate_assembly", [](std::int64_t seed) { return mesh_records(generate_assembly(seed)); },
      py::arg("seed") = 0, "The same assembly with each body's primitives concatenated: element k is body k.");
  a.def(
      "iter_labeled_assemblies",
      [](std::int64_t n, std::int64_t seed) {
        // A generator: each assembly is built when it is requested.
        py::object make = py::cpp_function([seed](std::int64_t i) {
          // The seed is offset but the name is not: with seed = 10 and n = 3 the assemblies come
          // from seeds 10, 11 and 12, while the names are made from 0, 1 and 2.
          const LabeledAssembly r = generate_labeled_assembly(seed + i);
          return py::make_tuple(synthetic_assembly_name(i), mesh_records(r.fragments), py::cast(r.labels));
        });
        // This dict becomes the globals of the function defined by exec. The function keeps it
        // alive, so make can still be found when the sequence is consumed after this call has
        // returned.
        py::dict scope;
        scope["make"] = make;
        py::exec("def series(n):\n    for i in range(n):\n        yield make(i)\n", scope);
        // Calling a generator function runs none of its body, so an error such as a negative seed
        // appears at the first next() and not here. With n of zero or less the sequence is empty.
        return scope["series"](n);
      },
      py::arg("n"), py::arg("seed") = 0,
      "A lazy sequence of n (name, fragments, labels) triples; triple i is assembly seed + i named synthetic_NNNN.");
}

}  // namespace

void bind_synthetic(py::module_& corpus) {
  py::module_ s = submodule(corpus, "synthetic", "Synthetic training robots and their URDF folders");
  bind_robots(s);
  py::module_ a = submodule(corpus, "synthetic_assemblies", "Labeled synthetic assemblies of box and cylinder bodies");
  bind_assemblies(a);
}

}  // namespace kinemora::python

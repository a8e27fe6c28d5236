// kinemora.rodudevere: design-sync projects, with the submodules diff,
// identity, project and sync. The package exports SyncProject, SyncEntry,
// sync, SyncResult, carry_forward, match_joints, MatchResult, diff_matches
// and DiffReport, in that order. Review rows and documents travel as their
// JSON form (dicts); a match keeps the very row objects it was given.
#include "casters.hpp"

#include "kinemora/rodudevere/diff.hpp"
#include "kinemora/rodudevere/identity.hpp"
#include "kinemora/rodudevere/project.hpp"
#include "kinemora/rodudevere/sync.hpp"

namespace kinemora::python {

// Defined in bind_rodudevere_versions.cpp. The declaration stays outside the unnamed namespace,
// since inside it would name a different function with internal linkage and the link would fail.
void bind_rodudevere_versions(py::module_& pkg);

namespace {

using namespace kinemora::rodudevere;
using namespace pybind11::literals;
namespace fs = std::filesystem;

// Takes any object with a text form. The unnamed namespace keeps it apart from the function of the
// same name in bind_rl.cpp.
fs::path path_of(const py::handle& h) { return fs::path(py::str(h).cast<std::string>()); }

// Builds a new Python list on every call, in the order of the vector. Changes a caller makes to
// that list do not reach the C++ values.
py::list json_list(const std::vector<Json>& values) {
  py::list out;
  for (const Json& v : values) out.append(json_to_python(v));
  return out;
}

// One pairing, holding the caller's own row objects.
struct PyJointMatch {
  py::object old;
  // Named fresh because new is a C++ keyword; Python sees this field as "new".
  py::object fresh;
  std::string method;
  double pos_delta = 0.0;
  double axis_delta_deg = 0.0;
};

// A match over rows given as dicts: the parsed rows it was computed on, the
// result over them, and the caller's objects in the same positions.
struct PyMatchResult {
  // match.removed and match.added hold pointers into these two vectors. Once the match is computed
  // the vectors must not grow, shrink or be reassigned, or those pointers dangle and rows_of
  // computes wrong positions.
  std::vector<review::JointReview> old_rows, new_rows;
  MatchResult match;
  // Position i here belongs to position i of old_rows and new_rows. Indices and pointers from the
  // match are turned back into the caller's objects on that basis alone.
  py::list old_objects, new_objects;

  // Looks up the caller's objects by the indices in each pair: old_index 2 with new_index 0 gives
  // old_objects[2] and new_objects[0]. The PyJointMatch records are new on each call, but the rows
  // in them are the very objects passed to match_joints.
  std::vector<PyJointMatch> pairs() const {
    std::vector<PyJointMatch> out;
    for (const JointMatch& m : match.pairs)
      out.push_back({old_objects[m.old_index], new_objects[m.new_index], m.method, m.pos_delta, m.axis_delta_deg});
    return out;
  }
  // Recovers each row's position from its address: a pointer to the third element of base, less
  // base.data(), is 2, so objects[2] is returned. The subtraction is defined only if the pointers
  // point into base, so removed goes with old_rows and added with new_rows.
  py::list rows_of(const std::vector<const review::JointReview*>& rows, const std::vector<review::JointReview>& base,
                   const py::list& objects) const {
    py::list out;
    for (const review::JointReview* r : rows) out.append(objects[static_cast<std::size_t>(r - base.data())]);
    return out;
  }
};

// Parses every dict into a C++ row in list order, which keeps the positions equal to those of the
// caller's list. The rows are copies, so a later edit of a dict does not change a match already
// made.
std::vector<review::JointReview> rows_from(const py::list& rows) {
  std::vector<review::JointReview> out;
  for (const py::handle& r : rows) out.push_back(review::JointReview::from_dict(python_to_json(r)));
  return out;
}

}  // namespace

void bind_rodudevere(py::module_& m) {
  py::module_ pkg = submodule(m, "rodudevere", "Design-sync projects: a robot that follows its CAD revisions");
  py::module_ diff = submodule(pkg, "diff", "The revision diff between stored and fresh joints");
  py::module_ identity = submodule(pkg, "identity", "Joint identity across CAD revisions");
  py::module_ project = submodule(pkg, "project", "The design-sync project store");
  py::module_ sync_mod = submodule(pkg, "sync", "The sync cycle and correction carry-forward");

  py::class_<SyncEntry>(project, "SyncEntry", "One recorded sync in the project's history.")
      .def(py::init([](std::int64_t version, std::string timestamp, std::string source_input, std::string diff_summary,
                       std::int64_t carried, std::int64_t dropped) {
             // Positional aggregate initialization: three adjacent strings and two adjacent counts
             // have the same types, so the order here must follow the order of the fields in
             // SyncEntry.
             return SyncEntry{version, std::move(timestamp), std::move(source_input), std::move(diff_summary), carried,
                              dropped};
           }),
           "version"_a, "timestamp"_a, "source_input"_a, "diff_summary"_a, "carried"_a = 0, "dropped"_a = 0)
      .def_readwrite("version", &SyncEntry::version)
      .def_readwrite("timestamp", &SyncEntry::timestamp)
      .def_readwrite("source_input", &SyncEntry::source_input)
      .def_readwrite("diff_summary", &SyncEntry::diff_summary)
      .def_readwrite("carried", &SyncEntry::carried)
      .def_readwrite("dropped", &SyncEntry::dropped)
      .def("to_dict", &SyncEntry::to_dict)
      .def_static("from_dict", &SyncEntry::from_dict, "d"_a)
      .def("__eq__", [](const SyncEntry& a, const SyncEntry& b) { return a == b; });

  // No constructor is bound, so Python gets instances from init, which registers a folder, or from
  // load. Reading history returns a copy: appending to that list leaves the project as it was, and
  // a changed list has to be assigned back.
  py::class_<SyncProject>(project, "SyncProject", "A design-sync project folder.")
      .def_readwrite("directory", &SyncProject::directory)
      .def_readwrite("name", &SyncProject::name)
      .def_readwrite("source_input", &SyncProject::source_input)
      .def_readwrite("version", &SyncProject::version)
      .def_property(
          "history", [](const SyncProject& p) { return p.history; },
          [](SyncProject& p, std::vector<SyncEntry> h) { p.history = std::move(h); })
      .def_static("init", [](const py::object& d, const py::object& r) { return SyncProject::init(path_of(d), path_of(r)); },
                  "directory"_a, "review_path"_a, "Registers a converted folder as a project (version 1).")
      .def_static("load", [](const py::object& d) { return SyncProject::load(path_of(d)); }, "directory"_a)
      .def_property_readonly("review_path", &SyncProject::review_path)
      .def_property_readonly("meta_path", &SyncProject::meta_path)
      .def_property_readonly("versions_dir", &SyncProject::versions_dir)
      .def("version_dir", &SyncProject::version_dir, "version"_a)
      .def("review_doc", [](const SyncProject& p) { return json_to_python(p.review_doc().to_dict()); },
           "The project's review document in its JSON form, read afresh.")
      .def("save_meta", &SyncProject::save_meta)
      .def("record_sync", &SyncProject::record_sync, "source_input"_a, "diff_summary"_a, "carried"_a, "dropped"_a)
      .def(
          "snapshot",
          [](const SyncProject& p, std::optional<std::int64_t> v, const py::object& urdf) {
            // None is tested before path_of, which would otherwise turn it into a path spelled
            // "None". An absent version number likewise reaches snapshot as an empty optional.
            return p.snapshot(v, urdf.is_none() ? std::nullopt : std::optional<fs::path>(path_of(urdf)));
          },
          "version"_a = py::none(), "urdf_path"_a = py::none())
      .def("versions", &SyncProject::versions, "Version numbers that have an on-disk snapshot, ascending.");

  py::class_<PyJointMatch>(identity, "JointMatch", "One stored row paired with a fresh row, and how.")
      .def_readonly("old", &PyJointMatch::old)
      .def_readonly("new", &PyJointMatch::fresh)
      .def_readonly("method", &PyJointMatch::method)
      .def_readonly("pos_delta", &PyJointMatch::pos_delta)
      .def_readonly("axis_delta_deg", &PyJointMatch::axis_delta_deg);
  // Also without a constructor; match_joints is what makes one. Its properties are computed from
  // the stored match at each read.
  py::class_<PyMatchResult>(identity, "MatchResult", "The pairing of stored to fresh review rows.")
      .def_property_readonly("pairs", &PyMatchResult::pairs)
      .def_property_readonly("removed",
                             [](const PyMatchResult& r) { return r.rows_of(r.match.removed, r.old_rows, r.old_objects); })
      .def_property_readonly("added",
                             [](const PyMatchResult& r) { return r.rows_of(r.match.added, r.new_rows, r.new_objects); })
      .def(
          "new_for_old",
          [](const PyMatchResult& r, const py::object& row) -> py::object {
            // Compares by identity, not equality: a dict with the same content as a stored row,
            // but a different object, finds nothing. The scan is linear over the pairs, and a row
            // that was removed or never matched gives None.
            for (const JointMatch& m : r.match.pairs)
              if (py::object(r.old_objects[m.old_index]).is(row)) return r.new_objects[m.new_index];
            return py::none();
          },
          "row"_a);
  identity.def(
      "match_joints",
      [](const py::list& old, const py::list& fresh, double pos_tol, double axis_tol_deg, double parts_tol) {
        // Allocated once and handed to Python by pointer, so the struct is not copied. A copy
        // would have row vectors of its own while its match still pointed into the vectors of the
        // first.
        auto r = std::make_unique<PyMatchResult>();
        // Both vectors are filled in their final place before matching, because the match keeps
        // pointers into them. Parsing into temporaries that are then copied in would leave those
        // pointers behind.
        r->old_rows = rows_from(old);
        r->new_rows = rows_from(fresh);
        // The three tolerances are all doubles set by position: distance, axis angle in degrees,
        // then parts.
        r->match = match_joints(r->old_rows, r->new_rows, {pos_tol, axis_tol_deg, parts_tol});
        // This keeps references to the caller's lists, not copies of them. Their order and length
        // must stay as they are while the result is in use, since rows are looked up by position.
        r->old_objects = old;
        r->new_objects = fresh;
        return r;
      },
      "old"_a, "new"_a, py::kw_only(), "pos_tol"_a = 0.02, "axis_tol_deg"_a = 10.0, "parts_tol"_a = 0.5,
      "match_joints(old, new, *, pos_tol=0.02, axis_tol_deg=10, parts_tol=0.5) -> MatchResult over review rows "
      "(dicts): by name, signature, constituents, then geometry.");

  py::class_<JointChange>(diff, "JointChange", "One paired joint with at least one changed property.")
      .def(py::init([](std::string parent, std::string child, Json fields) {
             // Bound before DiffReport, whose constructor and modified property use lists of this
             // type.
             return JointChange{std::move(parent), std::move(child), std::move(fields)};
           }),
           "parent"_a, "child"_a, "fields"_a)
      .def_readwrite("parent", &JointChange::parent)
      .def_readwrite("child", &JointChange::child)
      .def_readwrite("fields", &JointChange::fields)
      .def("to_dict", &JointChange::to_dict);
  // The list properties have no setter and return new lists, so a report is fixed once it has been
  // constructed from Python.
  py::class_<DiffReport>(diff, "DiffReport", "The revision diff: added, removed and modified joints.")
      .def(py::init([](const std::vector<Json>& added, const std::vector<Json>& removed,
                       std::vector<JointChange> modified) { return DiffReport{added, removed, std::move(modified)}; }),
           "added"_a = std::vector<Json>{}, "removed"_a = std::vector<Json>{},
           "modified"_a = std::vector<JointChange>{})
      .def_property_readonly("added", [](const DiffReport& d) { return json_list(d.added); })
      .def_property_readonly("removed", [](const DiffReport& d) { return json_list(d.removed); })
      .def_property_readonly("modified", [](const DiffReport& d) { return d.modified; })
      .def_property_readonly("changed", &DiffReport::changed)
      .def("summary", &DiffReport::summary)
      .def("to_dict", &DiffReport::to_dict);
  diff.def(
      "diff_matches",
      [](const PyMatchResult& match, double pos_eps, double axis_eps_deg) {
        // Only the inner C++ match is passed on, so the diff is taken over the rows as parsed by
        // match_joints; edits made to the dicts since then do not show in it.
        return diff_matches(match.match, {pos_eps, axis_eps_deg});
      },
      "match"_a, py::kw_only(), "pos_eps"_a = 0.0001, "axis_eps_deg"_a = 1.0,
      "diff_matches(match, *, pos_eps=0.0001, axis_eps_deg=1.0) -> DiffReport");

  py::class_<SyncResult>(sync_mod, "SyncResult", "The outcome of one sync cycle.")
      .def_readonly("project", &SyncResult::project)
      .def_readonly("diff", &SyncResult::diff)
      .def_readonly("carried", &SyncResult::carried)
      .def_property_readonly("dropped", [](const SyncResult& r) { return json_list(r.dropped); })
      .def_readonly("result", &SyncResult::result)
      .def_property_readonly("warnings", [](const SyncResult& r) { return py::cast(r.warnings); })
      .def("summary", &SyncResult::summary);
  sync_mod.def(
      "carry_forward",
      [](const py::dict& stored, const py::dict& fresh, const PyMatchResult& match) {
        const review::ReviewDocument s = review::ReviewDocument::from_dict(python_to_json(stored));
        review::ReviewDocument f = review::ReviewDocument::from_dict(python_to_json(fresh));
        // The match refers to rows by position, so it is valid only for documents with equal rows
        // in the same order. The comparison is by value: a reloaded document with the same content
        // passes, while a reordered or edited one raises ValueError in Python before anything is
        // changed.
        if (s.joints != match.old_rows || f.joints != match.new_rows)
          throw std::invalid_argument("carry_forward: the match was not made from these two documents' rows");
        // Changes only the parsed document f; the caller's dicts are still untouched here and are
        // updated by the loop below.
        const CarryOutcome out = carry_forward(s, f, match.match);
        // The fresh rows change in place, as the caller's own dicts.
        py::list rows = fresh["joints"];
        for (std::size_t i = 0; i < f.joints.size(); ++i) {
          py::dict row = rows[i];
          // Emptying and refilling the dict keeps its identity, so whoever holds the row, the
          // match's own lists included, sees the new values. Assigning a new dict to rows[i] would
          // update the document only. Keys that are not part of the row's JSON form are gone
          // afterwards.
          row.clear();
          for (auto [k, v] : py::dict(json_to_python(f.joints[i].to_dict()))) row[k] = v;
        }
        return py::make_tuple(out.carried, json_list(out.dropped));
      },
      "stored"_a, "fresh"_a, "match"_a,
      "carry_forward(stored, fresh, match) -> (carried, dropped): the stored corrections set on the paired fresh rows "
      "(review documents as dicts; the fresh rows change in place).");
  sync_mod.def(
      "sync",
      [](const py::object& project_dir, const py::object& cad_file, pipeline::PipelineOptions* options) {
        // All Python objects are converted to C++ values here, while the GIL is still held; str()
        // on a Python object must not run after the release below.
        const std::optional<std::string> cad =
            cad_file.is_none() ? std::nullopt : std::optional<std::string>(py::str(cad_file).cast<std::string>());
        const fs::path dir = path_of(project_dir);
        // Lets other Python threads run during the sync. The guard ends when the lambda returns,
        // so pybind11 holds the GIL again when it converts the SyncResult. Code reached from the
        // call that uses Python has to acquire the GIL itself.
        py::gil_scoped_release release;
        return rodudevere::sync(dir, cad, options);
      },
      "project_dir"_a, "cad_file"_a = py::none(), py::kw_only(), "options"_a = nullptr,
      "sync(project_dir, cad_file=None, *, options=None) -> SyncResult: one design-sync cycle (the options record "
      "given gets write_review=True).");

  py::list all;
  const std::pair<py::module_*, const char*> names[] = {
      {&project, "SyncProject"},     {&project, "SyncEntry"},       {&sync_mod, "sync"},
      {&sync_mod, "SyncResult"},     {&sync_mod, "carry_forward"},  {&identity, "match_joints"},
      {&identity, "MatchResult"},    {&diff, "diff_matches"},       {&diff, "DiffReport"}};
  for (const auto& [module, name] : names) {
    // The name sync is both a submodule and a function in it. After this loop the package
    // attribute sync is the function, which is why the code goes on using the handle sync_mod for
    // the module.
    pkg.attr(name) = module->attr(name);
    all.append(name);
  }
  pkg.attr("__all__") = all;
  // Adds the versions and change_gate submodules. They come after __all__ is set and are not
  // listed in it.
  bind_rodudevere_versions(pkg);
}

}  // namespace kinemora::python

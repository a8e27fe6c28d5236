// kinemora.retrieval: the file-backed robot index (its builder and the
// family and query-term tools) and candidate retrieval over it.
#include "casters.hpp"

#include "kinemora/retrieval/candidates.hpp"
#include "kinemora/retrieval/families.hpp"
#include "kinemora/retrieval/file_index.hpp"
#include "kinemora/retrieval/urdf_signature.hpp"

namespace kinemora::python {
namespace {

// None counts as no tokens, and None items are skipped: ["arm", None, "leg"] gives two strings.
// Any iterable will do, which includes a plain string: "arm" is read as the three tokens a, r and
// m.
std::vector<std::string> token_list(const py::object& tokens) {
  std::vector<std::string> out;
  if (tokens.is_none()) return out;
  for (const py::handle t : tokens) {
    if (t.is_none()) continue;
    out.push_back(py::cast<std::string>(t));
  }
  return out;
}

py::set term_set(const retrieval::TermSet& terms) {
  py::set out;
  for (const std::string& t : terms) out.add(py::str(t));
  return out;
}

// load_index hands back the same Python object for as long as the cache
// holds the same document, so callers see one shared record.
py::object shared_index(const std::shared_ptr<const Json>& doc) {
  // The cache compares the pointer, not the content. Holding the shared_ptr itself also keeps the
  // last document alive, so its address cannot be reused by a new document that would then be
  // mistaken for the old one.
  static std::shared_ptr<const Json>* last = new std::shared_ptr<const Json>();
  static py::object* last_obj = new py::object();  // never destroyed: outlives the interpreter's teardown
  // The second test covers the first call, when last_obj is still a null handle. The object is
  // assigned before the pointer: if the conversion throws, last still names the old document, and
  // the next call converts again instead of returning a stale object for the new one.
  if (*last != doc || !*last_obj) {
    *last_obj = json_to_python(*doc);
    *last = doc;
  }
  return *last_obj;
}

}  // namespace

void bind_retrieval(py::module_& m) {
  py::module_ r = submodule(m, "retrieval", "Robot-corpus retrieval: the file-backed index and candidate ranking");
  r.attr("INDEX_PATH") = retrieval::urdf_index_path().string();
  // A tuple created by size starts with empty slots, so each index has to be filled before Python
  // sees it; the loop bound is the same size() for that reason. The same holds for the tuples in
  // the family loop below.
  py::tuple drives(retrieval::kDriveTypes.size());
  for (std::size_t i = 0; i < retrieval::kDriveTypes.size(); ++i)
    drives[i] = py::str(std::string(retrieval::kDriveTypes[i]));
  r.attr("DRIVE_TYPES") = drives;
  py::dict families;
  for (const auto& f : retrieval::robot_families()) {
    py::tuple subs(f.substrings.size());
    for (std::size_t i = 0; i < f.substrings.size(); ++i) subs[i] = py::str(std::string(f.substrings[i]));
    // Assignment by key means that a key occurring twice would keep its last substrings. The dict
    // follows the order of robot_families().
    families[py::str(std::string(f.key))] = subs;
  }
  r.attr("_ROBOT_FAMILIES") = families;

  r.def(
      "load_index",
      [](const std::optional<std::string>& path) {
        // An empty path is how "no path given" is passed to the loader. The shared_ptr it returns
        // then decides whether the earlier Python object is handed out again.
        return shared_index(retrieval::load_urdf_index(path ? std::filesystem::path(*path) : std::filesystem::path()));
      },
      py::arg("path") = py::none(),
      "The parsed urdf_index.json (INDEX_PATH when no path is given), cached for the last path asked for; a "
      "missing or broken file is {'robots': []}. The returned record is shared: do not modify it.");
  r.def(
      "retrieve_candidates",
      [](const std::string& robot_cls, const std::string& drive, py::object dims, py::object tokens, int k,
         py::object index, std::optional<std::string> repo_root, std::optional<std::string> require_class,
         std::optional<long long> min_dof, std::optional<long long> max_dof, bool distinct_families) {
        const Json target = dims.is_none() ? Json() : python_to_json(dims);
        // This copy must live until retrieval has finished, because options.index below points at
        // it. An index passed from Python, such as the one from load_index, is converted to JSON
        // again on each call.
        const Json given = index.is_none() ? Json() : python_to_json(index);
        retrieval::CandidateOptions options;
        options.k = k;
        // The null pointer says that no index was given; the address of the null Json made for
        // None would look like an index.
        options.index = index.is_none() ? nullptr : &given;
        // None and an empty string mean the same for repo_root. The bounds below remain optionals,
        // so min_dof=0 stays different from min_dof=None.
        options.repo_root = repo_root.value_or(std::string());
        options.require_class = std::move(require_class);
        options.min_dof = min_dof;
        options.max_dof = max_dof;
        options.distinct_families = distinct_families;
        py::list out;
        for (const Json& c : retrieval::retrieve_candidates(robot_cls, drive, target, token_list(tokens), options))
          out.append(json_to_python(c));
        return out;
      },
      py::arg("robot_cls"), py::arg("drive"), py::arg("dims"), py::arg("tokens"), py::kw_only(),
      py::arg("k") = retrieval::kDefaultCandidates, py::arg("index") = py::none(), py::arg("repo_root") = py::none(),
      py::arg("require_class") = py::none(), py::arg("min_dof") = py::none(), py::arg("max_dof") = py::none(),
      py::arg("distinct_families") = false,
      "Permissively licensed corpus robots ranked for a described robot, best first, at most k: copies of the "
      "index rows with score, resolved_path, name, family, dof (movable count) and dims_delta.");
  r.def(
      "index_class_for",
      [](const std::string& robot_cls, const std::string& drive) { return retrieval::index_class_for(robot_cls, drive); },
      py::arg("robot_cls"), py::arg("drive") = "none",
      "The corpus robot class to search within for an archetype class (else its drive), or None.");
  r.def(
      "robot_family",
      [](const std::string& path, const std::optional<std::string>& repo) {
        // A missing repository is passed as an empty string, so None and "" give the same family.
        return retrieval::robot_family(path, repo.value_or(std::string()));
      },
      py::arg("path"), py::arg("repo") = py::none(),
      "'<owner>:<stem key>': the owner from the repository name (else the path's third component), the key "
      "from the file stem without noise words, digits and separators.");
  r.def(
      "_name_terms", [](py::object tokens) { return term_set(retrieval::name_terms(token_list(tokens))); },
      py::arg("tokens"), "The path substrings of every robot family the tokens name.");
  r.def(
      "_implied_terms", [](py::object tokens) { return term_set(retrieval::implied_terms(token_list(tokens))); },
      py::arg("tokens"), "The path substrings of the families generic multirotor words imply.");
  r.def(
      "_rotor_count", [](py::object row) { return retrieval::rotor_count(python_to_json(row)); }, py::arg("row"),
      "The articulated rotors of an index row: its movable count when rotor-named and all spinning, else 0.");
  r.def(
      "build_file_index",
      [](const std::string& catalog_path, const std::string& repo_root, const std::optional<std::string>& datasets) {
        const std::filesystem::path root(repo_root);
        // The default is built from the root: a repo_root of "work" gives "work/datasets". An
        // empty string for datasets_dir is a value and not None, so it is passed as an empty path
        // and does not select the default. Of the builder's result, just the index member goes
        // back to Python.
        return retrieval::build_file_index(catalog_path, root, datasets ? std::filesystem::path(*datasets) : root / "datasets")
            .index;
      },
      py::arg("catalog_path"), py::arg("repo_root"), py::arg("datasets_dir") = py::none(),
      "The urdf_index.json document of a dataset catalog (writes nothing); $(find) resolves against the "
      "package.xml files of datasets_dir (default <repo_root>/datasets).");
}

}  // namespace kinemora::python

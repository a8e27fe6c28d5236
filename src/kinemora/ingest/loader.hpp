#pragma once
// load_assembly: the one door through which an input file becomes parts.
//
// Only the file's last suffix (lower-cased) chooses the reader:
// - CAD_SUFFIXES (".step", ".stp", ".iges", ".igs") go to load_step_assembly,
//   whose list is returned unchanged; its StepIngestError becomes an
//   IngestError with the same message, except a file past the reader's size
//   bounds (StepTooLargeError), which becomes InputTooLargeError.
// - SUPPORTED_SUFFIXES (".stl", ".obj", ".ply", ".off", ".3mf", ".dae",
//   ".gltf", ".glb") are read through Assimp, in the file's own units (the
//   unit pass of normalize_assembly brings them to metres), except where the
//   format states its unit: glTF is metres, COLLADA's <unit> is applied by
//   the library and a 3MF model's unit here (three_mf_model.hpp). OBJ and binary
//   STL files within its subset are read by the built-in reader
//   (fast_mesh_reader.hpp) instead, with the same result.
// - Every other suffix is refused before anything is read, with a message
//   listing what is accepted and, for the native files of CAD programs, a
//   hint to export STEP or STL/OBJ.
//
// Mesh files. ".ply" and ".off" always hold one bare mesh. An ".obj" holds
// one bare mesh when exactly one of its objects carries triangles, a scene
// otherwise, and so does an ".stl" with its solids (an ASCII STL that CAD
// writes for a whole assembly names one solid per part). ".glb", ".gltf",
// ".dae" and ".3mf" are always scenes.
// - A scene gives one part per node that carries triangles, in depth-first
//   node order, named after the node, in the scene's world frame; all the
//   node's triangle meshes are merged into one part. A mesh instanced by
//   several nodes gives one part per node. Nodes are never split. A node that
//   holds only lines or points is skipped with a "[WARNING] " line. When no
//   node carries triangles, each triangle mesh of the file becomes one part
//   named after the mesh, untransformed. COLLADA files are read without their
//   up-axis rotation. Node names are the reader's; a 3MF object's node
//   takes the object's name attribute (the library names it "Object_<id>",
//   which stays when the object has no name).
// - A bare mesh is split into rigid bodies when `segment` is true: by
//   connected components, and a single connected shell by the monolith
//   segmenters (LoadOptions: learned_segmentation asks for the learned one
//   first, deterministic_segmentation off turns the deterministic one off;
//   the entry points read them from KINEMORA_USE_ML and KINEMORA_NO_MONOSEG).
//   One body gives one part named after the file's stem; several give
//   "<stem>_part_<i>", i zero-padded to the width of the largest index.
//
// Every part's mesh has its vertices welded by position, triangles in file
// order (meshes of a node in node order), so a file always gives the same
// arrays; `is_watertight` is set from the welded mesh (parts welded and
// checked in parallel, results independent of the thread count); nothing else of the
// part is set (parent_index -1). A part with no vertices or no triangles is
// left out and reported in `dropped` as {"name", "reason"}.
//
// Faces with a vertex whose coordinate is NaN or infinite are dropped by the
// weld; each part (the file's stem for a bare mesh) that lost any gets a
// "[WARNING] '<name>' in '<file name>': <n> face(s) dropped, ..." line, and a
// part left with nothing is reported dropped for it.
//
// Part names come from the file and are kept as data: they are neither made
// unique nor URDF-safe here (naming does that) and must never be used as a
// file path unchecked.
//
// Failures: IngestError with one of the messages
//   "Unsupported input '<suffix>'. Supported: [...].<hint>"
//   "No geometry found in scene '<file name>'"
//   "Cannot read '<file name>': it holds points but no faces (a point cloud),
//    so there is no surface to convert. Give a mesh with faces ..."  (a file of
//    points only; "it holds only lines (a path or wireframe) and no faces"
//    for lines)
//   "No usable parts in '<file name>'"   (": <n> face(s) have vertices with
//                                          NaN or infinite coordinates ..."
//                                          added when faces were dropped so)
//   "Cannot read '<file name>': <reason>"      (missing, a directory, corrupt,
//                                               truncated or empty files, a
//                                               header whose counts the file
//                                               cannot hold, an OFF face corner
//                                               past its vertices, a 3MF object
//                                               holding itself through its
//                                               components, a COLLADA node
//                                               holding itself through its
//                                               instances, a face of more
//                                               than 10000 corners, scenes
//                                               nested deeper than 1000 levels
//                                               or of more than 10^6 nodes, a
//                                               reader that crashed)
// and InputTooLargeError past the read budget (ReadBudget).
// Nothing is printed to stdout. Calls share no state and may run on several
// threads at once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/ingest/ingest_error.hpp"
#include "kinemora/ingest/segment.hpp"
#include "kinemora/isolated.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ingest {

// The largest mesh file a package or contract may name (bytes); a bigger
// file is refused before it is read.
inline constexpr std::uintmax_t kMaxPackageFileBytes = std::uintmax_t{512} << 20;

// Suffixes read through the mesh library (lower case, dot included).
extern const std::set<std::string> SUPPORTED_SUFFIXES;
// B-rep suffixes handed to the STEP/IGES reader.
extern const std::set<std::string> CAD_SUFFIXES;

// The file name's last suffix from its last dot, lower-cased (ASCII); empty
// when the name has no dot.
std::string lower_suffix(const std::filesystem::path& path);

// True when the file states the unit of its coordinates and the reader
// returns them in metres: every 3MF model (millimetres when it names no
// unit), and a COLLADA document whose asset gives <unit meter="...">. A
// caller that holds a unit of its own for the file (an assembly contract's)
// must not apply it to these coordinates again. `name` gives the format by
// its suffix.
bool reads_in_metres(std::string_view bytes, const std::filesystem::path& name);

// What reading one file may take. Mesh files are read in a child process
// (the entry kReadMeshEntry of kinemora-isolated, kinemora/isolated.hpp)
// under these limits, after cheap checks
// of the counts their headers declare; STEP/IGES files are read in a child
// process too (kReadStepEntry), whose reader also checks the time between
// its stages and parts.
// The built-in OBJ/STL reader reads in this process only files whose reading
// it can bound by their counts within memory_mb (in time linear in the
// file); any other file goes to the child process.
// Past the time or memory: InputTooLargeError naming the file and the budget.
// A reader that crashes or fails in its process: IngestError "Cannot read
// '<file name>': the mesh reader failed on this file (<signal>) ..." (for
// STEP/IGES, "the STEP/IGES reader failed ...").
struct ReadBudget {
  double seconds = 120.0;
  std::size_t memory_mb = 8192;
};

// The default budget with KINEMORA_READ_SECONDS (seconds, a positive number)
// and KINEMORA_READ_MEMORY_MB (a positive whole number) applied when set;
// ConfigurationError for any other value. Read at each call.
inline constexpr const char* kReadMemoryVariable = "KINEMORA_READ_MEMORY_MB";
ReadBudget read_budget_from_environment();

// While it lives, every read on this thread (without a budget of its own in
// LoadOptions) takes at most `memory_mb`: the service reads uploads under a
// smaller budget than the command line. Nested caps keep the smaller.
class ReadMemoryCap {
 public:
  explicit ReadMemoryCap(std::size_t memory_mb);
  ~ReadMemoryCap();
  ReadMemoryCap(const ReadMemoryCap&) = delete;
  ReadMemoryCap& operator=(const ReadMemoryCap&) = delete;

 private:
  std::size_t previous_;
};

// read_budget_from_environment() under this thread's ReadMemoryCap.
ReadBudget current_read_budget();

struct LoadOptions {
  bool segment = true;
  // Receives the "[WARNING] " lines of the load (skipped nodes) and the
  // "[INFO] " line of a learned segmenter asked for but unavailable; may be
  // null.
  std::vector<std::string>* warnings = nullptr;
  // Monolith segmenters for a single connected shell; null = the default.
  const MonolithSegmenter* segmenter = nullptr;
  // Which of them a single connected shell goes to: the learned one first
  // when asked for, then the deterministic one unless it is off.
  bool learned_segmentation = false;
  bool deterministic_segmentation = true;
  // Unset: read_budget_from_environment() at each load.
  std::optional<ReadBudget> budget;
  // OBJ and binary STL files are read by the built-in reader
  // (fast_mesh_reader.hpp) in this process when it handles them, giving the
  // same parts as the mesh library; false reads every file through the mesh
  // library in its child process.
  bool fast_readers = true;
};

// The reader process's entry: reads one mesh file through the mesh library
// and hands back its scene (the attachment, read by the loader alone). Args:
// "name" (the file named in messages) and either "path" (the file) or
// "hint" (its format's suffix, the bytes being the attachment). The library
// opens the input and nothing else: a file the scene refers to (an external
// glTF buffer, a material library) is not read, so glTF buffers load only
// from data: URIs; a scene that fails for want of such a file names it and
// says to give one self-contained file.
inline constexpr const char* kReadMeshEntry = "ingest.read_mesh";
IsolatedReply read_mesh_entry(const Json& args, const std::string& attachment);

std::vector<AssemblyPart> load_assembly(const std::filesystem::path& path, const LoadOptions& options = {},
                                        std::vector<Json>* dropped = nullptr);

// The refusal message of an unsupported suffix (with the native-CAD hint).
std::string unsupported_input_message(const std::string& suffix);

// A part made from one mesh: name, vertices, faces and the watertight
// verdict; every other field keeps its default.
AssemblyPart mesh_to_part(const std::string& name, const geometry::TriMesh& mesh);

// The splitting of one bare mesh into parts (see above).
std::vector<AssemblyPart> parts_from_single_mesh(const std::string& stem, const geometry::TriMesh& mesh,
                                                 bool segment,
                                                 const MonolithSegmenter& segmenter = default_monolith_segmenter(),
                                                 std::vector<std::string>* warnings = nullptr);

// Every triangle of a supported mesh file in one welded mesh, each node's
// triangles placed by its world transform (triage reads files this way).
// Throws IngestError as load_assembly does for unreadable files. With
// `weld` false the file's vertices and triangles are kept as read (triangle
// order is the file's). Read as load_assembly reads it (the built-in reader
// for the files it handles, else a child process under `budget`).
// `fast_readers` as in LoadOptions.
geometry::TriMesh read_combined_mesh(const std::filesystem::path& path, bool weld = true,
                                     const ReadBudget& budget = read_budget_from_environment(),
                                     bool fast_readers = true);

// read_combined_mesh for a file already read into memory (so a caller that
// opened it safely under a root reads exactly what it checked); `name` gives
// the format by its suffix and names the file in messages. A format that
// refers to side files (an OBJ's material library) is read without them.
// OBJ and binary STL go through the built-in reader when it handles them.
geometry::TriMesh read_combined_mesh_bytes(std::string_view bytes, const std::filesystem::path& name,
                                           const ReadBudget& budget = read_budget_from_environment());

}  // namespace kinemora::ingest

/*
 * Builds the pin and slider assemblies, writes them as STEP files and pairs each with its known
 * joint. A generator models both bodies upright inside guarded, then rotate_and_write turns them,
 * writes the file and hands back the turned Z direction as the joint axis. add_cases runs a
 * generator over a grid, reads each file back and labels the first two parts with that axis, so
 * fixed before moving in the compound becomes parent before child in the label.
 * write_step_case_set stores those labels as JSON beside the files.
 */
#include "step_joint_assemblies.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <APIHeaderSection_MakeHeader.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <STEPControl_Writer.hxx>
#include <TCollection_HAsciiString.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax1.hxx>
#include <gp_Ax2.hxx>
#include <gp_Dir.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

#include "kinemora/fs.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "kinemora/json.hpp"

namespace kinemora::bench {
namespace fs = std::filesystem;

// The thinnest bore wall is lever_d / 2 - (pin_r + 0.2): the first row gives 4 - 3.2 = 0.8, so a
// larger pin_r needs a deeper lever.
const std::vector<PinRow> kPinGrid = {
    {{0, 0, 1}, 0.0, 30, 8, 3.0},  {{1, 0, 0}, 30.0, 26, 10, 2.5}, {{0, 1, 0}, 45.0, 34, 7, 2.5},
    {{1, 1, 0}, 60.0, 28, 9, 3.0}, {{1, 0, 1}, 25.0, 24, 12, 2.0}, {{0, 1, 1}, 75.0, 32, 8, 3.0},
    {{1, 1, 1}, 50.0, 30, 6, 2.0}, {{2, 1, 0}, 35.0, 22, 11, 2.5},
};
const std::vector<SliderRow> kSliderGrid = {
    {{0, 0, 1}, 0.0, 10, 6},  {{1, 0, 0}, 30.0, 12, 8}, {{0, 1, 0}, 45.0, 9, 5},  {{1, 1, 0}, 60.0, 11, 7},
    {{1, 0, 1}, 25.0, 8, 6},  {{0, 1, 1}, 75.0, 10, 4}, {{1, 1, 1}, 50.0, 12, 9}, {{2, 1, 0}, 35.0, 9, 6},
};

namespace {

TopoDS_Shape box(double x, double y, double z, double dx, double dy, double dz) {
  return BRepPrimAPI_MakeBox(gp_Pnt(x, y, z), dx, dy, dz).Shape();
}

TopoDS_Shape z_cylinder(double z0, double radius, double height) {
  return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, z0), gp_Dir(0, 0, 1)), radius, height).Shape();
}

// Rotates both bodies, writes them as one compound (fixed body first) and
// returns the rotated Z direction. The writer's statuses are checked: a
// transfer or write that fails is an error, not a silently missing file.
Triple rotate_and_write(const fs::path& out, const std::array<double, 3>& rot_axis, double angle_deg,
                        const TopoDS_Shape& fixed, const TopoDS_Shape& moving) {
  gp_Trsf trsf;
  // gp_Dir normalises its input, so a row may give {2, 1, 0}; a zero vector raises a
  // Standard_Failure, which guarded converts.
  trsf.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(rot_axis[0], rot_axis[1], rot_axis[2])), angle_deg * M_PI / 180.0);
  // The true flag copies the geometry, so the rotation goes into the coordinates instead of a
  // location attached to the shape.
  const TopoDS_Shape a = BRepBuilderAPI_Transform(fixed, trsf, true).Shape();
  const TopoDS_Shape b = BRepBuilderAPI_Transform(moving, trsf, true).Shape();
  // For example, 30 degrees about X turns Z into (0, -0.5, 0.866).
  const gp_Dir d = gp_Dir(0, 0, 1).Transformed(trsf);
  BRep_Builder builder;
  TopoDS_Compound comp;
  builder.MakeCompound(comp);
  builder.Add(comp, a);
  builder.Add(comp, b);
  // The translator reports its statistics through the default messenger;
  // nothing of it belongs on a benchmark's standard output.
  Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
  STEPControl_Writer writer;
  if (writer.Transfer(comp, STEPControl_AsIs) != IFSelect_RetDone)
    throw std::runtime_error("cannot transfer the assembly for " + out.string());
  // Fixed header values in place of the clock and the path, so that the same
  // row always gives the same bytes (the shipped case files are compared
  // with a fresh generation).
  {
    // Header edits must come before Write, which outputs the model they change.
    APIHeaderSection_MakeHeader header(writer.Model());
    // The raw pointer is taken over by a reference-counted handle at each call, so nothing here
    // deletes it.
    const auto ascii = [](const std::string& text) { return new TCollection_HAsciiString(text.c_str()); };
    header.SetName(ascii(out.stem().string()));
    header.SetTimeStamp(ascii("2026-01-01T00:00:00"));
    header.SetAuthorValue(1, ascii("kinemora"));
    header.SetOrganizationValue(1, ascii("kinemora"));
    header.SetPreprocessorVersion(ascii("kinemora_bench_step_joints"));
    header.SetOriginatingSystem(ascii("kinemora"));
    header.SetAuthorisation(ascii(""));
  }
  // Written beside the target and renamed, so a failed write leaves no partial file.
  const fs::path tmp = out.parent_path() / (out.filename().string() + ".part");
  if (writer.Write(tmp.string().c_str()) != IFSelect_RetDone) {
    // The error code overload keeps a failed removal from throwing in place of the write error
    // below.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw std::runtime_error("cannot write STEP file " + out.string());
  }
  // Both names share a folder, so the rename stays on one filesystem, and it replaces a file left
  // by an earlier run.
  fs::rename(tmp, out);
  return {d.X(), d.Y(), d.Z()};
}

// OpenCASCADE's own exception is not a std::exception.
template <class F>
Triple guarded(const fs::path& out, F&& build) {
  // Other exceptions, such as the runtime_error from rotate_and_write, pass through unchanged.
  try {
    return build();
  } catch (const Standard_Failure& e) {
    throw std::runtime_error("cannot build the assembly for " + out.string() + ": " + e.DynamicType()->Name() +
                             ": " + (e.GetMessageString() ? e.GetMessageString() : ""));
  }
}

}  // namespace

Triple pin_assembly(const fs::path& out, const PinRow& row) {
  return guarded(out, [&] {
    const TopoDS_Shape base = BRepAlgoAPI_Fuse(box(-20, -20, 0, 40, 40, 10), z_cylinder(10, row.pin_r, 30)).Shape();
    const TopoDS_Shape slab = box(-row.lever_w / 2, -row.lever_d / 2, 19, row.lever_w, row.lever_d, 12);
    // The cutter spans z 18..32 and the slab 19..31, so it overshoots both faces by 1 and no
    // cutting face coincides with a slab face.
    const TopoDS_Shape lever = BRepAlgoAPI_Cut(slab, z_cylinder(18, row.pin_r + 0.2, 14)).Shape();
    return rotate_and_write(out, row.rot_axis, row.angle_deg, base, lever);
  });
}

Triple slider_assembly(const fs::path& out, const SliderRow& row) {
  return guarded(out, [&] {
    const double clr = 0.4;
    // The clearance is the total per direction: key_w 10 gives a 10.4 slot, 0.2 free on each side.
    // The cutter below runs from z -1 to 21 to pass right through the 20 high block.
    const double slot_w = row.key_w + clr, slot_d = row.key_d + clr;
    const TopoDS_Shape base =
        BRepAlgoAPI_Cut(box(-20, -20, 0, 40, 40, 20), box(-slot_w / 2, -slot_d / 2, -1, slot_w, slot_d, 22)).Shape();
    const TopoDS_Shape key = box(-row.key_w / 2, -row.key_d / 2, 6, row.key_w, row.key_d, 8);
    return rotate_and_write(out, row.rot_axis, row.angle_deg, base, key);
  });
}

namespace {

std::string row_name(const char* prefix, std::size_t i) {
  char s[32];
  std::snprintf(s, sizeof s, "%s_%02zu", prefix, i);
  return s;
}

// With 8 rows, a limit of 4 takes 4, 20 takes 8, -2 takes 6 and -10 takes 0.
std::size_t rows_taken(int limit, std::size_t n) {
  if (limit >= 0) return std::min<std::size_t>(static_cast<std::size_t>(limit), n);
  // Widening before negating matters for the smallest int, whose negation does not fit in an int.
  const std::size_t drop = static_cast<std::size_t>(-static_cast<long long>(limit));
  return drop >= n ? 0 : n - drop;
}

template <class Row, class Gen>
void add_cases(std::vector<StepCase>& cases, const fs::path& dir, const char* prefix, const std::vector<Row>& grid,
               int limit, Gen generate, const char* joint_type) {
  for (std::size_t i = 0; i < rows_taken(limit, grid.size()); ++i) {
    const std::string name = row_name(prefix, i);
    const fs::path path = dir / (name + ".step");
    // This call also writes the file that the next line reads, so the order is fixed.
    const Triple axis = generate(path, grid[i]);
    std::vector<AssemblyPart> parts = ingest::load_step_assembly(path);
    // Names follow the row index, so a skipped row leaves a gap in the numbering instead of
    // renaming later cases.
    if (parts.size() < 2) continue;
    benchmark::GroundTruthJoint joint;
    // Part names come from the reader and are copied here, before parts is moved into the case.
    joint.parent = parts[0].mesh.name;
    joint.child = parts[1].mesh.name;
    joint.joint_type = joint_type;
    joint.world_axis = Eigen::Vector3d(axis[0], axis[1], axis[2]);
    cases.push_back({name, std::move(parts), {joint}});
  }
}

}  // namespace

std::vector<StepCase> build_step_cases(const std::optional<fs::path>& out_dir, int limit) {
  fs::path dir;
  if (out_dir && !out_dir->empty()) {
    dir = *out_dir;
    make_directories(dir);
  } else {
    std::string tmpl = (fs::temp_directory_path() / "kinemora_step_bench_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // tmpl then holds the real folder name.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot create a folder in " + fs::temp_directory_path().string());
    dir = tmpl;
  }
  std::vector<StepCase> cases;
  // The limit applies to each grid separately, so the default of 4 yields at most 8 cases, pins
  // first.
  add_cases(cases, dir, "pin", kPinGrid, limit, pin_assembly, "revolute");
  add_cases(cases, dir, "sld", kSliderGrid, limit, slider_assembly, "prismatic");
  return cases;
}

void write_step_case_set(const fs::path& dir) {
  Json robots = Json::array();
  for (const StepCase& c : build_step_cases(dir)) {
    const benchmark::GroundTruthJoint& gt = c.gt_joints.at(0);
    Json joint = Json::object();
    joint["parent"] = gt.parent;
    joint["child"] = gt.child;
    joint["type"] = gt.joint_type;
    // add_cases sets world_axis on each joint it creates, which is what makes this dereference
    // valid.
    joint["axis"] = {gt.world_axis->x(), gt.world_axis->y(), gt.world_axis->z()};
    Json entry = Json::object();
    entry["name"] = c.name;
    entry["input"] = c.name + ".step";
    entry["input_type"] = "step";
    entry["license"] = "synthetic";
    entry["joints"] = Json::array({joint});
    robots.push_back(std::move(entry));
  }
  Json index = Json::object();
  index["_doc"] = "Pin-in-bore and key-in-slot STEP assemblies with their known joint, written by "
                  "kinemora_bench_step_joints --write-cases.";
  index["robots"] = std::move(robots);
  // The index is written last, so an exception while generating leaves cases.json untouched.
  write_json_file(dir / "cases.json", index);
}

}  // namespace kinemora::bench

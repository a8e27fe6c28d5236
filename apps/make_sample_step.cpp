// kinemora-make-sample OUT.step: writes the bundled STEP sample mechanism.
// -h/--help prints the usage; any other argument that begins with "-" is
// refused (write a file of such a name as "kinemora-make-sample -- -x.step").
//
// The sample is a small XCAF assembly in millimetres, every part a named
// solid placed at the identity (so part coordinates are world coordinates):
//   base_plate   150 x 130 x 10 plate with a vertical bore, the root;
//   spindle      a tall round spindle standing in the bore (it touches
//                nothing else);
//   arm          a bar fixed on top of the spindle, clear of the plate;
//   rail         a straight guide rail on the plate, along +x;
//   slider       a carriage sitting on the rail, clear of the plate;
//   control_box  a housing on the plate.
// The plate carries three parts (spindle, rail, box), so the contact tree is
// rooted at it. Once the rail joins the plate's link, the plate carries both
// movable joints, whose axes differ, and the orientation step checks the
// joint-derived up axis against the assembly's long axis: the footprint is
// kept compact and the spindle tall, so that long axis is the vertical one
// and the conversion keeps the plate level.
// Two kinematic pairs are appended to the exchange text: a revolute pair on
// the spindle axis at the middle of the bore (axis +z) and a prismatic pair at
// the middle of the carriage's seat on the rail (axis +x). Each pair names its
// placement as both transform items; the placement's z direction is the
// pair's axis, as the STEP mate reader takes it. The pair origins lie where
// the contact tree puts the spindle/plate and slider/rail contacts, so joint
// inference matches each pair to its edge.
//
// The output is byte-identical from run to run and from path to path: the
// file header carries fixed values instead of the writer's clock and file
// name, and the parts carry no colours (the writer orders colour styles by
// the shapes' memory addresses, which change from run to run). Exit status
// 0 on success; 2 for a wrong command line; 1 when the file cannot be
// written (the message goes to stderr).
#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <APIHeaderSection_MakeHeader.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Controller.hxx>
#include <STEPControl_Writer.hxx>
#include <Standard_Failure.hxx>
#include <StepData_StepModel.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopLoc_Location.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax2.hxx>

#include "kinemora/fs.hpp"
#include "kinemora/ingest/step/kernel.hpp"

namespace {

namespace fs = std::filesystem;

// ---- Geometry, millimetres -------------------------------------------------

TopoDS_Shape box(double x, double y, double z, double dx, double dy, double dz) {
  return BRepPrimAPI_MakeBox(gp_Pnt(x, y, z), dx, dy, dz).Shape();
}

// Cylinder from `base` along `dir`.
TopoDS_Shape cylinder(const gp_Pnt& base, const gp_Dir& dir, double radius, double length) {
  return BRepPrimAPI_MakeCylinder(gp_Ax2(base, dir), radius, length).Shape();
}

TopoDS_Shape cut(const TopoDS_Shape& a, const TopoDS_Shape& b) {
  BRepAlgoAPI_Cut op(a, b);
  if (!op.IsDone()) throw std::runtime_error("boolean cut failed");
  return op.Shape();
}

// Spindle and bore share one vertical axis.
constexpr double kSpindleX = 35.0, kSpindleY = 65.0, kSpindleRadius = 10.0;

struct Part {
  const char* name;
  TopoDS_Shape shape;
};

std::vector<Part> parts() {
  const gp_Dir up(0, 0, 1);
  return {
      {"base_plate",
       cut(box(0, 0, 0, 150, 130, 10), cylinder(gp_Pnt(kSpindleX, kSpindleY, -1), up, kSpindleRadius, 12))},
      // z 0..90, flush with the plate's underside.
      {"spindle", cylinder(gp_Pnt(kSpindleX, kSpindleY, 0), up, kSpindleRadius, 90)},
      // 25..45 x 55..125 x 90..102: on the spindle's top, 80 mm over the plate.
      {"arm", box(25, 55, 90, 20, 70, 12)},
      // 70..140 x 55..75 x 10..25.
      {"rail", box(70, 55, 10, 70, 20, 15)},
      // 90..120 x 45..85 x 25..45: seated on the rail's top, 15 mm over the
      // plate.
      {"slider", box(90, 45, 25, 30, 40, 20)},
      // 100..140 x 95..127 x 10..40, clear of the rail and the carriage's
      // travel.
      {"control_box", box(100, 95, 10, 40, 32, 30)},
  };
}

// ---- Kinematic pairs -------------------------------------------------------

struct Pair {
  const char* type;  // STEP entity type
  const char* name;
  const char* parent;  // link names, as the parts are named
  const char* child;
  const char* origin;  // millimetres
  const char* axis;    // the pair's axis: the placement's z direction
  const char* ref;     // the placement's x direction, normal to the axis
};

constexpr Pair kPairs[] = {
    {"REVOLUTE_PAIR", "spindle_joint", "base_plate", "spindle", "35.,65.,5.", "0.,0.,1.", "1.,0.,0."},
    {"PRISMATIC_PAIR", "slider_joint", "rail", "slider", "105.,65.,25.", "1.,0.,0.", "0.,0.,1."},
};

// Instances of every pair, numbered from `next` on.
std::string pair_entities(long next) {
  std::string text;
  for (const Pair& p : kPairs) {
    const auto id = [&](int k) { return "#" + std::to_string(next + k); };
    const auto at = [&](int k) { return id(k) + " = "; };
    const std::string name = std::string("'") + p.name + "'";
    text += at(0) + "CARTESIAN_POINT('',(" + p.origin + "));\n";
    text += at(1) + "DIRECTION('',(" + p.axis + "));\n";
    text += at(2) + "DIRECTION('',(" + p.ref + "));\n";
    text += at(3) + "AXIS2_PLACEMENT_3D(" + name + "," + id(0) + "," + id(1) + "," + id(2) + ");\n";
    text += at(4) + "KINEMATIC_LINK('" + p.parent + "');\n";
    text += at(5) + "KINEMATIC_LINK('" + p.child + "');\n";
    text += at(6) + "KINEMATIC_JOINT(" + name + "," + id(4) + "," + id(5) + ");\n";
    text += at(7) + p.type + "(" + name + "," + name + ",$," + id(3) + "," + id(3) + "," + id(6) + ");\n";
    next += 8;
  }
  return text;
}

// The largest instance id "#<n>=" of the text; 0 when there is none.
long largest_id(const std::string& text) {
  long largest = 0;
  for (std::size_t i = text.find('#'); i != std::string::npos; i = text.find('#', i + 1)) {
    std::size_t k = i + 1;
    long value = 0;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9' && value < 100000000)
      value = value * 10 + (text[k++] - '0');
    const bool digits = k > i + 1;
    while (k < text.size() && text[k] == ' ') ++k;
    if (digits && k < text.size() && text[k] == '=') largest = std::max(largest, value);
  }
  return largest;
}

// Inserts the pairs before the end of the data section.
std::string with_pairs(std::string text) {
  const std::size_t data = text.find("DATA;");
  const std::size_t end = data == std::string::npos ? std::string::npos : text.find("ENDSEC;", data);
  if (end == std::string::npos) throw std::runtime_error("the written file has no data section");
  text.insert(end, pair_entities(largest_id(text) + 1));
  return text;
}

// ---- Writing ---------------------------------------------------------------

Handle(TCollection_HAsciiString) ascii(const char* text) { return new TCollection_HAsciiString(text); }

// Fixed header values: the writer would put in the clock and the file name.
void fix_header(const Handle(StepData_StepModel)& model) {
  APIHeaderSection_MakeHeader header(model);
  header.SetName(ascii("sample_mechanism"));
  header.SetTimeStamp(ascii("2026-01-01T00:00:00"));
  header.SetAuthorValue(1, ascii("kinemora"));
  header.SetOrganizationValue(1, ascii("kinemora"));
  header.SetPreprocessorVersion(ascii("kinemora-make-sample"));
  header.SetOriginatingSystem(ascii("kinemora"));
  header.SetAuthorisation(ascii(""));
  header.SetDescriptionValue(1, ascii("kinemora sample mechanism"));
}

// The assembly as the kernel writes it, without the pairs, into `path`.
void write_assembly(const fs::path& path) {
  std::lock_guard<std::mutex> lock(kinemora::ingest::step::kernel_mutex());
  kinemora::ingest::step::require_kernel();
  XCAFDoc_ShapeTool::SetAutoNaming(false);
  Handle(TDocStd_Document) doc = new TDocStd_Document(TCollection_ExtendedString("XmlXCAF"));
  XCAFDoc_DocumentTool::SetLengthUnit(doc, 0.001);
  const Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());

  const TDF_Label top = shapes->NewShape();
  TDataStd_Name::Set(top, TCollection_ExtendedString("sample_mechanism"));
  for (const Part& part : parts()) {
    const TDF_Label label = shapes->AddShape(part.shape, false);
    TDataStd_Name::Set(label, TCollection_ExtendedString(part.name));
    const TDF_Label instance = shapes->AddComponent(top, label, TopLoc_Location());
    TDataStd_Name::Set(instance, TCollection_ExtendedString(part.name));
  }
  shapes->UpdateAssemblies();

  STEPControl_Controller::Init();
  Interface_Static::SetCVal("write.step.unit", "MM");
  Interface_Static::SetCVal("write.step.schema", "AP242DIS");  // the protocol that carries kinematic pairs
  // No parameter-space curves: the reader rebuilds them, and the file stays
  // small.
  Interface_Static::SetIVal("write.surfacecurve.mode", 0);
  STEPCAFControl_Writer writer;
  if (!writer.Transfer(doc, STEPControl_AsIs)) throw std::runtime_error("cannot transfer the sample assembly");
  fix_header(writer.ChangeWriter().Model());
  if (writer.Write(path.string().c_str()) != IFSelect_RetDone) throw std::runtime_error("cannot write " + path.string());
}

// Removes a scratch file when leaving its scope, by success or failure.
struct ScratchFile {
  fs::path path;
  ~ScratchFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// The kernel writes beside the target; the target itself only ever appears
// whole, pairs included.
void write_sample(const fs::path& out) {
  const ScratchFile scratch{out.string() + ".partial"};
  write_assembly(scratch.path);
  kinemora::write_text_atomic(out, with_pairs(kinemora::read_text_file(scratch.path)));
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: kinemora-make-sample [-h] OUT.step\n";
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && (first == "-h" || first == "--help")) {
    std::cout << usage << "\nWrite the bundled STEP sample mechanism to OUT.step.\n";
    return 0;
  }
  // An option is never taken for a file name; "--" ends the options.
  const bool dashed = argc == 3 && first == "--";
  if (!(argc == 2 || dashed) || (!dashed && !first.empty() && first[0] == '-')) {
    std::cerr << usage;
    if (argc == 2) std::cerr << "kinemora-make-sample: error: unrecognized option: " << first << "\n";
    return 2;
  }
  try {
    write_sample(argv[dashed ? 2 : 1]);
    return 0;
  } catch (const Standard_Failure& e) {
    std::cerr << "error: " << kinemora::ingest::step::kernel_error_text(e) << "\n";
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
  }
  return 1;
}

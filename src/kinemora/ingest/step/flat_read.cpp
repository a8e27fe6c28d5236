#include "kinemora/ingest/step/flat_read.hpp"

#include <BRepBuilderAPI_Sewing.hxx>
#include <BRep_Builder.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IGESCAFControl_Reader.hxx>
#include <NCollection_DataMap.hxx>
#include <STEPControl_Reader.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Solid.hxx>
#include <XCAFDoc_DocumentTool.hxx>

#include "kinemora/file_kind.hpp"
#include "kinemora/ingest/step/faceted_healing.hpp"
#include "kinemora/ingest/step/kernel.hpp"
#include "kinemora/ingest/step/part_colors.hpp"

namespace kinemora::ingest::step {
namespace {

const char* status_name(IFSelect_ReturnStatus status) {
  switch (status) {
    case IFSelect_RetVoid: return "IFSelect_RetVoid";
    case IFSelect_RetDone: return "IFSelect_RetDone";
    case IFSelect_RetError: return "IFSelect_RetError";
    case IFSelect_RetFail: return "IFSelect_RetFail";
    case IFSelect_RetStop: return "IFSelect_RetStop";
  }
  return "IFSelect_Ret?";
}

template <class Reader>
void read_file(Reader& reader, const std::filesystem::path& path) {
  const IFSelect_ReturnStatus status = reader.ReadFile(path.string().c_str());
  if (status != IFSelect_RetDone)
    throw StepIngestError("OCCT failed to read '" + path.filename().string() + "' (status " + status_name(status) +
                          ")");
}

// Faces this close along their edges are one surface: far under the clearance
// between parts of an assembly, above the error of the trimming curves a CAD
// program writes, millimetres.
constexpr double kSewingToleranceMm = 0.01;

// `kind` names what is counted in the refusal: "solids" or "bodies".
void count_body(std::vector<FlatBody>& bodies, FlatBody body, std::size_t limit, const char* kind = "bodies") {
  if (bodies.size() == limit)
    throw StepTooLargeError("the model holds more than " + std::to_string(limit) + " " + kind +
                            "; split the assembly or export fewer instances");
  bodies.push_back(std::move(body));
}

std::optional<Rgba> color_of(const FlatModel& model, const TopoDS_Shape& body) {
  if (model.colors.IsNull()) return std::nullopt;
  return color_rgba(model.colors, TDF_Label(), &body);
}

using FaceMap = NCollection_DataMap<TopoDS_Shape, TopoDS_Shape, TopTools_ShapeMapHasher>;

// A sewn body's colour is that of the faces it was sewn from, which the
// colour table knows; the sewn faces are new shapes.
std::optional<Rgba> sewn_color(const FlatModel& model, const TopoDS_Shape& body, const FaceMap& original_of) {
  if (model.colors.IsNull()) return std::nullopt;
  BRep_Builder builder;
  TopoDS_Compound originals;
  builder.MakeCompound(originals);
  for (TopExp_Explorer it(body, TopAbs_FACE); it.More(); it.Next())
    if (const TopoDS_Shape* original = original_of.Seek(it.Current())) builder.Add(originals, *original);
  return color_of(model, originals);
}

// A model of surfaces alone (most CAD programs write IGES so): its faces sewn
// along their shared edges, each connected shell and each face left alone one
// body, so the parts of an assembly stay apart.
std::vector<FlatBody> sewn_bodies(const FlatModel& model, std::size_t limit) {
  BRepBuilderAPI_Sewing sewing(kSewingToleranceMm);
  std::vector<TopoDS_Shape> faces;
  for (TopExp_Explorer it(model.shape, TopAbs_FACE); it.More(); it.Next()) {
    sewing.Add(it.Current());
    faces.push_back(it.Current());
  }
  if (faces.size() < 2) return {{model.shape, color_of(model, model.shape)}};
  sewing.Perform();
  FaceMap original_of;
  for (const TopoDS_Shape& face : faces) original_of.Bind(sewing.IsModified(face) ? sewing.Modified(face) : face, face);
  const TopoDS_Shape sewn = sewing.SewedShape();
  std::vector<FlatBody> bodies;
  for (TopExp_Explorer it(sewn, TopAbs_SHELL); it.More(); it.Next())
    count_body(bodies, {it.Current(), sewn_color(model, it.Current(), original_of)}, limit);
  for (TopExp_Explorer it(sewn, TopAbs_FACE, TopAbs_SHELL); it.More(); it.Next())
    count_body(bodies, {it.Current(), sewn_color(model, it.Current(), original_of)}, limit);
  if (bodies.empty()) return {{model.shape, color_of(model, model.shape)}};
  return bodies;
}

}  // namespace

FlatModel read_flat(const std::filesystem::path& path) {
  const std::string suffix = lower_suffix(path);
  FlatModel model;
  if (file_kind_of_suffix(suffix) == FileKind::Step) {
    STEPControl_Reader reader;
    read_file(reader, path);
    {
      const FacetedHealing healing;
      reader.TransferRoots();
    }
    model.shape = reader.OneShape();
    return model;
  }
  if (file_kind_of_suffix(suffix) == FileKind::Iges) {
    // Read into a document for the colours IGES entities carry; the shapes
    // are those the plain reader gives.
    model.doc = new TDocStd_Document(TCollection_ExtendedString("XmlXCAF"));
    XCAFDoc_DocumentTool::SetLengthUnit(model.doc, 0.001);
    IGESCAFControl_Reader reader;
    reader.SetColorMode(true);
    read_file(reader, path);
    {
      const FacetedHealing healing;
      reader.Transfer(model.doc);
    }
    model.shape = reader.OneShape();
    model.colors = XCAFDoc_DocumentTool::ColorTool(model.doc->Main());
    return model;
  }
  throw StepIngestError("Unsupported B-Rep suffix '" + suffix + "'");
}

std::vector<FlatBody> flat_bodies(const FlatModel& model, std::size_t limit) {
  std::vector<FlatBody> solids;
  for (TopExp_Explorer it(model.shape, TopAbs_SOLID); it.More(); it.Next()) {
    const TopoDS_Shape solid = TopoDS::Solid(it.Current());
    count_body(solids, {solid, color_of(model, solid)}, limit, "solids");
  }
  if (solids.empty()) return sewn_bodies(model, limit);
  return solids;
}

}  // namespace kinemora::ingest::step

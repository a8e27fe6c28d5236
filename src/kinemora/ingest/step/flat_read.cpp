#include "kinemora/ingest/step/flat_read.hpp"

#include <BRepBuilderAPI_Sewing.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IGESControl_Reader.hxx>
#include <STEPControl_Reader.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Solid.hxx>

#include "kinemora/file_kind.hpp"
#include "kinemora/ingest/step/kernel.hpp"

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
TopoDS_Shape read_with(Reader& reader, const std::filesystem::path& path) {
  const IFSelect_ReturnStatus status = reader.ReadFile(path.string().c_str());
  if (status != IFSelect_RetDone)
    throw StepIngestError("OCCT failed to read '" + path.filename().string() + "' (status " + status_name(status) +
                          ")");
  reader.TransferRoots();
  return reader.OneShape();
}

// Faces this close along their edges are one surface: far under the clearance
// between parts of an assembly, above the error of the trimming curves a CAD
// program writes, millimetres.
constexpr double kSewingToleranceMm = 0.01;

void count_body(std::vector<TopoDS_Shape>& bodies, const TopoDS_Shape& body, std::size_t limit) {
  if (bodies.size() == limit)
    throw StepTooLargeError("the model holds more than " + std::to_string(limit) +
                            " bodies; split the assembly or export fewer instances");
  bodies.push_back(body);
}

// A model of surfaces alone (most CAD programs write IGES so): its faces sewn
// along their shared edges, each connected shell and each face left alone one
// body, so the parts of an assembly stay apart.
std::vector<TopoDS_Shape> sewn_bodies(const TopoDS_Shape& shape, std::size_t limit) {
  BRepBuilderAPI_Sewing sewing(kSewingToleranceMm);
  std::size_t faces = 0;
  for (TopExp_Explorer it(shape, TopAbs_FACE); it.More(); it.Next(), ++faces) sewing.Add(it.Current());
  if (faces < 2) return {shape};
  sewing.Perform();
  const TopoDS_Shape sewn = sewing.SewedShape();
  std::vector<TopoDS_Shape> bodies;
  for (TopExp_Explorer it(sewn, TopAbs_SHELL); it.More(); it.Next()) count_body(bodies, it.Current(), limit);
  for (TopExp_Explorer it(sewn, TopAbs_FACE, TopAbs_SHELL); it.More(); it.Next())
    count_body(bodies, it.Current(), limit);
  if (bodies.empty()) return {shape};
  return bodies;
}

}  // namespace

TopoDS_Shape read_shape(const std::filesystem::path& path) {
  const std::string suffix = lower_suffix(path);
  if (file_kind_of_suffix(suffix) == FileKind::Step) {
    STEPControl_Reader reader;
    return read_with(reader, path);
  }
  if (file_kind_of_suffix(suffix) == FileKind::Iges) {
    IGESControl_Reader reader;
    return read_with(reader, path);
  }
  throw StepIngestError("Unsupported B-Rep suffix '" + suffix + "'");
}

std::vector<TopoDS_Shape> iter_solids(const TopoDS_Shape& shape, std::size_t limit) {
  std::vector<TopoDS_Shape> solids;
  for (TopExp_Explorer it(shape, TopAbs_SOLID); it.More(); it.Next()) {
    if (solids.size() == limit)
      throw StepTooLargeError("the model holds more than " + std::to_string(limit) +
                              " solids; split the assembly or export fewer instances");
    solids.push_back(static_cast<const TopoDS_Shape&>(TopoDS::Solid(it.Current())));
  }
  if (solids.empty()) return sewn_bodies(shape, limit);
  return solids;
}

}  // namespace kinemora::ingest::step

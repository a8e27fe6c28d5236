#include "kinemora/ingest/step/flat_read.hpp"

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
  if (solids.empty()) solids.push_back(shape);
  return solids;
}

}  // namespace kinemora::ingest::step

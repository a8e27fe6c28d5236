#pragma once
// A minimal 3DXML reader: the tessellated geometry of a 3DXML archive (a zip)
// as one mesh in the file's own unit (millimetres for SolidWorks exports).
//
// Manifest.xml names the root document (without it, the first member whose
// name ends in ".3dxml"). Its product structure is walked from the root
// Reference3D: each Instance3D places its reference by its RelativeMatrix
// (three axis columns, then the translation), each InstanceRep brings in the
// representation file a ReferenceRep names ("urn:3DXML:<member>"). A
// representation in XML gives every <Rep> that holds a <VertexBuffer>: its
// Positions ("x,y,z x,y,z ...") and the triangles, strips and fans of its
// <Face> elements. A binary representation (not XML) is not read: it adds a
// warning and no geometry, and so does a representation member that is
// missing or over kMaxPackageFileBytes. An archive without a product structure
// gives the union of its XML representations, unplaced.
//
// Member names are only looked up inside the archive, never used as paths.
// Result: the mesh, absent when no triangle was read, and the warnings.
// An archive that is not a readable zip throws IngestError.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::ingest {

struct ThreeDxmlMesh {
  std::optional<geometry::TriMesh> mesh;
  std::vector<std::string> warnings;
};

// `name` names the archive in warnings and messages.
ThreeDxmlMesh read_3dxml(std::string_view bytes, const std::string& name);

}  // namespace kinemora::ingest

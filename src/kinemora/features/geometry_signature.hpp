#pragma once
// Placement-invariant geometry signatures of parts, their stored 16-digit
// key, and the grouping of repeated part instances.
//
// In:  parts (the mesh's vertices and faces as stored, metres; the mesh name
//      for grouping).
// Out: a GeometrySignature (vertex count, face count, sorted extents rounded
//      to 4 decimals, volume rounded to 9 decimals), a 16-character
//      lower-case hexadecimal key, or the instance groups.
// Fails: geometry::InvalidMeshError for a mesh whose coordinates are not
//      finite, whose indices are out of range, or that has no faces (no
//      bounding box). Only the volume is guarded: any failure there reads as
//      volume 0.
//
// The key is a stored identity (review documents, revision matching): its
// bytes are fixed. Text form "(V, F, (e0, e1, e2), vol)" with integers in
// decimal and doubles in shortest round-trip form (shortest_repr); SHA-1 of that
// text, first 16 hex digits. The 10 mm cube gives "fdf8a786dcd3ed15".
// Rounding is correct decimal rounding of the exact double (ties to even).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::features {

inline constexpr int kLengthDecimals = 4;
inline constexpr int kVolumeDecimals = 9;

// Not to be confused with the duplicate signature of ingest: this one
// ignores placement and mirroring.
struct GeometrySignature {
  std::int64_t vertex_count = 0;  // rows as stored, no merging
  std::int64_t face_count = 0;    // rows as stored, no removal
  std::array<double, 3> extents{0.0, 0.0, 0.0};  // ascending, rounded
  double volume = 0.0;  // enclosed volume when watertight, else convex hull's; rounded
  bool operator==(const GeometrySignature&) const = default;
};

GeometrySignature geometry_signature(const AssemblyPart& part);

// "(8, 12, (0.01, 0.01, 0.01), 1e-06)" for the 10 mm cube.
std::string signature_text(const GeometrySignature& signature);

// First 16 hex digits of the SHA-1 of signature_text.
std::string signature_key(const AssemblyPart& part);

struct InstanceGroup {
  GeometrySignature signature;
  std::vector<std::string> names;  // mesh names in part order (repeats kept)
};

// Signatures shared by two or more parts, in first-occurrence order. Each
// part's signature is computed once; a part that fails fails the grouping.
std::vector<InstanceGroup> find_instance_groups(const std::vector<AssemblyPart>& parts);

}  // namespace kinemora::features

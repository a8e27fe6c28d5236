#pragma once
// A benchmark sample from a robot folder laid out as a CAD user would export
// it: "assembly.obj.xz" (an xz-packed OBJ, one object per visual mesh, in
// metres at the zero configuration, world frame) and "joints.json" (the
// answer key: {"robot", "joints": [{"name", "type", "parent", "child",
// "axis", "anchor"}], "objects": {object: link}}).
//
// One part per link that owns at least one object with triangles, named
// after the link, its objects merged in file order, parts in the order the
// links first own an object; one ground-truth joint per entry of "joints"
// whose parent and child are parts, world_axis the normalised "axis" (absent
// when missing or of length at most 1e-9), world_origin the "anchor".
// The key gives no limits and no actuation. Objects the key does not name
// belong to no part.
//
// Failures (std::runtime_error): a missing or corrupt file, an OBJ face that
// names a vertex that does not exist, an unpacked size above
// kMaxAssemblyBytes, fewer than two parts ("'<name>' yielded < 2 parts with
// geometry").
#include <cstdint>
#include <filesystem>
#include <string>

#include "kinemora/benchmark/sample.hpp"

namespace kinemora::benchmark {

inline constexpr std::uint64_t kMaxAssemblyBytes = std::uint64_t{1} << 30;

RobotSample load_assembly_sample(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& license_spdx = "");

// The bytes of an xz file, unpacked; throws past `max_bytes`.
std::string unpack_xz(const std::filesystem::path& file, std::uint64_t max_bytes = kMaxAssemblyBytes);

}  // namespace kinemora::benchmark

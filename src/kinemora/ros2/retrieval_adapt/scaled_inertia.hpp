#pragma once
// Mass and inertia of the mesh-backed links of a rescaled URDF.
//
// recompute_scaled_inertia(root, search_paths, unscaled): for every <link>
// directly under `root`, in document order, the first visual mesh (else the
// first collision mesh) is resolved under `search_paths` (doctor's
// MeshResolver) and loaded with its vertices welded, so that a closed file
// counts as closed. Its mass properties at the link's present mesh `scale`
// (one number or three) give the new inertial. The density is the stored
// <mass> (when a number > 0) divided by the volume of the mesh as the link
// held it before rescaling, the mesh at its scale in `unscaled` (the tree
// before rescale_urdf: a millimetre file with scale 0.001 keeps its true
// density), used when that volume exceeds 1e-9 m^3; else the mass-property
// default. No mesh, no file, a failed load: the link keeps its inertial.
//
// write_inertial(link, mass, com, tensor, geometry_origin): the link's
// <inertial> (made as its last child when absent) emptied and refilled with
// <origin>, <mass>, <inertia>, numbers ".6g". The centre of mass and the
// tensor are in the mesh's axes; the geometry element's origin places them
// in the link: xyz = R com + t, rpy that origin's rpy text ("0 0 0" without
// one), the tensor as computed.
//
// A scale that is not one or three numbers throws std::invalid_argument;
// errors of the mass-property computation pass through. Links done before
// keep their new inertial.
#include "kinemora/engine/inertia.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/models.hpp"
#include "kinemora/ros2/urdf_import/rest_pose_box.hpp"

namespace kinemora::ros2 {

void recompute_scaled_inertia(formats::XmlElement& root, const SearchPaths& search_paths,
                              const formats::XmlElement& unscaled);

void write_inertial(formats::XmlElement& link, double mass, const Triple& com, const engine::InertiaTensor& tensor,
                    const formats::XmlElement* geometry_origin);

}  // namespace kinemora::ros2

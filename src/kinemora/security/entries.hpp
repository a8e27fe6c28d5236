#pragma once
// The entries kinemora-isolated runs by name. Entries called through
// run_isolated (sandbox.hpp) take {"args": [...], "kwargs": {...}}:
//   "convert"           args [input_path, out_dir], kwargs "options" (the
//                       options' JSON form); returns conversion_result_json
//   "convert_monolith_auto" the same through the automatic-cut entry
//   "diagnostic.echo"   returns {"args", "kwargs"} as received
//   "diagnostic.sleep"  sleeps args[0] seconds, returns null
//   "diagnostic.spin"   keeps args[1] threads busy for args[0] seconds
//   "diagnostic.process" the child's "pid", "pgid", "parent_death_signal",
//                       open "descriptors" and soft "limits" ("cpu_seconds",
//                       "memory_bytes", "file_bytes", "core_bytes"; null for none)
//   "diagnostic.signal" raises signal args[0] in the child
//   "diagnostic.exit"   ends the child with status args[0]
//   "diagnostic.raise"  throws args[0] ("InputTooLargeError",
//                       "invalid_argument" or "runtime_error") with the
//                       message args[1]
// The diagnostics let a deployment (and the tests) see that time limits,
// crashes and errors come back as they should; none reaches beyond the
// child. The mesh reader's entry (ingest::kReadMeshEntry), the scene
// exporter's (ingest::kExportSceneEntry), and the physics check and MJCF
// export of an outside URDF (validate::kSimulateUrdfEntry,
// validate::kExportMjcfEntry) are listed too.
#include "kinemora/isolated.hpp"
#include "kinemora/json.hpp"
#include "kinemora/pipeline/result.hpp"

namespace kinemora::security {

const IsolatedEntries& isolated_entries();

// The JSON form a conversion run in the child hands back: "robot_name",
// "urdf_path", "mesh_dir", "num_links", "num_joints",
// "validation_warnings", "joints", "loop_joints", "sensors", "cut_planes",
// "dropped_parts", "outputs" and "reports" (by name), and "gate" (the gate
// summary, or null).
Json conversion_result_json(const pipeline::ConversionResult& result);

}  // namespace kinemora::security

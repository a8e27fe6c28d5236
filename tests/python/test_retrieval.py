"""kinemora.retrieval from Python: an index built from a catalog made here,
candidates ranked over it, the shared cached record and the family tools."""
import json

import kinemora.retrieval as retrieval

_ARM = """<robot name="arm">
  <link name="base_link"><collision><geometry><box size="0.2 0.2 0.1"/></geometry></collision></link>
  <link name="upper_arm"/>
  <joint name="shoulder" type="revolute"><parent link="base_link"/><child link="upper_arm"/>
    <axis xyz="0 0 1"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
</robot>"""


def _entry(rel, licence="permissive"):
    return {"kind": "robot", "fmt": "urdf", "license_class": licence, "license": "MIT", "duplicate_of": None,
            "path": "datasets/src/acme__arms/" + rel, "repo": "acme__arms", "rel_path": rel}


def test_build_then_retrieve(tmp_path):
    for rel in ("ur10/ur10.urdf", "xarm/xarm6.urdf"):
        f = tmp_path / "datasets/src/acme__arms" / rel
        f.parent.mkdir(parents=True, exist_ok=True)
        f.write_text(_ARM)
    catalog = tmp_path / "catalog.json"
    catalog.write_text(json.dumps([_entry("ur10/ur10.urdf"), _entry("xarm/xarm6.urdf"),
                                   _entry("xarm/xarm6.urdf", "nonpermissive")]))
    index = retrieval.build_file_index(str(catalog), str(tmp_path))
    assert [r["rel_path"] for r in index["robots"]] == ["ur10/ur10.urdf", "xarm/xarm6.urdf"]
    assert index["robots"][0]["drive_type"] in retrieval.DRIVE_TYPES

    out = retrieval.retrieve_candidates("quadruped", "legged", {"length_m": 0.1}, ["ur10", None, ""],
                                        index=index, repo_root=str(tmp_path), require_class="quadruped")
    assert [c["name"] for c in out] == ["ur10"]
    assert out[0]["resolved_path"] == str(tmp_path / "datasets/src/acme__arms/ur10/ur10.urdf")
    assert out[0]["family"] == "acme:ur" and out[0]["dof"] == 1
    assert out[0]["dims_delta"] == {"length_m": 0.1}

    path = tmp_path / "urdf_index.json"
    path.write_text(json.dumps(index))
    assert retrieval.load_index(str(path)) is retrieval.load_index(str(path))
    assert retrieval.load_index(str(tmp_path / "absent.json")) == {"robots": []}
    assert retrieval.retrieve_candidates("arm", "arm", None, None,
                                         index=retrieval.load_index(str(tmp_path / "absent.json"))) == []


def test_family_tools():
    assert retrieval.robot_family("datasets/src/x__y/iiwa14_no_collision.urdf") == "x:iiwa"
    assert retrieval.robot_family("/c/unitree_ros/robots/go1/go1.urdf", "robots") == "robots:go"
    assert retrieval._name_terms(["UR5"]) == {"ur5"}
    assert retrieval._implied_terms(["Quad"]) == {"iris", "crazyflie", "cf2"}
    assert retrieval._rotor_count({"tokens": ["rotor"], "dof": {"movable": 4}, "type_hist": {"revolute": 4}}) == 4
    assert retrieval.index_class_for("legged") == "quadruped"
    assert retrieval.index_class_for("gripper") is None
    assert list(retrieval._ROBOT_FAMILIES)[:3] == ["panda", "ur3", "ur5"]
    assert retrieval.INDEX_PATH.endswith("urdf_index.json")

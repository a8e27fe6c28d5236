# The areas of the library, bottom of the layering first: the one list that
# the build, the tests and the include check read.
#
# An area NAME is the static library kinemora_NAME (namespace kinemora::NAME),
# built from the folder src/kinemora/NAME (KINEMORA_AREA_DIR_NAME overrides
# the folder), with its tests, when it has any, in tests/NAME. An area may
# include headers only of the areas it declares as DEPS, and those must be
# exactly the areas it includes, each listed before it (cmake/AreaCheck.cmake).
set(KINEMORA_AREA_LIST
  core          # records, errors, JSON, text, regex, files, digests
  xacro         # the xacro engine: expressions, substitutions, document expansion
  model         # the robot model's domain rules: joint sources, URDF splicing, ROS names
  net           # the one HTTP client (the only libcurl user), URL and form rules
  rosbag        # recorded ROS 2 bags: SQLite and MCAP storage, the CDR JointState message
  geometry      # the mesh toolkit
  names         # the part-name vocabulary and tokenizer
  engine        # the robot-model engine
  kinematics    # inverse kinematics of a URDF's serial chain (the viewer's dragged tool point)
  inertia       # mass properties
  features      # contact graph, root choice, shape tests of parts
  joints        # joint inference, priors, calibration
  ml            # learned features and the tier-1 joint model (the only XGBoost user)
  collision     # collision geometry (also the fragments monolith segmentation joins)
  ingest        # mesh loading, units, repair, dedupe, naming, triage, monolith segmentation
  ingest_step   # STEP/IGES reading (the only OpenCASCADE user)
  ingest_onshape_api  # the signed Onshape REST client and its response cache
  ingest_onshape      # Onshape assemblies into parts and joints
  library       # the standard-part library
  schema        # robot classes, archetype schemas
  priors        # name, shape and motion priors from the prior tables
  assemble      # parts and joints to a robot model
  orient        # up axis and grounding
  export        # simulator model formats (namespace kinemora::formats: export is a keyword)
  validate      # physics checks of written descriptions
  search        # joint-hypothesis search with a physics plausibility term
  review        # review documents, gate, generation
  dataset       # training-signal logs
  corpus        # upload corpus, correction summary, flywheel pull
  benchmark     # benchmark robots: world-frame link meshes and their true joints
  trainsets     # geometry training sets: joint examples, assembly graphs, point clouds
  ros2          # ROS 2 workflow contracts, distributions and simulators
  retrieval     # robot signatures, the statistics robot index, nearest-robot search
  vlm           # the vision second opinion: assembly views and the candidate contact sheet
  gate          # the release gate's language-model repair proposal
  aftergate     # after the gate: regression baselines, sim-to-real hand-off, portability, pass-rate telemetry
  workflow      # the ROS 2 workflow's front: language intake, review bundle, mission tokens
  pipeline      # conversion entry points, finalize, packaging
  rodudevere    # design-sync projects: project store, joint identity, revision diff, sync cycle
  fleet         # unit calibrations, the unit registry and unit twins of a design-sync project
  rl            # reinforcement-learning assets: randomization, Isaac Lab scaffold, teleop
  security      # upload checks, rate limiter, safe joins, the isolated child's entries
  service       # the service's job store
  web           # the HTTP service's web application: guards, routes, front end, cloud seam
  cli)          # the command-line programs

# The root files of src/kinemora form the core area; the STEP reader sits
# inside its parent's folder.
set(KINEMORA_AREA_DIR_core ".")
set(KINEMORA_AREA_DIR_ingest_step "ingest/step")
set(KINEMORA_AREA_DIR_ingest_onshape_api "ingest/onshape_api")
set(KINEMORA_AREA_DIR_ingest_onshape "ingest/onshape")

# Areas that other branches are still landing. One is built as soon as its
# folder holds a CMakeLists.txt and then counts as listed after every area
# above (an area above that includes it must take it into the list first);
# until then naming it as a dependency fails the configure.
set(KINEMORA_PLANNED_AREA_LIST "")

# Include edges ("from>to") the check lets through while they are being
# removed. An entry whose edge no longer exists fails the check, so the list
# empties as the edges go. review>pipeline: review/apply.hpp reads the
# pipeline options until apply moves into the pipeline.
set(KINEMORA_TOLERATED_INCLUDES "")

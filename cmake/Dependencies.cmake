# Every third-party library the build uses, found once here. Imported targets
# are visible only in this directory and below, so areas never search again.
# scripts/install-deps installs the Debian package behind each of them.
find_package(Threads REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(PkgConfig REQUIRED)

# Geometry toolkit and robot-model engine.
find_package(Qhull REQUIRED)                    # Qhull::qhull_r (reentrant C API)
find_package(nanoflann REQUIRED)                # nanoflann::nanoflann
find_package(pugixml REQUIRED)                  # pugixml::pugixml
find_package(EXPAT REQUIRED)                    # EXPAT::EXPAT: the element tree the corpus readers parse into
find_package(yaml-cpp REQUIRED)                 # yaml-cpp (load_yaml of the xacro engine)
find_package(OpenSSL REQUIRED)                  # OpenSSL::Crypto (SHA-1, HMAC, nonces); OpenSSL::SSL for test fakes
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_package(CGAL REQUIRED)
include(CGAL_Eigen3_support)

# Ingest and physical properties.
find_package(assimp REQUIRED)                   # assimp::assimp
find_package(meshoptimizer REQUIRED)            # meshoptimizer::meshoptimizer
find_library(UTF8PROC_LIB utf8proc REQUIRED)   # Unicode letter/digit classes for file stems

# STEP and IGES reading (OpenCASCADE is used by ingest/step alone).
find_package(OpenCASCADE REQUIRED)
set(KINEMORA_OCCT_LIBS TKernel TKMath TKG3d TKG2d TKGeomBase TKGeomAlgo TKBRep TKTopAlgo TKPrim
    TKMesh TKShHealing TKLCAF TKCAF TKXCAF TKXSBase TKSTEP TKSTEPBase TKSTEPAttr TKSTEP209
    TKXDESTEP TKIGES TKXDEIGES TKBool TKBO TKFillet TKOffset)
find_package(TBB REQUIRED)                      # TBB::tbb: parallel loops into pre-sized slots

# Web clients (usage event, REST APIs).
find_package(CURL REQUIRED)                     # CURL::libcurl

# Packaging.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# The HTTP service's server (web/), and the loopback fakes of the web APIs the
# clients talk to in the tests. Its pkg-config flags (OpenSSL, zlib, brotli)
# are used as they are.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(ZLIB REQUIRED)                     # ZLIB::ZLIB: package members deflated on several threads
find_package(PNG REQUIRED)                      # PNG::PNG: the pictures of the vision assist

# Recorded ROS 2 bags (rosbag/): SQLite storage, zstd and lz4 MCAP chunks.
find_package(SQLite3 REQUIRED)                  # SQLite::SQLite3
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)

# Physics screen.
find_package(mujoco REQUIRED)                   # mujoco::mujoco

# Tier-1 joint classifiers (gradient-boosted trees). Debian ships no usable
# CMake package for the library, so it is found by header and library.
find_library(XGBOOST_LIB xgboost REQUIRED)
find_path(XGBOOST_INCLUDE_DIR xgboost/c_api.h REQUIRED)

if(KINEMORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # Test-only consumer check: the SDF files are read back by the simulator's own parser.
  find_package(sdformat12 REQUIRED)              # sdformat12::sdformat12
endif()

if(KINEMORA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

if(KINEMORA_BUILD_PYTHON)
  set(PYBIND11_FINDPYTHON ON)
  set(Python_EXECUTABLE /usr/bin/python3)
  find_package(Python 3.11 EXACT REQUIRED COMPONENTS Interpreter Development.Module)
  find_package(pybind11 CONFIG REQUIRED)
endif()

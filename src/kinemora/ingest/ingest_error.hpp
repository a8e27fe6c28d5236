#pragma once
// IngestError: an input file could not be turned into parts (unsupported
// suffix, unreadable or empty file, a scene without usable geometry). It is a
// plain run-time error outside the KinemoraError hierarchy; the conversion
// entry points turn it into IngestFailedError. Its message names the file by
// its last path component only, never by its whole path.
#include <stdexcept>
#include <string>

namespace kinemora::ingest {

class IngestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kinemora::ingest

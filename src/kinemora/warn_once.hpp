#pragma once
// warn_once(line): writes the line to standard error unless this process
// already wrote the same line. Thread-safe; never throws past a failed write.
#include <string>

namespace kinemora {

void warn_once(const std::string& line);

}  // namespace kinemora

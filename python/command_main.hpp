#pragma once
// `main(argv=None)` of an offline command on a module: the command's entry run
// with argv (sys.argv[1:] when None) on the process's standard streams, Python's
// own stdout flushed first; returns the exit code. Defined in
// bind_corpus_tables.cpp.
#include <string>
#include <vector>

#include "casters.hpp"
#include "kinemora/cli/argparse.hpp"

namespace kinemora::python {

using CommandEntry = int (*)(const std::vector<std::string>&, kinemora::cli::Console&);

void bind_command_main(py::module_& m, const char* program, CommandEntry entry);

}  // namespace kinemora::python

/*
 * Checks Python syntax through a replaceable compiler, falling back to a child python3 when none
 * is installed. One mutex guards the shared compiler slot for both the setter and the reader. In
 * the child, the exit status separates a syntax error, which is returned, from failures, which are
 * thrown.
 */
#include "kinemora/ros2/verify/python_compile.hpp"

#include <mutex>

#include "kinemora/isolated.hpp"

namespace kinemora::ros2::verify {

namespace {

std::mutex& compiler_mutex() {
  static std::mutex m;
  return m;
}

PythonCompiler& installed_compiler() {
  static PythonCompiler compiler;
  return compiler;
}

// Exit 0: compiles; 3: a syntax error on stdout; 4: another failure on stdout.
constexpr const char* kCompileScript =
    "import sys\n"
    "src = sys.stdin.buffer.read().decode('utf-8')\n"
    "try:\n"
    "    compile(src, sys.argv[1], 'exec')\n"
    "except SyntaxError as e:\n"
    "    sys.stdout.write(str(e))\n"
    "    sys.exit(3)\n"
    "except Exception as e:\n"
    "    sys.stdout.write(type(e).__name__ + ': ' + str(e))\n"
    "    sys.exit(4)\n";

std::optional<std::string> compile_in_child(const std::string& source, const std::string& filename) {
  ProgramRequest request;
  // `-I` and `-S` keep the user's Python settings and site packages out. After `-c`, the script's
  // sys.argv[1] is `filename`.
  request.argv = {"/usr/bin/python3", "-I", "-S", "-c", kCompileScript, filename};
  request.input = source;
  request.limits.seconds = 60.0;
  const ProgramOutcome run = run_program(request);
  if (!run.started) throw PythonCompileError("cannot run python3: " + run.error);
  if (run.timed_out) throw PythonCompileError("python3 did not compile " + filename + " within 60 s");
  if (run.exit_code == 0) return std::nullopt;
  if (run.exit_code == 3) return run.out;
  if (run.exit_code == 4) throw PythonCompileError("python3 could not compile " + filename + ": " + run.out);
  // Source that is not UTF-8 ends here: decoding happens outside the script's try block, so Python
  // exits with status 1 and its traceback is in `err`.
  throw PythonCompileError("python3 ended with status " + std::to_string(run.exit_code) + " compiling " + filename +
                           (run.err.empty() ? "" : ": " + run.err));
}

}  // namespace

void set_python_compiler(PythonCompiler compiler) {
  std::lock_guard<std::mutex> lock(compiler_mutex());
  installed_compiler() = std::move(compiler);
}

std::optional<std::string> python_syntax_error(const std::string& source, const std::string& filename) {
  // The copy lets the compiler run after the lock is released, so a slow compile does not hold up
  // set_python_compiler.
  PythonCompiler compiler;
  {
    std::lock_guard<std::mutex> lock(compiler_mutex());
    compiler = installed_compiler();
  }
  return compiler ? compiler(source, filename) : compile_in_child(source, filename);
}

}  // namespace kinemora::ros2::verify

#pragma once
// The consumer check of both index files: python3's json module reads the
// file and must write back exactly its bytes (indent of one, ASCII escapes,
// no final newline), and `expression` (over the parsed `doc`) must hold.
#include <filesystem>
#include <string>

#include "support/run_command.hpp"

namespace kinemora::testing {

inline std::string python_json_check(const std::filesystem::path& file, const std::string& expression) {
  const std::string script =
      "import json, sys\n"
      "text = open(sys.argv[1], encoding='utf-8').read()\n"
      "doc = json.loads(text)\n"
      "print(json.dumps(doc, indent=1, ensure_ascii=True) == text, " +
      expression + ")\n";
  const CommandResult r = run_command({"/usr/bin/python3", "-c", script, file.string()});
  return r.exit_code == 0 ? r.out : "python3 exited with " + std::to_string(r.exit_code);
}

}  // namespace kinemora::testing

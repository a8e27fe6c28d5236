#pragma once
// Python's json module as the reader of the JSON documents we write.
//
// python_json_check(path, final_newline): "ok" when json.load reads the file
// as ASCII and json.dumps(value, indent=2) (plus "\n" when `final_newline`)
// gives its bytes back; otherwise what Python said.
//
// python_json_diff(before, after): checks `after` as above (with a final
// newline) and lists, separated by blanks, the paths ("/archetypes/0/dof")
// whose values differ between the two documents, members present in one
// only included; numbers differ when their JSON text does (6 vs 6.0), and
// lists of objects are compared element by element.
#include <filesystem>
#include <string>

#include "support/run_command.hpp"

namespace kinemora::testing {

inline std::string python_json_check(const std::filesystem::path& path, bool final_newline) {
  const std::string script =
      "import json, sys\n"
      "t = open(sys.argv[1], encoding='ascii').read()\n"
      "w = json.dumps(json.loads(t), indent=2) + ('\\n' if sys.argv[2] == '1' else '')\n"
      "print('ok' if w == t else 'differs')\n";
  const CommandResult r = run_command({"/usr/bin/python3", "-c", script, path.string(), final_newline ? "1" : "0"});
  return r.exit_code == 0 && !r.out.empty() ? r.out.substr(0, r.out.size() - 1) : "python3 failed: " + r.out;
}

inline std::string python_json_diff(const std::filesystem::path& before, const std::filesystem::path& after) {
  const std::string script =
      "import json, sys\n"
      "a = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "t = open(sys.argv[2], encoding='ascii').read()\n"
      "b = json.loads(t)\n"
      "assert json.dumps(b, indent=2) + '\\n' == t, 'not in the indented form'\n"
      "out = []\n"
      "def walk(x, y, at):\n"
      "    if isinstance(x, dict) and isinstance(y, dict):\n"
      "        assert [k for k in x if k in y] == [k for k in y if k in x], 'member order at ' + at\n"
      "        for k in list(x) + [k for k in y if k not in x]:\n"
      "            if k in x and k in y: walk(x[k], y[k], at + '/' + k)\n"
      "            else: out.append(at + '/' + k)\n"
      "    elif isinstance(x, list) and isinstance(y, list) and len(x) == len(y) and any(isinstance(v, dict) for v in x):\n"
      "        for i, (u, v) in enumerate(zip(x, y)): walk(u, v, at + '/' + str(i))\n"
      "    elif json.dumps(x) != json.dumps(y): out.append(at)\n"
      "walk(a, b, '')\n"
      "print(' '.join(out))\n";
  const CommandResult r = run_command({"/usr/bin/python3", "-c", script, before.string(), after.string()});
  return r.exit_code == 0 && !r.out.empty() ? r.out.substr(0, r.out.size() - 1) : "python3 failed: " + r.out;
}

}  // namespace kinemora::testing

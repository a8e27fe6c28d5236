// kinemora-tier1-heldout: held-out scores of the tier-1 classifiers on the
// development robots, beside the majority baseline, as JSON on standard
// output (ml::held_out_scores):
//   kinemora-tier1-heldout --examples FILE [--source robots] [--check FILE]
// FILE rows come from kinemora-corpus-examples; the check file is built from
// the check half (--half check) and is only ever scored.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ml/tier1_trainer.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* usage = "usage: kinemora-tier1-heldout --examples FILE [--source NAME] [--check FILE]\n";
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::cout << usage;
    return 0;
  }
  std::string examples, check, source = "robots";
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--examples") examples = args[i + 1];
    else if (args[i] == "--check") check = args[i + 1];
    else if (args[i] == "--source") source = args[i + 1];
    else {
      std::cerr << usage;
      return 2;
    }
  }
  if (examples.empty() || args.size() % 2 != 0) {
    std::cerr << usage;
    return 2;
  }
  try {
    const auto set = kinemora::ml::load_examples(examples);
    std::optional<kinemora::ml::ExampleSet> held;
    if (!check.empty()) held = kinemora::ml::load_examples(check);
    const kinemora::Json scores = kinemora::ml::held_out_scores(set, source, held ? &*held : nullptr, std::cerr);
    std::cout << kinemora::dump_json(scores) << "\n";
  } catch (const std::exception& e) {
    std::cerr << "kinemora-tier1-heldout: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

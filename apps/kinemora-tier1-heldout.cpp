// kinemora-tier1-heldout: held-out scores of the tier-1 classifiers on the
// development robots, beside the majority baseline, as JSON on standard
// output (ml::held_out_scores):
//   kinemora-tier1-heldout --examples FILE [--source robots] [--check FILE]
//                          [--evidence none|rules] [--weights balanced|none|robots|balanced-robots]
//                          [--rounds N] [--depth N] [--axis signed|lines]
// FILE rows come from kinemora-corpus-examples; the check file is built from
// the check half (--half check) and is only ever scored. "--evidence rules"
// adds the rules' findings at each pair (ml/rule_evidence.hpp) to the model
// columns; "--weights none" fits every row with weight 1 instead of the
// class-balancing weights, "--weights robots" weighs every robot's rows alike
// in all ("balanced-robots" both); "--axis lines" scores axes as lines (+X and -X
// one class), as a hinge has no sign.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ml/rule_evidence.hpp"
#include "kinemora/ml/tier1_trainer.hpp"

namespace {

// A positive count written in decimal digits, or 0 when the text is not one.
int count_of(const std::string& text) {
  if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return std::stoi(text);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* usage =
      "usage: kinemora-tier1-heldout --examples FILE [--source NAME] [--check FILE] [--evidence none|rules]"
      " [--weights balanced|none|robots|balanced-robots] [--rounds N] [--depth N] [--axis signed|lines]\n";
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::cout << usage;
    return 0;
  }
  std::string examples, check, source = "robots", evidence = "none", weights = "balanced", axis = "signed";
  int rounds = kinemora::ml::BoostingSettings{}.rounds, depth = kinemora::ml::BoostingSettings{}.max_depth;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--examples") examples = args[i + 1];
    else if (args[i] == "--check") check = args[i + 1];
    else if (args[i] == "--source") source = args[i + 1];
    else if (args[i] == "--evidence") evidence = args[i + 1];
    else if (args[i] == "--weights") weights = args[i + 1];
    else if (args[i] == "--rounds") rounds = count_of(args[i + 1]);
    else if (args[i] == "--depth") depth = count_of(args[i + 1]);
    else if (args[i] == "--axis") axis = args[i + 1];
    else {
      std::cerr << usage;
      return 2;
    }
  }
  if (examples.empty() || args.size() % 2 != 0 || (evidence != "none" && evidence != "rules") ||
      (weights != "balanced" && weights != "none" && weights != "robots" && weights != "balanced-robots") || (axis != "signed" && axis != "lines") || rounds < 1 || depth < 1) {
    std::cerr << usage;
    return 2;
  }
  try {
    std::vector<std::string> columns;
    if (evidence == "rules") columns.assign(kinemora::ml::EVIDENCE_NAMES.begin(), kinemora::ml::EVIDENCE_NAMES.end());
    const auto set = kinemora::ml::load_examples(examples, columns);
    std::optional<kinemora::ml::ExampleSet> held;
    if (!check.empty()) held = kinemora::ml::load_examples(check, columns);
    kinemora::ml::HeldOutOptions options;
    options.balanced = weights == "balanced" || weights == "balanced-robots";
    options.robots_alike = weights == "robots" || weights == "balanced-robots";
    options.boosting.rounds = rounds;
    options.boosting.max_depth = depth;
    options.axis_lines = axis == "lines";
    const kinemora::Json scores =
        kinemora::ml::held_out_scores(set, source, held ? &*held : nullptr, std::cerr, options);
    std::cout << kinemora::dump_json(scores) << "\n";
  } catch (const std::exception& e) {
    std::cerr << "kinemora-tier1-heldout: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

/*
 * Turns the command line into a single ml::train call and its outcome into an exit status. Parsing
 * comes first, so a line the parser settles itself returns before any training starts.
 */
#include "kinemora/cli/train_command.hpp"

#include <exception>
#include <variant>

#include "kinemora/ml/tier1_trainer.hpp"

namespace kinemora::cli {

int train_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-train");
  parser.value({"--examples"}, std::string("out/corpus/examples.jsonl"), "");
  parser.value({"--out"}, std::string("out/corpus"), "");
  auto parsed = parser.parse(argv, console);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Namespace& args = std::get<Namespace>(parsed);
  const std::string examples = args.text("examples");
  const std::string out = args.text("out");
  try {
    ml::train(examples, out, console.out);
  } catch (const std::exception& e) {
    // Flushed first so reports already printed appear ahead of the error message.
    console.out.flush();
    console.err << e.what() << "\n";
    return 1;
  }
  console.out << "\n[OK] models saved to " << out << "/models/\n";
  return 0;
}

}  // namespace kinemora::cli

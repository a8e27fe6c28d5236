/*
 * Copies the parsed options into one settings object, hands it to ml::train_gnn and prints the
 * report built from the result. When parsing yields a status instead of a namespace, that status
 * is returned and no settings are built.
 */
#include "kinemora/cli/train_gnn_command.hpp"

#include <exception>
#include <variant>

#include "kinemora/ml/gnn_trainer.hpp"

namespace kinemora::cli {

int train_gnn_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-train-gnn");
  parser.value({"--graphs"}, std::string("out/corpus/graphs.npz"), "");
  parser.value({"--out"}, std::string("out/corpus"), "");
  parser.value({"--epochs"}, 250LL, "", ValueType::Integer);
  parser.value({"--width"}, 128LL, "", ValueType::Integer);
  parser.value({"--gamma"}, 1.0, "", ValueType::Real);
  parser.value({"--device"}, std::string("cpu"), "", ValueType::Text, {"cpu", "cuda", "auto"});
  auto parsed = parser.parse(argv, console);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Namespace& args = std::get<Namespace>(parsed);
  ml::GnnTrainSettings settings;
  settings.graphs = args.text("graphs");
  settings.out_dir = args.text("out");
  settings.epochs = args.integer("epochs");
  settings.width = args.integer("width");
  settings.gamma = args.real("gamma");
  settings.device = args.text("device");
  try {
    // Training finishes before the report is formed, so a run that throws prints no part of it.
    console.out << ml::gnn_training_report(ml::train_gnn(settings));
  } catch (const std::exception& e) {
    // Pushes out buffered output first, keeping it ahead of the error line.
    console.out.flush();
    console.err << "kinemora-train-gnn: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kinemora::cli

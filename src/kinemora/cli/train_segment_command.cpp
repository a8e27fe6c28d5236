/*
 * Maps the parsed options onto one settings object, trains the segmentation network with it and
 * prints the report made from the result. The parser checks the device against its three choices
 * and the numbers against their types, so a bad value returns a status before training begins.
 */
#include "kinemora/cli/train_segment_command.hpp"

#include <exception>
#include <variant>

#include "kinemora/ml/segment_trainer.hpp"

namespace kinemora::cli {

int train_segment_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-train-segment");
  parser.value({"--out"}, std::string("out/corpus"), "");
  parser.value({"--graphs"}, std::string(), "");
  parser.value({"--epochs"}, 200LL, "", ValueType::Integer);
  parser.value({"--width"}, 96LL, "", ValueType::Integer);
  parser.value({"--device"}, std::string("cpu"), "", ValueType::Text, {"cpu", "cuda", "auto"});
  auto parsed = parser.parse(argv, console);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Namespace& args = std::get<Namespace>(parsed);
  ml::SegmentTrainSettings settings;
  settings.out_dir = args.text("out");
  settings.graphs = args.text("graphs");
  settings.epochs = args.integer("epochs");
  settings.width = args.integer("width");
  settings.device = args.text("device");
  try {
    console.out << ml::segment_training_report(ml::train_segment(settings));
  } catch (const std::exception& e) {
    // Flushing the output stream before writing the error keeps the two in order on a shared
    // terminal.
    console.out.flush();
    console.err << "kinemora-train-segment: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kinemora::cli

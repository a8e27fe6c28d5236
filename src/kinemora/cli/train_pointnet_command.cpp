/*
 * Holds two command lines that share a shape: parse the options, return at once if the parser
 * gives a status, then do the work inside a common guard that turns exceptions into status 1. The
 * first fills a settings object for the joint network trainer; the second picks a point array from
 * an archive and pretrains an encoder on it.
 */
#include "kinemora/cli/train_pointnet_command.hpp"

#include <cmath>
#include <exception>
#include <variant>

#include "kinemora/ml/masked_pretrain.hpp"
#include "kinemora/ml/pointnet_trainer.hpp"
#include "kinemora/npz.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::cli {
namespace {

// Runs `body`; an error ends it with status 1 and "<program>: <message>".
template <class Body>
int reporting_errors(const char* program, Console& console, Body body) {
  // The body's own return value passes through unchanged, so a body can report a failure without
  // throwing, as the missing-array case of pretrain_main does.
  try {
    return body();
  } catch (const std::exception& e) {
    console.out.flush();
    console.err << program << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int train_pointnet_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-train-pointnet");
  parser.value({"--npz"}, std::string("out/corpus/pointclouds.npz"), "");
  parser.value({"--out"}, std::string("out/corpus"), "");
  parser.value({"--epochs"}, 120LL, "", ValueType::Integer);
  parser.value({"--width"}, 256LL, "", ValueType::Integer);
  parser.value({"--bs"}, 64LL, "", ValueType::Integer);
  auto parsed = parser.parse(argv, console);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Namespace& args = std::get<Namespace>(parsed);
  ml::PointNetTrainSettings settings;
  settings.npz = args.text("npz");
  settings.out_dir = args.text("out");
  settings.epochs = args.integer("epochs");
  settings.width = args.integer("width");
  settings.bs = args.integer("bs");
  // Capturing by reference works because reporting_errors runs the body before it returns, while
  // the settings still exist.
  return reporting_errors("kinemora-train-pointnet", console, [&] {
    console.out << ml::pointnet_training_report(ml::train_pointnet(settings));
    return 0;
  });
}

int pretrain_main(const std::vector<std::string>& argv, Console& console) {
  Parser parser("kinemora-pretrain");
  parser.value({"--npz"}, std::string("out/corpus/pointclouds.npz"),
               "point clouds (.npz with a 'points' / 'clouds' array)");
  parser.value({"--out"}, std::string("out/corpus/models/pointnet_pretrained.pt"), "");
  parser.value({"--epochs"}, 30LL, "", ValueType::Integer);
  auto parsed = parser.parse(argv, console);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Namespace& args = std::get<Namespace>(parsed);
  const std::string npz = args.text("npz");
  return reporting_errors("kinemora-pretrain", console, [&] {
    // The archive is read inside the guard, so an error thrown by the read also ends in status 1.
    // The chosen pointer refers into this object, which must outlive it.
    const NpzArrays arrays = read_npz(npz);
    const NpyArray* chosen = nullptr;
    // The assignment inside the condition keeps the first match and leaves a null pointer when all
    // three names miss.
    for (const char* name : {"points", "clouds", "node_points"})
      if ((chosen = find_array(arrays, name)) != nullptr) break;
    if (chosen == nullptr) {
      std::string keys;
      // Quotes and separates the names: arrays a and b give 'a', 'b', and an archive with no
      // arrays gives empty brackets.
      for (const auto& [name, array] : arrays) keys += (keys.empty() ? "'" : ", '") + name + "'";
      console.out << "[ERR] no point array in " << npz << " (keys: [" << keys << "])\n";
      return 1;
    }
    // Thrown rather than printed here, so the message goes to the error stream with the program
    // name in front.
    if (!chosen->numeric()) throw ml::PretrainError("the point array is not numeric (" + chosen->dtype() + ")");
    ml::PretrainSettings settings;
    settings.epochs = args.integer("epochs");
    const ml::PretrainResult r =
        ml::pretrain_encoder_masked(chosen->to_floats(), chosen->shape, args.text("out"), settings);
    // A loss that is not a number is spelled out as nan; otherwise it gets four decimals, so 0.5
    // prints as 0.5000.
    console.out << "[OK] pretrained encoder on " << r.n_clouds << " clouds, recon_loss="
                << (std::isnan(r.recon_loss) ? std::string("nan") : format_fixed(r.recon_loss, 4)) << " -> "
                << r.out.string() << "\n";
    return 0;
  });
}

}  // namespace kinemora::cli

#pragma once
// The tarvell-urdf command line: its parser with the 38 subcommands and their
// options, and the entry points of both programs.
//
// build_parser(): a fresh parser at each call. Program "tarvell-urdf",
// description "Automated CAD-to-URDF conversion.", --version printing
// "tarvell-urdf <version>", and one required subcommand group stored under
// "command", in the order of the help listing. Each subcommand carries its
// options in registration order, their defaults, choices, metavars and help
// texts, and its handler (handlers.hpp). build_parser(table) builds the same
// parser over another list of commands (command.hpp).
//
// main(argv[, console[, table]]): parses argv (the process's arguments, program name left out),
// returns 2 after a usage error, 0 after help or version, else calls the
// chosen handler and returns its code unchanged. It catches nothing: an
// exception a handler lets through leaves main unchanged. Holds no state, so
// it may be called many times in one process.
//
// simple_main(argv): the one-shot converter tarvellurdf (simple.hpp).
#include <string>
#include <vector>

#include "kinemora/cli/argparse.hpp"
#include "kinemora/cli/command.hpp"

namespace kinemora::cli {

inline constexpr const char* kProgram = "tarvell-urdf";
inline constexpr const char* kDescription = "Automated CAD-to-URDF conversion.";

// The upload-corpus switches of the converting commands (both programs).
inline constexpr const char* kNoUploadCorpusHelp =
    "Do not add this conversion to the upload corpus, dataset/upload_corpus.jsonl under the current working "
    "folder (one row per joint: shape features, inferred type, robot name, input file name; kept to retrain the "
    "joint models, never sent anywhere). It is written by default.";
inline constexpr const char* kUploadFullPathsHelp =
    "Record the input's full path in the upload corpus (default: its file name only).";

Parser build_parser();
Parser build_parser(const std::vector<Command>& table);

int main(const std::vector<std::string>& argv);
int main(const std::vector<std::string>& argv, Console& console);
int main(const std::vector<std::string>& argv, Console& console, const std::vector<Command>& table);

}  // namespace kinemora::cli

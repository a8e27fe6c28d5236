#pragma once
// The vision second opinion end to end: choose the candidate joints, draw the
// views and the contact sheet, make the one model call, parse the opinions,
// and (for the conversion) reconcile them into the joints.
//
// Cost contract: one request per run with every candidate in one message and
// at most max_images views plus the one sheet; a budget below 1, no candidate
// or no picture stops the run before anything is sent.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/vlm/client.hpp"
#include "kinemora/vlm/reconcile.hpp"

namespace kinemora::vlm {

struct AssistOptions {
  std::optional<std::string> model;        // empty or absent: the client's default model
  int max_images = 2;                      // assembly views; the sheet is not counted
  int budget_calls = 1;                    // below 1: nothing is done
  std::optional<std::string> source_name;  // the input file's name, a design-intent cue
};

struct Analysis {
  Opinions opinions;
  std::vector<std::string> order;  // the opinions' children, first-seen order
  // "model", "calls", "images", "candidates"; when a request went out "host"
  // and "bytes" (PNG bytes sent); then "error" ("budget exhausted", "no
  // candidate joints", "render unavailable", "no tool result") or "notes"
  // (the model's overall note, at most 300 characters).
  Json meta;
};

// One analysis through `client`; reads the joints only. Errors of the
// renderers, the client or the parser reach the caller.
Analysis analyze_assembly(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                          const MessagesClient& client, const AssistOptions& options = {});

// The conversion's entry. Not opted in (vlm_opted_in false): the joints as
// they came and no report, nothing sent. Otherwise never throws an ordinary
// error: a failure gives the joints unchanged and {"available": false,
// "error": text}; success gives the reconciled joints and the reconciliation
// report followed by "available": true and the analysis record.
std::pair<std::vector<JointPrediction>, std::optional<Json>> run_vlm_assist(
    const std::vector<AssemblyPart>& parts, std::vector<JointPrediction> joints, const AssistOptions& options = {});

}  // namespace kinemora::vlm

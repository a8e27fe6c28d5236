/*
 * Asks a vision model about the candidate joints and turns its answer into opinions keyed by child
 * link. analyze_assembly builds the text and pictures, sends them through the client and filters
 * the reply, noting its progress and any early stop in `meta`. run_vlm_assist wraps it for the
 * conversion: it checks the opt-in first, turns errors of the analysis into a failure report, and
 * reconciles only when at least one opinion came back.
 */
#include "kinemora/vlm/assist.hpp"

#include <set>

#include "kinemora/text.hpp"
#include "kinemora/vlm/opinion.hpp"
#include "kinemora/vlm/prompt.hpp"
#include "kinemora/vlm/render.hpp"

namespace kinemora::vlm {

namespace {

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  // Counting decoded code points rather than bytes keeps the cut from splitting a multi-byte
  // character. Text that is short enough is returned as it came, without being encoded again.
  const std::u32string wide = decode_utf8_lossy(text);
  return wide.size() <= n ? text : encode_utf8(std::u32string_view(wide).substr(0, n));
}

Json failure(const std::string& error) {
  Json r = Json::object();
  r["available"] = false;
  r["error"] = error;
  return r;
}

}  // namespace

// The early returns run from cheapest to dearest check, and "calls" stays 0 on each one before the
// request.
Analysis analyze_assembly(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                          const MessagesClient& client, const AssistOptions& o) {
  Analysis a;
  Json& meta = a.meta;
  meta = Json::object();
  meta["model"] = o.model && !o.model->empty() ? *o.model : client.settings().default_model;
  meta["calls"] = 0;
  meta["images"] = 0;
  meta["candidates"] = 0;
  if (o.budget_calls < 1) {
    meta["error"] = "budget exhausted";
    return a;
  }
  auto [text, cands] = build_user_text(parts, joints, o.source_name);
  if (cands.empty()) {
    meta["error"] = "no candidate joints";
    return a;
  }
  meta["candidates"] = cands.size();
  std::vector<PngBytes> images = render_assembly_views(parts, joints, o.max_images);
  // The sheet goes after the views, so it is the last picture in the message.
  if (auto sheet = render_candidate_sheet(parts, joints, cands)) images.push_back(std::move(*sheet));
  meta["images"] = images.size();
  if (images.empty()) {
    meta["error"] = "render unavailable";
    return a;
  }
  SentRecord sent;
  const std::optional<Json> result = client.call_report_joints(text, images, o.model, 2048, &sent);
  // Counted even when no usable answer came back, because the attempt has been made.
  meta["calls"] = 1;
  meta["host"] = sent.host;
  meta["bytes"] = sent.image_bytes;
  if (!result || result->empty() || !result->contains("joints")) {
    meta["error"] = "no tool result";
    return a;
  }
  // The model may invent or misspell names, so only opinions whose child is one of the candidates
  // are kept.
  std::set<std::string> children;
  for (const auto& c : cands) children.insert(c.child);
  const Json& entries = (*result)["joints"];
  if (entries.is_array()) {
    for (const auto& e : entries) {
      if (!e.is_object()) continue;
      auto op = VlmJointOpinion::from_json(e);
      if (!op || !children.count(op->child)) continue;
      // This test must precede the assignment, which creates the key. Entries for a, b, a give the
      // order a, b, with the third entry's opinion stored for a.
      if (!a.opinions.count(op->child)) a.order.push_back(op->child);
      a.opinions[op->child] = std::move(*op);  // a later entry for the same child wins
    }
  } else if (!entries.is_string() && !entries.is_object()) {
    throw std::invalid_argument("the tool answer's joints is not a list");
  }
  const auto notes = result->find("overall_notes");
  meta["notes"] = first_chars(notes == result->end() ? std::string() : text_form(*notes), 300);
  return a;
}

std::pair<std::vector<JointPrediction>, std::optional<Json>> run_vlm_assist(const std::vector<AssemblyPart>& parts,
                                                                            std::vector<JointPrediction> joints,
                                                                            const AssistOptions& o) {
  if (!vlm_opted_in()) return {std::move(joints), std::nullopt};
  Analysis a;
  try {
    const MessagesClient client;
    a = analyze_assembly(parts, joints, client, o);
  } catch (const VlmSettingError& e) {
    return {std::move(joints), failure(std::string("VlmSettingError: ") + e.what())};
  } catch (const std::exception& e) {
    return {std::move(joints), failure(std::string("Error: ") + e.what())};
  }
  if (a.opinions.empty()) {
    const auto err = a.meta.find("error");
    return {std::move(joints), failure(err != a.meta.end() ? err->get<std::string>() : "no opinions")};
  }
  Json report = reconcile(joints, a.opinions);
  report["available"] = true;
  // The analysis record is copied last, so its value replaces a report entry of the same key.
  for (auto it = a.meta.begin(); it != a.meta.end(); ++it) report[it.key()] = it.value();
  return {std::move(joints), std::move(report)};
}

}  // namespace kinemora::vlm

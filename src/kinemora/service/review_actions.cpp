// The review actions on a finished job: reading its review document, queue
// and wizard, bulk edits, one joint edit, a whole edited document, the live
// physics screen and the redo of its input.
#include <functional>
#include <system_error>

#include "kinemora/fs.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/review/authoring.hpp"
#include "kinemora/review/bulk_edits.hpp"
#include "kinemora/review/corrections.hpp"
#include "kinemora/review/queue.hpp"
#include "kinemora/review/wizard.hpp"
#include "kinemora/service/job_actions.hpp"
#include "kinemora/service/job_errors.hpp"
#include "kinemora/service/job_store.hpp"
#include "kinemora/validate/simulate.hpp"

namespace kinemora::service {
namespace fs = std::filesystem;
namespace {

Json report_of(const std::optional<Json>& summary, const char* key) {
  if (!summary || !summary->is_object()) return Json();
  const auto it = summary->find(key);
  return it == summary->end() ? Json() : *it;
}

// Runs a bulk operator on every row whose source guessing may override;
// rows a person, a CAD mate or a contract decided keep their values.
int bulk_unprotected(review::ReviewDocument& doc, const std::function<int(review::ReviewDocument&)>& op) {
  const review::ReviewDocument before = doc;
  op(doc);
  int changed = 0;
  for (std::size_t i = 0; i < doc.joints.size(); ++i) {
    if (model::is_protected_source(before.joints[i].source)) {
      doc.joints[i] = before.joints[i];
    } else if (!(doc.joints[i] == before.joints[i])) {
      ++changed;
    }
  }
  return changed;
}

// A file source as apply would find it, so that two spellings of one file
// compare equal; any other source as it stands.
std::string source_key(const std::string& source, const fs::path& review_path) {
  if (source.empty() || pipeline::is_onshape_source(source)) return source;
  std::error_code ec;
  const fs::path found = fs::weakly_canonical(fs::absolute(pipeline::locate_source(source, review_path)), ec);
  return ec ? source : found.string();
}

}  // namespace

review::ReviewDocument JobStore::review_doc(const std::string& job_id) {
  const JobPtr job = find_job(job_id);
  return review::ReviewDocument::load(actions::existing_review(actions::completed(*job)));
}

Json JobStore::review_queue(const std::string& job_id) {
  const review::ReviewDocument doc = review_doc(job_id);
  Json ranked = Json::array();
  for (const auto& row : review::rank_queue(doc)) ranked.push_back(row.to_dict());
  Json groups = Json::object();
  for (const auto& [base, children] : review::instance_groups(doc)) groups[base] = children;
  Json out = Json::object();
  out["ranked"] = std::move(ranked);
  out["auto_accept"] = review::auto_accept_children(doc);
  out["instance_groups"] = std::move(groups);
  return out;
}

Json JobStore::review_wizard(const std::string& job_id) {
  const JobPtr job = find_job(job_id);
  const review::ReviewDocument doc = review_doc(job_id);
  const auto summary = job->snapshot().result;
  return review::build_wizard(doc, report_of(summary, "schema_report"), report_of(summary, "sim"),
                              report_of(summary, "template_report"))
      .to_dict();
}

Json JobStore::bulk_edit(const std::string& job_id, const std::string& op,
                         const std::optional<std::string>& source_child) {
  const JobPtr job = find_job(job_id);
  const auto claimed = actions::claim(*job);
  const fs::path path = actions::existing_review(actions::completed(*job));
  review::ReviewDocument doc = review::ReviewDocument::load(path);
  std::function<int(review::ReviewDocument&)> run;
  if (op == "merge_fasteners") {
    run = [](review::ReviewDocument& d) { return review::merge_fasteners(d); };
  } else if (op == "set_wheels_continuous") {
    run = [](review::ReviewDocument& d) { return review::set_wheels_continuous(d); };
  } else if (op == "collapse_coaxial_duplicates") {
    run = [](review::ReviewDocument& d) { return review::collapse_coaxial_duplicates(d); };
  } else if (op == "propagate_instances") {
    if (!source_child || source_child->empty())
      throw InvalidJobActionError("propagate_instances requires 'source_child'");
    // The source row is the person's choice: its siblings follow it even
    // where a guess had set them.
    run = [&](review::ReviewDocument& d) { return review::propagate_to_instances(d, *source_child); };
  } else {
    throw InvalidJobActionError("unknown bulk operator '" + op + "'");
  }
  const int changed = bulk_unprotected(doc, run);
  doc.save(path);
  Json out = Json::object();
  out["operator"] = op;
  out["changed"] = changed;
  return out;
}

JobPtr JobStore::set_joint(const std::string& job_id, const Json& edit) {
  find_job(job_id);
  const auto child_it = edit.is_object() ? edit.find("child") : edit.end();
  if (!edit.is_object() || child_it == edit.end() || !child_it->is_string() || child_it->get<std::string>().empty())
    throw InvalidJobActionError("edit requires a 'child' link");
  const std::string child = child_it->get<std::string>();
  const auto parent_it = edit.find("parent");
  const std::string parent =
      parent_it != edit.end() && parent_it->is_string() ? parent_it->get<std::string>() : std::string();
  return edit_review(job_id, [&](review::ReviewDocument& doc) {
    if (!review::find_joint(doc, parent, child))
      throw NotFoundError("no joint '" + parent + "' -> '" + child + "' in this robot");
    try {
      review::set_joint(doc, parent, child, review::JointEdit::from_json(edit));
    } catch (const review::AuthoringError& e) {
      throw InvalidJobActionError(e.what());
    }
  });
}

JobPtr JobStore::apply(const std::string& job_id, const std::string& review_bytes) {
  const JobPtr job = find_job(job_id);
  const auto claimed = actions::claim(*job);
  const JobFields f = actions::completed(*job);
  const fs::path path = actions::review_file(f);

  // The whole upload is read and checked before any file is touched.
  Json parsed;
  try {
    parsed = parse_json(review_bytes);
  } catch (const std::exception& e) {
    throw review::InvalidReviewError(std::string("review document is not valid JSON: ") + e.what());
  }
  review::ReviewDocument doc = review::ReviewDocument::from_dict(parsed);
  doc.corrected_joints();
  review::check_tree(doc);
  if (doc.robot_name != *f.robot_name)
    throw InvalidJobActionError("review document is for robot '" + doc.robot_name + "', not this job's robot '" +
                                *f.robot_name + "'");

  // What the job converts from is the job's, never what the upload names:
  // the source and options of the document the store last wrote (else the
  // stored upload and the submitted options).
  std::error_code ec;
  const bool had_review = fs::is_regular_file(path, ec);
  std::string trusted_source;
  std::optional<Json> trusted_options = f.options;
  std::optional<std::string> previous_bytes;
  if (had_review) {
    previous_bytes = read_text_file(path);
    const review::ReviewDocument current = review::ReviewDocument::load(path);
    trusted_source = current.source_input;
    if (current.options) trusted_options = current.options;
  } else if (const auto input = actions::stored_input(f)) {
    trusted_source = pipeline::stored_source(input->string());
  }
  if (trusted_source.empty()) throw JobConflictError("job " + job_id + " has no review document");
  if (source_key(doc.source_input, path) != source_key(trusted_source, path))
    throw InvalidJobActionError("review document names another input than this job's");
  doc.source_input = trusted_source;
  doc.options = trusted_options;

  doc.save(path);
  try {
    reexport(job, path);
  } catch (...) {
    // The working document stays the one the package was made from.
    try {
      if (previous_bytes) {
        write_text_atomic(path, *previous_bytes);
      } else {
        fs::remove(path, ec);
      }
    } catch (const std::exception&) {
    }
    throw;
  }
  return job;
}

Json JobStore::simulate_current(const std::string& job_id) {
  const JobPtr job = find_job(job_id);
  const auto urdf = artifact_path(job_id, "urdf");
  if (!urdf) throw JobConflictError("job " + job_id + " has no exported URDF");
  return validate::simulate_urdf(*urdf).to_dict();
}

JobPtr JobStore::redo(const std::string& job_id) {
  const JobFields f = find_job(job_id)->snapshot();
  const auto input = actions::stored_input(f);
  if (!input) throw NotFoundError("job " + job_id + " has no stored input");
  pipeline::PipelineOptions options;
  if (f.options) options = pipeline::options_from_json(*f.options);
  options.input.auto_segment_monolith = false;
  return submit(input->filename().string(), read_text_file(*input), options);
}

}  // namespace kinemora::service

#pragma once
// The seam to a hosted backend (cloud mode): accounts, administration, a
// database of feedback records and a durable store of training signal. This
// build has no backend of its own; a deployment supplies one through this
// interface. Without cloud mode nothing here is called, and nothing leaves
// the machine.
//
// At start, in this order: add_routes (the backend's routers: cloud,
// accounts, administration), database_url, install_signing_secret (given a
// factory of fresh secrets; its failure is ignored), secret_is_ephemeral.
// Per request: user_for_token, add_feedback, record_event,
// feedback_to_corrections and record_corrections. One backend serves every
// request thread at once: implementations must be thread-safe.
//
// The feedback route (POST /cloud/feedback, 201) and the correction capture
// of the job actions work over this interface alone (cloud_feedback.cpp).
#include <functional>
#include <optional>
#include <string>

#include "kinemora/json.hpp"
#include "kinemora/service/job.hpp"
#include "kinemora/web/routes.hpp"

namespace kinemora::web {

struct CloudUser {
  std::string id;
  std::optional<std::string> org_id;
  std::optional<std::string> email;
};

// Who a piece of training signal comes from; every field may be unknown.
struct CloudIdentity {
  std::optional<std::string> user_id;
  std::optional<std::string> org_id;
  std::optional<std::string> device_id;
};

struct FeedbackRecord {
  CloudIdentity who;
  std::optional<std::string> job_id;
  std::optional<std::string> email;
  std::optional<int> rating;  // 1..5
  std::string message;        // trimmed, at most 4000 characters
};

// Where a list of corrections comes from.
struct CorrectionOrigin {
  CloudIdentity who;
  std::optional<std::string> job_id;
  Json robot_name;                          // passed on unread (null when unknown)
  std::optional<std::string> source_input;  // the job's input name, when a job is at hand
};

class CloudBackend {
 public:
  virtual ~CloudBackend() = default;

  virtual void add_routes(RouteTable& routes) = 0;
  virtual std::string database_url() const = 0;
  virtual void install_signing_secret(const std::function<std::string()>& make_secret) = 0;
  virtual bool secret_is_ephemeral() const = 0;

  // The signed-in user of a bearer token, or none for a token it does not accept.
  virtual std::optional<CloudUser> user_for_token(const std::string& token) = 0;
  virtual void add_feedback(const FeedbackRecord& record) = 0;
  virtual void record_event(const std::string& kind, const Json& payload, const std::optional<std::string>& job_id,
                            const CloudIdentity& who) = 0;
  virtual Json feedback_to_corrections(const Json& bad_joints) = 0;
  // Stores the corrections and returns how many joints it captured.
  virtual long long record_corrections(const Json& corrections, const CorrectionOrigin& origin) = 0;
};

// A fresh signing secret: 48 random bytes as URL-safe Base64 (64 characters).
std::string new_signing_secret();

// Adds POST /cloud/feedback over `backend`.
void add_feedback_route(RouteTable& routes, CloudBackend& backend);

// Copies the job's current corrections (result "corrections") into the
// backend's training-signal store, with the identity in its meta
// ("user_id", "org_id", "device_id"). No backend, or no corrections: nothing.
// The job routes call it after apply, motion capture and joint setting.
void capture_corrections(CloudBackend* backend, const service::Job& job);

}  // namespace kinemora::web

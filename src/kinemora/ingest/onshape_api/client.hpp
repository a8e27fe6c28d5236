#pragma once
// The Onshape REST client: one GET operation per endpoint the system reads.
//
// Each operation binds its CallArgs (call_args.hpp), checks the identifiers,
// builds the endpoint path and query, and sends the request through its own
// `Onshape` (onshape.hpp), wrapped by the response cache (cache.hpp) so that
// version and microversion requests are answered from disk after the first
// time. Results are the decoded JSON document, or the raw body bytes for the
// mesh download.
//
// Identifiers are checked before anything is sent or read: document,
// workspace / version / microversion, element and linked-document ids must
// be 24 lower-case hexadecimal digits and the tag one of "w", "v", "m"
// (OnshapeError naming the parameter); an absent identifier is
// std::invalid_argument. Part ids are percent-encoded as one path segment.
//
// Parameters and defaults, in order (the form of the call decides caching):
//   get_document(did)                                        cached always
//   list_elements(did, wid, wmv="w")                         cached when wmv is named and not "w"
//   get_assembly(did, wmvid, eid, wmv="w", configuration="default")   same
//   get_features(did, wvid, eid, wmv="w", configuration="default")    same
//   matevalues(did, wmvid, eid, wmv="w", configuration="default")     same
//   part_studio_stl_m(did, wmvid, eid, partid="", wmv="m", configuration="default", linked_document_id=absent)
//   part_get_metadata(did, wmvid, eid, partid, wmv="m", configuration="default", linked_document_id=absent)
//   part_mass_properties(did, wmvid, eid, partid, wmv="m", configuration="default", linked_document_id=absent)
//                                                            cached unless wmv="w" is named
//   standard_cont_mass_properties(did, vid, eid, partid, linked_document_id, configuration)  cached always
//
// A Client keeps no state after construction besides its `Onshape`; calls
// may run from several threads.
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/ingest/onshape_api/cache.hpp"
#include "kinemora/ingest/onshape_api/call_args.hpp"
#include "kinemora/ingest/onshape_api/onshape.hpp"
#include "kinemora/json.hpp"

namespace kinemora::ingest::onshape_api {

// An identifier as one path segment: every byte outside ASCII letters,
// digits, "-", "_" and "~" percent-encoded ("/" as "%2f", "+" as "%2b").
std::string escape(std::string_view s);

class Client {
 public:
  // Creates its `Onshape` with the three values; its errors pass through
  // (OnshapeError kCredentialsMissing when no credentials are set).
  explicit Client(std::string stack = kDefaultStack, bool logging = false,
                  const std::optional<Json>& creds = std::nullopt);

  // Uncached GETs of `url` (a path beginning "/api/") with the query and
  // headers given: the decoded JSON body, or the raw body.
  Json request(std::string_view url, const QueryMap& query = {}, const HeaderMap& headers = {}) const;
  std::string request_binary(std::string_view url, const QueryMap& query = {}, const HeaderMap& headers = {}) const;

  // Every item of a paged listing, uncached: GETs `url`; while the answer is
  // an object whose "next" is a link, GETs that page too (through
  // Onshape::request_link: same origin only, signed again), at most
  // `max_pages` pages in all (OnshapeError beyond). The result is the
  // "items" arrays of all pages joined in order; an answer that is an array
  // is a listing of one page.
  Json request_all_pages(std::string_view url, const QueryMap& query = {}, int max_pages = kMaxPages) const;
  static constexpr int kMaxPages = 200;

  Json get_document(const CallArgs& call) const;
  Json list_elements(const CallArgs& call) const;
  Json get_assembly(const CallArgs& call) const;
  Json get_features(const CallArgs& call) const;
  Json matevalues(const CallArgs& call) const;
  std::string part_studio_stl_m(const CallArgs& call) const;
  Json part_get_metadata(const CallArgs& call) const;
  Json part_mass_properties(const CallArgs& call) const;
  Json standard_cont_mass_properties(const CallArgs& call) const;

  const Onshape& api() const noexcept { return api_; }

 private:
  CacheScope scope() const;
  Onshape api_;
};

}  // namespace kinemora::ingest::onshape_api

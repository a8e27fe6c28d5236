/*
 * Turns each endpoint call into a GET request whose answer goes through the response cache. A
 * method binds its arguments, builds the path and query from checked values, then hands the cache
 * a lambda that performs the request, so the network is reached only when the cache has no answer.
 * Binding comes first, so a malformed call throws even if an entry exists. The cache key is built
 * from the call as written, not from the bound values. Paged listings bypass the cache.
 */
#include "kinemora/ingest/onshape_api/client.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

#include "kinemora/net/url.hpp"

namespace kinemora::ingest::onshape_api {

namespace {

Param required(std::string_view name) { return Param{name, true, std::nullopt}; }
Param optional(std::string_view name, Arg value) { return Param{name, false, std::move(value)}; }

// These names are looked up as text by the methods below, so a renamed parameter compiles but
// throws std::out_of_range when used. The qualified name is also part of the cache file name;
// changing it leaves existing entries unused. The default of "wmv" decides whether a call that
// does not name the tag is cached.
const Operation kGetDocument{"Client.get_document", {required("did")}};
const Operation kListElements{"Client.list_elements", {required("did"), required("wid"), optional("wmv", "w")}};
const Operation kGetAssembly{"Client.get_assembly",
                             {required("did"), required("wmvid"), required("eid"), optional("wmv", "w"),
                              optional("configuration", "default")}};
const Operation kGetFeatures{"Client.get_features",
                             {required("did"), required("wvid"), required("eid"), optional("wmv", "w"),
                              optional("configuration", "default")}};
const Operation kMatevalues{"Client.matevalues",
                            {required("did"), required("wmvid"), required("eid"), optional("wmv", "w"),
                             optional("configuration", "default")}};
const Operation kPartStudioStl{"Client.part_studio_stl_m",
                               {required("did"), required("wmvid"), required("eid"), optional("partid", ""),
                                optional("wmv", "m"), optional("configuration", "default"),
                                optional("linked_document_id", std::nullopt)}};
const Operation kPartMetadata{"Client.part_get_metadata",
                              {required("did"), required("wmvid"), required("eid"), required("partid"),
                               optional("wmv", "m"), optional("configuration", "default"),
                               optional("linked_document_id", std::nullopt)}};
const Operation kPartMass{"Client.part_mass_properties",
                          {required("did"), required("wmvid"), required("eid"), required("partid"),
                           optional("wmv", "m"), optional("configuration", "default"),
                           optional("linked_document_id", std::nullopt)}};
// There is no "wmv" parameter, so the cache finds no tag and treats each valid call as cacheable.
const Operation kStandardContMass{"Client.standard_cont_mass_properties",
                                  {required("did"), required("vid"), required("eid"), required("partid"),
                                   required("linked_document_id"), required("configuration")}};

// Boolean query flags are sent as the text "True" (the two flags that carry a
// boolean; the include flags of get_assembly are the text "true").
constexpr const char* kTrue = "True";

// The length is exact and upper case is refused, so 23 digits or a single "A" fails. A value that
// passes cannot contain a slash or other character that would change the path.
bool is_onshape_id(std::string_view s) {
  if (s.size() != 24) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// One call's arguments after binding, with the checks every operation uses.
class Bound {
 public:
  Bound(const Operation& op, const CallArgs& call) : op_(op), values_(op.bind(call)) {}

  // The reference points into this object's values and is valid only as long as it lives.
  const Arg& get(std::string_view name) const { return values_[op_.index(name)]; }

  // Binding accepts an absent value even for a required parameter, so the check for text happens
  // here.
  std::string text(std::string_view name) const {
    const Arg& v = get(name);
    if (!v) {
      throw std::invalid_argument(std::string(op_.qualified_name) + "(): '" + std::string(name) +
                                  "' must be text, not absent");
    }
    return *v;
  }

  // A document, workspace/version/microversion or element id as a path
  // segment; the ids Onshape issues are 24 lower-case hexadecimal digits.
  std::string id(std::string_view name, std::string_view kind) const {
    std::string v = text(name);
    if (!is_onshape_id(v)) {
      throw OnshapeError("Onshape " + std::string(kind) + " '" + std::string(name) +
                         "' must be 24 lower-case hexadecimal digits");
    }
    return escape(v);
  }

  // Usable only with operations that declare "wmv"; for others the lookup throws
  // std::out_of_range. The result goes into the path as it is, which the three allowed letters
  // make possible without escaping.
  std::string tag() const {
    std::string v = text("wmv");
    if (v != "w" && v != "v" && v != "m") {
      throw OnshapeError("Onshape document state 'wmv' must be \"w\", \"v\" or \"m\"");
    }
    return v;
  }

  // linkDocumentId, appended when given.
  void add_link(QueryMap& query) const {
    if (get("linked_document_id")) query.emplace_back("linkDocumentId", id("linked_document_id", "document id"));
  }

 private:
  // Held by reference, so the operation must outlive this object; the constants above do.
  const Operation& op_;
  std::vector<Arg> values_;
};

std::string doc(const Bound& b) { return b.id("did", "document id"); }
std::string element(const Bound& b) { return b.id("eid", "element id"); }
std::string state(const Bound& b, std::string_view name) {
  return b.id(name, "workspace, version or microversion id");
}

}  // namespace

std::string escape(std::string_view s) { return net::percent_encode_segment(s); }

Client::Client(std::string stack, bool logging, const std::optional<Json>& creds)
    : api_(std::move(stack), logging, creds) {}

// Taken afresh for each call from the API object, so the key reflects the server and identity in
// use at that moment.
CacheScope Client::scope() const { return CacheScope{api_.base_url(), api_.identity_digest()}; }

// Runs inside the fetch lambda of the JSON operations, so an exception from the request or from
// parsing reaches the caller before anything is stored.
Json Client::request(std::string_view url, const QueryMap& query, const HeaderMap& headers) const {
  return parse_json(api_.request("get", url, query, headers).body);
}

std::string Client::request_binary(std::string_view url, const QueryMap& query, const HeaderMap& headers) const {
  return api_.request("get", url, query, headers).body;
}

// Collects the items of a listing across its pages. A page that is a plain array ends the listing;
// an object page must hold an "items" array and may name a following page. With max_pages 2, page
// 1 is collected and its link followed, since 1 >= 2 is false; if page 2 also has a link, 2 >= 2
// throws and the collected items are dropped. The first page is requested whatever the limit is.
Json Client::request_all_pages(std::string_view url, const QueryMap& query, int max_pages) const {
  Json items = Json::array();
  Json page = request(url, query);
  for (int pages = 1;; ++pages) {
    if (page.is_array()) {
      for (auto& item : page) items.push_back(std::move(item));
      return items;
    }
    if (!page.is_object() || !page.contains("items") || !page["items"].is_array()) {
      throw OnshapeError("Onshape API listing " + std::string(url) + " is not a paged list");
    }
    for (auto& item : page["items"]) items.push_back(std::move(item));
    const auto next = page.find("next");
    // A "next" that is missing, not text or empty marks the last page, so a listing of exactly
    // max_pages pages still succeeds.
    if (next == page.end() || !next->is_string() || next->get_ref<const std::string&>().empty()) return items;
    if (pages >= max_pages) {
      throw OnshapeError("Onshape API listing " + std::string(url) + " has more than " + std::to_string(max_pages) +
                         " pages");
    }
    // The link is used as given, without adding the query again. It is copied out of the page
    // before the assignment replaces the page that holds it.
    page = parse_json(api_.request_link("get", next->get<std::string>()).body);
  }
}

// The operation has no tag, so a document is fetched once and later calls with the same key return
// the stored answer.
Json Client::get_document(const CallArgs& call) const {
  const Bound b(kGetDocument, call);
  const std::string path = "/api/documents/" + doc(b);
  return cache_response_json(kGetDocument, call, scope(), [&] { return request(path); });
}

// The default tag is "w", so the listing is fetched live unless the caller names "v" or "m". The
// tag and the id are checked separately; nothing here confirms that the id is of the kind the tag
// says.
Json Client::list_elements(const CallArgs& call) const {
  const Bound b(kListElements, call);
  const std::string path = "/api/documents/d/" + doc(b) + "/" + b.tag() + "/" + state(b, "wid") + "/elements";
  return cache_response_json(kListElements, call, scope(), [&] { return request(path); });
}

Json Client::get_assembly(const CallArgs& call) const {
  const Bound b(kGetAssembly, call);
  const std::string path =
      "/api/assemblies/d/" + doc(b) + "/" + b.tag() + "/" + state(b, "wmvid") + "/e/" + element(b);
  // These fixed flags are not part of the cache key. Changing them would leave entries already
  // stored being returned with the content of the old query.
  const QueryMap query = {{"includeMateFeatures", "true"},
                          {"includeMateConnectors", "true"},
                          {"includeNonSolids", "true"},
                          {"configuration", b.text("configuration")}};
  // The lambda captures by reference, which works because the cache runs it, if at all, before
  // this method returns.
  return cache_response_json(kGetAssembly, call, scope(), [&] { return request(path, query); });
}

Json Client::get_features(const CallArgs& call) const {
  const Bound b(kGetFeatures, call);
  const std::string path =
      "/api/assemblies/d/" + doc(b) + "/" + b.tag() + "/" + state(b, "wvid") + "/e/" + element(b) + "/features";
  // Leaving the configuration out and passing "default" by name send the same query but make
  // different cache keys, because the key holds only what the caller wrote.
  const QueryMap query = {{"configuration", b.text("configuration")}};
  return cache_response_json(kGetFeatures, call, scope(), [&] { return request(path, query); });
}

Json Client::matevalues(const CallArgs& call) const {
  const Bound b(kMatevalues, call);
  const std::string path = "/api/assemblies/d/" + doc(b) + "/" + b.tag() + "/" + state(b, "wmvid") + "/e/" +
                           element(b) + "/matevalues";
  const QueryMap query = {{"configuration", b.text("configuration")}};
  return cache_response_json(kMatevalues, call, scope(), [&] { return request(path, query); });
}

std::string Client::part_studio_stl_m(const CallArgs& call) const {
  const Bound b(kPartStudioStl, call);
  // The part id is escaped as free text, unlike the other ids, which must match the fixed 24-digit
  // form.
  const std::string path = "/api/parts/d/" + doc(b) + "/" + b.tag() + "/" + state(b, "wmvid") + "/e/" +
                           element(b) + "/partid/" + escape(b.text("partid")) + "/stl";
  QueryMap query = {{"mode", "binary"}, {"units", "meter"}, {"configuration", b.text("configuration")}};
  b.add_link(query);
  const HeaderMap headers = {{"Accept", "*/*"}};
  // The body is stored and returned byte for byte, with no JSON parsing, since the query asks for
  // the binary form.
  return cache_response_bytes(kPartStudioStl, call, scope(), [&] { return request_binary(path, query, headers); });
}

Json Client::part_get_metadata(const CallArgs& call) const {
  const Bound b(kPartMetadata, call);
  const std::string path = "/api/metadata/d/" + doc(b) + "/" + b.tag() + "/" + state(b, "wmvid") + "/e/" +
                           element(b) + "/p/" + escape(b.text("partid"));
  QueryMap query = {{"configuration", b.text("configuration")}};
  // Adds nothing when the linked document is absent; when it is given, it must pass the same id
  // check as the others.
  b.add_link(query);
  return cache_response_json(kPartMetadata, call, scope(), [&] { return request(path, query); });
}

Json Client::part_mass_properties(const CallArgs& call) const {
  const Bound b(kPartMass, call);
  const std::string path = "/api/parts/d/" + doc(b) + "/" + b.tag() + "/" + state(b, "wmvid") + "/e/" +
                           element(b) + "/partid/" + escape(b.text("partid")) + "/massproperties";
  QueryMap query = {{"configuration", b.text("configuration")}, {"useMassPropertyOverrides", kTrue}};
  b.add_link(query);
  return cache_response_json(kPartMass, call, scope(), [&] { return request(path, query); });
}

// The version segment is fixed to "v", so only the id varies. The linked document is required here
// and goes through the id check directly, so passing it as absent throws instead of dropping it
// from the query.
Json Client::standard_cont_mass_properties(const CallArgs& call) const {
  const Bound b(kStandardContMass, call);
  const std::string path = "/api/parts/d/" + doc(b) + "/v/" + state(b, "vid") + "/e/" + element(b) + "/partid/" +
                           escape(b.text("partid")) + "/massproperties";
  const QueryMap query = {{"configuration", b.text("configuration")},
                          {"useMassPropertyOverrides", kTrue},
                          {"linkDocumentId", b.id("linked_document_id", "document id")},
                          {"inferMetadataOwner", kTrue}};
  return cache_response_json(kStandardContMass, call, scope(), [&] { return request(path, query); });
}

}  // namespace kinemora::ingest::onshape_api

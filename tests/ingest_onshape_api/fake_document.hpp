#pragma once
// One Onshape document as the loopback fake serves it, and the calls the
// assembly reader makes on it (workspace road and version road), shared by
// the tests and the cache probe process.
#include <string>
#include <vector>

#include "kinemora/ingest/onshape_api/client.hpp"
#include "kinemora/sha1.hpp"

namespace kinemora::testing::onshape_doc {

inline const std::string kDid = "0123456789abcdef01234567";
inline const std::string kWid = "aaaaaaaaaaaaaaaaaaaaaaaa";
inline const std::string kVid = "bbbbbbbbbbbbbbbbbbbbbbbb";
inline const std::string kMid = "cccccccccccccccccccccccc";
inline const std::string kEid = "dddddddddddddddddddddddd";
inline const std::string kLink = "eeeeeeeeeeeeeeeeeeeeeeee";

// The reader's calls, each result reduced to its SHA-1 so two runs compare.
inline std::vector<std::string> reader_calls(const ingest::onshape_api::Client& c) {
  using ingest::onshape_api::CallArgs;
  std::vector<std::string> out;
  const auto note = [&](const Json& j) { out.push_back(sha1_hex(dump_json(j, JsonStyle::Compact))); };
  // No state named: the default workspace.
  const Json doc = c.get_document(CallArgs{{kDid}, {}});
  note(doc);
  const std::string wid = doc.at("defaultWorkspace").at("id").get<std::string>();
  note(c.list_elements(CallArgs{{kDid, wid, "w"}, {}}));
  note(c.get_assembly(CallArgs{{kDid, wid, kEid}, {{"wmv", "w"}, {"configuration", "default"}}}));
  note(c.get_features(CallArgs{{kDid, wid, kEid}, {{"wmv", "w"}, {"configuration", "default"}}}));
  // A version named.
  note(c.list_elements(CallArgs{{kDid, kVid, "v"}, {}}));
  note(c.get_assembly(CallArgs{{kDid, kVid, kEid}, {{"wmv", "v"}, {"configuration", "default"}}}));
  note(c.get_features(CallArgs{{kDid, kVid, kEid}, {{"wmv", "v"}, {"configuration", "default"}}}));
  // Parts: one at a microversion, one at a document version.
  for (const auto& [wmvid, wmv, partid] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{kMid, "m", "JHD"}, {kVid, "v", "JKF"}}) {
    const CallArgs part{{},
                        {{"did", kDid},
                         {"wmvid", wmvid},
                         {"wmv", wmv},
                         {"eid", kEid},
                         {"configuration", "default"},
                         {"linked_document_id", kDid},
                         {"partid", partid}}};
    out.push_back(sha1_hex(c.part_studio_stl_m(part)));
    note(c.part_mass_properties(part));
  }
  return out;
}

}  // namespace kinemora::testing::onshape_doc

/*
 * Repeatedly finds the nearest placeholder ahead, copies the text before it, appends its value and
 * resumes behind the match.
 */
#include "kinemora/placeholders.hpp"

namespace kinemora {

std::string fill_placeholders(std::string_view text, const std::map<std::string, std::string>& values) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t best = std::string_view::npos;
    const std::pair<const std::string, std::string>* hit = nullptr;
    for (const auto& entry : values) {
      // An empty key would match at `pos` without moving it on, and the loop would never end.
      if (entry.first.empty()) continue;
      const std::size_t at = text.find(entry.first, pos);
      if (at < best) best = at, hit = &entry;
    }
    if (!hit) break;
    out.append(text.substr(pos, best - pos));
    out += hit->second;
    pos = best + hit->first.size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace kinemora

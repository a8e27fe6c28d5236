#pragma once
// Text templates read from the data root: every placeholder of `values`
// replaced by its value in one left-to-right pass, so a value that happens to
// hold a placeholder's name is never filled again. At one position the
// placeholder first in the map's order wins; text that matches no
// placeholder is copied unchanged.
#include <map>
#include <string>
#include <string_view>

namespace kinemora {

std::string fill_placeholders(std::string_view text, const std::map<std::string, std::string>& values);

}  // namespace kinemora

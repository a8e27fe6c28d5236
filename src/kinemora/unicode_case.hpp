#pragma once
// Unicode simple lower-case mapping: one code point in, one out, no locale.
#include <string>
#include <string_view>

namespace kinemora {

std::u32string lower_unicode(std::u32string_view text);

}  // namespace kinemora

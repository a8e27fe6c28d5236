#pragma once
// JSON text written as it is serialised, for documents too large to hold
// whole as text besides their tree.
#include <functional>
#include <string_view>

#include "kinemora/json.hpp"

namespace kinemora {

// The same text as dump_json, handed to `put` in pieces of a few dozen KiB as
// it is written (for write_atomic_in_pieces, fs.hpp), so a large document is
// never held whole as text besides its tree.
void dump_json_in_pieces(const Json& value, const std::function<void(std::string_view)>& put,
                         JsonStyle style = JsonStyle::Indent2, bool ensure_ascii = false);

}  // namespace kinemora

/*
 * Gives callers the header's version constant through a linkable function.
 */
#include "kinemora/version.hpp"
namespace kinemora {
const char* version() noexcept { return kVersion; }
}  // namespace kinemora

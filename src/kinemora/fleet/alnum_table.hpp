#pragma once
// Letters and numbers as python3's str.isalnum sees them, from a table
// generated out of python3's Unicode database (gen_alnum_table.py), so the
// fleet's safe serials match the tokens python3 tools make.
#include <string_view>

namespace kinemora::fleet {

bool is_alnum_code_point(char32_t c) noexcept;

// The Unicode version the table was generated from.
std::string_view alnum_unicode_version() noexcept;

}  // namespace kinemora::fleet

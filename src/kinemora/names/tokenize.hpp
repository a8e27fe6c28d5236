#pragma once
// Name tokens: the one name tokenizer of the system.
//
// tokenize(name): folds ASCII letters to lower case (the system's one case
// folding for names: A-Z only, so the Kelvin sign or a dotted capital I is no
// letter here) and returns every maximal run of three or more letters a-z,
// left to right, minus a fixed set of stop words. Duplicates are kept,
// nothing is sorted. Digits, '_', '-', blanks and every non-ASCII byte end a
// run, so "LeftWheel" gives {"leftwheel"} and "wheel_fl2" gives {"wheel"}.
// Never fails.
#include <string>
#include <string_view>
#include <vector>

namespace kinemora::names {

// True when `word` is one of the tokenizer's stop words.
bool is_stopword(std::string_view word);

// An absent name is tokenized as the empty text.
std::vector<std::string> tokenize(std::string_view name);

}  // namespace kinemora::names

#pragma once
// The linear-actuator name test: whether a part name reads as something that
// slides (hydraulic or pneumatic ram, piston, telescopic tube, slider, rail,
// linear guide or actuator, lead or ball screw, LM guide, damper, strut,
// shock, spring rod).
//
// In:  part names; an empty name stands for an absent one.
// Out: true when any one name holds a match anywhere in it, ignoring letter
//      case. "ram", "rail" and "prismatic" count only as whole words, where a
//      word is made of letters, digits and the underscore ("Ram_2" is not the
//      word "ram"; "Ram-2" is).
// The pattern is compiled once per process; the test is pure and thread-safe.
// It throws only when the regular-expression engine itself fails on a name.
#include <initializer_list>
#include <string_view>

namespace kinemora::names {

bool name_is_linear(std::string_view name);
bool name_is_linear(std::initializer_list<std::string_view> names);

}  // namespace kinemora::names

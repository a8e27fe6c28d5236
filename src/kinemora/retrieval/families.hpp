#pragma once
// Robot families and the words of a request: which well-known robot the
// user named or implied, how many rotors a corpus robot has, and the family
// key that tells variants of one design apart from unrelated files. Pure
// functions over the rows of urdf_index.json (file_index.hpp); any thread.
//
// name_terms(tokens): the substrings of every family named by a token (whole
// token, any case): the family key itself or one of its substrings with '/'
// trimmed from both ends ("UR5" names ur5, "ur5e" names nothing).
// implied_terms(tokens): the substrings of the families a generic word
// implies (quadcopter, quadrotor, quadricopter, quad -> iris, crazyflie).
// path_hit(terms, row): some term is a substring of the row's lower-cased
// path; an empty set or a row without a text path gives false.
// name_bonus(terms, row): kNameBonus when path_hit, else 0.
// rotor_count(row): with a token that is exactly rotor, prop or propeller,
// the movable count when it is not 0 and equals the revolute plus continuous
// count; otherwise 0.
// robot_family(path, repo): "<owner>:<stem key>". The stem key is the file's
// lower-cased stem (last component without its last extension) with the
// noise words (robot, description, model, no, ... as substrings, leftmost
// first), then every digit run, then every run of "_", "-" and "." removed,
// trimmed; the stem itself when that leaves nothing. The owner is `repo` up
// to its first "__"; without a repo it is the third '/' component of the
// path up to its first "__" (empty when there are fewer components).
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::retrieval {

inline constexpr double kNameBonus = 1.0;

struct RobotFamily {
  std::string_view key;
  std::vector<std::string_view> substrings;
};
// The families in table order.
const std::vector<RobotFamily>& robot_families();
// Generic words and the family keys each implies, in table order.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& implied_families();
inline constexpr std::string_view kRotorTokens[] = {"rotor", "prop", "propeller"};

using TermSet = std::set<std::string, std::less<>>;

TermSet name_terms(const std::vector<std::string>& tokens);
TermSet implied_terms(const std::vector<std::string>& tokens);
bool path_hit(const TermSet& terms, const Json& row);
double name_bonus(const TermSet& terms, const Json& row);
int rotor_count(const Json& row);

std::string robot_family(std::string_view path, std::string_view repo = {});

// The last path component without its last extension ("robot.urdf.xacro"
// gives "robot.urdf"; a leading dot is no extension).
std::string path_stem(std::string_view path);

}  // namespace kinemora::retrieval

#pragma once
// Escapers: each turns any text into a literal of one target language whose
// value, read back by that language's own reader, is exactly the text. Writers
// never paste outside text (part names, paths, user settings) raw into these
// formats. Input is UTF-8 bytes.
//
// Text the target cannot hold at all is refused with UnrepresentableTextError
// instead of being changed silently: NUL and other C0 controls in XML, NUL in
// shell and CMake words, invalid UTF-8 where the target is Unicode text.
#include <string>
#include <string_view>

#include "kinemora/errors.hpp"

namespace kinemora {

KINEMORA_DECLARE_ERROR(UnrepresentableTextError, KinemoraError, "unrepresentable_text", 422);

// XML 1.0 character data (element content): & < > escaped, CR as "&#13;" so
// line-end normalisation cannot change it; other characters kept (UTF-8).
// Refuses invalid UTF-8, C0 controls other than tab, LF and CR, U+FFFE, U+FFFF.
std::string xml_escape_text(std::string_view text);

// An XML attribute value for either quote character: as xml_escape_text plus
// '"' and '\'' escaped, and tab, LF, CR as character references, so attribute
// normalisation cannot turn them into spaces. The caller adds the quotes.
std::string xml_escape_attribute(std::string_view text);

// A YAML double-quoted scalar, quotes included: '\\' and '"' escaped, control
// characters, DEL, C1 controls, U+2028/U+2029, U+FEFF and other characters a
// YAML stream may not hold written as \xNN / \uXXXX escapes; other non-ASCII
// kept as UTF-8. Reads back as the same string in any YAML 1.1 or 1.2 reader,
// never as a number, boolean or null. Refuses invalid UTF-8. The result is
// always one line; as a block mapping key it is limited to 1024 characters
// (YAML's implicit-key limit): longer keys are written as explicit keys,
// "? " + key on one line and ": " + value on the next.
std::string yaml_quote(std::string_view text);

// A YAML scalar for a name: plain when the text is a ROS-like name (an ASCII
// letter or '_', then letters, digits, '_' and '/'; not a YAML 1.1 boolean or
// null word in any case), else yaml_quote. Either way it reads back as the
// same string and can add no key, entry or comment to the file.
std::string yaml_name(std::string_view text);

// `key` as a block mapping key at `indent` blanks, through yaml_name and
// followed by ":"; a key over YAML's 1024-character implicit-key limit becomes
// an explicit "? key" line and a ":" line.
std::string yaml_name_key(std::string_view key, int indent);

// A Python str literal in single quotes, pure ASCII: '\\', '\'', \t \n \r
// escaped, other code points outside printable ASCII as \xNN, \uXXXX or
// \UXXXXXXXX. Safe in any expression position of a .py file, never a
// format string or raw string. Refuses invalid UTF-8.
std::string python_string_literal(std::string_view text);

// One POSIX shell word, as shlex.quote makes it: the text itself when it is
// non-empty and made only of ASCII letters, digits and @%+=:,./-_, otherwise
// the text in single quotes with each ' written as '"'"'; "" gives ''.
// A word starting with '-' stays an option to the command it is passed to:
// callers put "--" before it. Refuses NUL (no shell argument can hold it).
std::string shell_quote(std::string_view text);

// One CMake quoted argument, quotes included: '\\', '"' and '$' escaped (no
// variable reference is expanded), tab, CR and LF as \t \r \n. A ';' stays a
// literal character of the argument, but commands that take lists (install,
// set, foreach) split at it: writers pass only names that have passed
// is_safe_path_component or a stricter check into such positions. Refuses NUL.
std::string cmake_quote(std::string_view text);

// `text` quoted for an error message: invalid UTF-8 repaired, then written as
// a Python literal (quotes, backslashes and control characters escaped), cut
// to `max_chars` characters of the text with "..." after the closing quote
// when longer. Never throws for any input.
std::string quote_for_message(std::string_view text, std::size_t max_chars = 80);

}  // namespace kinemora

#pragma once
// What may leave the machine or reach a child process: names of settings that
// hold secrets, and a tool log with its secrets and home folders blanked.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kinemora {

// A variable name that looks like it holds a secret: it contains (in any
// letter case) KEY, SECRET, TOKEN, PASSWORD, PASSWD, CREDENTIAL or a word
// AUTH (ANTHROPIC_API_KEY, ONSHAPE_SECRET_KEY, GITHUB_TOKEN, HTTP_AUTH).
bool is_secret_name(std::string_view name);

// The process environment as "NAME=VALUE" entries, without the entries whose
// name is_secret_name.
std::vector<std::string> environment_without_secrets();

// `text` with, in this order: every NAME=VALUE (also NAME: VALUE) pair whose
// NAME is_secret_name given the value "<redacted>" (the value runs to the
// next blank, quote or line end); the value of $HOME and every "/home/<user>"
// and "/root" folder at the start of a path written "~"; and, when the result
// is longer than `max_bytes`, its first and last halves of the budget kept
// around a line "... <n> bytes omitted ...", cut on UTF-8 character bounds.
std::string redact_log_text(std::string_view text, std::size_t max_bytes);

// The text a remote server sent (an error body, which may echo the request)
// fit to be shown in a message, with "<redacted>" in place of: every
// occurrence of one of `secrets` (those of four bytes or more); the value of
// every header or pair ("Name: value", "name=value", "\"name\": \"value\"")
// whose name is_secret_name (a "-" counting as "_") or is Authorization,
// Proxy-Authorization, Cookie or Set-Cookie (quoted values to their closing
// quote, header values to the end of the line); the credentials after
// "Bearer " or "Basic "; every word holding "HmacSHA" (a signed
// authorization); and every query string that follows a "?" ("?<redacted>").
std::string redact_remote_text(std::string_view text, const std::vector<std::string>& secrets = {});

}  // namespace kinemora

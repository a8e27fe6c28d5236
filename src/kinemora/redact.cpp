/*
 * Blanks secrets and home folders in text by left-to-right scans that each build a new string, and
 * filters the environment by the same test on names. Local logs go through redact_log_text, which
 * hides pairs, then home paths, and shortens the text last. Server text goes through
 * redact_remote_text, which runs four passes in a fixed order. Both rely on is_secret_name, so a
 * word added there changes the environment filter and both kinds of text.
 */
#include "kinemora/redact.hpp"

#include <cstdlib>


// Declared at global scope, outside kinemora, so that it names the C library's variable.
extern char** environ;

namespace kinemora {

namespace {

bool is_ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_ident(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ends_value(char c) { return is_blank(c) || c == '"' || c == '\''; }
// Where a path may begin: the text's start or after a separator.
bool path_may_start_after(char c) {
  return is_blank(c) || c == '"' || c == '\'' || c == '(' || c == '[' || c == '=' || c == ':' || c == ',' || c == '`';
}

// In API_KEY="abc" the name, separator and opening quote are copied, the value is replaced by the
// marker, and the closing quote is copied by the next round as ordinary text.
std::string redact_secret_pairs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ident_start(text[i]) || (i > 0 && is_ident(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_ident(text[end])) ++end;
    const std::string_view name = text.substr(i, end - i);
    out.append(name);
    i = end;
    if (i >= text.size() || !is_secret_name(name)) continue;
    std::size_t v = i;
    if (text[v] == '=') {
      ++v;
    } else if (text[v] == ':') {
      ++v;
      while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
    } else {
      continue;
    }
    out.append(text.substr(i, v - i));
    if (v < text.size() && (text[v] == '"' || text[v] == '\'')) out += text[v++];
    std::size_t value_end = v;
    while (value_end < text.size() && !ends_value(text[value_end])) ++value_end;
    if (value_end > v) out += "<redacted>";
    i = value_end;
  }
  return out;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // An empty search string is found at every position and would never move pos forward, so it is
  // turned away here.
  if (from.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size())
    out.append(text, pos, hit - pos).append(to);
  out.append(text, pos, std::string::npos);
  return out;
}

// "/home/<user>" and "/root" at the start of a path become "~".
std::string redact_home_folders(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool at_start = i == 0 || path_may_start_after(text[i - 1]);
    // /home/u1/x becomes ~/x, while /home/ with no folder name after it stays as it is.
    if (at_start && text.compare(i, 6, "/home/") == 0) {
      std::size_t end = i + 6;
      while (end < text.size() && text[end] != '/' && !ends_value(text[end])) ++end;
      if (end > i + 6) {
        out += '~';
        i = end;
        continue;
      }
    }
    // It must be a whole path component, so /rootfs is copied unchanged.
    if (at_start && text.compare(i, 5, "/root") == 0 && (i + 5 == text.size() || text[i + 5] == '/' || ends_value(text[i + 5]))) {
      out += '~';
      i += 5;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// The largest cut at or before `at` that does not split a UTF-8 character.
std::size_t char_bound(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

bool is_secret_name(std::string_view name) {
  const std::string upper = [&] {
    std::string s(name);
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  }();
  for (const char* word : {"KEY", "SECRET", "TOKEN", "PASSWORD", "PASSWD", "CREDENTIAL"})
    if (upper.find(word) != std::string::npos) return true;
  // AUTH only as a word of the name, so AUTHOR stays.
  for (std::size_t at = upper.find("AUTH"); at != std::string::npos; at = upper.find("AUTH", at + 1)) {
    // In AUTHOR the O after AUTH is neither the end nor an underscore, so the hit fails; the
    // search goes on from there, so AUTHOR_AUTH still matches at its second hit.
    const bool starts = at == 0 || upper[at - 1] == '_';
    const bool ends = at + 4 == upper.size() || upper[at + 4] == '_';
    if (starts && ends) return true;
  }
  return false;
}

std::vector<std::string> environment_without_secrets() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // An entry without an equals sign makes eq npos, and the whole entry is then judged as the
    // name.
    const auto eq = entry.find('=');
    if (!is_secret_name(entry.substr(0, eq))) out.emplace_back(entry);
  }
  return out;
}

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Needs at <= text.size(), since the unsigned subtraction would wrap otherwise.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower_ascii(text[at + k]) != lower_ascii(word[k])) return false;
  return true;
}

// The hyphen lets a header such as X-Api-Key be read as one name.
bool is_name_char(char c) { return is_ident(c) || c == '-'; }
bool is_credential_char(char c) {
  return is_ident(c) || c == '-' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}
// Where an unquoted value or a URL ends.
bool ends_word(char c) {
  return is_blank(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&' || c == ';' || c == ',' ||
         c == '}' || c == ']' || c == ')' || c == '\\';
}

// A name whose header or pair value is a credential.
bool is_credential_name(std::string_view name) {
  // Hyphens become underscores before the tests, so X-Api-Key is judged as X_API_KEY. The header
  // list is still needed: is_secret_name turns down AUTHORIZATION because AUTH is followed by an O
  // there.
  std::string upper(name);
  for (char& c : upper) {
    if (c == '-') c = '_';
    else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (is_secret_name(upper)) return true;
  for (const char* header : {"AUTHORIZATION", "PROXY_AUTHORIZATION", "COOKIE", "SET_COOKIE"})
    if (upper == header) return true;
  return false;
}

std::string replace_secrets(std::string text, const std::vector<std::string>& secrets) {
  // Secrets under four bytes are passed over, as such a short string can easily occur in ordinary
  // text.
  for (const std::string& secret : secrets)
    if (secret.size() >= 4) text = replace_all(std::move(text), secret, "<redacted>");
  return text;
}

// "Bearer <token>", "Basic <token>" and words holding "HmacSHA", one word
// at a time (linear in the text).
std::string redact_credentials(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (ends_word(text[i])) {
      out += text[i++];
      continue;
    }
    bool scheme_found = false;
    for (const std::string_view scheme : {"bearer ", "basic "}) {
      if (!starts_with_nocase(text, i, scheme)) continue;
      std::size_t v = i + scheme.size();
      while (v < text.size() && text[v] == ' ') ++v;
      std::size_t token_end = v;
      while (token_end < text.size() && is_credential_char(text[token_end])) ++token_end;
      // Without a token after the scheme nothing is taken here, and the word is copied by the code
      // below.
      if (token_end > v) {
        out.append(text, i, v - i).append("<redacted>");
        i = token_end;
        scheme_found = true;
      }
      break;
    }
    if (scheme_found) continue;
    std::size_t end = i;
    while (end < text.size() && !ends_word(text[end])) ++end;
    const std::string_view word(text.data() + i, end - i);
    if (word.find("HmacSHA") != std::string_view::npos) out += "<redacted>";
    else out.append(word);
    i = end;
  }
  return out;
}

// The values of credential-named headers and pairs.
std::string redact_credential_pairs(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_name_char(text[i]) || (i > 0 && is_name_char(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_name_char(text[end])) ++end;
    const std::string_view name(text.data() + i, end - i);
    out.append(name);
    i = end;
    if (!is_credential_name(name)) continue;
    // Looks ahead with v and leaves i just behind the name, so if no separator follows, the
    // characters passed over are still copied by later rounds.
    std::size_t v = i;
    if (v < text.size() && (text[v] == '"' || text[v] == '\'')) ++v;  // a quoted key's closing quote
    while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
    if (v >= text.size() || (text[v] != ':' && text[v] != '=')) continue;
    const bool header = text[v] == ':';
    ++v;
    while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
    out.append(text, i, v - i);
    std::size_t value_end = v;
    if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
      const char quote = text[v];
      out += quote;
      value_end = ++v;
      while (value_end < text.size() && text[value_end] != quote && text[value_end] != '\n') {
        // Skips the escaped character, so an escaped quote does not end the value. A backslash at
        // the end of the text can carry value_end one past the size, which the clamp below
        // corrects.
        if (text[value_end] == '\\') ++value_end;
        ++value_end;
      }
      value_end = std::min(value_end, text.size());
    } else if (header) {
      // Header values may contain blanks, as in Basic followed by a token, so a blank does not end
      // them.
      while (value_end < text.size() && text[value_end] != '\r' && text[value_end] != '\n' && text[value_end] != ',' &&
             text[value_end] != ';' && text[value_end] != '}')
        ++value_end;
    } else {
      while (value_end < text.size() && !ends_word(text[value_end])) ++value_end;
    }
    if (value_end > v) out += "<redacted>";
    i = value_end;
  }
  return out;
}

// "?<query>" after a URL or path: the query dropped.
std::string redact_queries(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // In /a?sig=1 the query is blanked, while a question mark next to a blank, as in prose, is
    // kept.
    if (text[i] == '?' && i + 1 < text.size() && is_name_char(text[i + 1]) && i > 0 && !is_blank(text[i - 1])) {
      std::size_t end = i + 1;
      while (end < text.size() && !is_blank(text[end]) && text[end] != '"' && text[end] != '\'' && text[end] != '<' &&
             text[end] != '>' && text[end] != '\\')
        ++end;
      out += "?<redacted>";
      i = end;
      continue;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

std::string redact_remote_text(std::string_view text, const std::vector<std::string>& secrets) {
  // Known secrets go first, while they are still intact: a secret such as ab?cd would be cut by
  // the query pass and no longer be found.
  std::string out = replace_secrets(std::string(text), secrets);
  out = redact_queries(out);
  // Runs before the pairs: in token= Bearer abc the pair's value ends at the blank after Bearer,
  // so abc has to be blanked here.
  out = redact_credentials(out);
  return redact_credential_pairs(out);
}

std::string redact_log_text(std::string_view text, std::size_t max_bytes) {
  // The hiding happens before the cut, so the cut cannot part a secret's name from its value.
  std::string out = redact_secret_pairs(text);
  // A HOME of one character, such as /, is ignored, or every slash would become ~. It goes before
  // the general rule so that a home like /home/u1/w is shortened as a whole.
  if (const char* home = std::getenv("HOME"); home && std::string_view(home).size() > 1)
    out = replace_all(std::move(out), home, "~");
  out = redact_home_folders(out);
  if (out.size() <= max_bytes) return out;
  // For 1000 ASCII bytes and a limit of 100, head is 50 and tail 950, so the marker reports 900
  // bytes. An odd limit gives its extra byte to the tail, and the marker line comes on top of the
  // limit.
  const std::size_t head = char_bound(out, max_bytes / 2);
  std::size_t tail = out.size() - (max_bytes - max_bytes / 2);
  while (tail < out.size() && (static_cast<unsigned char>(out[tail]) & 0xC0) == 0x80) ++tail;
  return out.substr(0, head) + "\n... " + std::to_string(tail - head) + " bytes omitted ...\n" + out.substr(tail);
}

}  // namespace kinemora

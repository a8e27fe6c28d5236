/*
 * Turns doubles into text, and rounds them by way of text, using std::to_chars and std::from_chars
 * so that the locale plays no part. The public functions deal with non-finite values first,
 * because split_scientific expects an exponent that "inf" and "nan" lack. shortest_repr lays out
 * the split digits itself, while round_half_even rounds in decimal and parses the result back to a
 * double.
 */
#include "kinemora/number_format.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace kinemora {

namespace {

// Bounds the buffer a caller can request, since its size grows with the digit count.
constexpr int kMaxDigits = 100000;

// The spelling of the non-finite values ("nan" carries no sign).
bool non_finite(double x, std::string& out) {
  if (std::isnan(x)) {
    out = "nan";
    return true;
  }
  if (std::isinf(x)) {
    out = x < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// Without a precision in args, to_chars gives the shortest text that reads back to x; with one, it
// rounds the exact value. The capacity must cover the longest result, or this throws.
template <typename... Args>
std::string chars(std::size_t capacity, double x, Args... args) {
  std::string buffer(capacity, '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, args...);
  if (result.ec != std::errc()) throw std::runtime_error("number formatting failed");
  buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
  return buffer;
}

// A number in scientific notation split into sign, significant digits and
// decimal exponent: "-1.25e+03" -> ("-", "125", 3).
struct Scientific {
  std::string sign;
  std::string digits;
  int exponent = 0;
};

// Needs finite scientific text: the 'e' must be present.
Scientific split_scientific(const std::string& text) {
  Scientific s;
  std::size_t i = 0;
  if (text[i] == '-') {
    s.sign = "-";
    ++i;
  }
  const std::size_t e = text.find('e', i);
  for (std::size_t k = i; k < e; ++k) {
    if (text[k] != '.') s.digits += text[k];
  }
  s.exponent = std::stoi(text.substr(e + 1));
  return s;
}

double parse(const std::string& text) {
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc()) throw std::overflow_error("rounded value too large to represent");
  return value;
}

}  // namespace

std::string shortest_repr(double x) {
  std::string out;
  if (non_finite(x, out)) return out;
  const Scientific s = split_scientific(chars(64, x, std::chars_format::scientific));
  const std::string& d = s.digits;
  const int e = s.exponent;
  if (e < -4 || e >= 16) {
    out = s.sign + d.substr(0, 1);
    if (d.size() > 1) out += "." + d.substr(1);
    const int magnitude = std::abs(e);
    out += e < 0 ? "e-" : "e+";
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  // For 0.00125, d is "125" and e is -3, so two zeros go after the point.
  if (e < 0) return s.sign + "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + d;
  const auto whole = static_cast<std::size_t>(e) + 1;
  // 1500.0 has digits "15" and e = 3, so whole is 4 and two zeros pad it to "1500.0"; 12.5 has
  // whole = 2 and is split below.
  if (d.size() <= whole) return s.sign + d + std::string(whole - d.size(), '0') + ".0";
  return s.sign + d.substr(0, whole) + "." + d.substr(whole);
}

std::string shortest_number(double x) {
  std::string text = shortest_repr(x);
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text;
}

std::string format_general(double x, int precision) {
  if (precision < 0) throw std::invalid_argument("negative precision");
  if (precision > kMaxDigits) throw std::invalid_argument("precision too large");
  std::string out;
  if (non_finite(x, out)) return out;
  return chars(static_cast<std::size_t>(precision) + 400, x, std::chars_format::general,
               precision == 0 ? 1 : precision);
}

std::string format_fixed(double x, int digits) {
  if (digits < 0) throw std::invalid_argument("negative number of digits");
  if (digits > kMaxDigits) throw std::invalid_argument("number of digits too large");
  std::string out;
  if (non_finite(x, out)) return out;
  // The 400 spare characters hold the sign, the point and up to 309 integer digits.
  return chars(static_cast<std::size_t>(digits) + 400, x, std::chars_format::fixed, digits);
}

double round_half_even(double x, int ndigits) {
  if (!std::isfinite(x) || x == 0.0) return x;
  // Beyond these the result is x itself, or a zero of x's sign.
  if (ndigits > 323) return x;
  // Multiplying by x keeps its sign: a negative x gives -0.0.
  if (ndigits < -308) return 0.0 * x;
  if (ndigits >= 0) return parse(format_fixed(x, ndigits));

  // Exact decimal exponent of |x|: 40 significant digits cannot carry into
  // the next power of ten for any double.
  const Scientific exact = split_scientific(chars(128, x, std::chars_format::scientific, 39));
  // For 1250 and ndigits = -2, kept is 3 - 2 + 1 = 2, and the tie goes to 1200. Rounding up can
  // pass the largest double, in which case parse throws std::overflow_error.
  const int kept = exact.exponent + ndigits + 1;  // significant digits that survive
  if (kept >= 1) return parse(chars(128, x, std::chars_format::scientific, kept - 1));
  if (kept == 0) {
    // |x| lies in [10^e, 10^(e+1)) and rounds to 0 or to 10^(e+1) = 10^-ndigits;
    // an exact half (5000...) ties to the even 0.
    const bool above_half = exact.digits[0] > '5' ||
                            (exact.digits[0] == '5' && exact.digits.find_first_not_of('0', 1) != std::string::npos);
    if (!above_half) return 0.0 * x;
    // 51 at ndigits = -2 becomes "1e2", whereas 50 is an exact half and gives 0.
    return parse(exact.sign + "1e" + std::to_string(-ndigits));
  }
  // Here |x| is below a tenth of the rounding unit, as with 5 at ndigits = -2.
  return 0.0 * x;
}

}  // namespace kinemora

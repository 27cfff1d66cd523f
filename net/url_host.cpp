/*
 * Turns the host text of a URL into one canonical serialized string, or a Failure with a short
 * message. Bracketed text goes to the IPv6 parser, and opaque hosts are checked and
 * percent-encoded. Other text passes through a chain in which each step works on the previous
 * step's output: percent-decoding, conversion to ASCII with ICU, a character check, and an IPv4
 * parse when the last label looks numeric. The only state kept between calls is the ICU handle,
 * opened on first use and then reused.
 */
#include "url_host.h"

#include <unicode/uidna.h>
#include <unicode/utf16.h>

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "utf8.h"

namespace corvella::url_detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-digit, so callers can test and convert with the same function; the IPv4
// parser also compares the result with its radix.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the opaque-host set: a '%' still present after decoding is refused, so "a%25b",
// which decodes to "a%b", is not a valid domain.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A '%' without two hex digits
// after it is copied unchanged.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

// ---- IPv4 -----------------------------------------------------------------

// Any value above 2^32 is refused by the caller, so larger numbers saturate here.
constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;

// The prefix picks the radix: "0x1F" is 31, "017" is 15, and "09" fails because 9 is no octal
// digit. A lone "0" stays decimal, and "0x" with nothing after it counts as 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Without the cap a long digit string could wrap around 64 bits and come out as a small,
    // acceptable number. From the cap, one more step reaches at most about 2^44.
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

// Yields one part more than there are dots, empty ones included, so the result has at least one
// element and back() is valid. The parts are views into the input and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// The last label (ignoring one trailing dot) is all digits or a 0x… hex number.
bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.find('.') == std::string_view::npos && domain.empty()) return false;
  }
  const auto dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  // Reached with an empty label for input such as "a..", where a second trailing dot remains.
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  // Digits alone decide here, even if they are no valid number: "a.09" is sent to the IPv4 parser
  // and fails there instead of passing as a domain.
  if (all_digits) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') && parse_ipv4_number(last);
}

Expected<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  // Drops the empty part left by one trailing dot. Any other empty part, as in "1..2", fails in
  // parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Failure{"invalid IPv4 address"};
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return Failure{"invalid IPv4 address"};
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Failure{"invalid IPv4 address"};
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Failure{"invalid IPv4 address"};
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

// ---- IPv6 -----------------------------------------------------------------

Expected<std::string> parse_ipv6(std::string_view input) {
  const Failure invalid{"invalid IPv6 address"};
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Answers -1 past the end, so lookahead needs no bounds checks. Going through unsigned char
  // keeps a 0xFF byte distinct from that end marker.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid;
    p += 2;
    // The "::" itself takes up one piece, so at most seven written pieces can accompany it.
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return invalid;
    if (at(p) == ':') {
      // A second "::" would leave the length of both zero runs ambiguous.
      if (compress != -1) return invalid;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return invalid;
      // The digits just read as hex were really the first decimal number of an embedded IPv4
      // address, so step back and read them again.
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail fills two pieces, so at least two must still be free.
      if (piece > 6) return invalid;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return invalid;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A leading zero is refused here, unlike in the IPv4 parser, where it means octal.
            return invalid;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return invalid;
          ++p;
        }
        // Two decimal numbers share one 16-bit piece: "192.168" gives 0xC0, then 0xC0 * 0x100 +
        // 0xA8 = 0xC0A8. The index moves on after the second and fourth number.
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon may not end the address: "1:" fails, while "1::" passes because another
      // colon follows the first.
      if (at(p) == -1) return invalid;
    } else if (at(p) != -1) {
      return invalid;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end, last one first, leaving zeros in the gap.
    // For "1::2", compress is 2 and piece is 3, so one swap moves the 2 from index 2 to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid;
  }

  // Serialize: the first longest run of two or more zero pieces becomes "::".
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and the starting length of 1
    // leaves a single zero piece written as "0".
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore_zero = false;
    if (i == best_start) {
      // After an earlier piece one colon is already written, so one more completes the "::"; at
      // the very start both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    const unsigned v = address[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 0xF;
      // Skips leading zeros but keeps the last digit, so a zero piece still prints "0".
      if (d || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- Domains --------------------------------------------------------------

// UTS #46 with the URL Standard's options: CheckHyphens and VerifyDnsLength off,
// CheckBidi and CheckJoiners on, UseSTD3ASCIIRules off, nontransitional processing.
const UIDNA* url_idna() {
  // A failed open is remembered as null for the life of the process, and names that need ICU are
  // then refused.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// ICU reports these length and hyphen problems without an option to silence them, so they are
// masked out of the result instead.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// True for non-ASCII bytes or a label starting with "xn--" in any case; punycode labels need ICU
// to validate them even though they are ASCII.
bool needs_idna(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  for (std::size_t i = 0; i + 4 <= domain.size(); ++i) {
    if ((i == 0 || domain[i - 1] == '.') && (domain[i] == 'x' || domain[i] == 'X') &&
        (domain[i + 1] == 'n' || domain[i + 1] == 'N') && domain[i + 2] == '-' && domain[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

Expected<std::string> domain_to_ascii(std::string_view domain) {
  const Failure invalid{"invalid international domain name"};
  if (!needs_idna(domain)) {
    // For plain ASCII without punycode labels, UTS #46 processing is lower-casing.
    std::string out(domain);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (out.empty()) return invalid;
    return out;
  }

  std::u16string wide;
  wide.reserve(domain.size());
  for_each_code_point(domain, [&](char32_t cp, std::string_view) {
    if (cp < 0x10000) {
      wide.push_back(static_cast<char16_t>(cp));
    } else {
      wide.push_back(static_cast<char16_t>(U16_LEAD(cp)));
      wide.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
    }
  });
  const UIDNA* idna = url_idna();
  // Keeps the length, and the enlarged buffer below, within the int32_t that ICU takes.
  if (!idna || wide.size() > INT32_MAX / 4) return invalid;

  std::u16string out(wide.size() + 64, u'\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uidna_nameToASCII(idna, wide.data(), static_cast<int32_t>(wide.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  // On overflow ICU returns the length it needs, so the second call gets an exact fit. The status
  // must be reset first, because ICU functions do nothing when handed a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), u'\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII(idna, wide.data(), static_cast<int32_t>(wide.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  // The length test catches names that map to nothing, such as one made only of soft hyphens.
  if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0 || length <= 0) return invalid;

  std::string ascii;
  ascii.reserve(static_cast<std::size_t>(length));
  for (int32_t i = 0; i < length; ++i) {
    if (out[static_cast<std::size_t>(i)] >= 0x80) return invalid;
    ascii.push_back(static_cast<char>(out[static_cast<std::size_t>(i)]));
  }
  return ascii;
}

// An existing '%' is kept as it is, so escapes are neither decoded nor encoded twice. An empty
// input gives an empty host.
Expected<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return Failure{"invalid host character"};
  }
  // Serialized with the C0 control percent-encode set.
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Every byte of a code point outside printable ASCII is encoded, and each such code
  // point is made of such bytes only: the text can be encoded byte by byte.
  std::string out;
  out.reserve(input.size());
  for (const char c : lossy_utf8(input)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b <= 0x7E) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

}  // namespace

Expected<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return Failure{"invalid IPv6 address"};
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) return parse_opaque_host(input);

  // Decoding comes first so that "%C3%A9" reaches ICU as "é". The forbidden characters are checked
  // only afterwards, since decoding and mapping can both produce them.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  for (char c : ascii.value()) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return Failure{"invalid domain character"};
  }
  if (ends_in_a_number(ascii.value())) return parse_ipv4(ascii.value());
  return ascii;
}

}  // namespace corvella::url_detail

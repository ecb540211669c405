/*
 * Parses a URL string into its parts and writes it back in one normal form, much as a browser
 * does. parse_url strips stray blanks, then reads scheme, authority, path, query and fragment from
 * left to right with one cursor; the scheme decides whether "\" separates, how strictly the host
 * is read and which bytes are escaped. parse_host yields an IPv6 literal, a dotted IPv4 address,
 * an ASCII domain or an escaped opaque name. Url::href and Url::origin join the stored parts
 * without escaping them again, so those must already be encoded.
 */
#include "zorvane/common/url.h"

#include <arpa/inet.h>
#include <glib.h>
#include <idn2.h>

#include <array>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace zorvane {
namespace {

using Set = bool (*)(unsigned char);

// The base of the other sets. Bytes above 0x7E are included, so UTF-8 text is escaped byte by
// byte: "é" becomes "%C3%A9". None of the sets contains "%", which keeps escapes already in the
// input from being escaped twice.
bool c0_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
bool fragment_set(unsigned char b) {
  return c0_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
bool query_set(unsigned char b) {
  return c0_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
// The apostrophe is escaped just in the queries of special schemes.
bool special_query_set(unsigned char b) { return query_set(b) || b == '\''; }
bool path_set(unsigned char b) {
  return query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}
bool userinfo_set(unsigned char b) {
  return path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
         (b >= '[' && b <= '^') || b == '|';
}

std::string percent_encode(std::string_view text, Set set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (set(b)) {
      out += fmt::format("%{:02X}", b);
    } else {
      out += c;
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A "%" without two hexadecimal digits after it stays as it is. Decoding is a single pass: "%2541"
// gives "%41", not "A".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns at least one part, so back() on the result is valid even for empty text; neighbouring
// separators give empty parts. The parts are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Leading and trailing C0 controls and blanks go, tabs and line breaks go
// everywhere, as a browser does before it parses.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// --- hosts ---

bool forbidden_host_byte(unsigned char b) {
  switch (b) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A "%" is refused because the host has been decoded by then; one that is left would be a broken
// or doubled escape.
bool forbidden_domain_byte(unsigned char b) {
  return forbidden_host_byte(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" passes with no digits left and reads as 0. "010" reads as 8, and "08" fails
  // because 8 is no octal digit.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  // Anything this large is out of range for every part; the digits are
  // still checked to the end.
  constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Growth stops once the value reaches 2^40, so it stays below 2^44 and a long run of digits
    // cannot overflow.
    if (value < kTooLarge) value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Decides whether a domain must be an IPv4 address. A last part made of digits is enough, even if
// it is no valid number: "example.09" is then refused by parse_ipv4 instead of passing as a name.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  // One trailing dot is allowed, so "1.2.3.4." still counts.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last one fills the bytes that remain: "192.168.257" has
// three parts, 257 covers two bytes, and the result is 192.168.1.1.
Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Error{"invalid IPv4 address"};
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return Error{"invalid IPv4 address"};
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Error{"invalid IPv4 address"};
  }
  // With n parts the last one may use 5 - n bytes: below 2^32 for one part, below 256 for four.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Error{"invalid IPv4 address"};
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                     (address >> 8) & 0xFF, address & 0xFF);
}

// "[...]" with the address in its shortest form: lower-case hexadecimal,
// the first longest run of two or more zero pieces written as "::".
Result<std::string> parse_ipv6(std::string_view inner) {
  std::string text(inner);
  std::array<unsigned char, 16> bytes{};
  if (text.find('%') != std::string::npos || ::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) {
    return Error{"invalid IPv6 address"};
  }
  std::array<unsigned, 8> pieces{};
  // inet_pton gives the address in network order, so the high byte of each piece comes first.
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  // Starting at length 1 keeps a single zero piece written out, and the strict comparison below
  // lets the first of equally long runs win. A best_start of 8 means that there is no run to
  // shorten.
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // After an earlier piece one ":" has already been written, so one more completes the "::";
      // at the very start both are needed. "2001:db8:0:0:0:0:0:1" thus becomes "[2001:db8::1]".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Gives the lower-case ASCII form of a domain. A label that starts with "xn--" goes through the
// IDN library even when the name is plain ASCII, so that its encoding is checked.
Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string lowered = ascii_lowered(domain);
  bool punycode = false;
  for (auto label : split(lowered, '.')) punycode = punycode || label.starts_with("xn--");
  // Plain ASCII names map only by lower-casing; IDNA has nothing else to do.
  if (ascii && !punycode) return lowered;
  if (!g_utf8_validate(domain.data(), static_cast<gssize>(domain.size()), nullptr)) {
    return Error{"international domain name error"};
  }
  char* mapped = nullptr;
  // Non-transitional processing keeps letters such as "ß" distinct instead of mapping them to
  // "ss". The library allocates the result, which is released with free.
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()),
                          reinterpret_cast<uint8_t**>(&mapped), IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK || mapped == nullptr) {
    std::free(mapped);
    return Error{"international domain name error"};
  }
  std::string out(mapped);
  std::free(mapped);
  return ascii_lowered(out);
}

// Brackets mark an IPv6 address under either kind of scheme. Otherwise a non-special host is kept
// as opaque text with its case unchanged, while a special one is decoded, mapped to ASCII and
// tested for IPv4.
Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return Error{"invalid IPv6 address"};
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input) {
      if (forbidden_host_byte(static_cast<unsigned char>(c))) return Error{"invalid domain character"};
    }
    return percent_encode(input, c0_set);
  }
  // Decoding comes before the byte check, so an escaped separator is caught too: "a%2Fb" turns
  // into "a/b" and is refused.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  if (ascii->empty()) return Error{"empty host"};
  for (char c : *ascii) {
    if (forbidden_domain_byte(static_cast<unsigned char>(c))) return Error{"invalid domain character"};
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- paths ---

bool single_dot(std::string_view segment) {
  return segment == "." || ascii_lowered(segment) == "%2e";
}

// Escaped dots count as dots, so "%2E." climbs a level just as ".." does.
bool double_dot(std::string_view segment) {
  std::string lowered = ascii_lowered(segment);
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// The segments of a hierarchical path (its leading separator already gone).
std::vector<std::string> path_segments(std::string_view text, bool special) {
  std::vector<std::string> path;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '/' && !(special && text[end] == '\\')) ++end;
    const bool last = end == text.size();
    std::string_view segment = text.substr(start, end - start);
    if (double_dot(segment)) {
      // Climbing above the top is ignored: "../a" gives just "a".
      if (!path.empty()) path.pop_back();
      // A dot segment at the end leaves an empty segment behind, which keeps the trailing slash:
      // "a/b/.." becomes "a/".
      if (last) path.emplace_back();
    } else if (single_dot(segment)) {
      if (last) path.emplace_back();
    } else {
      path.push_back(percent_encode(segment, path_set));
    }
    if (last) return path;
    start = end + 1;
  }
}

bool is_separator(char c, bool special) { return c == '/' || (special && c == '\\'); }

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::origin() const {
  if (!special() || scheme == "file" || !host) return "null";
  std::string out = scheme + "://" + *host;
  if (port) out += fmt::format(":{}", *port);
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  } else if (!opaque_path && path.starts_with("//")) {
    // Keeps "scheme:/.//x" from reading back as a URL with a host.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url> parse_url(std::string_view raw) {
  const std::string in = preprocess(raw);
  Url url;

  std::size_t p = 0;
  if (in.empty() || !is_alpha(in[0])) return Error{"relative URL without a base"};
  while (p < in.size() && (is_alpha(in[p]) || is_digit(in[p]) || in[p] == '+' || in[p] == '-' ||
                           in[p] == '.')) {
    ++p;
  }
  if (p >= in.size() || in[p] != ':') return Error{"relative URL without a base"};
  url.scheme = ascii_lowered(std::string_view(in).substr(0, p));
  ++p;
  const bool special = url.special();
  const bool file = url.scheme == "file";

  // Index of the first byte after an authority that starts at `from`, or the end of the input. "\"
  // ends it just for special schemes.
  auto authority_end = [&](std::size_t from) {
    std::size_t end = from;
    while (end < in.size() && in[end] != '/' && in[end] != '?' && in[end] != '#' &&
           !(special && in[end] == '\\')) {
      ++end;
    }
    return end;
  };

  bool has_authority = false;
  if (file) {
    url.host = "";
    if (p + 1 < in.size() && is_separator(in[p], true) && is_separator(in[p + 1], true)) {
      p += 2;
      std::size_t end = authority_end(p);
      std::string_view text = std::string_view(in).substr(p, end - p);
      if (!text.empty()) {
        // The whole text goes in as the host; a user name or a port is not split off, and the "@"
        // or ":" makes parse_host refuse it.
        auto host = parse_host(text, true);
        if (!host) return Error{host.error()};
        url.host = *host == "localhost" ? "" : *host;
      }
      p = end;
    }
  } else if (special) {
    while (p < in.size() && is_separator(in[p], true)) ++p;
    has_authority = true;
  } else if (in.compare(p, 2, "//") == 0) {
    p += 2;
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = authority_end(p);
    std::string_view authority = std::string_view(in).substr(p, end - p);
    p = end;
    // The last "@" ends the user info; earlier ones belong to it and are escaped, so "a@b@h" has
    // the user name "a%40b" and the host "h".
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      std::size_t colon = userinfo.find(':');
      url.username = percent_encode(userinfo.substr(0, colon), userinfo_set);
      if (colon != std::string_view::npos) {
        url.password = percent_encode(userinfo.substr(colon + 1), userinfo_set);
      }
      authority.remove_prefix(at + 1);
      if (authority.empty()) return Error{"empty host"};
    }
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // Finds the colon before the port, passing over those inside the brackets of an IPv6 address
    // such as "[::1]:80".
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        colon = i;
        break;
      }
    }
    std::string_view host_text = authority.substr(0, colon);
    if (host_text.empty() && (special || colon != std::string_view::npos)) {
      return Error{"empty host"};
    }
    if (host_text.empty()) {
      url.host = "";
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return Error{host.error()};
      url.host = *host;
    }
    if (colon != std::string_view::npos) {
      std::string_view port_text = authority.substr(colon + 1);
      // A colon with nothing after it counts as no port.
      if (!port_text.empty()) {
        std::uint32_t port = 0;
        for (char c : port_text) {
          if (!is_digit(c)) return Error{"invalid port number"};
          port = port * 10 + static_cast<std::uint32_t>(c - '0');
          // Tested after each digit, so the 32-bit value cannot overflow however long the text is.
          if (port > 65535) return Error{"invalid port number"};
        }
        // A scheme without a default gives an empty optional, which differs from each number, so
        // its port is kept. For "http", 80 is dropped and 443 is stored.
        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
      }
    }
  }

  std::size_t path_end = p;
  while (path_end < in.size() && in[path_end] != '?' && in[path_end] != '#') ++path_end;
  std::string_view path_text = std::string_view(in).substr(p, path_end - p);
  // Without an authority or a leading slash, as in "mailto:a@b", the rest is one opaque text: it
  // is not split, and its dots mean nothing.
  if (!has_authority && !file && !path_text.starts_with("/")) {
    url.opaque_path = true;
    url.path = percent_encode(path_text, c0_set);
  } else if (special || !path_text.empty()) {
    if (!path_text.empty() && is_separator(path_text.front(), special)) path_text.remove_prefix(1);
    for (const auto& segment : path_segments(path_text, special)) url.path += "/" + segment;
  }
  p = path_end;

  if (p < in.size() && in[p] == '?') {
    // A "?" inside the query is plain text; just "#" ends it. A lone "?" stores an empty query,
    // not a missing one, so href writes it back.
    std::size_t end = in.find('#', p + 1);
    if (end == std::string::npos) end = in.size();
    url.query = percent_encode(std::string_view(in).substr(p + 1, end - p - 1),
                               special ? special_query_set : query_set);
    p = end;
  }
  if (p < in.size() && in[p] == '#') {
    // The fragment runs to the end of the input, and a further "#" in it stays unescaped.
    url.fragment = percent_encode(std::string_view(in).substr(p + 1), fragment_set);
  }
  return url;
}

}  // namespace zorvane

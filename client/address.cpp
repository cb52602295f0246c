/*
 * Turns the domain of a mail address into the ASCII form with libidn2, and checks and compares
 * addresses on that basis. ascii_domain does the work: it passes address literals and plain ASCII
 * domains through unchanged, rejects empty labels and bytes that are not UTF-8, and otherwise maps
 * the name with idn2_lookup_u8 and lower-cases the result; failures carry the German reason from
 * in_words. The public functions split at the last '@' and call it, and comparable_address and
 * check_domain first pass the bytes through as_utf8.
 */
#include "client/address.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/text/codepage.h"
#include "platform/text/lines.h"

namespace cmail {

namespace {

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A label that begins with "xn--" in any case.
bool has_a_label(std::string_view domain) {
  // start may equal size, so an empty label after a final dot is still visited; a missing dot
  // makes find return npos, which min clamps to size.
  for (std::size_t start = 0; start <= domain.size();) {
    const std::size_t end = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, end - start);
    if (label.size() >= 4 && orvex::text::to_lower_ascii(label.substr(0, 4)) == "xn--") return true;
    start = end + 1;
  }
  return false;
}

// libidn2 codes map to German reasons; any code not listed falls back to idn2_strerror.
std::string in_words(int rc) {
  switch (rc) {
    case IDN2_DISALLOWED:
    case IDN2_INVALID_NONTRANSITIONAL:
    case IDN2_UNASSIGNED:
      return "enthält ein Zeichen, das in Domainnamen nicht erlaubt ist";
    case IDN2_HYPHEN_STARTEND: return "ein Namensteil beginnt oder endet mit einem Bindestrich";
    case IDN2_2HYPHEN: return "ein Namensteil hat Bindestriche an dritter und vierter Stelle";
    case IDN2_TOO_BIG_LABEL: return "ein Namensteil ist länger als 63 Zeichen";
    case IDN2_TOO_BIG_DOMAIN: return "der Name ist zu lang";
    case IDN2_INVALID_ALABEL:
    case IDN2_UALABEL_MISMATCH:
    case IDN2_ALABEL_ROUNDTRIP_FAILED:
    case IDN2_PUNYCODE_BAD_INPUT:
    case IDN2_PUNYCODE_BIG_OUTPUT:
    case IDN2_PUNYCODE_OVERFLOW:
      return "ein Namensteil \"xn--...\" ist kein gültiges A-Label";
    case IDN2_LEADING_COMBINING: return "ein Namensteil beginnt mit einem Kombinationszeichen";
    case IDN2_BIDI: return "Schriften von links und von rechts sind unerlaubt gemischt";
    case IDN2_CONTEXTJ:
    case IDN2_CONTEXTJ_NO_RULE:
    case IDN2_CONTEXTO:
    case IDN2_CONTEXTO_NO_RULE:
      return "ein Zeichen steht an einer Stelle, an der es nicht erlaubt ist";
    default: return std::string("libidn2: ") + idn2_strerror(rc);
  }
}

std::string lower(std::string_view s) { return orvex::text::to_lower_ascii(s); }

// The dispatcher's files are Windows-1252; a person may have written UTF-8.
std::string as_utf8(std::string_view bytes) {
  // Text that is ASCII or valid UTF-8 stays as it is; anything else is read as Windows-1252.
  if (ascii(bytes) || orvex::text::looks_like_utf8(bytes)) return std::string(bytes);
  return orvex::text::cp1252_to_utf8(bytes);
}

}  // namespace

orvex::Result<std::string> ascii_domain(std::string_view domain) {
  const std::string shown = "\"" + std::string(domain) + "\"";
  if (domain.empty()) return orvex::Failure{"die Domain fehlt"};
  // An address literal such as "[...]" comes back unchanged and unchecked.
  if (domain.front() == '[') return std::string(domain);
  // A plain ASCII name is returned without lower-casing; comparable_address lower-cases on its
  // own.
  if (ascii(domain) && !has_a_label(domain)) return std::string(domain);
  const auto bad = [&](const std::string& why) {
    return orvex::Failure{shown + " ist kein gültiger internationaler Domainname: " + why};
  };
  if (!ascii(domain) && !orvex::text::looks_like_utf8(domain)) return bad("kein UTF-8");
  // libidn2 lets an empty label through ("bä..de"); no server would.
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos)
    return bad("ein Namensteil ist leer");
  const std::string in(domain);
  char* out = nullptr;
  // UTS #46 mapping without the transitional forms: upper case and other spellings map onto the
  // IDNA 2008 name, "ß" stays "ß".
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(in.c_str()), reinterpret_cast<uint8_t**>(&out),
                                IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // owned releases the string libidn2 allocated when the function returns, on the error path as
  // well.
  const std::unique_ptr<char, decltype(&idn2_free)> owned(out, &idn2_free);
  if (rc != IDN2_OK) return bad(in_words(rc));
  return lower(out);
}

// rfind uses the last '@', so the local part may itself contain '@'. The local part is kept byte
// for byte, and without any '@' the whole string comes back unchanged.
orvex::Result<std::string> envelope_form(std::string_view address) {
  const auto at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  const orvex::Result<std::string> domain = ascii_domain(address.substr(at + 1));
  if (!domain) return orvex::Failure{"Adresse \"" + std::string(address) + "\": " + domain.reason()};
  return std::string(address.substr(0, at + 1)) + *domain;
}

bool needs_smtputf8(std::string_view address) {
  const auto at = address.rfind('@');
  return !ascii(address.substr(0, at == std::string_view::npos ? address.size() : at));
}

bool international(std::string_view bytes) {
  if (!ascii(bytes)) return true;
  const auto at = bytes.rfind('@');
  return at != std::string_view::npos && has_a_label(bytes.substr(at + 1));
}

// If the domain cannot be converted, the whole address is lower-cased by to_lower_ascii, which
// changes ASCII letters only.
std::string comparable_address(std::string_view bytes) {
  if (!international(bytes)) return lower(bytes);
  const std::string text = as_utf8(bytes);
  const auto at = text.rfind('@');
  if (at == std::string::npos) return lower(text);
  const orvex::Result<std::string> domain = ascii_domain(std::string_view(text).substr(at + 1));
  if (!domain) return lower(text);
  return lower(std::string_view(text).substr(0, at + 1)) + lower(*domain);
}

// An address without '@' passes; otherwise only the domain is checked.
orvex::Result<> check_domain(std::string_view bytes) {
  const std::string text = as_utf8(bytes);
  const auto at = text.rfind('@');
  if (at == std::string::npos) return {};
  const orvex::Result<std::string> domain = ascii_domain(std::string_view(text).substr(at + 1));
  if (!domain) return orvex::Failure{domain.reason()};
  return {};
}

}  // namespace cmail

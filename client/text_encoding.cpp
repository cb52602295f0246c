/*
 * Turns command-line argument bytes into UTF-8: pure ASCII and valid UTF-8 pass unchanged, and
 * anything else is read as Windows-1252 through iconv. is_valid_utf8 is a strict decoder. The
 * Iconv wrapper owns one conversion descriptor and closes it on scope exit.
 */
#include "client/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace cmail {

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    int extra;
    unsigned min;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    // Rejects a sequence cut short by the end; for "\xE2\x82", i + 2 is 2, which is not below size
    // 2.
    if (i + extra >= bytes.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms fail the minimum check: "\xC0\xAF" decodes to 0x2F, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

namespace {

bool has_non_ascii(std::string_view bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    // The runtime_error propagates out of argument_to_utf8.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  }
  ~Iconv() { iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::string argument_to_utf8(std::string_view bytes) {
  // The choice is all or nothing: one invalid byte makes the whole argument Windows-1252,
  // including parts that were valid UTF-8.
  if (!has_non_ascii(bytes) || is_valid_utf8(bytes)) return std::string(bytes);

  Iconv cd("UTF-8", "WINDOWS-1252");
  std::string out;
  out.reserve(bytes.size() * 2);
  char buffer[256];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* outp = buffer;
    size_t out_left = sizeof buffer;
    // iconv advances in and in_left itself. E2BIG only means the 256-byte buffer filled; its
    // content is already appended, so the loop just continues.
    const size_t rc = iconv(cd.get(), &in, &in_left, &outp, &out_left);
    out.append(buffer, outp);
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ/EINVAL: a byte 1252 leaves undefined.
      out += "\xEF\xBF\xBD";
      ++in;
      --in_left;
    }
  }
  return out;
}

}  // namespace cmail

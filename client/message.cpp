/*
 * Turns a mail's content into the bytes that go out after DATA, with GMime. build_message reads
 * and checks any attachment before creating anything else, then fills From, To and Reply-To from
 * parsed address lists with UTF-8 names, sets subject, date, a Message-ID on the sender's domain
 * and optionally Disposition-Notification-To, and adds a UTF-8 quoted-printable text part, put
 * into multipart/mixed with the base64 attachment when there is one. Serialising with DOS newlines
 * yields CR LF lines, which is why the body is reduced to LF first. GMime must be initialised
 * before use; envelope_address and build_message call init_mime themselves.
 */
#include "client/message.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "client/address.h"

namespace cmail {

namespace {

// Deleter for GPtr: drops one reference of a GObject-based value and does nothing for null, so a
// GPtr may hold the result of a failed parse.
struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct FormatOptionsFree {
  void operator()(GMimeFormatOptions* p) const { g_mime_format_options_free(p); }
};

// GMime keeps text lines with LF and writes CR LF itself; a CR left in would come out as =0D.
std::string lf_line_ends(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Empty text adds nothing. When GMime finds no address in the text, the whole text becomes one
// mailbox without a name instead of being dropped.
void add_addresses(InternetAddressList* target, const std::string& text) {
  if (text.empty()) return;
  GPtr<InternetAddressList> parsed(internet_address_list_parse(nullptr, text.c_str()));
  if (parsed && internet_address_list_length(parsed.get()) > 0) {
    // Names would otherwise be encoded in the "best" charset, often ISO-8859-1.
    for (int i = 0; i < internet_address_list_length(parsed.get()); ++i)
      internet_address_set_charset(internet_address_list_get_address(parsed.get(), i), "utf-8");
    // The parsed entries go into the header's list; GPtr then drops this function's own reference
    // to the parsed list.
    internet_address_list_append(target, parsed.get());
  } else {
    GPtr<InternetAddress> raw(internet_address_mailbox_new(nullptr, text.c_str()));
    internet_address_list_add(target, raw.get());
  }
}

// The Message-ID's right side: the sender's domain, as A-labels so that the header stays ASCII.
std::string domain_of(const std::string& address) {
  // The last '@' counts; no '@', nothing after it, or a domain ascii_domain cannot convert all
  // give "localhost".
  const auto at = address.rfind('@');
  if (at == std::string::npos || at + 1 == address.size()) return "localhost";
  return ascii_domain(address.substr(at + 1)).value_or("localhost");
}

// Binary megabytes with one decimal: 1572864 bytes give "1.5 MB".
std::string mb(std::uintmax_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// The whole attachment, read only when it is a regular file within the limit. Opened without
// blocking, so a pipe with no writer cannot stop us before the check.
std::string read_attachment(const std::filesystem::path& path, std::uintmax_t limit) {
  // Appended, not "\"" + path.string(): g++ 12 at -O3 misreports that form (-Wrestrict).
  std::string shown = "\"";
  shown += path.native();
  shown += '"';
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal before the type check
  // below rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    throw MessageError("Anhang " + shown +
                       (err == ENOENT ? " ist nicht vorhanden" : " ist nicht lesbar: " + std::string(std::strerror(err))) +
                       "; nichts gesendet");
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  // fstat on the open descriptor checks the very file that is then read, not whatever the path
  // names by then.
  if (::fstat(fd, &st) != 0)
    throw MessageError("Anhang " + shown + " ist nicht lesbar: " + std::strerror(errno) + "; nichts gesendet");
  if (S_ISDIR(st.st_mode)) throw MessageError("Anhang " + shown + " ist ein Ordner; nichts gesendet");
  if (!S_ISREG(st.st_mode))
    throw MessageError("Anhang " + shown + " ist keine gewöhnliche Datei (Gerät, Pipe oder Socket); nichts gesendet");
  const auto too_big = [&](std::uintmax_t size) {
    return MessageError("Anhang " + shown + " ist zu groß (" + mb(size) + ", erlaubt sind " + mb(limit) +
                        "); nichts gesendet");
  };
  // A file too large on disk is refused before any byte is read.
  if (static_cast<std::uintmax_t>(st.st_size) > limit) throw too_big(static_cast<std::uintmax_t>(st.st_size));
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // The descriptor is non-blocking, so EAGAIN, like an interrupted read, is simply retried.
      if (errno == EINTR || errno == EAGAIN) continue;
      throw MessageError("Anhang " + shown + " konnte nicht gelesen werden: " + std::strerror(errno) +
                         "; nichts gesendet");
    }
    bytes.append(buf, static_cast<size_t>(n));
    // A file that grows while we read is held to the same limit.
    if (bytes.size() > limit) throw too_big(bytes.size());
  }
  return bytes;
}

GMimePart* new_attachment(const MailContent& c) {
  // Read first: a missing, unreadable or too large file throws MessageError before any GMime
  // object is created.
  const std::string bytes = read_attachment(c.attachment, c.attachment_limit);
  const std::string type = attachment_mime_type(c.attachment_name);
  const auto slash = type.find('/');
  // attachment_mime_type always returns a text with a '/': "application/pdf" splits into
  // "application" and "pdf".
  GMimePart* part =
      g_mime_part_new_with_type(type.substr(0, slash).c_str(), type.substr(slash + 1).c_str());
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(
      bytes.data(), bytes.size()));
  GPtr<GMimeDataWrapper> wrapper(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  g_mime_object_set_disposition(GMIME_OBJECT(part), GMIME_DISPOSITION_ATTACHMENT);
  // A name with a line break would end the header line and start one of its own choosing.
  std::string name = c.attachment_name;
  // Control bytes and DEL become '_', e.g. "a\nb.pdf" is named "a_b.pdf"; bytes from 0x80 up stay,
  // so UTF-8 names survive.
  for (char& ch : name)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '_';
  g_mime_part_set_filename(part, name.c_str());
  // GMime would pick the "best" charset for RFC 2231, e.g. windows-1251 for a name with "–".
  for (GMimeParamList* list : {g_mime_content_disposition_get_parameters(
                                   g_mime_object_get_content_disposition(GMIME_OBJECT(part))),
                               g_mime_content_type_get_parameters(g_mime_object_get_content_type(GMIME_OBJECT(part)))}) {
    const int n = list ? g_mime_param_list_length(list) : 0;
    for (int i = 0; i < n; ++i) g_mime_param_set_charset(g_mime_param_list_get_parameter_at(list, i), "utf-8");
  }
  // The reference from g_mime_part_new passes to the caller, which keeps it in a GPtr.
  return part;
}

}  // namespace

void init_mime() {
  // std::call_once makes g_mime_init run once, also when several threads reach here together.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string attachment_mime_type(const std::string& file_name) {
  // Only the text after the last dot counts, lowercased: "Rechnung.PDF" gives application/pdf,
  // while "a.pdf.zip" or a name without a dot gives application/octet-stream.
  const auto dot = file_name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : file_name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return ext == "pdf" ? "application/pdf" : "application/octet-stream";
}

std::string envelope_address(const std::string& text) {
  // The first parsed entry counts only when it is a mailbox; a group or an unparsable text falls
  // through to the plain-text rules below.
  init_mime();
  GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, text.c_str()));
  if (list && internet_address_list_length(list.get()) > 0) {
    InternetAddress* first = internet_address_list_get_address(list.get(), 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(first))
      return internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first));
  }
  // Unparsable display name: the address in angle brackets still counts.
  const auto open = text.rfind('<');
  const auto close = text.rfind('>');
  if (open != std::string::npos && close != std::string::npos && open < close)
    return text.substr(open + 1, close - open - 1);
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

BuiltMessage build_message(const MailContent& c) {
  init_mime();
  // Before anything is built: a missing attachment means no mail at all.
  GPtr<GMimePart> attachment(c.attachment.empty() ? nullptr : new_attachment(c));

  GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  add_addresses(g_mime_message_get_from(message.get()), c.from);
  // Each To entry is parsed on its own, so an entry that fails to parse becomes a bare mailbox
  // without affecting the others.
  for (const auto& to : c.to) add_addresses(g_mime_message_get_to(message.get()), to);
  if (!c.reply_to.empty()) add_addresses(g_mime_message_get_reply_to(message.get()), c.reply_to);
  g_mime_message_set_subject(message.get(), c.subject.c_str(), "utf-8");

  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), now);
  g_date_time_unref(now);

  const std::string sender = envelope_address(c.from);
  // The right side comes from the envelope address of From, as A-labels; GMime's string is freed
  // only after built was made from it.
  char* id = g_mime_utils_generate_message_id(domain_of(sender).c_str());
  BuiltMessage built{{}, id};
  g_free(id);
  g_mime_message_set_message_id(message.get(), built.message_id.c_str());

  if (c.mdn) {
    // Read receipts go to Reply-To when there is one, else to From, parsed the same way as the
    // headers.
    const std::string& notify = c.reply_to.empty() ? c.from : c.reply_to;
    GPtr<InternetAddressList> list(internet_address_list_new());
    add_addresses(list.get(), notify);
    GMimeFormatOptions* defaults = g_mime_format_options_get_default();
    // TRUE asks for the encoded form, so a name beyond ASCII goes into the header encoded, using
    // the default format options.
    char* value = internet_address_list_to_string(list.get(), defaults, TRUE);
    g_mime_object_set_header(GMIME_OBJECT(message.get()), "Disposition-Notification-To", value,
                             "utf-8");
    g_free(value);
  }
  g_mime_object_set_header(GMIME_OBJECT(message.get()), "X-Mailer", "cmail (ORVEX-Mail)", nullptr);

  // Not g_mime_text_part_set_text: it would re-encode to ISO-8859-1 where it can.
  GPtr<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
  // Line ends are reduced to LF here; the DOS newline format at serialisation turns each back into
  // CR LF.
  const std::string body = lf_line_ends(c.body);
  GPtr<GMimeStream> body_stream(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
  GPtr<GMimeDataWrapper> body_wrapper(
      g_mime_data_wrapper_new_with_stream(body_stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(text.get()), body_wrapper.get());
  g_mime_text_part_set_charset(text.get(), "utf-8");
  g_mime_part_set_content_encoding(GMIME_PART(text.get()), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);

  if (attachment) {
    // multipart/mixed with the text first, then the attachment; without an attachment the text
    // part is the whole body.
    GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(attachment.get()));
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
  } else {
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(text.get()));
  }

  std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options(g_mime_format_options_new());
  // DOS newlines give the CR LF lines SMTP needs; RFC 2231 encodes parameters such as the UTF-8
  // file name.
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
  g_mime_format_options_set_param_encoding_method(options.get(), GMIME_PARAM_ENCODING_METHOD_RFC2231);
  GPtr<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), options.get(), out.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  // The bytes are copied out of the memory stream's array before out is released.
  built.data.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
  return built;
}

}  // namespace cmail

#pragma once
// Mail addresses whose domain is written in umlauts: the form the envelope carries (A-labels,
// IDNA 2008 through libidn2) and the one form in which two addresses are compared. Shared by
// the client, the dispatcher's whitelist and the address import.
#include <string>
#include <string_view>

#include "platform/result/result.h"

namespace cmail {

// The domain as A-labels in lower case ("Bäckerei-Müller.de" -> "xn--bckerei-mller-bfb28a.de").
// A domain of ASCII without an A-label, or an address literal ("[192.0.2.1]"), is returned as
// it stands. Input is UTF-8; a German reason when it is no valid internationalised name.
orvex::Result<std::string> ascii_domain(std::string_view domain);

// The address as MAIL FROM and RCPT TO carry it: the local part as it stands, the domain as
// A-labels. An address without "@" is returned as it stands.
orvex::Result<std::string> envelope_form(std::string_view address);

// Whether the local part holds more than ASCII ("jürgen@example.org"): such an address can go
// only to a server that offers SMTPUTF8.
bool needs_smtputf8(std::string_view address);

// Whether comparing this address takes more than lower-casing its ASCII: a byte beyond ASCII,
// or an A-label in the domain.
bool international(std::string_view bytes);

// The form two addresses are compared in: ASCII lower-cased, the domain as A-labels. Bytes
// that are not UTF-8 are read as Windows-1252 (the dispatcher's files). A domain that is no
// valid internationalised name keeps its lower-cased text.
std::string comparable_address(std::string_view bytes);

// Success when the address's domain (bytes as for comparable_address) is a valid name, else
// why not; an address without "@" has no domain to check.
orvex::Result<> check_domain(std::string_view bytes);

}  // namespace cmail

//===- net/url.h - Addresses taken apart by libcurl's URL parser -*- C++ -*-===//
//
// The one way the program reads the parts of an absolute address: libcurl's URL API (loaded
// through net/curlapi.h), so the address is understood as the transfer that uses it will
// understand it. Any scheme is accepted; the parts come as written (not decoded), the scheme in
// lower case; an IPv6 host keeps its brackets ("[::1]").
//
//   if (std::optional<TXUrl> url = ParseUrl("https://user@host:8443/a/b.pkg?x=1"))
//     url->Host;  // "host"; Port "8443", Path "/a/b.pkg"
//
// AddressFolder and PercentEncoded need no library: the address of a file beside another is
// AddressFolder(Url) + PercentEncoded(Name).
//
// Threads: any. Failure: nullopt for text that is no absolute address, and when libcurl cannot
// be loaded (then no address can be read). The install log's redaction (LoggableAddress of
// net/http.h) does not use it: it runs before any transfer, where the library is not loaded.
//===----------------------------------------------------------------------===//
#pragma once

#include <optional>
#include <string>

struct TXUrl {
  std::string Scheme;  // lower case
  std::string Host;    // as written; "[...]" for IPv6
  std::string Port;    // "" when none is written
  std::string Path;    // "/" when none is written
};

std::optional<TXUrl> ParseUrl(const std::string& Url);

// Url up to and with the last "/" before its query or fragment ("" when it has none).
std::string AddressFolder(const std::string& Url);

// Text with every byte but the unreserved characters of an address (letters, digits, "-", ".",
// "_", "~") written as %XX: a path segment or a query value.
std::string PercentEncoded(const std::string& Text);

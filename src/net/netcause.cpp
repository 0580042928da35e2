#include "net/netcause.h"

#include <curl/curl.h>

#include <cerrno>
#include <string_view>

#include "framework/strutil.h"

namespace {

// The authority of an absolute address without its user part ("host:port"), and its scheme;
// false for text that is no absolute address.
bool SplitAuthority(std::string_view url, std::string_view* scheme, std::string_view* authority) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  *scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return false;
  *authority = rest;
  return true;
}

// Host and port text of an authority ("[::1]:8443" gives "[::1]" and "8443").
void SplitHostPort(std::string_view authority, std::string_view* host, std::string_view* port) {
  size_t colon = std::string_view::npos;
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close != std::string_view::npos && close + 1 < authority.size() &&
        authority[close + 1] == ':')
      colon = close + 1;
  } else {
    colon = authority.rfind(':');
  }
  *host = colon == std::string_view::npos ? authority : authority.substr(0, colon);
  *port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
}

}  // namespace

const char* NetCauseName(TXNetCauseKind Kind) {
  switch (Kind) {
    case TXNetCauseKind::None:
      return "none";
    case TXNetCauseKind::UntrustedCertificate:
      return "untrusted certificate";
    case TXNetCauseKind::UnknownHost:
      return "unknown host";
    case TXNetCauseKind::Refused:
      return "connection refused";
    case TXNetCauseKind::ServerStatus:
      return "server status";
    case TXNetCauseKind::NoKeys:
      return "no trusted key";
    case TXNetCauseKind::UntrustedKey:
      return "untrusted key";
    case TXNetCauseKind::NoSignature:
      return "no valid signature";
    case TXNetCauseKind::Release:
      return "release refused";
  }
  return "?";
}

TXNetCause ClassifyTransfer(int Code, long OsErrno, const std::string& Url) {
  TXNetCause cause;
  cause.Address = Url;
  switch (static_cast<CURLcode>(Code)) {
    // The peer's certificate chain or name did not verify (CURLE_SSL_CACERT is the same code
    // in the libraries that still name it).
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
      cause.Kind = TXNetCauseKind::UntrustedCertificate;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      cause.Kind = TXNetCauseKind::UnknownHost;
      break;
    case CURLE_COULDNT_CONNECT:
      // Refused only: an unreachable network or a connect time-out is no fault of the address.
      if (OsErrno == ECONNREFUSED) cause.Kind = TXNetCauseKind::Refused;
      break;
    default:
      break;
  }
  if (!cause) cause.Address.clear();
  return cause;
}

std::string AddressHost(const std::string& Url) {
  std::string_view scheme, authority, host, port;
  if (!SplitAuthority(Url, &scheme, &authority)) return Url;
  SplitHostPort(authority, &host, &port);
  return std::string(host);
}

std::string AddressHostPort(const std::string& Url) {
  std::string_view scheme, authority, host, port;
  if (!SplitAuthority(Url, &scheme, &authority)) return Url;
  SplitHostPort(authority, &host, &port);
  if (!port.empty()) return std::string(host) + ":" + std::string(port);
  const std::string lower = LowerCase(std::string(scheme));
  return std::string(host) + (lower == "https" ? ":443" : lower == "http" ? ":80" : "");
}

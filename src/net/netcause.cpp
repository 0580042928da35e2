/*
 * Turns a libcurl result and the request's OS errno into one of the few failure causes a person
 * can act on, and gives each cause kind a short name for logs and tests. It also reduces an
 * address to its host, or to its host and port, through ParseUrl. ClassifyTransfer sets a kind
 * only for certificate, name-resolution and refused-connection results; for any other result it
 * answers an empty cause with no address.
 */
#include "net/netcause.h"

#include <curl/curl.h>

#include <cerrno>
#include <string_view>

#include "framework/strutil.h"
#include "net/url.h"

// Every enumerator has its own case, so the trailing "?" is reached only by a value outside the
// enum, such as a cast byte.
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

// Address is filled first and cleared again at the end when no kind was chosen, so a None cause
// never carries an address. CURLE_OK and every unlisted code fall to default.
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
  // Text that ParseUrl rejects is answered unchanged, as it is by AddressHostPort.
  const std::optional<TXUrl> url = ParseUrl(Url);
  return url ? url->Host : Url;
}

std::string AddressHostPort(const std::string& Url) {
  const std::optional<TXUrl> url = ParseUrl(Url);
  if (!url) return Url;
  if (!url->Port.empty()) return url->Host + ":" + url->Port;
  // Without an explicit port, https gets ":443" and http gets ":80". Any other scheme answers the
  // host alone, with no port.
  return url->Host + (url->Scheme == "https" ? ":443" : url->Scheme == "http" ? ":80" : "");
}

//===- net/netcause.h - Why a request or a download failed, as a cause a person can act on -*- C++ -*-===//
//
// Beside the transport's fault text (for the log) and the download's fault kind (for the
// workflow's reason), a failure carries a cause when it is one of the few that a person can tell
// apart and mend: the text for each comes from the language files (wizard/workflow.h,
// NetCauseText), so the window and the unattended mode say the same.
//
//   TQvReply reply = TQvHTTP::Fetch(url);
//   if (!reply.Body && reply.Cause.Kind == TXNetCauseKind::UnknownHost) ...   // name it
//
// The transport classifies libcurl's result of a request (ClassifyTransfer); DownloadVerified
// adds the causes of the signed chain (no trusted key, no valid signature) and a status that is
// not 2xx. Kind None is every other failure (a time-out, a cut body, a limit), for which the
// fault text stays the only account.
//
// Threads: values only; any thread. Failure: nothing fails.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

enum class TXNetCauseKind : uint8_t {
  None,                  // no cause of these (or no failure at all)
  UntrustedCertificate,  // the server's certificate does not verify against the trust store
  UnknownHost,           // the server's name does not resolve
  Refused,               // nothing accepts connections at the server's host and port
  ServerStatus,          // the server answered with a status other than 2xx
  NoKeys,                // no signing key is trusted, so nothing can be verified
  UntrustedKey,          // signed by a key that is not trusted
  NoSignature,           // no signature, or none that holds for this file
  Release,               // refused by a rule of the signed release (Value: the rule and the file)
};

struct TXNetCause {
  TXNetCauseKind Kind = TXNetCauseKind::None;
  std::string Address{};  // the address that failed (of a file, not of its signature)
  std::string Value{};    // UntrustedKey: the signing key's id; ServerStatus: the status;
                          // Release: which rule refused which file

  explicit operator bool() const { return Kind != TXNetCauseKind::None; }
};

// A short name of the kind for logs and tests ("unknown host", ...).
const char* NetCauseName(TXNetCauseKind Kind);

// The cause of libcurl's result Code (a CURLcode) of a request to Url; OsErrno is the request's
// CURLINFO_OS_ERRNO (tells a refused connection from other connect failures). None for
// CURLE_OK and for results that are no cause of these.
TXNetCause ClassifyTransfer(int Code, long OsErrno, const std::string& Url);

// The host of an absolute address ("nohost.invalid"; an IPv6 address in brackets), and the host
// with the port the address connects to ("127.0.0.1:8443", "setup.example:443"). Text that is
// no absolute address answers itself.
std::string AddressHost(const std::string& Url);
std::string AddressHostPort(const std::string& Url);

//===- xsetup-server/certs.h - Throwaway certificates for the local setup server -*- C++ -*-===//
//
// MakeCertificates writes a fresh CA and a server certificate signed by it into a folder:
//
//   ca.pem       the CA certificate: give it to the client as its extra CA file
//   server.pem   the server certificate (P-256 key, SHA-256), valid for the given names
//   server.key   the server's private key (PEM, mode 0600)
//
// Names that parse as IPv4 or IPv6 addresses become IP entries of the subject alternative
// name, the others DNS entries; the first name is also the common name. The CA's key is not
// kept: nothing else can be signed with it. Both are valid from an hour ago for 30 days.
//
// Threads: any, one call at a time per folder. Failure: answers false with a message in *Error;
// files already written may remain.
//===----------------------------------------------------------------------===//
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct TServerCertificates {
  std::filesystem::path CA;
  std::filesystem::path Certificate;
  std::filesystem::path Key;
};

bool MakeCertificates(const std::filesystem::path& Folder, const std::vector<std::string>& Names,
                      TServerCertificates* Files, std::string* Error);

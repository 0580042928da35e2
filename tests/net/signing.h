//===- net/signing.h - Key pairs and signatures made inside a test -*- C++ -*-===//
//
// A fresh key pair per object; Sign answers the text of a prehashed signature file of Data,
// SignLegacy that of a legacy one.
// Threads: the test's thread.
//===----------------------------------------------------------------------===//
#pragma once

#include <array>
#include <string>

#include "net/signature.h"

namespace nettest {

inline std::array<uint8_t, 64> HashOf(const std::string& Data) {
  TXFileHash h;
  h.Update(Data.data(), Data.size());
  return h.Final();
}

struct TKeyPair {
  TXSigningPublicKey Public;
  TXSigningSecretKey Secret;
  TKeyPair() { GenerateSigningKeys(&Public, &Secret); }
  std::string Sign(const std::string& Data, const std::string& Comment = "file:a.pkg") const {
    return FormatSignature(SignFileHash(Secret, HashOf(Data), Comment, "test signature"));
  }
  // A legacy signature: over the data itself rather than its hash.
  std::string SignLegacy(const std::string& Data) const {
    TXSignature s;
    s.Prehashed = false;
    s.KeyId = Secret.KeyId;
    s.UntrustedComment = "legacy test signature";
    s.TrustedComment = "legacy";
    crypto_sign_detached(s.Signature.data(), nullptr,
                         reinterpret_cast<const uint8_t*>(Data.data()), Data.size(),
                         Secret.Key.data());
    std::string global(s.Signature.begin(), s.Signature.end());
    global += s.TrustedComment;
    crypto_sign_detached(s.GlobalSignature.data(), nullptr,
                         reinterpret_cast<const uint8_t*>(global.data()), global.size(),
                         Secret.Key.data());
    return FormatSignature(s);
  }
};

}  // namespace nettest

//===- net/signing.h - Key pairs and signatures made inside a test -*- C++ -*-===//
//
// A fresh key pair per object; Sign answers the text of a prehashed signature file of Data
// (its trusted comment names the file a.pkg unless Comment says otherwise), SignFile that of
// the file Name with minisign's default comment, SignLegacy that of a legacy one (of a.pkg).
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
  // A signature of the file Name with minisign's default trusted comment.
  std::string SignFile(const std::string& Data, const std::string& Name) const {
    return Sign(Data, "timestamp:1700000000\tfile:" + Name + "\thashed");
  }
  // A legacy signature: over the data itself rather than its hash.
  std::string SignLegacy(const std::string& Data) const {
    TXSignature s;
    s.Prehashed = false;
    s.KeyId = Secret.KeyId;
    s.UntrustedComment = "legacy test signature";
    s.TrustedComment = "timestamp:1700000000\tfile:a.pkg";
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

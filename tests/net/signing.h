//===- net/signing.h - Key pairs and signatures made inside a test -*- C++ -*-===//
//
// A fresh key pair per object; Sign answers the text of a prehashed signature file of Data.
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
};

}  // namespace nettest

//===- net/signature.h - Ed25519 signing keys and detached signatures -*- C++ -*-===//
//
// Downloaded setup programs and packages are accepted only with a detached Ed25519 signature
// in the minisign file format. This header reads and writes the three files of that format and
// signs and verifies with libsodium:
//
//   public key   "untrusted comment: ..." line, then base64 of
//                "Ed" | key id (8 bytes) | public key (32 bytes)
//   secret key   "untrusted comment: ..." line, then base64 of
//                "Ed" | KDF id (2) | "B2" | salt (32) | opslimit (8) | memlimit (8) |
//                key id (8) | secret key (64) | checksum (32)
//                Only unencrypted keys (KDF id two zero bytes) are read and written; the
//                checksum is BLAKE2b-256 of "Ed" | key id | secret key (an all-zero checksum,
//                as some writers leave it in unencrypted keys, is accepted too).
//   signature    "untrusted comment: ..." line, base64 of
//                algorithm (2) | key id (8) | signature (64),
//                "trusted comment: TEXT" line, base64 of the global signature (64).
//                Algorithm "ED": the signature is over the BLAKE2b-512 hash of the file
//                (prehashed; what we write); "Ed": over the file itself (legacy). The global
//                signature is over signature (64) | TEXT, so the trusted comment cannot be
//                changed without the key.
//
// A key id is printed as 16 upper-case hex digits of its little-endian value (the way the
// public key's comment names it).
//
// Threads: every function may be called from any thread; nothing is shared. Ownership: plain
// values; a secret key wipes its bytes when destroyed. Failure: parsers and Verify answer false
// with a one-line reason in *Error; signing cannot fail once a key was read.
//===----------------------------------------------------------------------===//
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

using TXKeyId = std::array<uint8_t, 8>;

// The text of a key id: 16 upper-case hex digits, most significant byte first.
std::string KeyIdText(const TXKeyId& Id);

struct TXSigningPublicKey {
  TXKeyId KeyId{};
  std::array<uint8_t, 32> Key{};
};

struct TXSigningSecretKey {
  TXSigningSecretKey() = default;
  TXSigningSecretKey(const TXSigningSecretKey&) = delete;
  TXSigningSecretKey& operator=(const TXSigningSecretKey&) = delete;
  ~TXSigningSecretKey() { sodium_memzero(Key.data(), Key.size()); }

  TXKeyId KeyId{};
  std::array<uint8_t, 64> Key{};  // libsodium's secret key: seed | public key
};

struct TXSignature {
  bool Prehashed = true;  // "ED" (BLAKE2b-512 of the file) or "Ed" (the file itself)
  TXKeyId KeyId{};
  std::array<uint8_t, 64> Signature{};
  std::string UntrustedComment;  // without "untrusted comment: "
  std::string TrustedComment;    // without "trusted comment: "
  std::array<uint8_t, 64> GlobalSignature{};
};

// BLAKE2b-512 in pieces (the hash a prehashed signature covers).
class TXFileHash {
 public:
  TXFileHash();
  void Update(const void* Data, size_t Size);
  std::array<uint8_t, 64> Final();

 private:
  crypto_generichash_state state_;
};

// The file name a trusted comment signs: the value of its tab-separated field "file:" (as
// minisign writes it: "timestamp:T<TAB>file:NAME<TAB>hashed"), "" when it has none.
std::string SignedFileName(std::string_view TrustedComment);

// Readers of the file texts. A public key may also be given as its base64 line alone. Lines may
// end in CR LF; a trusted comment keeps everything after its prefix up to the line end.
bool ParsePublicKey(std::string_view Text, TXSigningPublicKey* Key, std::string* Error);
bool ParseSecretKey(std::string_view Text, TXSigningSecretKey* Key, std::string* Error);
bool ParseSignature(std::string_view Text, TXSignature* Signature, std::string* Error);

// Writers of the file texts (each line ends in a line feed).
std::string FormatPublicKey(const TXSigningPublicKey& Key);
std::string FormatSecretKey(const TXSigningSecretKey& Key);  // unencrypted
std::string FormatSignature(const TXSignature& Signature);

// A new key pair with a random key id.
void GenerateSigningKeys(TXSigningPublicKey* Public, TXSigningSecretKey* Secret);

// A prehashed signature of a file whose BLAKE2b-512 is FileHash, with its trusted comment
// (which must not contain a line break: they are replaced by spaces).
TXSignature SignFileHash(const TXSigningSecretKey& Key, const std::array<uint8_t, 64>& FileHash,
                         const std::string& TrustedComment, const std::string& UntrustedComment);

// Checks Signature over Data with Key: the key ids must match, the signature must verify
// (over the hash for "ED", over Data for "Ed"), and so must the global signature over the
// trusted comment. FileHash, when given, is the BLAKE2b-512 of Data already computed.
bool VerifySignature(const TXSigningPublicKey& Key, const TXSignature& Signature, const void* Data,
                     size_t Size, std::string* Error,
                     const std::array<uint8_t, 64>* FileHash = nullptr);

// Checks only the global signature over the signature and its trusted comment (the key ids must
// match): whether the comment is the signer's, before the file itself is at hand.
bool VerifyTrustedComment(const TXSigningPublicKey& Key, const TXSignature& Signature,
                          std::string* Error);

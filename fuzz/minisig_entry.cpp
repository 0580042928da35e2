/*
 * Sends one fuzz input to the public-key, secret-key or signature reader, chosen by its first
 * byte, and checks that accepted text formats and parses back to the same values. A signature is
 * also checked for the file name taken from its trusted comment, and must not verify under
 * UnknownKey, a libsodium key pair derived once from a fixed seed. A refusal passes only when the
 * reader filled in its error text.
 */
#include "minisig_entry.h"

#include <string_view>

#include "net/signature.h"

namespace {

bool SameSignature(const TXSignature& a, const TXSignature& b) {
  return a.Prehashed == b.Prehashed && a.KeyId == b.KeyId && a.Signature == b.Signature &&
         a.UntrustedComment == b.UntrustedComment && a.TrustedComment == b.TrustedComment &&
         a.GlobalSignature == b.GlobalSignature;
}

// A key pair the inputs cannot know: made from a fixed seed, never written anywhere.
const TXSigningPublicKey& UnknownKey() {
  // Built once on first use; libsodium must initialise before any of its calls, and the process
  // aborts if it cannot.
  static const TXSigningPublicKey key = [] {
    if (sodium_init() < 0) std::abort();
    unsigned char seed[crypto_sign_SEEDBYTES];
    // The seed is fixed, so every run derives the same key pair.
    for (size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 37 + 11);
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    TXSigningPublicKey k;
    crypto_sign_seed_keypair(k.Key.data(), secret, seed);
    // Only the public half is kept; the secret half is wiped with sodium_memzero before the lambda
    // returns.
    sodium_memzero(secret, sizeof secret);
    return k;
  }();
  return key;
}

std::string CheckPublicKey(std::string_view text) {
  TXSigningPublicKey key, again;
  std::string error;
  if (!ParsePublicKey(text, &key, &error)) return error.empty() ? "refused without a reason" : "";
  if (!ParsePublicKey(FormatPublicKey(key), &again, &error))
    return "a written public key does not read back: " + error;
  if (again.KeyId != key.KeyId || again.Key != key.Key) return "a public key changed in its round trip";
  return "";
}

std::string CheckSecretKey(std::string_view text) {
  TXSigningSecretKey key, again;
  std::string error;
  if (!ParseSecretKey(text, &key, &error)) return error.empty() ? "refused without a reason" : "";
  if (!ParseSecretKey(FormatSecretKey(key), &again, &error))
    return "a written secret key does not read back: " + error;
  if (again.KeyId != key.KeyId || again.Key != key.Key) return "a secret key changed in its round trip";
  return "";
}

std::string CheckSignature(std::string_view text) {
  TXSignature signature, again;
  std::string error;
  if (!ParseSignature(text, &signature, &error)) return error.empty() ? "refused without a reason" : "";
  if (!ParseSignature(FormatSignature(signature), &again, &error))
    return "a written signature does not read back: " + error;
  if (!SameSignature(signature, again)) return "a signature changed in its round trip";
  // The file a signature names is one field of its trusted comment.
  const std::string named = SignedFileName(signature.TrustedComment);
  // A tab in the extracted name means the extraction ran into the next field of the comment.
  if (named.find('\t') != std::string::npos) return "a signed file name runs past its field";
  // An empty name passes; a nonempty one must appear in the trusted comment directly after
  // "file:".
  if (!named.empty() && signature.TrustedComment.find("file:" + named) == std::string::npos)
    return "a signed file name is not in the trusted comment";
  // A copy is taken so that overwriting KeyId leaves the shared static key unchanged.
  TXSigningPublicKey key = UnknownKey();
  key.KeyId = signature.KeyId;  // so that the check goes past the key id
  // The same parsed signature is tried in both modes by flipping Prehashed, with the input text
  // itself as the message.
  for (bool prehashed : {true, false}) {
    signature.Prehashed = prehashed;
    if (VerifySignature(key, signature, text.data(), text.size(), &error))
      return "a signature from the input verified under a key it cannot know";
  }
  return "";
}

}  // namespace

std::string FuzzMinisigInput(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Only 0 and 1 choose the key readers; the other 254 byte values all choose the signature
  // reader.
  switch (data[0]) {
    case 0: return CheckPublicKey(text);
    case 1: return CheckSecretKey(text);
    default: return CheckSignature(text);
  }
}

/*
 * Reads, writes, signs and verifies the three minisign files with libsodium. Key and signature
 * texts are split into lines by SplitLines and SplitKeyText, decoded by DecodeBase64 to a fixed
 * byte count, and copied field by field from fixed offsets into the plain structs; the Format
 * functions lay the same bytes out again and encode them. Signing and both verifiers share
 * GlobalMessage, so the 64 signature bytes must be final before the global signature over them is
 * made or checked. Signing, verifying, key generation and TXFileHash first run InitSodiumOnce,
 * whose single initialization is shared by all threads.
 */
#include "net/signature.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The decoded byte counts of the three lines are 42, 158 and 74, the sums of the header's field
// widths; they fix the offsets the parsers copy from, such as key id at 54, key at 62 and checksum
// at 126 in a secret key.
constexpr size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;

void InitSodiumOnce() {
  // call_once makes concurrent first callers wait until the one initialization has finished.
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing can be signed
  });
}

// The lines of a text without their line ends; a final empty line is dropped.
std::vector<std::string_view> SplitLines(std::string_view text) {
  // Each line loses its trailing carriage returns, so "a\r\nb\n" gives "a" and "b"; blank lines in
  // the middle are kept for the callers to judge.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decodes a base64 line of exactly `size` bytes.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view line, size_t size) {
  // Surrounding spaces and tabs go first; end must reach the line's end, so trailing characters
  // fail, and length must equal size, so valid base64 of another length is refused rather than cut
  // or padded.
  line = TrimSpaces(line);
  std::vector<uint8_t> bytes(size + 1);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != line.data() + line.size() || length != size)
    return std::nullopt;
  bytes.resize(size);
  return bytes;
}

std::string EncodeBase64(const uint8_t* data, size_t size) {
  // The encoded length counts the terminating NUL that sodium_bin2base64 writes; resizing to
  // strlen drops it from the string.
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Finds the "untrusted comment:" line and the data line after it (or, with AllowBare, a text
// that is the data line alone).
bool SplitKeyText(std::string_view text, bool allowBare, std::string_view* data,
                  std::string* error) {
  // Whitespace-only lines are removed first, so blank lines before, between or after the comment
  // and the data line do not count.
  std::vector<std::string_view> lines = SplitLines(text);
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](std::string_view l) { return TrimSpaces(l).empty(); }),
              lines.end());
  // A lone line counts as bare data only where allowed and only when it is not itself a comment
  // line; without allowBare a lone line always fails below.
  if (allowBare && lines.size() == 1 &&
      lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) {
    *data = lines[0];
    return true;
  }
  // Only the first two non-blank lines are used; any further lines are ignored.
  if (lines.size() < 2 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) {
    *error = "it does not start with an \"untrusted comment:\" line followed by the key";
    return false;
  }
  *data = lines[1];
  return true;
}

// BLAKE2b-256 without a key over "Ed", the 8-byte key id and the 64-byte secret key, in that
// order; ParseSecretKey checks with it and FormatSecretKey writes it, so both must keep the same
// input.
std::array<uint8_t, 32> SecretKeyChecksum(const TXSigningSecretKey& key) {
  std::array<uint8_t, 32> sum{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sum.size());
  crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>("Ed"), 2);
  crypto_generichash_update(&state, key.KeyId.data(), key.KeyId.size());
  crypto_generichash_update(&state, key.Key.data(), key.Key.size());
  crypto_generichash_final(&state, sum.data(), sum.size());
  return sum;
}

// A comment as one line of a file that reads back the same: a line feed would end the line and
// carriage returns at its end would be taken for part of the line end, so those become spaces;
// a carriage return inside the line stays (the global signature covers it as it is).
std::string CommentLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  for (size_t i = text.size(); i > 0 && text[i - 1] == '\r'; --i) text[i - 1] = ' ';
  return text;
}

// Unlike CommentLine, every CR and every LF becomes a space, so a signed comment never holds a
// line break.
std::string SingleLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

// What the global signature covers: the signature followed by the trusted comment.
std::vector<uint8_t> GlobalMessage(const TXSignature& s) {
  // The 64 signature bytes followed by the comment's bytes with no separator: a 5-byte comment
  // gives a 69-byte message.
  std::vector<uint8_t> message(s.Signature.begin(), s.Signature.end());
  message.insert(message.end(), s.TrustedComment.begin(), s.TrustedComment.end());
  return message;
}

}  // namespace

std::string KeyIdText(const TXKeyId& Id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // i-- > 0 walks from the last byte down to byte 0, so bytes 0xAB, 0, 0, 0, 0, 0, 0, 0x12 print
  // as "12000000000000AB".
  for (size_t i = Id.size(); i-- > 0;) {
    text += kHex[Id[i] >> 4];
    text += kHex[Id[i] & 15];
  }
  return text;
}

std::string SignedFileName(std::string_view TrustedComment) {
  std::string_view rest = TrustedComment;
  while (!rest.empty()) {
    const size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    // The first field starting with "file:" wins: "timestamp:1\tfile:setup.exe\thashed" gives
    // "setup.exe", and a bare "file:" field gives "".
    if (field.substr(0, 5) == "file:") return std::string(field.substr(5));
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  return {};
}

TXFileHash::TXFileHash() {
  InitSodiumOnce();
  // No key and a 64-byte output, BLAKE2b-512; Final must ask for the same length it was set up
  // with here.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void TXFileHash::Update(const void* Data, size_t Size) {
  crypto_generichash_update(&state_, static_cast<const uint8_t*>(Data), Size);
}

std::array<uint8_t, 64> TXFileHash::Final() {
  std::array<uint8_t, 64> hash{};
  crypto_generichash_final(&state_, hash.data(), hash.size());
  return hash;
}

bool ParsePublicKey(std::string_view Text, TXSigningPublicKey* Key, std::string* Error) {
  std::string_view line;
  // true lets a public key be given as its base64 line alone.
  if (!SplitKeyText(Text, true, &line, Error)) return false;
  std::optional<std::vector<uint8_t>> bytes = DecodeBase64(line, kPublicKeyBytes);
  if (!bytes) {
    *Error = "the key line is not the base64 of a " + std::to_string(kPublicKeyBytes) +
             "-byte public key";
    return false;
  }
  // Bytes 0-1 are the algorithm, 2-9 the key id and 10-41 the public key.
  if (std::memcmp(bytes->data(), "Ed", 2) != 0) {
    *Error = "the key is not an Ed25519 key (algorithm \"Ed\")";
    return false;
  }
  std::copy_n(bytes->begin() + 2, 8, Key->KeyId.begin());
  std::copy_n(bytes->begin() + 10, 32, Key->Key.begin());
  return true;
}

bool ParseSecretKey(std::string_view Text, TXSigningSecretKey* Key, std::string* Error) {
  std::string_view line;
  if (!SplitKeyText(Text, false, &line, Error)) return false;
  std::optional<std::vector<uint8_t>> bytes = DecodeBase64(line, kSecretKeyBytes);
  if (!bytes) {
    *Error = "the key line is not the base64 of a " + std::to_string(kSecretKeyBytes) +
             "-byte secret key";
    return false;
  }
  const uint8_t* b = bytes->data();
  bool ok = false;
  // Bytes 0-1 name the signature algorithm and 4-5 the checksum algorithm; bytes 2-3, the key
  // derivation id, must be zero because nothing here derives a key from a password.
  if (std::memcmp(b, "Ed", 2) != 0 || std::memcmp(b + 4, "B2", 2) != 0) {
    *Error = "the key is not an Ed25519 secret key with a BLAKE2b checksum";
  } else if (b[2] != 0 || b[3] != 0) {
    *Error = "the secret key is encrypted with a password; only unencrypted keys can be used";
  } else {
    std::copy_n(b + 54, 8, Key->KeyId.begin());
    std::copy_n(b + 62, 64, Key->Key.begin());
    std::array<uint8_t, 32> stored{}, zero{};
    std::copy_n(b + 126, 32, stored.begin());
    // An all-zero stored checksum is accepted unchecked; any other value must equal the one
    // recomputed from the copied id and key.
    if (stored != zero && stored != SecretKeyChecksum(*Key))
      *Error = "the secret key's checksum does not match: the file is damaged";
    else
      ok = true;
  }
  // The decoded bytes contain the secret key and are wiped on every path; on failure the partly
  // filled Key is wiped too, while its KeyId stays as copied.
  sodium_memzero(bytes->data(), bytes->size());
  if (!ok) sodium_memzero(Key->Key.data(), Key->Key.size());
  return ok;
}

bool ParseSignature(std::string_view Text, TXSignature* Signature, std::string* Error) {
  std::vector<std::string_view> lines = SplitLines(Text);
  while (!lines.empty() && TrimSpaces(lines.back()).empty()) lines.pop_back();
  if (lines.size() != 4 || lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
      lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix) {
    *Error =
        "it is not a signature file (an untrusted comment, the signature, a trusted comment "
        "and the global signature on four lines)";
    return false;
  }
  std::optional<std::vector<uint8_t>> sig = DecodeBase64(lines[1], kSignatureBytes);
  std::optional<std::vector<uint8_t>> global = DecodeBase64(lines[3], 64);
  if (!sig || !global) {
    *Error = "a signature line is not valid base64 of the right length";
    return false;
  }
  // Only the first two bytes choose the mode; "ED" means the signature covers the BLAKE2b-512 of
  // the file.
  if (std::memcmp(sig->data(), "ED", 2) == 0) {
    Signature->Prehashed = true;
  } else if (std::memcmp(sig->data(), "Ed", 2) == 0) {
    Signature->Prehashed = false;
  } else {
    *Error = "the signature algorithm is neither \"ED\" nor \"Ed\"";
    return false;
  }
  std::copy_n(sig->begin() + 2, 8, Signature->KeyId.begin());
  std::copy_n(sig->begin() + 10, 64, Signature->Signature.begin());
  std::copy_n(global->begin(), 64, Signature->GlobalSignature.begin());
  // Everything after each prefix is kept, leading spaces included, because the global signature
  // covers the trusted comment's exact bytes.
  Signature->UntrustedComment = std::string(lines[0].substr(kUntrustedPrefix.size()));
  Signature->TrustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
  return true;
}

std::string FormatPublicKey(const TXSigningPublicKey& Key) {
  uint8_t bytes[kPublicKeyBytes];
  std::memcpy(bytes, "Ed", 2);
  std::memcpy(bytes + 2, Key.KeyId.data(), 8);
  std::memcpy(bytes + 10, Key.Key.data(), 32);
  return std::string(kUntrustedPrefix) + "minisign public key " + KeyIdText(Key.KeyId) + "\n" +
         EncodeBase64(bytes, sizeof bytes) + "\n";
}

std::string FormatSecretKey(const TXSigningSecretKey& Key) {
  uint8_t bytes[kSecretKeyBytes] = {};
  std::memcpy(bytes, "Ed", 2);  // bytes 2-3: no key derivation (unencrypted)
  std::memcpy(bytes + 4, "B2", 2);
  // salt, opslimit and memlimit (bytes 6-53) stay zero: nothing is derived from a password
  std::memcpy(bytes + 54, Key.KeyId.data(), 8);
  std::memcpy(bytes + 62, Key.Key.data(), 64);
  // The checksum is recomputed from Key, so a written key passes ParseSecretKey's comparison.
  std::array<uint8_t, 32> sum = SecretKeyChecksum(Key);
  std::memcpy(bytes + 126, sum.data(), sum.size());
  std::string text = std::string(kUntrustedPrefix) + "minisign secret key, not encrypted\n" +
                     EncodeBase64(bytes, sizeof bytes) + "\n";
  // The stack copy of the secret key is wiped; the returned text still contains it.
  sodium_memzero(bytes, sizeof bytes);
  return text;
}

std::string FormatSignature(const TXSignature& Signature) {
  uint8_t bytes[kSignatureBytes];
  std::memcpy(bytes, Signature.Prehashed ? "ED" : "Ed", 2);
  std::memcpy(bytes + 2, Signature.KeyId.data(), 8);
  std::memcpy(bytes + 10, Signature.Signature.data(), 64);
  // CommentLine keeps each comment on its own line, so the written file has the four lines
  // ParseSignature requires.
  return std::string(kUntrustedPrefix) + CommentLine(Signature.UntrustedComment) + "\n" +
         EncodeBase64(bytes, sizeof bytes) + "\n" + std::string(kTrustedPrefix) +
         CommentLine(Signature.TrustedComment) + "\n" +
         EncodeBase64(Signature.GlobalSignature.data(), Signature.GlobalSignature.size()) + "\n";
}

void GenerateSigningKeys(TXSigningPublicKey* Public, TXSigningSecretKey* Secret) {
  InitSodiumOnce();
  // The key id is random and unrelated to the key pair; the public key receives the same id
  // afterwards.
  randombytes_buf(Secret->KeyId.data(), Secret->KeyId.size());
  crypto_sign_keypair(Public->Key.data(), Secret->Key.data());
  Public->KeyId = Secret->KeyId;
}

TXSignature SignFileHash(const TXSigningSecretKey& Key, const std::array<uint8_t, 64>& FileHash,
                         const std::string& TrustedComment, const std::string& UntrustedComment) {
  InitSodiumOnce();
  TXSignature s;
  s.Prehashed = true;
  s.KeyId = Key.KeyId;
  s.UntrustedComment = SingleLine(UntrustedComment);
  s.TrustedComment = SingleLine(TrustedComment);
  // The 64-byte hash is signed, not the file, which is what makes this an "ED" signature.
  crypto_sign_detached(s.Signature.data(), nullptr, FileHash.data(), FileHash.size(),
                       Key.Key.data());
  // GlobalMessage reads s.Signature, so this step must come after the first signing.
  std::vector<uint8_t> global = GlobalMessage(s);
  crypto_sign_detached(s.GlobalSignature.data(), nullptr, global.data(), global.size(),
                       Key.Key.data());
  return s;
}

bool VerifySignature(const TXSigningPublicKey& Key, const TXSignature& Signature, const void* Data,
                     size_t Size, std::string* Error, const std::array<uint8_t, 64>* FileHash) {
  InitSodiumOnce();
  // Mismatched ids fail before any cryptography, and the message names both ids.
  if (Signature.KeyId != Key.KeyId) {
    *Error = "the signature is by key " + KeyIdText(Signature.KeyId) + ", not by key " +
             KeyIdText(Key.KeyId);
    return false;
  }
  int rc;
  if (Signature.Prehashed) {
    std::array<uint8_t, 64> hash{};
    // A given FileHash is used as the hash of Data without checking, and Data is then not read for
    // an "ED" signature.
    if (FileHash) {
      hash = *FileHash;
    } else {
      TXFileHash h;
      h.Update(Data, Size);
      hash = h.Final();
    }
    rc = crypto_sign_verify_detached(Signature.Signature.data(), hash.data(), hash.size(),
                                     Key.Key.data());
  } else {
    // A legacy "Ed" signature covers the data itself, so all Size bytes of Data are read.
    rc = crypto_sign_verify_detached(Signature.Signature.data(), static_cast<const uint8_t*>(Data),
                                     Size, Key.Key.data());
  }
  if (rc != 0) {
    *Error = "the signature does not match the data";
    return false;
  }
  // Both signatures must verify: a valid file signature with a changed trusted comment still fails
  // here.
  return VerifyTrustedComment(Key, Signature, Error);
}

bool VerifyTrustedComment(const TXSigningPublicKey& Key, const TXSignature& Signature,
                          std::string* Error) {
  InitSodiumOnce();
  // The id check is repeated because this function is also called on its own, before the file is
  // at hand.
  if (Signature.KeyId != Key.KeyId) {
    *Error = "the signature is by key " + KeyIdText(Signature.KeyId) + ", not by key " +
             KeyIdText(Key.KeyId);
    return false;
  }
  std::vector<uint8_t> global = GlobalMessage(Signature);
  if (crypto_sign_verify_detached(Signature.GlobalSignature.data(), global.data(), global.size(),
                                  Key.Key.data()) != 0) {
    *Error = "the trusted comment's signature does not match (the comment was changed)";
    return false;
  }
  return true;
}

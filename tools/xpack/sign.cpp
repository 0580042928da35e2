// xpack keygen and xpack sign: the signing keys of a publisher and the detached signatures that
// the setup program checks before it uses a downloaded package or setup program.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "commands.h"
#include "net/signature.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace xpack {

const char kKeygenUsage[] =
    "  xpack keygen -p PUBLIC -s SECRET [-f]\n"
    "      writes a new Ed25519 key pair in minisign's format: the public key (give it to the\n"
    "      setup program with --trust-key) and the secret key, not encrypted (mode 0600; keep\n"
    "      it safe). Existing files are kept unless -f\n";

const char kSignUsage[] =
    "  xpack sign -s SECRET [-t COMMENT] FILE...\n"
    "      writes FILE.minisig beside each FILE: a prehashed Ed25519 signature in minisign's\n"
    "      format; COMMENT is the signed (trusted) comment, by default minisign's own:\n"
    "      \"timestamp:SECONDS<TAB>file:NAME<TAB>hashed\". The setup program uses a download only\n"
    "      when the comment's \"file:\" names the file of its address, so a COMMENT of your own\n"
    "      must hold \"file:NAME\" too\n";

namespace {

// Writes through platform::WriteFileAtomic with the given permission mode. On failure it prints
// "xpack: COMMAND: PATH: reason" to standard error and answers false, so callers only turn false
// into an exit code.
bool WriteFile(const std::string& command, const std::string& path, const std::string& text,
               unsigned mode) {
  platform::FileError error;
  if (platform::WriteFileAtomic(path, text, mode, &error)) return true;
  std::fprintf(stderr, "xpack: %s: %s: %s\n", command.c_str(), path.c_str(), error.Message.c_str());
  return false;
}

}  // namespace

// Streams the file through TXFileHash in 1 MiB pieces (1 << 20 = 1048576 bytes) and adds its byte
// count into *size when size is not null. Answers false when the file cannot be opened or a read
// fails; *hash is then left as it was.
bool HashFile(const std::string& path, std::array<uint8_t, 64>* hash, int64_t* size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  TXFileHash h;
  std::vector<char> piece(1 << 20);
  if (size) *size = 0;
  // A short last read sets eof and fail but still reports its bytes in gcount, so they are hashed
  // before the loop ends: a 2.5 MiB file takes reads of 1, 1 and 0.5 MiB. Only bad() afterwards
  // counts as a read error.
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (in.gcount() > 0) {
      h.Update(piece.data(), static_cast<size_t>(in.gcount()));
      if (size) *size += in.gcount();
    }
  }
  if (in.bad()) return false;
  *hash = h.Final();
  return true;
}

int Keygen(const TArgs& args) {
  std::string publicPath, secretPath;
  bool force = false;
  // A later -p or -s replaces an earlier one. A -p or -s with nothing after it falls through to
  // the unexpected-argument error.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-f") {
      force = true;
    } else if ((a == "-p" || a == "-s") && i + 1 < args.size()) {
      (a == "-p" ? publicPath : secretPath) = args[++i];
    } else {
      return UsageError("keygen", "unexpected argument \"" + a + "\"");
    }
  }
  if (publicPath.empty() || secretPath.empty())
    return UsageError("keygen", "both -p PUBLIC and -s SECRET are needed");
  // With one path, the second write would replace the secret key file with the public key.
  if (publicPath == secretPath) return UsageError("keygen", "PUBLIC and SECRET are one file");
  // Both paths are checked before any key is generated, so a refusal leaves both files untouched.
  for (const std::string& path : {publicPath, secretPath}) {
    if (!force && platform::PathExists(path)) {
      std::fprintf(stderr, "xpack: keygen: %s exists already (-f replaces it)\n", path.c_str());
      return kExitFailure;
    }
  }
  TXSigningPublicKey publicKey;
  TXSigningSecretKey secretKey;
  GenerateSigningKeys(&publicKey, &secretKey);
  std::string secretText = FormatSecretKey(secretKey);
  // The secret key is written first, with mode 0600; && skips the public key when that write
  // fails.
  const bool written = WriteFile("keygen", secretPath, secretText, 0600) &&
                       WriteFile("keygen", publicPath, FormatPublicKey(publicKey), 0644);
  // The formatted secret key is wiped whether or not the writes succeeded.
  sodium_memzero(secretText.data(), secretText.size());
  if (!written) return kExitFailure;
  std::printf("key id %s\n", KeyIdText(publicKey.KeyId).c_str());
  return kExitOk;
}

int Sign(const TArgs& args) {
  std::string secretPath, comment;
  bool haveComment = false;
  std::vector<std::string> files;
  // -s and -t take the next argument. Any other argument that starts with "-" and is longer than
  // one character is an unknown option, so a lone "-" counts as a FILE.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-s" && i + 1 < args.size()) {
      secretPath = args[++i];
    } else if (a == "-t" && i + 1 < args.size()) {
      comment = args[++i];
      haveComment = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return UnknownOption("sign", a, {"-s", "-t"});
    } else {
      files.push_back(a);
    }
  }
  if (secretPath.empty()) return UsageError("sign", "-s SECRET is needed");
  if (files.empty()) return UsageError("sign", "no FILE to sign");

  std::string text;
  {
    std::ifstream in(secretPath, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "xpack: sign: %s cannot be read: %s\n", secretPath.c_str(),
                   std::strerror(errno));
      return kExitFailure;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  TXSigningSecretKey key;
  std::string error;
  const bool parsed = ParseSecretKey(text, &key, &error);
  // The key file's text is wiped right after parsing, before the parse result is looked at.
  sodium_memzero(text.data(), text.size());
  if (!parsed) {
    std::fprintf(stderr, "xpack: sign: %s: %s\n", secretPath.c_str(), error.c_str());
    return kExitFailure;
  }
  // The comment must hold "file:" at its start or right after a tab: "file:pkg.zip" passes, while
  // "note file:pkg.zip" is warned about. Signing goes on either way.
  if (haveComment && comment.rfind("file:", 0) != 0 && comment.find("\tfile:") == std::string::npos)
    std::fprintf(stderr,
                 "xpack: sign: warning: the comment names no file (\"file:NAME\"): the setup "
                 "program refuses such signatures\n");
  for (const std::string& file : files) {
    std::array<uint8_t, 64> hash{};
    // Cleared so that a failure which leaves errno unset is reported as EIO instead of a stale
    // error.
    errno = 0;
    if (!HashFile(file, &hash)) {
      std::fprintf(stderr, "xpack: sign: %s cannot be read: %s\n", file.c_str(),
                   std::strerror(errno ? errno : EIO));
      return kExitFailure;
    }
    // Without -t, each file gets its own default comment with the current time in seconds and only
    // the file's base name: "dist/pkg.zip" is signed with "file:pkg.zip".
    const std::string trusted =
        haveComment ? comment
                    : "timestamp:" + std::to_string(std::time(nullptr)) +
                          "\tfile:" + std::filesystem::path(file).filename().string() + "\thashed";
    TXSignature signature =
        SignFileHash(key, hash, trusted, "signature from xpack secret key " + KeyIdText(key.KeyId));
    // The first failure ends the command; signatures already written for earlier files stay.
    if (!WriteFile("sign", file + ".minisig", FormatSignature(signature), 0644))
      return kExitFailure;
  }
  return kExitOk;
}

}  // namespace xpack

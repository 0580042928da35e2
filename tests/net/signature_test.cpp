// Signing keys and detached signatures: our own round trips, damaged files, and both directions
// against the minisign command (keys and signatures made by one side are accepted by the other).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "net/programs.h"
#include "net/signature.h"
#include "net/signing.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using nettest::HashOf;
using nettest::TKeyPair;
using testsupport::RunProgram;

std::string ReadText(const fs::path& path) {
  return testsupport::ReadFileBytes(path);
}

// Answers the empty string on success, so EXPECT_EQ against "" prints the verifier's reason when
// verification fails.
std::string Verify(const TXSigningPublicKey& key, const TXSignature& s, const std::string& data) {
  std::string error;
  return VerifySignature(key, s, data.data(), data.size(), &error) ? "" : error;
}

// ---------------------------------------------------------------------------------------------

TEST(SignatureTest, KeysAndSignaturesSurviveTheirFileTexts) {
  // Each key is formatted as file text and parsed back, and both the id and the key bytes must
  // survive.
  TKeyPair keys;
  TXSigningPublicKey pub;
  TXSigningSecretKey sec;
  std::string error;
  ASSERT_TRUE(ParsePublicKey(FormatPublicKey(keys.Public), &pub, &error)) << error;
  ASSERT_TRUE(ParseSecretKey(FormatSecretKey(keys.Secret), &sec, &error)) << error;
  EXPECT_EQ(pub.KeyId, keys.Public.KeyId);
  EXPECT_EQ(pub.Key, keys.Public.Key);
  EXPECT_EQ(sec.KeyId, keys.Secret.KeyId);
  EXPECT_EQ(sec.Key, keys.Secret.Key);
  // The public key's comment names its id as 16 hex digits, most significant byte first.
  EXPECT_NE(FormatPublicKey(pub).find(KeyIdText(pub.KeyId)), std::string::npos);
  EXPECT_EQ(KeyIdText({0x27, 0xc7, 0x6c, 0x3f, 0xb2, 0x9b, 0x30, 0xd4}), "D4309BB23F6CC727");

  const std::string data = "the package bytes\n";
  // The newline in the trusted comment is expected to become a space, because the file keeps that
  // comment on one line.
  TXSignature s = SignFileHash(sec, HashOf(data), "file:a.pkg\nsecond line", "made in a test");
  EXPECT_EQ(s.TrustedComment, "file:a.pkg second line");  // one line in the file
  TXSignature read;
  ASSERT_TRUE(ParseSignature(FormatSignature(s), &read, &error)) << error;
  // SignFileHash makes prehashed signatures, and the parsed copy must keep that flag.
  EXPECT_TRUE(read.Prehashed);
  EXPECT_EQ(read.TrustedComment, "file:a.pkg second line");
  EXPECT_EQ(read.UntrustedComment, "made in a test");
  EXPECT_EQ(Verify(pub, read, data), "");
}

TEST(SignatureTest, VerificationFailsForEveryChangedPart) {
  TKeyPair keys, other;
  const std::string data = "0123456789abcdef";
  const TXSignature good = SignFileHash(keys.Secret, HashOf(data), "timestamp:1", "");
  // Each row changes one thing and expects a substring of the verifier's error. A changed trusted
  // comment or global signature fails the comment check. Changed data, a changed signature or a
  // cleared Prehashed flag fails the data check. A different key id gives "not by key", while
  // swapping only the key bytes under the same id fails the data check.
  struct Case {
    const char* name;
    std::function<void(TXSignature&, std::string&, TXSigningPublicKey&)> change;
    const char* error;
  } cases[] = {
      {"one byte of the data", [](TXSignature&, std::string& d, TXSigningPublicKey&) { d[7] ^= 1; },
       "does not match the data"},
      {"a byte appended", [](TXSignature&, std::string& d, TXSigningPublicKey&) { d += '\0'; },
       "does not match the data"},
      {"the trusted comment",
       [](TXSignature& s, std::string&, TXSigningPublicKey&) { s.TrustedComment = "timestamp:2"; },
       "trusted comment"},
      {"the global signature",
       [](TXSignature& s, std::string&, TXSigningPublicKey&) { s.GlobalSignature[0] ^= 0x80; },
       "trusted comment"},
      {"the signature",
       [](TXSignature& s, std::string&, TXSigningPublicKey&) { s.Signature[3] ^= 4; },
       "does not match the data"},
      {"read as legacy (over the data, not its hash)",
       [](TXSignature& s, std::string&, TXSigningPublicKey&) { s.Prehashed = false; },
       "does not match the data"},
      {"another key", [&](TXSignature&, std::string&, TXSigningPublicKey& k) { k = other.Public; },
       "not by key"},
      {"another key under this id",
       [&](TXSignature&, std::string&, TXSigningPublicKey& k) { k.Key = other.Public.Key; },
       "does not match the data"},
  };
  // The unchanged signature must verify first, or every row could fail for an unrelated reason.
  ASSERT_EQ(Verify(keys.Public, good, data), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row works on fresh copies, so changes never accumulate between rows.
    TXSignature s = good;
    std::string d = data;
    TXSigningPublicKey k = keys.Public;
    c.change(s, d, k);
    // Verify runs a second time only to print the full error when the expectation fails.
    EXPECT_NE(Verify(k, s, d).find(c.error), std::string::npos) << Verify(k, s, d);
  }
}

TEST(SignatureTest, DamagedFilesAreRefusedWithAReason) {
  TKeyPair keys;
  const std::string pub = FormatPublicKey(keys.Public);
  const std::string sec = FormatSecretKey(keys.Secret);
  const std::string sig = FormatSignature(SignFileHash(keys.Secret, HashOf("x"), "t", "u"));
  // Answers line n counting from 0. For n = 1 it skips past the first newline and takes the base64
  // line that follows the comment line.
  auto line = [](const std::string& text, int n) {
    size_t start = 0;
    for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
  };
  // Replaces the first occurrence of `from` in `text`.
  auto edit = [](std::string text, const std::string& from, const std::string& to) {
    // Every row passes a from that occurs in the text. Only the first occurrence is replaced.
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string pubLine = line(pub, 1), secLine = line(sec, 1), sigLine = line(sig, 1);
  struct Case {
    const char* name;
    // Rows edit genuine texts. Changing the first two letters switches the algorithm, and
    // replacing the 8-character prefix of the secret key marks it encrypted. Flipping the
    // character at index 100 between A and B breaks the checksum, and cutting the last line leaves
    // three lines. Because edit changes only the first match, the four chained edits reach four
    // different line ends for the CR LF row.
    char kind;  // p public, s secret, g signature
    std::string text;
    const char* error;
  } cases[] = {
      {"public key: the bare base64 line is enough", 'p', pubLine + "\r\n", nullptr},
      {"public key: not base64", 'p', edit(pub, pubLine.substr(0, 4), "!!!!"), "base64"},
      {"public key: one byte short", 'p',
       "untrusted comment: k\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n", "base64"},
      {"public key: other algorithm", 'p', edit(pub, "RW", "RX"), "Ed25519"},
      {"secret key: no comment line", 's', secLine + "\n", "untrusted comment"},
      {"secret key: encrypted", 's', edit(sec, "RWQAAEIy", "RWRTY0Iy"), "encrypted"},
      {"secret key: checksum of other bytes", 's',
       edit(sec, secLine,
            secLine.substr(0, 100) + (secLine[100] == 'A' ? "B" : "A") + secLine.substr(101)),
       "checksum"},
      {"signature: three lines", 'g', sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1),
       "four lines"},
      {"signature: other algorithm", 'g', edit(sig, sigLine.substr(0, 2), "RV"), "neither"},
      {"signature: CR LF line ends", 'g',
       edit(edit(edit(edit(sig, "\n", "\r\n"), "\nR", "\r\nR"), "t\n", "t\r\n"), "=\n", "=\r\n"),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    bool ok;
    if (c.kind == 'p') {
      TXSigningPublicKey k;
      ok = ParsePublicKey(c.text, &k, &error);
      // A key accepted in place of the full file must still carry the generated key bytes.
      if (ok) {
        EXPECT_EQ(k.Key, keys.Public.Key);
      }
    } else if (c.kind == 's') {
      TXSigningSecretKey k;
      ok = ParseSecretKey(c.text, &k, &error);
    } else {
      TXSignature s;
      ok = ParseSignature(c.text, &s, &error);
      if (ok) {
        // An accepted signature must still carry its trusted comment "t".
        EXPECT_EQ(s.TrustedComment, "t");
      }
    }
    // A nullptr error marks text that must be accepted. Otherwise the text must be refused with an
    // error containing the given words.
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Against the minisign command.

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loop does not stop at a match, so when several folders hold minisign the last one
    // checked wins.
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
      if (::access((std::string(dir) + "/minisign").c_str(), X_OK) == 0)
        minisign_ = std::string(dir) + "/minisign";
    ASSERT_FALSE(minisign_.empty()) << "the minisign command is missing (scripts/install-deps.sh)";
    // The package is 100000 bytes plus "end", larger than a trivial input.
    testsupport::WriteFileBytes((Dir() / "package.pkg").string(), std::string(100000, 'p') + "end");
  }
  fs::path Dir() const { return dir_.Path(); }
  std::string File() const { return (Dir() / "package.pkg").string(); }
  testsupport::TProgramResult Minisign(std::vector<std::string> args) const {
    // The program path goes in front as argv[0], and RunProgram runs it without a shell.
    args.insert(args.begin(), minisign_);
    return RunProgram(args);
  }
  testsupport::TProgramResult Xpack(std::vector<std::string> args) const {
    args.insert(args.begin(), XPACK_PATH);
    return RunProgram(args);
  }
  // Our verifier on the files: "" when accepted, else the reason.
  std::string OurVerify(const fs::path& pubFile, const fs::path& sigFile) const {
    TXSigningPublicKey key;
    TXSignature s;
    std::string error;
    // The "key: " and "signature: " prefixes tell apart which file failed to parse. The package is
    // read again on each call, so later writes in a test are seen.
    if (!ParsePublicKey(ReadText(pubFile), &key, &error)) return "key: " + error;
    if (!ParseSignature(ReadText(sigFile), &s, &error)) return "signature: " + error;
    const std::string data = ReadText(File());
    return VerifySignature(key, s, data.data(), data.size(), &error) ? "" : error;
  }

  testsupport::TempDir dir_;
  std::string minisign_;
};

TEST_F(MinisignTest, MinisignAcceptsWhatXpackSigns) {
  const std::string pub = (Dir() / "x.pub").string(), sec = (Dir() / "x.key").string();
  auto made = Xpack({"keygen", "-p", pub, "-s", sec});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // The secret key file must be readable and writable by its owner only.
  EXPECT_EQ(fs::status(sec).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(Xpack({"keygen", "-p", pub, "-s", sec}).exitCode, 0) << "keys replaced without -f";
  // -t sets the trusted comment, which minisign prints when it verifies.
  auto signedFile = Xpack({"sign", "-s", sec, "-t", "release 5.3", File()});
  ASSERT_EQ(signedFile.exitCode, 0) << signedFile.err;

  // Without -x, minisign looks for the signature at the file name plus ".minisig", which is where
  // xpack sign is expected to have put it.
  auto checked = Minisign({"-V", "-p", pub, "-m", File()});
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("Trusted comment: release 5.3"), std::string::npos) << checked.out;
  EXPECT_EQ(OurVerify(pub, File() + ".minisig"), "");

  // minisign also signs with our secret key, and refuses our signature of other bytes.
  auto theirs = Minisign({"-S", "-s", sec, "-m", File(), "-x", (Dir() / "m.sig").string()});
  EXPECT_EQ(theirs.exitCode, 0) << theirs.err;
  EXPECT_EQ(OurVerify(pub, Dir() / "m.sig"), "");
  // Overwriting the package leaves the earlier .minisig covering other bytes.
  testsupport::WriteFileBytes(File(), "other bytes");
  EXPECT_NE(Minisign({"-V", "-p", pub, "-m", File()}).exitCode, 0);
}

TEST_F(MinisignTest, OurVerifierAcceptsWhatMinisignSigns) {
  const std::string pub = (Dir() / "m.pub").string(), sec = (Dir() / "m.key").string();
  // -W makes a key pair without a password, so signing needs no prompt.
  auto made = Minisign({"-G", "-W", "-p", pub, "-s", sec});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const fs::path hashed = Dir() / "hashed.sig", legacy = Dir() / "legacy.sig";
  ASSERT_EQ(Minisign({"-S", "-s", sec, "-m", File(), "-x", hashed.string()}).exitCode, 0);
  // -l makes a legacy signature over the data itself instead of its hash.
  ASSERT_EQ(Minisign({"-S", "-l", "-s", sec, "-m", File(), "-x", legacy.string()}).exitCode, 0);
  // The parser must tell the two kinds apart by the file alone.
  for (auto [file, prehashed] : {std::pair{hashed, true}, std::pair{legacy, false}}) {
    TXSignature s;
    std::string error;
    ASSERT_TRUE(ParseSignature(ReadText(file), &s, &error)) << error;
    EXPECT_EQ(s.Prehashed, prehashed) << file;
  }
  EXPECT_EQ(OurVerify(pub, hashed), "");
  EXPECT_EQ(OurVerify(pub, legacy), "");

  // Their secret key signs with xpack too, for minisign to check.
  ASSERT_EQ(Xpack({"sign", "-s", sec, File()}).exitCode, 0);
  EXPECT_EQ(Minisign({"-V", "-p", pub, "-m", File()}).exitCode, 0);

  // A changed file fails both ways of signing.
  testsupport::WriteFileBytes(File(), ReadText(File()) + "!");
  EXPECT_NE(OurVerify(pub, hashed).find("does not match"), std::string::npos);
  EXPECT_NE(OurVerify(pub, legacy).find("does not match"), std::string::npos);
}

}  // namespace

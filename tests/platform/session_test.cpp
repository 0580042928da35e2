// The session directory, the registered message table, window description files and the
// datagram format, including what a receiver refuses.
#include "platform/session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/ipc.h"
#include "platform/messages.h"
#include "platform/pump.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using namespace platform::detail;

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Truncates and writes in binary mode, so the text lands byte for byte.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Uses lstat, so a symlink reports its own mode rather than its target's. A missing path answers
// 0, which the parameterised test reads as "nothing was there".
mode_t ModeOf(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// ---------------------------------------------------------------------------------------------
// The session directory.

TEST(SessionDirectory, LivesInTheRuntimeDirWithOwnerOnlyAccess) {
  // The test needs XDG_RUNTIME_DIR to be set, because the session directory is expected to sit
  // directly under it.
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  std::string session = SessionDirectory();
  EXPECT_EQ(session, std::string(runtime) + "/tervik");
  struct stat st;
  ASSERT_EQ(::lstat(session.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  // Only the permission bits are compared here: the owner may read, write and search, while the
  // group and others get nothing.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The window subfolder of the live session is checked with the set-id and sticky bits included,
  // because ModeOf masks with 07777.
  EXPECT_EQ(ModeOf(session + "/win"), 0700u);
}

// One row of the parameterised PrepareSession suite: a name for the row, a setup that builds (or
// skips building) the directory, and whether preparing it must succeed.
struct SessionCase {
  const char* Name;
  std::function<void(const fs::path& dir)> Setup;  // prepares <temp>/tervik (or not)
  bool Usable;
};

// Lets gtest print a row by its name instead of dumping the bytes of the std::function.
void PrintTo(const SessionCase& c, std::ostream* os) {
  *os << c.Name;
}

class PrepareSession : public ::testing::TestWithParam<SessionCase> {};

TEST_P(PrepareSession, AcceptsOnlyAPrivateDirectoryOfOurs) {
  const SessionCase& c = GetParam();
  // Each row gets its own temporary parent, so rows never see each other's directories.
  testsupport::TempDir temp;
  fs::path dir = temp.Path() / "tervik";
  c.Setup(dir);
  // Recorded before the call so a refused directory can be compared afterwards. A value of 0 means
  // the setup left nothing at the path.
  mode_t before = ModeOf(dir);
  // A usable result must also leave both subfolders private. A refusal must change nothing.
  EXPECT_EQ(PrepareSessionDirectory(dir.string()), c.Usable);
  if (c.Usable) {
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_EQ(ModeOf(dir / "win"), 0700u);
    EXPECT_EQ(ModeOf(dir / "reply"), 0700u);
  } else if (before != 0) {
    // Only a path that existed before the call is compared, since a refused path that never
    // existed has no mode to keep.
    EXPECT_EQ(ModeOf(dir), before) << "a refused directory is left as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareSession,
    ::testing::Values(SessionCase{"Missing", [](const fs::path&) {}, true},
                      SessionCase{"MissingUnderRestrictiveUmask",
                                  [](const fs::path& d) {
                                    // Created below with the owner's bits masked away: must end up
                                    // 0700.
                                    mode_t old = ::umask(0277);
                                    // The setup itself prepares the directory under a umask of
                                    // 0277, which would strip the owner's write and search bits
                                    // from a new directory. The directory must still end at 0700,
                                    // so the mode cannot come from the umask.
                                    ASSERT_TRUE(PrepareSessionDirectory(d.string()));
                                    ::umask(old);
                                  },
                                  true},
                      SessionCase{"ExistingPrivate",
                                  [](const fs::path& d) {
                                    // An existing directory that is already 0700 and owned by us
                                    // is accepted as it is.
                                    fs::create_directory(d);
                                    ::chmod(d.c_str(), 0700);
                                  },
                                  true},
                      SessionCase{"GroupReadable",
                                  [](const fs::path& d) {
                                    // Group read and search (0750) is enough for a refusal.
                                    fs::create_directory(d);
                                    ::chmod(d.c_str(), 0750);
                                  },
                                  false},
                      SessionCase{"OtherSearchable",
                                  [](const fs::path& d) {
                                    // Even search permission alone for others (0701) is refused.
                                    fs::create_directory(d);
                                    ::chmod(d.c_str(), 0701);
                                  },
                                  false},
                      SessionCase{"SymlinkToPrivate",
                                  [](const fs::path& d) {
                                    // A private real directory reached through a symlink is still
                                    // refused. The path must be the directory itself, not a link
                                    // to one.
                                    fs::path real = d.parent_path() / "real";
                                    fs::create_directory(real);
                                    ::chmod(real.c_str(), 0700);
                                    fs::create_directory_symlink(real, d);
                                  },
                                  false},
                      SessionCase{"RegularFile", [](const fs::path& d) { WriteFile(d, "x"); },
                                  false},
                      SessionCase{"OpenWindowFolder",
                                  [](const fs::path& d) {
                                    // A private session directory whose window subfolder is
                                    // world-writable is refused rather than repaired.
                                    fs::create_directories(d / "win");
                                    ::chmod(d.c_str(), 0700);
                                    ::chmod((d / "win").c_str(), 0777);
                                  },
                                  false}),
    [](const auto& info) { return std::string(info.param.Name); });

// This refusal depends on ownership, not mode: the directory is 0700 but is given to another user
// id.
TEST(PrepareSession, RefusesAFolderOfAnotherUser) {
  // Only root can chown to a user other than itself, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  testsupport::TempDir temp;
  fs::path dir = temp.Path() / "tervik";
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0700);
  ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
  EXPECT_FALSE(PrepareSessionDirectory(dir.string()));
}

// Neither an empty path nor a relative one is accepted.
TEST(PrepareSession, RefusesARelativeOrEmptyPath) {
  EXPECT_FALSE(PrepareSessionDirectory(""));
  EXPECT_FALSE(PrepareSessionDirectory("relative/tervik"));
}

// ---------------------------------------------------------------------------------------------
// Registered messages.

TEST(RegisterWindowMessage, SameNameSameNumberIgnoringCase) {
  // The names carry a test prefix because they land in the real session table that
  // RegisterWindowMessage writes.
  std::uint32_t a = RegisterWindowMessage("TervikTest.Alpha");
  std::uint32_t b = RegisterWindowMessage("TervikTest.Beta");
  // Zero is the failure answer, so a valid registration is never 0.
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  for (std::uint32_t n : {a, b}) {
    // A name's number is kFirstRegisteredMessage plus its line index in the table, as the
    // MessageTable tests show, so every number lies in this range.
    EXPECT_GE(n, kFirstRegisteredMessage);
    EXPECT_LE(n, kLastRegisteredMessage);
  }
  EXPECT_EQ(RegisterWindowMessage("TervikTest.Alpha"), a);
  // Lookups fold case, so a differently cased spelling finds the existing line instead of adding a
  // new one.
  EXPECT_EQ(RegisterWindowMessage("TERVIKTEST.ALPHA"), a);
  EXPECT_EQ(RegisterWindowMessage("terviktest.beta"), b);
  // The shared table holds the first spelling.
  std::string table = ReadFile(SessionDirectory() + "/messages");
  // The first spelling is stored with its own case and a line break. The upper-case spelling never
  // reached the file.
  EXPECT_NE(table.find("TervikTest.Alpha\n"), std::string::npos);
  EXPECT_EQ(table.find("TERVIKTEST.ALPHA"), std::string::npos);
}

TEST(RegisterWindowMessage, RefusesNamesTheTableCannotHold) {
  // Empty names, line breaks and NUL bytes cannot be held one name per line. A length of 256 bytes
  // is one over the limit, and 255 is still accepted.
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
  EXPECT_EQ(RegisterWindowMessage("two\nlines"), 0u);
  EXPECT_EQ(RegisterWindowMessage(std::string_view("nul\0inside", 10)), 0u);
  EXPECT_EQ(RegisterWindowMessage(std::string(256, 'x')), 0u);
  EXPECT_NE(RegisterWindowMessage(std::string(255, 'x')), 0u);
}

TEST(MessageTable, NumbersLinesIncludingATornLastLine) {
  testsupport::TempDir temp;
  fs::path table = temp.Path() / "messages";
  WriteFile(table, "alpha\nbeta");  // a writer died before its line break
  // "beta" is the second line even without its line break, so it answers kFirstRegisteredMessage +
  // 1. "BETA" matches it ignoring case.
  EXPECT_EQ(RegisterNameInTable(table.string(), "BETA"), kFirstRegisteredMessage + 1);
  // "gamma" is new. The missing line break is supplied before it is appended as the third line,
  // giving kFirstRegisteredMessage + 2.
  EXPECT_EQ(RegisterNameInTable(table.string(), "gamma"), kFirstRegisteredMessage + 2);
  EXPECT_EQ(RegisterNameInTable(table.string(), "Alpha"), kFirstRegisteredMessage);
  // The torn line was completed rather than duplicated, and the matched names added nothing.
  EXPECT_EQ(ReadFile(table), "alpha\nbeta\ngamma\n");
}

TEST(MessageTable, AnswersZeroWhenFull) {
  testsupport::TempDir temp;
  fs::path table = temp.Path() / "messages";
  std::string lines;
  // The range is inclusive, hence the + 1. The table below fills every number in it.
  constexpr std::uint32_t kCapacity = kLastRegisteredMessage - kFirstRegisteredMessage + 1;
  for (std::uint32_t i = 0; i < kCapacity; ++i) lines += "n" + std::to_string(i) + "\n";
  WriteFile(table, lines);
  // The last line's index is kCapacity - 1, so an existing name is still found in a full table and
  // maps to kLastRegisteredMessage.
  EXPECT_EQ(RegisterNameInTable(table.string(), "n" + std::to_string(kCapacity - 1)),
            kLastRegisteredMessage);
  // A new name has no number left and gets 0.
  EXPECT_EQ(RegisterNameInTable(table.string(), "one-too-many"), 0u);
  EXPECT_EQ(ReadFile(table), lines) << "a full table is not written";
}

TEST(MessageTable, ConcurrentRegistrationsAgree) {
  // Every thread opens and locks the table itself, as separate processes do.
  testsupport::TempDir temp;
  // All threads share one path but no table object, so any agreement can only come from the file
  // and its locking.
  std::string table = (temp.Path() / "messages").string();
  constexpr int kThreads = 6;
  constexpr int kNames = 40;
  std::vector<std::map<std::string, std::uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int> order(kNames);
      for (int i = 0; i < kNames; ++i) order[i] = i;
      // Each thread registers the names in its own seeded order, so different threads reach
      // different new names first.
      std::shuffle(order.begin(), order.end(), std::mt19937(t));
      for (int i : order) {
        std::string name = "Name" + std::to_string(i);
        // Odd threads use "Name<i>" and even threads use "NAME<i>". Case folding must make both
        // spellings share one line.
        seen[t][name] = RegisterNameInTable(table, t % 2 ? name : "NAME" + std::to_string(i));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint32_t> numbers;
  for (const auto& [name, number] : seen[0]) {
    EXPECT_NE(number, 0u) << name;
    numbers.insert(number);
    // If thread t had no entry, seen[t][name] would be 0, which also fails the comparison.
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][name], number) << name << " thread " << t;
  }
  // 40 names must get 40 distinct numbers.
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kNames));
  // 40 distinct numbers counted from kFirstRegisteredMessage can only top out at
  // kFirstRegisteredMessage + 39 if they are consecutive.
  EXPECT_EQ(*numbers.rbegin(), kFirstRegisteredMessage + kNames - 1) << "numbers have gaps";
}

// ---------------------------------------------------------------------------------------------
// Window description files.

TEST(WindowInfo, RoundTripsAnyTitle) {
  testsupport::TempDir temp;
  // The titles cover an empty one, line breaks, a long one, an embedded NUL and one shaped like a
  // header line. This shows the reader neither splits on lines nor stops at a NUL.
  const std::string titles[] = {"",
                                "Install",
                                "two words\nand 3 lines\n",
                                std::string(301, 'T'),
                                std::string("nul\0byte", 8),
                                "12 34 56 78\n"};
  for (const std::string& title : titles) {
    // The same path is used each round, so every write must replace the previous description.
    fs::path path = temp.Path() / "1-65536.info";
    WindowInfo in{1234, 5678, "TPUtilWindow", title};
    ASSERT_TRUE(WriteWindowInfo(path.string(), in));
    WindowInfo out;
    ASSERT_TRUE(ReadWindowInfo(path.string(), &out));
    EXPECT_EQ(out.Pid, 1234);
    EXPECT_EQ(out.Thread, 5678u);
    EXPECT_EQ(out.ClassName, "TPUtilWindow");
    EXPECT_EQ(out.Title, title);
  }
  // Only the description itself is left behind (the temporary file was renamed).
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.Path()), fs::directory_iterator()), 1);
}

TEST(WindowInfo, RefusesDamagedFiles) {
  testsupport::TempDir temp;
  // The header holds four decimal numbers and a line break. In these rows the third and fourth
  // must account for the seven bytes after it: 3 and 4 fit, 3 and 5 ask for one byte too many, and
  // 3 and 3 leave one over.
  const std::string damaged[] = {
      "",                             // empty
      "1 2 3 4",                      // no line break
      "1 2 3\nabcdefg",               // three numbers
      "1 2 3 4 5\nabcdefg",           // five numbers
      "1 2 3 5\nabcdefg",             // title shorter than declared
      "1 2 3 3\nabcdefg",             // longer than declared
      "1 2 -3 4\nabcdefg",            // a sign
      "1 2 03 4\nabcdefg",            // a leading zero
      "x 2 3 4\nabcdefg",             // not a number
      "1 2 99999999999999999999 0\n"  // overflow
  };
  for (const std::string& text : damaged) {
    fs::path path = temp.Path() / "w.info";
    WriteFile(path, text);
    // Non-default values reveal any partial write to the output on failure.
    WindowInfo out{7, 7, "keep", "keep"};
    EXPECT_FALSE(ReadWindowInfo(path.string(), &out)) << text;
    EXPECT_EQ(out.ClassName, "keep") << "output touched for: " << text;
  }
  WindowInfo out;
  // A missing file is refused just like a damaged one.
  EXPECT_FALSE(ReadWindowInfo((temp.Path() / "missing.info").string(), &out));
}

TEST(WindowInfo, ParsesOnlyWindowFileNames) {
  struct NameCase {
    const char* Name;
    bool Valid;
    int Pid;
    std::uint64_t Window;
  };
  // Valid names are "<pid>-<window>.info", with both numbers positive decimals and no leading
  // zero. Refused are the temporary-file form, other suffixes, extra parts and a pid beyond int's
  // range.
  const NameCase cases[] = {
      {"123-65536.info", true, 123, 65536},
      {"1-1.info", true, 1, 1},
      {"123-65536.sock", false, 0, 0},
      {".123-65536.info.tmp", false, 0, 0},
      {"0-5.info", false, 0, 0},
      {"5-0.info", false, 0, 0},
      {"012-5.info", false, 0, 0},
      {"-5.info", false, 0, 0},
      {"5-.info", false, 0, 0},
      {"a-5.info", false, 0, 0},
      {"5-5-5.info", false, 0, 0},
      {"99999999999-5.info", false, 0, 0},
      {".info", false, 0, 0},
  };
  for (const NameCase& c : cases) {
    WindowFileId id;
    // The id is read back only for valid names.
    EXPECT_EQ(ParseWindowFileName(c.Name, &id), c.Valid) << c.Name;
    if (c.Valid) {
      EXPECT_EQ(id.Pid, c.Pid) << c.Name;
      EXPECT_EQ(id.Window, c.Window) << c.Name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The datagram format.

WireMessage SampleMessage() {
  // Every field gets a non-default value, so a field the encoder drops shows up on decode. The
  // sequence has a different byte in each position, WParam is all ones, LParam is negative, and
  // the copy data includes 0 and 255.
  WireMessage m;
  m.Kind = WireKind::kSend;
  m.Sequence = 0x0102030405060708ull;
  m.Target = 65537;
  m.Message = 0xC123;
  m.WParam = ~0ull;
  m.LParam = -2;
  m.HasCopyData = true;
  m.CopyDataType = 42;
  m.CopyData = {1, 2, 3, 0, 255};
  return m;
}

TEST(WireFormat, RoundTripsEveryField) {
  WireMessage in = SampleMessage();
  std::vector<unsigned char> bytes = EncodeWireMessage(in);
  // The five copy bytes follow the fixed header directly.
  ASSERT_EQ(bytes.size(), kWireHeaderBytes + 5);
  // Little-endian on the wire, whatever the host does.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "TVKW");
  // The sequence 0x0102030405060708 starting at byte 8 is stored low byte first, so that byte is
  // 0x08 on any host.
  EXPECT_EQ(bytes[8], 0x08);
  WireMessage out;
  ASSERT_TRUE(DecodeWireMessage(bytes.data(), bytes.size(), &out));
  EXPECT_EQ(out.Kind, in.Kind);
  EXPECT_EQ(out.Sequence, in.Sequence);
  EXPECT_EQ(out.Target, in.Target);
  EXPECT_EQ(out.Message, in.Message);
  EXPECT_EQ(out.WParam, in.WParam);
  EXPECT_EQ(out.LParam, in.LParam);
  EXPECT_TRUE(out.HasCopyData);
  EXPECT_EQ(out.CopyDataType, 42u);
  EXPECT_EQ(out.CopyData, in.CopyData);

  WireMessage reply;
  // A reply without copy data checks that the copy flag decodes as false and that ReplyOk
  // survives.
  reply.Kind = WireKind::kReply;
  reply.ReplyOk = true;
  reply.LParam = 77;
  bytes = EncodeWireMessage(reply);
  ASSERT_TRUE(DecodeWireMessage(bytes.data(), bytes.size(), &out));
  EXPECT_EQ(out.Kind, WireKind::kReply);
  EXPECT_TRUE(out.ReplyOk);
  EXPECT_FALSE(out.HasCopyData);
  EXPECT_EQ(out.LParam, 77);

  WireMessage huge = SampleMessage();
  // One byte over kMaxCopyDataBytes makes the encoder answer an empty vector instead of a
  // datagram.
  huge.CopyData.assign(kMaxCopyDataBytes + 1, 0);
  EXPECT_TRUE(EncodeWireMessage(huge).empty());
}

TEST(WireFormat, RefusesDamagedDatagrams) {
  // Each damage is applied to a fresh copy of one valid datagram, so each case tests a single
  // fault.
  const std::vector<unsigned char> good = EncodeWireMessage(SampleMessage());
  struct Damage {
    const char* Name;
    std::function<void(std::vector<unsigned char>&)> Apply;
  };
  // The size must match exactly, the header fields must hold known values, and the flags must
  // agree with the trailing copy bytes.
  const Damage damages[] = {
      {"Empty", [](auto& b) { b.clear(); }},
      {"ShortHeader", [](auto& b) { b.resize(kWireHeaderBytes - 1); }},
      {"MissingCopyByte", [](auto& b) { b.pop_back(); }},
      {"ExtraByte", [](auto& b) { b.push_back(0); }},
      {"Magic", [](auto& b) { b[0] ^= 1; }},
      {"Version", [](auto& b) { b[4] = 2; }},
      {"KindZero", [](auto& b) { b[6] = 0; }},
      {"KindFour", [](auto& b) { b[6] = 4; }},
      {"UnknownFlag", [](auto& b) { b[28] |= 4; }},
      {"CopyBytesWithoutFlag", [](auto& b) { b[28] &= static_cast<unsigned char>(~2); }},
      {"CopySizeTooLarge", [](auto& b) { b[58] = 0x10; }},
  };
  for (const Damage& d : damages) {
    std::vector<unsigned char> bytes = good;
    d.Apply(bytes);
    WireMessage out;
    // A sentinel value: a refused datagram must leave the output untouched.
    out.Message = 99;
    EXPECT_FALSE(DecodeWireMessage(bytes.data(), bytes.size(), &out)) << d.Name;
    EXPECT_EQ(out.Message, 99u) << d.Name << ": output touched";
  }
}

// ---------------------------------------------------------------------------------------------
// What a window's socket accepts.

// Sends bytes to the window's socket, optionally with explicit credentials; answers errno or 0.
int SendRaw(HWND wnd, const std::vector<unsigned char>& bytes, const ucred* credentials) {
  // Names the socket of window wnd in this process, under the live session directory.
  std::string path = WindowSocketPath(SessionDirectory(), ::getpid(), wnd);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_un address;
  socklen_t length = 0;
  MakeUnixAddress(path, &address, &length);
  iovec io{const_cast<unsigned char*>(bytes.data()), bytes.size()};
  // Sized and aligned for exactly one ucred control message, which is attached only when
  // credentials are given.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred))] = {};
  msghdr header{};
  header.msg_name = &address;
  header.msg_namelen = length;
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  if (credentials != nullptr) {
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_CREDENTIALS;
    c->cmsg_len = CMSG_LEN(sizeof(ucred));
    std::memcpy(CMSG_DATA(c), credentials, sizeof(ucred));
  }
  // errno is read before close, so close cannot overwrite it.
  int rc = ::sendmsg(fd, &header, 0) < 0 ? errno : 0;
  ::close(fd);
  return rc;
}

std::vector<unsigned char> PostBytes(HWND wnd, std::uintptr_t wParam) {
  WireMessage m;
  m.Kind = WireKind::kPost;
  m.Target = wnd;
  // WM_APP + 9 is the message PostsThatArrive records, and WParam carries the value to look for.
  m.Message = WM_APP + 9;
  m.WParam = wParam;
  return EncodeWireMessage(m);
}

// On a fresh thread: a window that records the WParam of every WM_APP + 9 it gets; Send writes
// to its socket; answers what arrived once the queue has been quiet for a moment.
std::vector<std::uintptr_t> PostsThatArrive(const std::function<void(HWND)>& Send) {
  std::vector<std::uintptr_t> got;
  // The window is made, pumped and destroyed on a fresh thread.
  platformtest::OnFreshThread([&] {
    HWND wnd = AllocateHWnd([&](TMessage& m) {
      if (m.Msg == WM_APP + 9) got.push_back(m.WParam);
    });
    ASSERT_NE(wnd, 0u);
    Send(wnd);
    // Waits for the first arrival, then keeps pumping for PumpFor(30), so a message still in
    // flight would also be recorded before the window goes.
    EXPECT_TRUE(platformtest::PumpUntil([&] { return !got.empty(); }));
    platformtest::PumpFor(30);
    DeallocateHWnd(wnd);
  });
  return got;
}

TEST(WindowSocket, DropsGarbageButKeepsWhatFollows) {
  // Building the socket path needs a session directory.
  ASSERT_FALSE(SessionDirectory().empty());
  const auto got = PostsThatArrive([](HWND wnd) {
    // A three-byte datagram is too short to decode.
    EXPECT_EQ(SendRaw(wnd, {1, 2, 3}, nullptr), 0);
    // A well-formed post addressed to the next handle must not be delivered to this window.
    EXPECT_EQ(SendRaw(wnd, PostBytes(wnd + 1, 2), nullptr), 0);  // for another window
    EXPECT_EQ(SendRaw(wnd, PostBytes(wnd, 4), nullptr), 0);
  });
  // Only the last post arrives, which shows the receiver went on reading after the two it dropped.
  EXPECT_EQ(got, std::vector<std::uintptr_t>{4});
}

// Root may claim any user id in its credentials; the receiver must still refuse another user.
TEST(WindowSocket, DropsAMessageThatClaimsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can send another user's credentials";
  ASSERT_FALSE(SessionDirectory().empty());
  // Stays false if the kernel refuses to send the forged credentials, in which case there is
  // nothing to check.
  bool forged = false;
  const auto got = PostsThatArrive([&](HWND wnd) {
    // The real pid, but a user and group id other than root's.
    ucred other{::getpid(), 4242, 4242};
    forged = SendRaw(wnd, PostBytes(wnd, 3), &other) == 0;
    EXPECT_EQ(SendRaw(wnd, PostBytes(wnd, 4), nullptr), 0);
  });
  if (!forged) GTEST_SKIP() << "this root may not send another user's credentials";
  // The forged post is dropped, and the plain one after it still arrives.
  EXPECT_EQ(got, std::vector<std::uintptr_t>{4});
}

}  // namespace

// Datagrams between windows of different processes: encoding, credentials, sockets.
#include "platform/ipc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace platform::detail {
namespace {

// Every field is written and read little-endian, byte by byte, so the encoding does not depend on
// the host's byte order or alignment.
void PutU16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void PutU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutU64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint16_t GetU16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t GetU32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t GetU64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Header offsets.
constexpr std::size_t kOffMagic = 0;
constexpr std::size_t kOffVersion = 4;
constexpr std::size_t kOffKind = 6;
constexpr std::size_t kOffSequence = 8;
constexpr std::size_t kOffTarget = 16;
constexpr std::size_t kOffMessage = 24;
constexpr std::size_t kOffFlags = 28;
constexpr std::size_t kOffWParam = 32;
constexpr std::size_t kOffLParam = 40;
constexpr std::size_t kOffCopyType = 48;
constexpr std::size_t kOffCopySize = 56;
// The header is 60 bytes: the copy size, at 56, is its last field, and any copy data follows it
// directly.
static_assert(kOffCopySize + 4 == kWireHeaderBytes);

constexpr std::uint32_t kFlagReplyOk = 1;
constexpr std::uint32_t kFlagCopyData = 2;

// Closes every descriptor passed in SCM_RIGHTS messages, so a sender cannot leave open files in
// this process.
void CloseReceivedDescriptors(msghdr* header) {
  for (cmsghdr* c = CMSG_FIRSTHDR(header); c != nullptr; c = CMSG_NXTHDR(header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    std::size_t bytes = c->cmsg_len - CMSG_LEN(0);
    for (std::size_t i = 0; i + sizeof(int) <= bytes; i += sizeof(int)) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i, sizeof(int));
      if (fd >= 0) ::close(fd);
    }
  }
}

}  // namespace

std::vector<unsigned char> EncodeWireMessage(const WireMessage& m) {
  // The limit is checked even when HasCopyData is off; an empty vector tells the caller the
  // message could not be encoded.
  if (m.CopyData.size() > kMaxCopyDataBytes) return {};
  std::size_t copyBytes = m.HasCopyData ? m.CopyData.size() : 0;
  std::vector<unsigned char> out(kWireHeaderBytes + copyBytes);
  unsigned char* p = out.data();
  PutU32(p + kOffMagic, kWireMagic);
  PutU16(p + kOffVersion, kWireVersion);
  PutU16(p + kOffKind, static_cast<std::uint16_t>(m.Kind));
  PutU64(p + kOffSequence, m.Sequence);
  PutU64(p + kOffTarget, m.Target);
  PutU32(p + kOffMessage, m.Message);
  PutU32(p + kOffFlags, (m.ReplyOk ? kFlagReplyOk : 0) | (m.HasCopyData ? kFlagCopyData : 0));
  PutU64(p + kOffWParam, m.WParam);
  // LParam is sent as its unsigned bit pattern and turned back into a signed value by
  // DecodeWireMessage, so negative values round-trip.
  PutU64(p + kOffLParam, static_cast<std::uint64_t>(m.LParam));
  // Without copy data, the type and size are written as zero; decoding rejects a nonzero size when
  // the flag is off.
  PutU64(p + kOffCopyType, m.HasCopyData ? m.CopyDataType : 0);
  PutU32(p + kOffCopySize, static_cast<std::uint32_t>(copyBytes));
  if (copyBytes != 0) std::memcpy(p + kWireHeaderBytes, m.CopyData.data(), copyBytes);
  return out;
}

bool DecodeWireMessage(const unsigned char* p, std::size_t size, WireMessage* out) {
  if (p == nullptr || out == nullptr || size < kWireHeaderBytes) return false;
  if (GetU32(p + kOffMagic) != kWireMagic || GetU16(p + kOffVersion) != kWireVersion) return false;
  std::uint16_t kind = GetU16(p + kOffKind);
  // Only kinds 1 to 3 are accepted, so the value cast to WireKind is always in that range.
  if (kind < 1 || kind > 3) return false;
  std::uint32_t flags = GetU32(p + kOffFlags);
  // Unknown flag bits reject the datagram instead of being ignored.
  if ((flags & ~(kFlagReplyOk | kFlagCopyData)) != 0) return false;
  std::uint32_t copyBytes = GetU32(p + kOffCopySize);
  bool hasCopy = (flags & kFlagCopyData) != 0;
  if (copyBytes > kMaxCopyDataBytes || (!hasCopy && copyBytes != 0)) return false;
  // The datagram must be exactly the header plus the copy bytes: with 10 copy bytes it must be 70
  // bytes long, no more and no less.
  if (size != kWireHeaderBytes + copyBytes) return false;

  // Decoding goes into a local message, so out is left untouched on every failure path.
  WireMessage m;
  m.Kind = static_cast<WireKind>(kind);
  m.Sequence = GetU64(p + kOffSequence);
  m.Target = GetU64(p + kOffTarget);
  m.Message = GetU32(p + kOffMessage);
  m.ReplyOk = (flags & kFlagReplyOk) != 0;
  m.HasCopyData = hasCopy;
  m.WParam = GetU64(p + kOffWParam);
  m.LParam = static_cast<std::int64_t>(GetU64(p + kOffLParam));
  m.CopyDataType = GetU64(p + kOffCopyType);
  m.CopyData.assign(p + kWireHeaderBytes, p + kWireHeaderBytes + copyBytes);
  *out = std::move(m);
  return true;
}

int OpenDatagramSocket() {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  // SO_PASSCRED makes the kernel attach the sender's credentials to each received datagram, which
  // ReceiveWireMessage requires.
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
    // errno is saved across close so the caller sees why setsockopt failed.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool MakeUnixAddress(const std::string& path, sockaddr_un* address, socklen_t* length) {
  if (address == nullptr || length == nullptr) return false;
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // The path needs room for its terminating zero, and an embedded zero would cut it short; each of
  // these cases reports ENAMETOOLONG.
  if (path.empty() || path.size() >= sizeof(address->sun_path) ||
      path.find('\0') != std::string::npos) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address->sun_path, path.data(), path.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

bool BindDatagramSocket(int fd, const std::string& path) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!MakeUnixAddress(path, &address, &length)) return false;
  // A socket file left by a process that died (same pid reused, or a killed sender).
  struct stat st;
  // Only an existing socket file is removed before binding; anything else at the path makes the
  // bind fail instead of deleting it.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0) return false;
  }
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

bool ConnectDatagramSocket(int fd, const std::string& path) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!MakeUnixAddress(path, &address, &length)) return false;
  for (;;) {
    // connect is retried after a signal interruption and gives up on any other error.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool SendDatagram(int fd, const std::vector<unsigned char>& data,
                  std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // A datagram is sent whole or not at all, so a short count counts as failure.
    if (n >= 0) return static_cast<std::size_t>(n) == data.size();
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The receiver's queue is full: a connected datagram socket turns writable when it drains.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed, errno is set to ETIMEDOUT. The check follows each failed try,
    // so a full queue at the deadline always ends here.
    if (left.count() <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    // The wait is the time left plus one millisecond, because the millisecond cast rounds down,
    // and never more than one second. For 250 ms left the wait is 251 ms; for 5 s it is 1000 ms,
    // after which send is tried again and the time left is worked out anew.
    int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1000)));
    if (r < 0 && errno != EINTR) return false;
  }
}

ReceiveStatus ReceiveWireMessage(int fd, std::vector<unsigned char>& buffer, WireMessage* out,
                                 sockaddr_un* from, socklen_t* fromLength) {
  // The buffer is grown to the largest datagram so that a long one is not truncated; a smaller
  // buffer would drop it as truncated.
  if (buffer.size() < kMaxDatagramBytes) buffer.resize(kMaxDatagramBytes);
  // Room for our credentials and for a few descriptors someone might push at us (closed).
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
  sockaddr_un peer;
  std::memset(&peer, 0, sizeof(peer));
  iovec io{buffer.data(), buffer.size()};
  msghdr header;
  std::memset(&header, 0, sizeof(header));
  header.msg_name = &peer;
  header.msg_namelen = sizeof(peer);
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof(control);

  ssize_t n;
  for (;;) {
    // MSG_CMSG_CLOEXEC marks any passed descriptors close-on-exec until CloseReceivedDescriptors
    // closes them.
    n = ::recvmsg(fd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReceiveStatus::kEmpty;
    return ReceiveStatus::kError;
  }

  bool haveCredentials = false;
  ucred credentials{};
  if (header.msg_controllen != 0) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        std::memcpy(&credentials, CMSG_DATA(c), sizeof(ucred));
        haveCredentials = true;
      }
    }
    // Passed descriptors are closed before any check, so none stay open when the datagram is
    // dropped.
    CloseReceivedDescriptors(&header);
  }
  // A datagram or control data cut short is dropped; the truncated bytes could not be decoded
  // reliably.
  if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return ReceiveStatus::kDropped;
  // Only datagrams from processes whose credentials show this process's real user ID are accepted;
  // datagrams without credentials are dropped.
  if (!haveCredentials || credentials.uid != ::getuid()) return ReceiveStatus::kDropped;
  if (!DecodeWireMessage(buffer.data(), static_cast<std::size_t>(n), out)) {
    return ReceiveStatus::kDropped;
  }
  // The sender's address is handed out only for an accepted message, so a caller can reply to it.
  if (from != nullptr) *from = peer;
  if (fromLength != nullptr) *fromLength = header.msg_namelen;
  return ReceiveStatus::kMessage;
}

}  // namespace platform::detail

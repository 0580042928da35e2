//===- platform/ipc.h - Datagrams between windows of different processes -*- C++ -*-===//
//
// The wire format and socket helpers behind cross-process PostMessage and SendMessageTimeout.
// Internal to the platform layer (messages.cpp and its tests); nothing above includes it.
//
// Wire format
//   One Unix datagram per message. A fixed 60-byte header in little-endian order, then the
//   WM_COPYDATA block (if any):
//     u32 magic 'TVKW'   u16 version (1)   u16 kind (1 post, 2 send, 3 reply)
//     u64 sequence       u64 target window (its number in the receiving process)
//     u32 message        u32 flags (bit 0: reply ok, bit 1: copy data present)
//     u64 wParam         i64 lParam (the result in a reply)
//     u64 copy-data dwData                   u32 copy-data byte count
//   A datagram whose size does not match its header exactly is refused.
//   A send is answered to the address the request came from (the sender's bound reply
//   socket), so a reply can only go back to the socket that asked.
//
// Credentials
//   Every receiving socket has SO_PASSCRED set; ReceiveWireMessage drops a datagram that
//   carries no credentials or the credentials of another user id, and closes any file
//   descriptor that arrives with one.
//
// Threads and ownership
//   Stateless functions; the caller owns every descriptor it passes or gets.
//
// Failure
//   Answers false / -1 / an empty vector and leaves errno as the system call set it;
//   nothing throws except std::bad_alloc.
//===----------------------------------------------------------------------===//
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::detail {

inline constexpr std::uint32_t kWireMagic = 0x574B5654;  // "TVKW" read as little-endian bytes
inline constexpr std::uint16_t kWireVersion = 1;
inline constexpr std::size_t kWireHeaderBytes = 60;
// Largest WM_COPYDATA block that crosses processes (the kernel's default socket buffers
// hold a datagram of this size with room to spare).
inline constexpr std::size_t kMaxCopyDataBytes = 64 * 1024;
inline constexpr std::size_t kMaxDatagramBytes = kWireHeaderBytes + kMaxCopyDataBytes;

enum class WireKind : std::uint16_t { kPost = 1, kSend = 2, kReply = 3 };

struct WireMessage {
  WireKind Kind = WireKind::kPost;
  std::uint64_t Sequence = 0;
  std::uint64_t Target = 0;
  std::uint32_t Message = 0;
  bool ReplyOk = false;
  bool HasCopyData = false;
  std::uint64_t WParam = 0;
  std::int64_t LParam = 0;
  std::uint64_t CopyDataType = 0;
  std::vector<unsigned char> CopyData;
};

// Answers the datagram, or an empty vector when the copy data exceeds kMaxCopyDataBytes.
std::vector<unsigned char> EncodeWireMessage(const WireMessage& message);
// Answers false (out untouched) for anything that is not exactly one well-formed datagram.
bool DecodeWireMessage(const unsigned char* data, std::size_t size, WireMessage* out);

// A non-blocking, close-on-exec datagram socket with SO_PASSCRED on; -1 on failure.
int OpenDatagramSocket();
// Fills a Unix address for path; false when the path does not fit.
bool MakeUnixAddress(const std::string& path, sockaddr_un* address, socklen_t* length);
// Binds fd to path, replacing a stale socket file left there.
bool BindDatagramSocket(int fd, const std::string& path);
// Connects fd to the socket bound at path (false with ECONNREFUSED/ENOENT when nobody is there).
bool ConnectDatagramSocket(int fd, const std::string& path);

// Sends data on a connected socket; while the receiver's queue is full, waits for room until
// the deadline. Answers true when the whole datagram went out.
bool SendDatagram(int fd, const std::vector<unsigned char>& data,
                  std::chrono::steady_clock::time_point deadline);

enum class ReceiveStatus {
  kMessage,  // *out holds a datagram from our own user id
  kDropped,  // one datagram was read and thrown away (malformed, truncated, foreign user)
  kEmpty,    // nothing to read
  kError     // the socket failed
};
// Reads one datagram without blocking. from/fromLength (optional) receive the sender address.
ReceiveStatus ReceiveWireMessage(int fd, std::vector<unsigned char>& buffer, WireMessage* out,
                                 sockaddr_un* from, socklen_t* fromLength);

}  // namespace platform::detail

//===- platform/messages.h - Windows, message queues, timers, IPC -*- C++ -*-===//
//
// The message layer that stands in for hidden utility windows and posted window messages.
//
// Model
//   * Every thread that touches this API gets its own message queue (created on first use).
//     A queue holds posted messages in FIFO order and "sent" messages waiting for a reply.
//   * A window (HWND) is a hidden utility window: a window procedure, a class name and a title,
//     owned by the thread that allocated it. Its messages are dispatched on that thread.
//   * Timers (SetTimer) produce WM_TIMER messages for a window of the calling thread.
//   * Windows of every process of the same user are visible through EnumWindows/FindWindows and
//     can receive PostMessage and SendMessageTimeout across processes. The session directory
//     (SessionDirectory) holds one Unix datagram socket per window plus a small description
//     file (class, title); it is created with mode 0700 and messages from another user id are
//     dropped by the receiver (SCM_CREDENTIALS).
//   * RegisterWindowMessage numbers agree across the processes of one session directory.
//   * When the system clock is set, every window of the process gets WM_TIMECHANGE, posted
//     (from the first AllocateHWnd on, a thread of the layer watches the real-time clock).
//
// Threads
//   PostMessage, PostThreadMessage, SendMessage(Timeout), RegisterWindowMessage, EnumWindows,
//   FindWindows, GetClassName, GetWindowText, GetWindowThreadProcessId, IsWindow,
//   SessionDirectory, GetCurrentThreadId, MainThreadId: any thread.
//   GetMessage, PeekMessage, DispatchMessage, RunMessageLoop, PumpMessages, MessageQueueFd,
//   SetTimer, KillTimer, AllocateHWnd: act on the calling thread's own queue (and its own
//   windows: a timer for a window of another thread is refused).
//   DeallocateHWnd, SetWindowText: the owning thread (refused on any other thread).
//   Messages sent to a window of another thread (or process) are dispatched by the owning
//   thread while it is inside GetMessage/PeekMessage/PumpMessages; the sender blocks meanwhile
//   and answers messages sent to its own windows while it waits (never its posted ones), so
//   two threads or processes that send to each other do not deadlock.
//   A thread's queue and windows die with the thread: its windows become invalid, messages
//   sent to it fail, posting to it fails.
//
// Reading a queue (GetMessage, PeekMessage, PumpMessages), in this order
//   1. messages sent from other threads and processes: dispatched right there, never returned;
//   2. posted messages, oldest first (PostMessage, PostThreadMessage; from one sender in the
//      order posted);
//   3. WM_QUIT from PostQuitMessage: a flag, so it comes after the messages already posted
//      that match the filter; returned whatever the window and range filters (a loop that
//      peeks only for its own messages still meets the end of the program); a WM_QUIT posted
//      with PostMessage/PostThreadMessage is an ordinary posted message;
//   4. WM_TIMER of due timers: at most one pending per timer, expiries do not pile up.
//   Filters: window 0 = every message of the thread, kThreadMessagesOnly = messages posted to
//   no window, else that window only; range 0,0 = all, else min..max inclusive.
//
// GUI loops
//   MessageQueueFd() is readable whenever the calling thread's queue has work (posted or sent
//   messages, a due timer, a datagram from another process). A GUI loop watches it (for
//   example with QSocketNotifier) and calls PumpMessages() when it fires.
//
// Across processes
//   A message to a window of another process is a datagram; WM_COPYDATA carries its block
//   (at most 64 KiB) and the receiver's LParam points to a local COPYDATASTRUCT during the
//   dispatch. Only SendMessage(Timeout) may carry WM_COPYDATA: posting it answers false.
//   Without a usable session directory (not ours, or open to group/other) windows,
//   timers and registered messages work inside the process only.
//
// Failure
//   Calls answer false/0 on failure (unknown window, peer gone, time-out); nothing throws by
//   itself. An exception thrown by a window procedure passes to the caller that dispatched
//   it (DispatchMessage, SendMessage to the same thread, or the Get/Peek/PumpMessages that ran
//   a sent message); a sender waiting for that message then gets false.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using HWND = std::uintptr_t;  // 0 means "no window"
using ThreadId = std::uint32_t;

// Message numbers used by the system.
inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_SETTINGCHANGE = 0x001A;
inline constexpr std::uint32_t WM_TIMECHANGE = 0x001E;
inline constexpr std::uint32_t WM_COPYDATA = 0x004A;
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_HOTKEY = 0x0312;
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t WM_APP = 0x8000;
inline constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr std::uint32_t kLastRegisteredMessage = 0xFFFF;

// PeekMessage window filter: only messages posted to no window (PostThreadMessage).
inline constexpr HWND kThreadMessagesOnly = static_cast<HWND>(-1);

inline constexpr std::uint32_t PM_NOREMOVE = 0;
inline constexpr std::uint32_t PM_REMOVE = 1;

inline constexpr std::uint32_t SMTO_NORMAL = 0;
inline constexpr std::uint32_t SMTO_ABORTIFHUNG = 2;

// A queued message as GetMessage/PeekMessage return it.
struct TMsg {
  HWND Hwnd = 0;
  std::uint32_t Message = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
};

// A message as a window procedure receives it; the procedure writes Result.
struct TMessage {
  std::uint32_t Msg = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
  std::intptr_t Result = 0;
};

// The block that WM_COPYDATA's LParam points to during dispatch.
struct COPYDATASTRUCT {
  std::uintptr_t dwData = 0;
  std::uint32_t cbData = 0;
  const void* lpData = nullptr;
};

using TWndMethod = std::function<void(TMessage&)>;

// Threads.
ThreadId GetCurrentThreadId();
ThreadId MainThreadId();  // the thread that started the process

// Hidden utility windows. Handles are never reused within a process (0 = failure). An empty
// proc answers every message like DefWindowProc. Messages still queued for a window that is
// deallocated are dropped when they are dispatched.
HWND AllocateHWnd(TWndMethod proc, std::string_view className = "TPUtilWindow");
void DeallocateHWnd(HWND wnd);
bool IsWindow(HWND wnd);
bool SetWindowText(HWND wnd, std::string_view text);
std::string GetWindowText(HWND wnd);  // also for windows of other processes
std::string GetClassName(HWND wnd);   // also for windows of other processes
bool GetWindowThreadProcessId(HWND wnd, ThreadId* thread, int* pid);
std::intptr_t DefWindowProc(HWND wnd, TMessage& message);

// Posting and sending. PostMessage to window 0 posts a thread message to the calling thread.
// Posting to a window of another process waits up to a second while its queue is full.
bool PostMessage(HWND wnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
bool PostThreadMessage(ThreadId thread, std::uint32_t msg, std::uintptr_t wParam,
                       std::intptr_t lParam);
void PostQuitMessage(int exitCode);
std::intptr_t SendMessage(HWND wnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
// SendMessage answers 0 when the message could not be delivered. SendMessageTimeout answers
// false on time-out or when the window (or its process) is gone; a message that the receiver
// has not started yet when the time runs out is taken back and never dispatched. Sending to
// a window of the calling thread calls its procedure directly. The flags are accepted for
// compatibility; SMTO_ABORTIFHUNG behaves like SMTO_NORMAL.
bool SendMessageTimeout(HWND wnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                        std::uint32_t flags, std::uint32_t timeoutMs, std::intptr_t* result);

// The calling thread's queue.
bool GetMessage(TMsg& msg);  // blocks; false when WM_QUIT was taken (exit code in WParam)
bool PeekMessage(TMsg& msg, HWND wnd, std::uint32_t filterMin, std::uint32_t filterMax,
                 std::uint32_t removeFlags);
std::intptr_t DispatchMessage(const TMsg& msg);
int RunMessageLoop();  // headless loop until WM_QUIT; answers its exit code
// Dispatches what is pending without blocking; false when it took WM_QUIT (exit code stored).
// One call dispatches a bounded batch (so a GUI loop keeps its turn); whatever is left keeps
// MessageQueueFd() readable.
bool PumpMessages(int* exitCode);
// For a thread that waits for something else and handles its messages meanwhile: Pump
// dispatches what is pending; a WM_QUIT taken on the way stops further pumping and is posted
// again when the object goes, so the thread's own loop still ends.
class TPendingMessages {
 public:
  TPendingMessages() = default;
  TPendingMessages(const TPendingMessages&) = delete;
  TPendingMessages& operator=(const TPendingMessages&) = delete;
  ~TPendingMessages() {
    if (quit_) PostQuitMessage(exitCode_);
  }
  void Pump() {
    if (!quit_ && !PumpMessages(&exitCode_)) quit_ = true;
  }

 private:
  bool quit_ = false;
  int exitCode_ = 0;
};
// Readable while the calling thread's queue has work; -1 on failure.
int MessageQueueFd();

// Timers: WM_TIMER with WParam = id to wnd every intervalMs (at least 10) until KillTimer or
// until the window goes. wnd must belong to the calling thread; wnd 0 makes a thread timer
// whose fresh id is answered (unless id names an existing thread timer, which is reset).
// Setting an existing (wnd, id) again restarts it with the new interval. SetTimer answers
// non-zero on success (the id, or 1 for a window timer with id 0).
std::uintptr_t SetTimer(HWND wnd, std::uintptr_t id, std::uint32_t intervalMs);
bool KillTimer(HWND wnd, std::uintptr_t id);

// What the layer does when the system clock was set: posts WM_TIMECHANGE to every window of
// this process, oldest first. Any thread.
void BroadcastTimeChange();

// Registered messages and windows of the user's session.
// RegisterWindowMessage: names of 1..255 bytes without line breaks; ASCII letters compare
// case-insensitively. Answers 0 for a bad name or when the shared table cannot be used.
std::uint32_t RegisterWindowMessage(std::string_view name);
// Every live window of the user's processes: this process's first (oldest first), then the
// others' by process id. Windows of processes that died are skipped and their files removed.
// Windows of other processes get handles of this process (the same one each time).
std::vector<HWND> EnumWindows();
// The windows whose class and title equal the given texts exactly; an empty text matches all.
std::vector<HWND> FindWindows(std::string_view className, std::string_view title);
// $XDG_RUNTIME_DIR/tervik (or /tmp/tervik-<uid>), created on first use with mode 0700;
// empty when it is unusable (not ours, a symlink, or open to group/other).
std::string SessionDirectory();

}  // namespace platform

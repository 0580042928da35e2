// The message layer on Linux: per-thread queues, hidden windows, timers, sent messages, and
// windows of other processes reached through datagram sockets in the session directory.
//
// Per thread queue, five descriptors:
//   PostedFd   eventfd, set while posted messages, a quit request or a ready timer wait
//   SentFd     eventfd, set while messages sent from other threads of this process wait
//   TimerFd    timerfd, armed to the earliest due timer that is not ready yet
//   InnerEpoll SentFd plus the socket of every window of the thread
//   OuterEpoll PostedFd, TimerFd and InnerEpoll: what MessageQueueFd() answers
// A thread waiting for the reply to a message it sent polls InnerEpoll only, so it answers
// messages sent to it meanwhile (no deadlock between two threads sending to each other)
// without dispatching its posted messages.
//
// The system clock is watched once per process: a thread of its own blocks on a timerfd of the
// real-time clock armed far ahead with TFD_TIMER_CANCEL_ON_SET. Setting the clock cancels the
// timer (the read fails with ECANCELED); the watcher then posts WM_TIMECHANGE to every window of
// the process and arms the timer again. A second set that falls between the cancel and the
// re-arm is reported with the first.
//
// The eventfds are level signals kept under the queue mutex: set on the transition to "has
// work", cleared on the transition to "empty". Posting costs one write on the first message
// of a burst; a reader never misses a wake-up because the flag and the fd change together.
#include "platform/messages.h"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/ipc.h"
#include "platform/session.h"

namespace platform {
namespace {

using detail::ReceiveStatus;
using detail::WireKind;
using detail::WireMessage;

constexpr HWND kFirstWindow = 0x10000;  // clear of small sentinel values
constexpr std::uint32_t kMinTimerMs = 10;
constexpr std::uint32_t kMaxTimerMs = 0x7FFFFFFF;
constexpr int kPumpBatch = 1024;         // per PumpMessages call; the rest keeps the fd set
constexpr int kDatagramsPerSocket = 64;  // per read of the queue; the rest stays readable
constexpr std::uint64_t kSentFdTag = 0;  // epoll tag of SentFd; window tags are handles
constexpr int kLivenessSliceMs = 100;    // how often a waiting sender checks its peer
constexpr auto kPostRoomWait = std::chrono::milliseconds(1000);

bool SetEventFd(int fd, bool on) {
  std::uint64_t value = 1;
  for (;;) {
    ssize_t n = on ? ::write(fd, &value, sizeof(value)) : ::read(fd, &value, sizeof(value));
    if (n == static_cast<ssize_t>(sizeof(value))) return true;
    if (n < 0 && errno == EINTR) continue;
    // Clearing an eventfd that is already clear is what we wanted anyway.
    return !on && n < 0 && errno == EAGAIN;
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits for POLLIN on the given descriptors; answers poll's result (EINTR counts as 0).
int PollIn(pollfd* fds, nfds_t count, int timeoutMs) {
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
  int r = ::poll(fds, count, timeoutMs);
  if (r < 0 && errno == EINTR) return 0;
  return r;
}

struct ThreadQueue;

struct Window {
  HWND Handle = 0;
  bool Remote = false;
  // A window of this process.
  std::weak_ptr<ThreadQueue> Queue;
  const ThreadQueue* Owner = nullptr;
  ThreadId Thread = 0;
  std::string ClassName;
  std::string Title;  // guarded by the registry mutex
  std::shared_ptr<TWndMethod> Proc;
  // Its datagram socket. Closed with the last reference, so a reply to a message that the
  // window procedure answered after destroying its own window still leaves from here.
  int Socket = -1;
  // A window of another process.
  int Pid = 0;
  std::uint64_t RemoteId = 0;

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() { CloseFd(Socket); }
};

// A message sent to a window of another thread of this process.
struct SentCall {
  enum : int { kQueued, kRunning, kDone, kWithdrawn };
  HWND Target = 0;
  std::uint32_t Message = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
  bool HasCopyData = false;
  COPYDATASTRUCT Copy;  // WM_COPYDATA travels as a copy owned by the call
  std::vector<unsigned char> CopyBytes;
  int DoneFd = -1;  // set when State becomes kDone
  // kQueued -> kRunning and kQueued -> kWithdrawn happen under the receiver's queue mutex.
  std::atomic<int> State{kQueued};
  bool Ok = false;  // written before State = kDone (release)
  std::intptr_t Result = 0;

  SentCall() = default;
  SentCall(const SentCall&) = delete;
  SentCall& operator=(const SentCall&) = delete;
  ~SentCall() { CloseFd(DoneFd); }
};

void CompleteCall(SentCall& call, bool ok, std::intptr_t result) {
  call.Ok = ok;
  call.Result = result;
  call.State.store(SentCall::kDone, std::memory_order_release);
  SetEventFd(call.DoneFd, true);
}

struct Timer {
  HWND Window = 0;
  std::uintptr_t Id = 0;
  std::int64_t IntervalNs = 0;
  std::int64_t DueNs = 0;
  bool Ready = false;  // one WM_TIMER waits to be taken; further expiries do not stack
  std::uint64_t ReadyOrder = 0;
};

struct ThreadQueue {
  ThreadId Thread = 0;
  int PostedFd = -1;
  int SentFd = -1;
  int TimerFd = -1;
  int InnerEpoll = -1;
  int OuterEpoll = -1;

  std::mutex Mutex;  // guards everything below except the owner-thread fields
  std::deque<TMsg> Posted;
  std::deque<std::shared_ptr<SentCall>> Incoming;
  bool QuitPosted = false;
  int ExitCode = 0;
  std::vector<Timer> Timers;
  std::uint64_t TimerOrder = 0;
  std::uintptr_t NextThreadTimerId = 1;
  std::optional<std::int64_t> ArmedFor;
  bool PostedSignalled = false;
  bool SentSignalled = false;
  bool Closed = false;

  // Owner thread only.
  int WindowSockets = 0;
  std::vector<unsigned char> ReceiveBuffer;

  ThreadQueue() = default;
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;
  ~ThreadQueue() {
    CloseFd(OuterEpoll);
    CloseFd(InnerEpoll);
    CloseFd(TimerFd);
    CloseFd(SentFd);
    CloseFd(PostedFd);
  }
};

void UpdateSignalsLocked(ThreadQueue& q) {
  bool work = !q.Posted.empty() || q.QuitPosted ||
              std::any_of(q.Timers.begin(), q.Timers.end(), [](const Timer& t) { return t.Ready; });
  if (work != q.PostedSignalled && SetEventFd(q.PostedFd, work)) q.PostedSignalled = work;
  bool sent = !q.Incoming.empty();
  if (sent != q.SentSignalled && SetEventFd(q.SentFd, sent)) q.SentSignalled = sent;
}

void RearmTimerLocked(ThreadQueue& q) {
  std::optional<std::int64_t> earliest;
  for (const Timer& t : q.Timers) {
    if (!t.Ready && (!earliest || t.DueNs < *earliest)) earliest = t.DueNs;
  }
  if (earliest == q.ArmedFor) return;
  itimerspec spec{};
  if (earliest) {
    std::int64_t ns = std::max<std::int64_t>(*earliest, 1);  // zero would disarm
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  if (::timerfd_settime(q.TimerFd, TFD_TIMER_ABSTIME, &spec, nullptr) == 0) {
    q.ArmedFor = earliest;
  } else {
    q.ArmedFor.reset();  // try again on the next read of the queue
  }
}

// Marks due timers ready (one pending WM_TIMER each) and re-arms the timerfd.
void CheckTimersLocked(ThreadQueue& q) {
  if (q.Timers.empty()) return;
  std::int64_t now = MonotonicNs();
  if (q.ArmedFor && now >= *q.ArmedFor) {
    std::uint64_t ticks = 0;
    ssize_t ignored = ::read(q.TimerFd, &ticks, sizeof(ticks));  // EAGAIN is fine
    (void)ignored;
    q.ArmedFor.reset();
  }
  bool changed = false;
  for (Timer& t : q.Timers) {
    if (t.Ready || t.DueNs > now) continue;
    t.Ready = true;
    t.ReadyOrder = ++q.TimerOrder;
    t.DueNs += t.IntervalNs;
    if (t.DueNs <= now) t.DueNs = now + t.IntervalNs;  // missed periods are not made up
    changed = true;
  }
  RearmTimerLocked(q);
  if (changed) UpdateSignalsLocked(q);
}

bool AddToEpoll(int epoll, int fd, std::uint64_t tag) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = tag;
  return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

std::shared_ptr<ThreadQueue> CreateQueue() {
  auto q = std::make_shared<ThreadQueue>();
  q->Thread = GetCurrentThreadId();
  q->PostedFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  q->SentFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  q->TimerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  q->InnerEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  q->OuterEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (q->PostedFd < 0 || q->SentFd < 0 || q->TimerFd < 0 || q->InnerEpoll < 0 ||
      q->OuterEpoll < 0) {
    return nullptr;
  }
  if (!AddToEpoll(q->InnerEpoll, q->SentFd, kSentFdTag) ||
      !AddToEpoll(q->OuterEpoll, q->PostedFd, 1) || !AddToEpoll(q->OuterEpoll, q->TimerFd, 2) ||
      !AddToEpoll(q->OuterEpoll, q->InnerEpoll, 3)) {
    return nullptr;
  }
  return q;
}

// ---------------------------------------------------------------------------------------------
// Process-wide state. Never destroyed: thread-exit and process-exit clean-ups may still use it.

struct Registry {
  std::mutex Mutex;
  HWND NextHandle = kFirstWindow;
  std::unordered_map<HWND, std::shared_ptr<Window>> Windows;  // ours and other processes'
  std::unordered_map<std::string, HWND> RemoteByFile;         // "<pid>-<n>" -> our handle
  std::unordered_map<ThreadId, std::weak_ptr<ThreadQueue>> Threads;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

const std::string& Session() {
  static const std::string* session = [] {
    std::string path = detail::SessionDirectoryPath();
    return new std::string(detail::PrepareSessionDirectory(path) ? path : std::string());
  }();
  return *session;
}

std::atomic<std::uint64_t> gSequence{0};

std::shared_ptr<Window> FindWindowEntry(HWND wnd) {
  if (wnd == 0) return nullptr;
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.Mutex);
  auto it = reg.Windows.find(wnd);
  return it == reg.Windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> FindOwnedWindow(const ThreadQueue& q, HWND wnd) {
  std::shared_ptr<Window> w = FindWindowEntry(wnd);
  return (w && !w->Remote && w->Owner == &q) ? w : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The system clock.

bool PostToQueue(ThreadQueue& q, const TMsg& msg);

// Arms the clock timer far ahead; false when the timerfd refuses.
bool ArmClockTimer(int fd) {
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(RealTimeNow().Seconds + 10LL * 365 * 24 * 3600);
  return ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

void PostTimeChangeToAll() {
  std::vector<std::shared_ptr<Window>> local;
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.Mutex);
    for (const auto& entry : reg.Windows)
      if (!entry.second->Remote) local.push_back(entry.second);
  }
  std::sort(local.begin(), local.end(),
            [](const auto& a, const auto& b) { return a->Handle < b->Handle; });
  for (const std::shared_ptr<Window>& w : local)
    if (std::shared_ptr<ThreadQueue> q = w->Queue.lock())
      PostToQueue(*q, TMsg{w->Handle, WM_TIMECHANGE, 0, 0});
}

// Starts the watcher once, with its timer armed before the first window exists.
void WatchClockOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    const int fd = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
    if (fd < 0) return;
    if (!ArmClockTimer(fd)) {
      ::close(fd);
      return;
    }
    std::thread([fd] {
      for (;;) {
        std::uint64_t expiries = 0;
        if (::read(fd, &expiries, sizeof expiries) < 0) {
          if (errno == EINTR) continue;
          if (errno != ECANCELED) break;
          PostTimeChangeToAll();
        }
        if (!ArmClockTimer(fd)) break;
      }
      ::close(fd);
    }).detach();
  });
}

// ---------------------------------------------------------------------------------------------
// The calling thread's queue.

void ShutdownQueue(const std::shared_ptr<ThreadQueue>& q);

struct QueueHolder {
  std::shared_ptr<ThreadQueue> Queue;
  ~QueueHolder();
};

thread_local QueueHolder tHolder;
thread_local ThreadQueue* tQueue = nullptr;
thread_local bool tQueueGone = false;  // the thread is ending: no new queue

QueueHolder::~QueueHolder() {
  tQueue = nullptr;
  tQueueGone = true;
  if (Queue) ShutdownQueue(Queue);
  Queue.reset();
}

ThreadQueue* CurrentQueue(bool create = true) {
  if (tQueue != nullptr) return tQueue;
  if (tQueueGone || !create) return nullptr;
  std::shared_ptr<ThreadQueue> q = CreateQueue();
  if (!q) return nullptr;
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.Mutex);
    reg.Threads[q->Thread] = q;
  }
  tHolder.Queue = q;
  tQueue = q.get();
  return tQueue;
}

bool PostToQueue(ThreadQueue& q, const TMsg& msg) {
  std::lock_guard<std::mutex> lock(q.Mutex);
  if (q.Closed) return false;
  q.Posted.push_back(msg);
  UpdateSignalsLocked(q);
  return true;
}

void CallProc(const Window& w, TMessage& m) {
  const std::shared_ptr<TWndMethod>& proc = w.Proc;  // set once at creation
  if (proc && *proc) {
    (*proc)(m);
  } else {
    m.Result = DefWindowProc(w.Handle, m);
  }
}

// ---------------------------------------------------------------------------------------------
// Window sockets.

void AttachWindowSocket(ThreadQueue& q, Window& w) {
  const std::string& session = Session();
  if (session.empty()) return;  // no session directory: the window works in-process only
  int fd = detail::OpenDatagramSocket();
  if (fd < 0) return;
  int pid = ::getpid();
  if (!detail::BindDatagramSocket(fd, detail::WindowSocketPath(session, pid, w.Handle))) {
    ::close(fd);
    return;
  }
  detail::WindowInfo info{pid, w.Thread, w.ClassName, w.Title};
  if (!AddToEpoll(q.InnerEpoll, fd, w.Handle) ||
      !detail::WriteWindowInfo(detail::WindowInfoPath(session, pid, w.Handle), info)) {
    ::close(fd);
    detail::RemoveWindowFiles(session, pid, w.Handle);
    return;
  }
  w.Socket = fd;
  ++q.WindowSockets;
}

// Undoes what AllocateHWnd set up; the window is already out of the registry.
void ReleaseWindow(ThreadQueue& q, Window& w) {
  if (w.Socket >= 0) {
    ::epoll_ctl(q.InnerEpoll, EPOLL_CTL_DEL, w.Socket, nullptr);
    --q.WindowSockets;
    detail::RemoveWindowFiles(Session(), ::getpid(), w.Handle);
  }
  std::lock_guard<std::mutex> lock(q.Mutex);
  auto& timers = q.Timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const Timer& t) { return t.Window == w.Handle; }),
               timers.end());
  RearmTimerLocked(q);
  UpdateSignalsLocked(q);
}

void ShutdownQueue(const std::shared_ptr<ThreadQueue>& q) {
  std::vector<std::shared_ptr<Window>> mine;
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.Mutex);
    for (auto it = reg.Windows.begin(); it != reg.Windows.end();) {
      if (!it->second->Remote && it->second->Owner == q.get()) {
        mine.push_back(it->second);
        it = reg.Windows.erase(it);
      } else {
        ++it;
      }
    }
    auto t = reg.Threads.find(q->Thread);
    if (t != reg.Threads.end() && t->second.lock() == q) reg.Threads.erase(t);
  }
  for (auto& w : mine) ReleaseWindow(*q, *w);
  std::deque<std::shared_ptr<SentCall>> orphans;
  {
    std::lock_guard<std::mutex> lock(q->Mutex);
    q->Closed = true;
    orphans.swap(q->Incoming);
    for (auto& call : orphans) call->State.store(SentCall::kRunning);
    q->Posted.clear();
    q->Timers.clear();
    q->QuitPosted = false;
  }
  for (auto& call : orphans) CompleteCall(*call, false, 0);
}

// Process exit: threads that are still running never get to their thread-exit clean-up, so
// their windows' files are removed here.
struct ExitCleanup {
  ~ExitCleanup() {
    Registry& reg = TheRegistry();
    std::unique_lock<std::mutex> lock(reg.Mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;  // never block the exit
    for (auto& [handle, w] : reg.Windows) {
      if (!w->Remote && w->Socket >= 0) detail::RemoveWindowFiles(Session(), ::getpid(), handle);
    }
  }
} gExitCleanup;

struct RemoteSend {
  std::shared_ptr<Window> Target;
  WireMessage Message;
  sockaddr_un From;
  socklen_t FromLength = 0;
};

void ReplyRemote(const RemoteSend& send, bool ok, std::intptr_t result) {
  if (send.FromLength <= static_cast<socklen_t>(sizeof(sa_family_t))) return;  // nowhere to go
  WireMessage reply;
  reply.Kind = WireKind::kReply;
  reply.Sequence = send.Message.Sequence;
  reply.Target = send.Message.Target;
  reply.Message = send.Message.Message;
  reply.ReplyOk = ok;
  reply.LParam = result;
  std::vector<unsigned char> data = detail::EncodeWireMessage(reply);
  for (;;) {
    ssize_t n = ::sendto(send.Target->Socket, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&send.From), send.FromLength);
    if (n >= 0 || errno != EINTR) return;  // a sender that went away gets nothing
  }
}

// Reads what other processes sent to the thread's windows: posted messages join the queue,
// sent ones are collected for dispatch.
void DrainSockets(ThreadQueue& q, std::vector<RemoteSend>* sends) {
  epoll_event events[16];
  int n = ::epoll_wait(q.InnerEpoll, events, 16, 0);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kSentFdTag) continue;
    std::shared_ptr<Window> w = FindOwnedWindow(q, static_cast<HWND>(events[i].data.u64));
    if (!w || w->Socket < 0) continue;
    for (int k = 0; k < kDatagramsPerSocket; ++k) {
      RemoteSend send;
      ReceiveStatus status = detail::ReceiveWireMessage(w->Socket, q.ReceiveBuffer, &send.Message,
                                                        &send.From, &send.FromLength);
      if (status == ReceiveStatus::kEmpty || status == ReceiveStatus::kError) break;
      if (status == ReceiveStatus::kDropped || send.Message.Target != w->Handle) continue;
      if (send.Message.Kind == WireKind::kPost) {
        if (send.Message.Message == WM_COPYDATA || send.Message.HasCopyData) continue;
        PostToQueue(q, TMsg{w->Handle, send.Message.Message,
                            static_cast<std::uintptr_t>(send.Message.WParam),
                            static_cast<std::intptr_t>(send.Message.LParam)});
      } else if (send.Message.Kind == WireKind::kSend) {
        send.Target = w;
        sends->push_back(std::move(send));
      }
    }
  }
}

void RunRemoteSends(ThreadQueue& q, std::vector<RemoteSend>& sends) {
  std::size_t i = 0;
  try {
    for (; i < sends.size(); ++i) {
      RemoteSend& send = sends[i];
      TMessage m{send.Message.Message, static_cast<std::uintptr_t>(send.Message.WParam),
                 static_cast<std::intptr_t>(send.Message.LParam), 0};
      COPYDATASTRUCT copy;
      if (send.Message.HasCopyData) {
        copy.dwData = static_cast<std::uintptr_t>(send.Message.CopyDataType);
        copy.cbData = static_cast<std::uint32_t>(send.Message.CopyData.size());
        copy.lpData = send.Message.CopyData.empty() ? nullptr : send.Message.CopyData.data();
        m.LParam = reinterpret_cast<std::intptr_t>(&copy);
      }
      // An earlier procedure may have destroyed the window meanwhile.
      bool alive = FindOwnedWindow(q, send.Target->Handle) != nullptr;
      if (alive) CallProc(*send.Target, m);
      ReplyRemote(send, alive, m.Result);
    }
  } catch (...) {
    for (; i < sends.size(); ++i) ReplyRemote(sends[i], false, 0);
    throw;
  }
}

void RunSentCall(ThreadQueue& q, SentCall& call) {
  std::shared_ptr<Window> w = FindOwnedWindow(q, call.Target);
  if (!w) {
    CompleteCall(call, false, 0);
    return;
  }
  TMessage m{call.Message, call.WParam, call.LParam, 0};
  if (call.HasCopyData) {
    call.Copy.lpData = call.CopyBytes.empty() ? nullptr : call.CopyBytes.data();
    m.LParam = reinterpret_cast<std::intptr_t>(&call.Copy);
  }
  try {
    CallProc(*w, m);
  } catch (...) {
    CompleteCall(call, false, 0);
    throw;
  }
  CompleteCall(call, true, m.Result);
}

// Dispatches every message sent to this thread (by other threads or processes).
void ProcessSentMessages(ThreadQueue& q) {
  for (;;) {
    for (;;) {
      std::shared_ptr<SentCall> call;
      {
        std::lock_guard<std::mutex> lock(q.Mutex);
        if (q.Incoming.empty()) break;
        call = std::move(q.Incoming.front());
        q.Incoming.pop_front();
        call->State.store(SentCall::kRunning);
        UpdateSignalsLocked(q);
      }
      RunSentCall(q, *call);
    }
    if (q.WindowSockets == 0) return;
    std::vector<RemoteSend> sends;
    DrainSockets(q, &sends);
    if (sends.empty()) return;
    RunRemoteSends(q, sends);
  }
}

bool MatchesWindow(HWND msgWnd, HWND filter) {
  if (filter == 0) return true;
  if (filter == kThreadMessagesOnly) return msgWnd == 0;
  return msgWnd == filter;
}

bool MatchesRange(std::uint32_t message, std::uint32_t min, std::uint32_t max) {
  return (min == 0 && max == 0) || (message >= min && message <= max);
}

// Order of a read: sent messages (dispatched here), posted messages in FIFO order, the quit
// request (whatever the range filter), then ready timers.
bool PeekQueue(ThreadQueue& q, TMsg& out, HWND wnd, std::uint32_t min, std::uint32_t max,
               bool remove) {
  ProcessSentMessages(q);
  std::lock_guard<std::mutex> lock(q.Mutex);
  CheckTimersLocked(q);
  for (auto it = q.Posted.begin(); it != q.Posted.end(); ++it) {
    if (!MatchesWindow(it->Hwnd, wnd) || !MatchesRange(it->Message, min, max)) continue;
    out = *it;
    if (remove) {
      q.Posted.erase(it);
      UpdateSignalsLocked(q);
    }
    return true;
  }
  // As on the original platform, a pending quit is returned whatever the message range asked
  // for, so a loop that only peeks for its own messages still sees the program end.
  if (q.QuitPosted) {
    out = TMsg{0, WM_QUIT, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(q.ExitCode)), 0};
    if (remove) {
      q.QuitPosted = false;
      UpdateSignalsLocked(q);
    }
    return true;
  }
  if (!MatchesRange(WM_TIMER, min, max)) return false;
  Timer* next = nullptr;
  for (Timer& t : q.Timers) {
    if (t.Ready && MatchesWindow(t.Window, wnd) && (!next || t.ReadyOrder < next->ReadyOrder)) {
      next = &t;
    }
  }
  if (next == nullptr) return false;
  out = TMsg{next->Window, WM_TIMER, next->Id, 0};
  if (remove) {
    next->Ready = false;
    RearmTimerLocked(q);
    UpdateSignalsLocked(q);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Sending.

std::optional<std::int64_t> DeadlineAfter(std::optional<std::uint32_t> timeoutMs) {
  if (!timeoutMs) return std::nullopt;
  return MonotonicNs() + static_cast<std::int64_t>(*timeoutMs) * 1000000;
}

// Milliseconds to wait until the deadline (rounded up), capped at cap; -1 = no limit.
int WaitMs(std::optional<std::int64_t> deadline, int cap) {
  if (!deadline) return cap;
  std::int64_t left = *deadline - MonotonicNs();
  if (left <= 0) return 0;
  std::int64_t ms = (left + 999999) / 1000000;
  if (cap >= 0) ms = std::min<std::int64_t>(ms, cap);
  return static_cast<int>(std::min<std::int64_t>(ms, 0x7FFFFFFF));
}

bool Expired(std::optional<std::int64_t> deadline) {
  return deadline && MonotonicNs() >= *deadline;
}

bool Withdraw(ThreadQueue& target, const std::shared_ptr<SentCall>& call) {
  std::lock_guard<std::mutex> lock(target.Mutex);
  if (call->State.load() != SentCall::kQueued) return false;
  auto it = std::find(target.Incoming.begin(), target.Incoming.end(), call);
  if (it != target.Incoming.end()) target.Incoming.erase(it);
  call->State.store(SentCall::kWithdrawn);
  UpdateSignalsLocked(target);
  return true;
}

bool SendToThread(const Window& w, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                  std::optional<std::uint32_t> timeoutMs, std::intptr_t* result) {
  std::shared_ptr<ThreadQueue> target = w.Queue.lock();
  if (!target) return false;
  auto call = std::make_shared<SentCall>();
  call->DoneFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (call->DoneFd < 0) return false;
  call->Target = w.Handle;
  call->Message = msg;
  call->WParam = wParam;
  call->LParam = lParam;
  if (msg == WM_COPYDATA && lParam != 0) {
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    call->HasCopyData = true;
    call->Copy.dwData = copy->dwData;
    call->Copy.cbData = copy->lpData != nullptr ? copy->cbData : 0;
    if (call->Copy.cbData != 0) {
      const auto* bytes = static_cast<const unsigned char*>(copy->lpData);
      call->CopyBytes.assign(bytes, bytes + call->Copy.cbData);
    }
  }
  {
    std::lock_guard<std::mutex> lock(target->Mutex);
    if (target->Closed) return false;
    target->Incoming.push_back(call);
    UpdateSignalsLocked(*target);
  }
  std::optional<std::int64_t> deadline = DeadlineAfter(timeoutMs);
  ThreadQueue* own = CurrentQueue(false);
  for (;;) {
    if (call->State.load(std::memory_order_acquire) == SentCall::kDone) {
      *result = call->Result;
      return call->Ok;
    }
    if (Expired(deadline)) {
      if (Withdraw(*target, call)) return false;
      if (call->State.load(std::memory_order_acquire) == SentCall::kDone) continue;
      return false;  // still running: the reply is abandoned
    }
    pollfd fds[2] = {{call->DoneFd, POLLIN, 0}, {own ? own->InnerEpoll : -1, POLLIN, 0}};
    int r = PollIn(fds, own ? 2 : 1, WaitMs(deadline, -1));
    if (r < 0) {
      if (Withdraw(*target, call)) return false;
      deadline = MonotonicNs();  // cannot wait any more: take a finished reply or give up
      continue;
    }
    if (own && (fds[1].revents & POLLIN)) ProcessSentMessages(*own);
  }
}

bool RemoteWindowAlive(const Window& w) {
  const std::string& session = Session();
  if (session.empty() || !detail::ProcessAlive(w.Pid)) return false;
  struct stat st;
  return ::lstat(detail::WindowSocketPath(session, w.Pid, w.RemoteId).c_str(), &st) == 0 &&
         S_ISSOCK(st.st_mode);
}

class ScopedSocket {
 public:
  explicit ScopedSocket(int fd) : fd_(fd) {}
  ~ScopedSocket() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  ScopedSocket(const ScopedSocket&) = delete;
  ScopedSocket& operator=(const ScopedSocket&) = delete;
  int Get() const { return fd_; }
  void RemoveOnClose(std::string path) { path_ = std::move(path); }

 private:
  int fd_;
  std::string path_;
};

bool SendToProcess(const Window& w, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                   std::optional<std::uint32_t> timeoutMs, std::intptr_t* result) {
  const std::string& session = Session();
  if (session.empty()) return false;
  WireMessage request;
  request.Kind = WireKind::kSend;
  request.Sequence = ++gSequence;
  request.Target = w.RemoteId;
  request.Message = msg;
  request.WParam = wParam;
  request.LParam = lParam;
  if (msg == WM_COPYDATA) {
    request.LParam = 0;  // the pointer means nothing over there; the block travels instead
    if (lParam != 0) {
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (copy->cbData > detail::kMaxCopyDataBytes) return false;
      if (copy->cbData != 0 && copy->lpData == nullptr) return false;
      request.HasCopyData = true;
      request.CopyDataType = copy->dwData;
      const auto* bytes = static_cast<const unsigned char*>(copy->lpData);
      if (copy->cbData != 0) request.CopyData.assign(bytes, bytes + copy->cbData);
    }
  }
  std::vector<unsigned char> data = detail::EncodeWireMessage(request);
  if (data.empty()) return false;

  std::optional<std::int64_t> deadline = DeadlineAfter(timeoutMs);
  ScopedSocket socket(detail::OpenDatagramSocket());
  if (socket.Get() < 0) return false;
  std::string replyPath =
      detail::ReplySocketPath(session, ::getpid(), GetCurrentThreadId(), request.Sequence);
  if (!detail::BindDatagramSocket(socket.Get(), replyPath)) return false;
  socket.RemoveOnClose(replyPath);
  // Connected: only the window's socket can answer, and a full receiver queue can be waited on.
  if (!detail::ConnectDatagramSocket(socket.Get(),
                                     detail::WindowSocketPath(session, w.Pid, w.RemoteId))) {
    return false;
  }
  auto sendDeadline = std::chrono::steady_clock::now() +
                      (timeoutMs ? std::chrono::milliseconds(*timeoutMs) : kPostRoomWait);
  if (!detail::SendDatagram(socket.Get(), data, sendDeadline)) return false;

  std::vector<unsigned char> buffer;
  for (;;) {
    ThreadQueue* own = CurrentQueue(false);
    pollfd fds[2] = {{socket.Get(), POLLIN, 0}, {own ? own->InnerEpoll : -1, POLLIN, 0}};
    int r = PollIn(fds, own ? 2 : 1, WaitMs(deadline, kLivenessSliceMs));
    if (r < 0) return false;
    if (fds[0].revents & POLLIN) {
      for (;;) {
        WireMessage reply;
        ReceiveStatus status =
            detail::ReceiveWireMessage(socket.Get(), buffer, &reply, nullptr, nullptr);
        if (status == ReceiveStatus::kEmpty) break;
        if (status == ReceiveStatus::kError) return false;
        if (status == ReceiveStatus::kMessage && reply.Kind == WireKind::kReply &&
            reply.Sequence == request.Sequence) {
          *result = static_cast<std::intptr_t>(reply.LParam);
          return reply.ReplyOk;
        }
      }
    } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      return false;
    }
    if (own && (fds[1].revents & POLLIN)) ProcessSentMessages(*own);
    if (Expired(deadline)) return false;
    if (r == 0 && !RemoteWindowAlive(w)) return false;
  }
}

bool SendImpl(HWND wnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
              std::optional<std::uint32_t> timeoutMs, std::intptr_t* result) {
  std::intptr_t ignored = 0;
  if (result == nullptr) result = &ignored;
  *result = 0;
  std::shared_ptr<Window> w = FindWindowEntry(wnd);
  if (!w) return false;
  if (w->Remote) return SendToProcess(*w, msg, wParam, lParam, timeoutMs, result);
  ThreadQueue* own = CurrentQueue(false);
  if (own != nullptr && w->Owner == own) {
    TMessage m{msg, wParam, lParam, 0};
    CallProc(*w, m);
    *result = m.Result;
    return true;
  }
  return SendToThread(*w, msg, wParam, lParam, timeoutMs, result);
}

std::string FileKey(int pid, std::uint64_t window) {
  return std::to_string(pid) + "-" + std::to_string(window);
}

HWND RemoteHandle(const detail::WindowFileId& id) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.Mutex);
  std::string key = FileKey(id.Pid, id.Window);
  auto it = reg.RemoteByFile.find(key);
  if (it != reg.RemoteByFile.end()) return it->second;
  auto w = std::make_shared<Window>();
  w->Handle = reg.NextHandle++;
  w->Remote = true;
  w->Pid = id.Pid;
  w->RemoteId = id.Window;
  reg.Windows[w->Handle] = w;
  reg.RemoteByFile[key] = w->Handle;
  return w->Handle;
}

// Class and title of a window of ours (from the registry) or of another process (its file).
bool DescribeWindow(HWND wnd, detail::WindowInfo* info) {
  std::shared_ptr<Window> w = FindWindowEntry(wnd);
  if (!w) return false;
  if (!w->Remote) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.Mutex);
    *info = detail::WindowInfo{::getpid(), w->Thread, w->ClassName, w->Title};
    return true;
  }
  const std::string& session = Session();
  return !session.empty() &&
         detail::ReadWindowInfo(detail::WindowInfoPath(session, w->Pid, w->RemoteId), info) &&
         info->Pid == w->Pid;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Threads.

ThreadId GetCurrentThreadId() {
  static thread_local const ThreadId id = static_cast<ThreadId>(::gettid());
  return id;
}

// The thread that started the process is the thread-group leader: its id is the process id.
ThreadId MainThreadId() {
  return static_cast<ThreadId>(::getpid());
}

// ---------------------------------------------------------------------------------------------
// Windows.

HWND AllocateHWnd(TWndMethod proc, std::string_view className) {
  ThreadQueue* q = CurrentQueue();
  if (q == nullptr) return 0;
  WatchClockOnce();
  auto w = std::make_shared<Window>();
  w->Queue = tHolder.Queue;
  w->Owner = q;
  w->Thread = q->Thread;
  w->ClassName = std::string(className);
  w->Proc = std::make_shared<TWndMethod>(std::move(proc));
  Registry& reg = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(reg.Mutex);
    w->Handle = reg.NextHandle++;
  }
  AttachWindowSocket(*q, *w);
  std::lock_guard<std::mutex> lock(reg.Mutex);
  reg.Windows[w->Handle] = w;
  return w->Handle;
}

void DeallocateHWnd(HWND wnd) {
  ThreadQueue* q = CurrentQueue(false);
  if (q == nullptr || wnd == 0) return;
  std::shared_ptr<Window> w;
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.Mutex);
    auto it = reg.Windows.find(wnd);
    if (it == reg.Windows.end() || it->second->Remote || it->second->Owner != q) return;
    w = it->second;
    reg.Windows.erase(it);
  }
  ReleaseWindow(*q, *w);
}

bool IsWindow(HWND wnd) {
  std::shared_ptr<Window> w = FindWindowEntry(wnd);
  if (!w) return false;
  return !w->Remote || RemoteWindowAlive(*w);
}

bool SetWindowText(HWND wnd, std::string_view text) {
  ThreadQueue* q = CurrentQueue(false);
  if (q == nullptr) return false;
  std::shared_ptr<Window> w = FindOwnedWindow(*q, wnd);
  if (!w) return false;
  detail::WindowInfo info;
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.Mutex);
    w->Title = std::string(text);
    info = detail::WindowInfo{::getpid(), w->Thread, w->ClassName, w->Title};
  }
  if (w->Socket < 0) return true;
  return detail::WriteWindowInfo(detail::WindowInfoPath(Session(), info.Pid, wnd), info);
}

std::string GetWindowText(HWND wnd) {
  detail::WindowInfo info;
  return DescribeWindow(wnd, &info) ? info.Title : std::string();
}

std::string GetClassName(HWND wnd) {
  detail::WindowInfo info;
  return DescribeWindow(wnd, &info) ? info.ClassName : std::string();
}

bool GetWindowThreadProcessId(HWND wnd, ThreadId* thread, int* pid) {
  detail::WindowInfo info;
  if (!DescribeWindow(wnd, &info)) return false;
  if (thread != nullptr) *thread = info.Thread;
  if (pid != nullptr) *pid = info.Pid;
  return true;
}

std::intptr_t DefWindowProc(HWND, TMessage&) {
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Posting and sending.

bool PostMessage(HWND wnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (msg == WM_COPYDATA) return false;  // its LParam points at the sender's memory: send only
  if (wnd == 0) {
    ThreadQueue* q = CurrentQueue();
    return q != nullptr && PostToQueue(*q, TMsg{0, msg, wParam, lParam});
  }
  std::shared_ptr<Window> w = FindWindowEntry(wnd);
  if (!w) return false;
  if (!w->Remote) {
    std::shared_ptr<ThreadQueue> q = w->Queue.lock();
    return q && PostToQueue(*q, TMsg{wnd, msg, wParam, lParam});
  }
  const std::string& session = Session();
  if (session.empty()) return false;
  WireMessage post;
  post.Kind = WireKind::kPost;
  post.Sequence = ++gSequence;
  post.Target = w->RemoteId;
  post.Message = msg;
  post.WParam = wParam;
  post.LParam = lParam;
  ScopedSocket socket(detail::OpenDatagramSocket());
  return socket.Get() >= 0 &&
         detail::ConnectDatagramSocket(socket.Get(),
                                       detail::WindowSocketPath(session, w->Pid, w->RemoteId)) &&
         detail::SendDatagram(socket.Get(), detail::EncodeWireMessage(post),
                              std::chrono::steady_clock::now() + kPostRoomWait);
}

bool PostThreadMessage(ThreadId thread, std::uint32_t msg, std::uintptr_t wParam,
                       std::intptr_t lParam) {
  if (msg == WM_COPYDATA) return false;
  std::shared_ptr<ThreadQueue> q;
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.Mutex);
    auto it = reg.Threads.find(thread);
    if (it != reg.Threads.end()) q = it->second.lock();
  }
  return q && PostToQueue(*q, TMsg{0, msg, wParam, lParam});
}

void PostQuitMessage(int exitCode) {
  ThreadQueue* q = CurrentQueue();
  if (q == nullptr) return;
  std::lock_guard<std::mutex> lock(q->Mutex);
  q->QuitPosted = true;
  q->ExitCode = exitCode;
  UpdateSignalsLocked(*q);
}

std::intptr_t SendMessage(HWND wnd, std::uint32_t msg, std::uintptr_t wParam,
                          std::intptr_t lParam) {
  std::intptr_t result = 0;
  return SendImpl(wnd, msg, wParam, lParam, std::nullopt, &result) ? result : 0;
}

bool SendMessageTimeout(HWND wnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                        std::uint32_t flags, std::uint32_t timeoutMs, std::intptr_t* result) {
  (void)flags;  // SMTO_NORMAL and SMTO_ABORTIFHUNG behave alike here
  return SendImpl(wnd, msg, wParam, lParam, timeoutMs, result);
}

// ---------------------------------------------------------------------------------------------
// The calling thread's queue.

bool GetMessage(TMsg& msg) {
  ThreadQueue* q = CurrentQueue();
  if (q == nullptr) {
    msg = TMsg{};
    return false;
  }
  for (;;) {
    if (PeekQueue(*q, msg, 0, 0, 0, true)) return msg.Message != WM_QUIT;
    pollfd fd{q->OuterEpoll, POLLIN, 0};
    if (PollIn(&fd, 1, -1) < 0) {
      msg = TMsg{};
      return false;
    }
  }
}

bool PeekMessage(TMsg& msg, HWND wnd, std::uint32_t filterMin, std::uint32_t filterMax,
                 std::uint32_t removeFlags) {
  ThreadQueue* q = CurrentQueue();
  if (q == nullptr) return false;
  return PeekQueue(*q, msg, wnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0);
}

std::intptr_t DispatchMessage(const TMsg& msg) {
  ThreadQueue* q = CurrentQueue(false);
  if (q == nullptr || msg.Hwnd == 0) return 0;
  std::shared_ptr<Window> w = FindOwnedWindow(*q, msg.Hwnd);
  if (!w) return 0;  // destroyed meanwhile (or not ours): the message is dropped
  TMessage m{msg.Message, msg.WParam, msg.LParam, 0};
  CallProc(*w, m);
  return m.Result;
}

int RunMessageLoop() {
  TMsg msg;
  while (GetMessage(msg)) DispatchMessage(msg);
  return msg.Message == WM_QUIT ? static_cast<int>(static_cast<std::intptr_t>(msg.WParam)) : -1;
}

bool PumpMessages(int* exitCode) {
  ThreadQueue* q = CurrentQueue();
  if (q == nullptr) return true;
  for (int i = 0; i < kPumpBatch; ++i) {
    TMsg msg;
    if (!PeekQueue(*q, msg, 0, 0, 0, true)) return true;
    if (msg.Message == WM_QUIT) {
      if (exitCode != nullptr) *exitCode = static_cast<int>(static_cast<std::intptr_t>(msg.WParam));
      return false;
    }
    DispatchMessage(msg);
  }
  return true;
}

int MessageQueueFd() {
  ThreadQueue* q = CurrentQueue();
  return q == nullptr ? -1 : q->OuterEpoll;
}

// ---------------------------------------------------------------------------------------------
// Timers.

std::uintptr_t SetTimer(HWND wnd, std::uintptr_t id, std::uint32_t intervalMs) {
  ThreadQueue* q = CurrentQueue();
  if (q == nullptr) return 0;
  if (wnd != 0 && !FindOwnedWindow(*q, wnd)) return 0;
  std::int64_t interval =
      static_cast<std::int64_t>(std::clamp(intervalMs, kMinTimerMs, kMaxTimerMs)) * 1000000;
  std::lock_guard<std::mutex> lock(q->Mutex);
  auto find = [&](std::uintptr_t timerId) {
    return std::find_if(q->Timers.begin(), q->Timers.end(),
                        [&](const Timer& t) { return t.Window == wnd && t.Id == timerId; });
  };
  if (wnd == 0 && (id == 0 || find(id) == q->Timers.end())) {
    // A thread timer gets a fresh id unless it names one of the thread's timers.
    do {
      id = q->NextThreadTimerId++;
    } while (id == 0 || find(id) != q->Timers.end());
  }
  auto it = find(id);
  if (it == q->Timers.end()) {
    q->Timers.push_back(Timer{wnd, id, 0, 0, false, 0});
    it = std::prev(q->Timers.end());
  }
  it->IntervalNs = interval;
  it->DueNs = MonotonicNs() + interval;
  it->Ready = false;
  RearmTimerLocked(*q);
  UpdateSignalsLocked(*q);
  return id != 0 ? id : 1;
}

bool KillTimer(HWND wnd, std::uintptr_t id) {
  ThreadQueue* q = CurrentQueue(false);
  if (q == nullptr) return false;
  std::lock_guard<std::mutex> lock(q->Mutex);
  auto it = std::find_if(q->Timers.begin(), q->Timers.end(),
                         [&](const Timer& t) { return t.Window == wnd && t.Id == id; });
  if (it == q->Timers.end()) return false;
  q->Timers.erase(it);
  RearmTimerLocked(*q);
  UpdateSignalsLocked(*q);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Registered messages and the windows of the session.

std::uint32_t RegisterWindowMessage(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.find('\n') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return 0;
  }
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static std::mutex* mutex = new std::mutex();
  static auto* cache = new std::unordered_map<std::string, std::uint32_t>();
  static std::uint32_t nextLocal = kFirstRegisteredMessage;  // without a session directory
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = cache->find(key);
  if (it != cache->end()) return it->second;
  std::uint32_t number = 0;
  const std::string& session = Session();
  if (!session.empty()) {
    number = detail::RegisterNameInTable(session + "/messages", name);
  } else if (nextLocal <= kLastRegisteredMessage) {
    number = nextLocal++;
  }
  if (number != 0) (*cache)[key] = number;
  return number;
}

std::vector<HWND> EnumWindows() {
  std::vector<HWND> windows;
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.Mutex);
    for (const auto& [handle, w] : reg.Windows) {
      if (!w->Remote) windows.push_back(handle);
    }
  }
  std::sort(windows.begin(), windows.end());
  const std::string& session = Session();
  if (session.empty()) return windows;

  std::vector<detail::WindowFileId> files = detail::ListWindowFiles(session);
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.Pid != b.Pid ? a.Pid < b.Pid : a.Window < b.Window;
  });
  // A plain socket (no SO_PASSCRED) whose connect() tells whether anybody is bound there.
  ScopedSocket probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  int self = ::getpid();
  for (const detail::WindowFileId& id : files) {
    if (id.Pid == self) continue;  // ours are listed from the registry
    if (!detail::ProcessAlive(id.Pid)) {
      detail::RemoveWindowFiles(session, id.Pid, id.Window);
      continue;
    }
    if (probe.Get() < 0 || !detail::ConnectDatagramSocket(
                               probe.Get(), detail::WindowSocketPath(session, id.Pid, id.Window))) {
      continue;  // no socket, or nobody behind it any more
    }
    windows.push_back(RemoteHandle(id));
  }
  detail::RemoveStaleReplySockets(session);
  return windows;
}

std::vector<HWND> FindWindows(std::string_view className, std::string_view title) {
  std::vector<HWND> found;
  for (HWND wnd : EnumWindows()) {
    detail::WindowInfo info;
    if (!DescribeWindow(wnd, &info)) continue;
    if ((className.empty() || info.ClassName == className) &&
        (title.empty() || info.Title == title)) {
      found.push_back(wnd);
    }
  }
  return found;
}

std::string SessionDirectory() {
  return Session();
}

void BroadcastTimeChange() {
  PostTimeChangeToAll();
}

}  // namespace platform

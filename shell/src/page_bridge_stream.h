#pragma once
// The socket between the shell and its page bridge module (one per web
// page): frames of a kind, an id and a body with its length, in the
// machine's own byte order, since both ends are processes of one build on
// one machine. Each end runs it on the default main context of its main
// thread. WebKit's own messages carry only the socket's far end; a call
// and its answer then cost a write and a wake-up each way, where a WebKit
// message takes two thread hops in each process and, past a few KB, a
// shared memory file made, filled and unmapped on both sides.
//
// Header only: the module is built apart from the shell's libraries.
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvane::shell::page_bridge {

enum class FrameKind : char {
  Call = 'c',       // page → host: a call's text; its id is the module's
  Answer = 'a',     // host → page: the call's answer (JSON text)
  Refusal = 'r',    // host → page: the call failed; the body says why
  Events = 'e',     // host → page: event texts, each with its length
  EventsRan = 'd',  // page → host: the batch of that id ran
};

inline constexpr std::size_t kFrameHead = 1 + 4 + 4;
// No frame of either side is longer: one that says so comes from a broken
// end, and the stream is closed rather than waiting for a gigabyte. Neither
// end sends one (FrameOutput refuses it).
inline constexpr std::uint32_t kMaxFrameBody = 1u << 30;
// What may wait for the other end to read: past it, that end reads nothing
// (it hangs, or is broken) and nothing more is sent to it.
inline constexpr std::size_t kMaxBacklog = std::size_t{2} * kMaxFrameBody;

struct Frame {
  FrameKind kind;
  std::uint32_t id;
  std::string_view body;
};

inline void put_u32(char* at, std::uint32_t value) { std::memcpy(at, &value, 4); }
inline std::uint32_t get_u32(const char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

inline void frame_head(char (&head)[kFrameHead], FrameKind kind, std::uint32_t id, std::size_t size) {
  head[0] = static_cast<char>(kind);
  put_u32(head + 1, id);
  put_u32(head + 5, static_cast<std::uint32_t>(size));
}

struct FrameRead {
  std::optional<Frame> frame;  // the first whole frame, if one is there
  std::size_t used = 0;        // its length with its head
  bool broken = false;         // the head says more than kMaxFrameBody
};

inline FrameRead read_frame(std::string_view buffer) {
  FrameRead read;
  if (buffer.size() < kFrameHead) return read;
  const std::uint32_t size = get_u32(buffer.data() + 5);
  if (size > kMaxFrameBody) {
    read.broken = true;
    return read;
  }
  if (buffer.size() - kFrameHead < size) return read;
  read.frame = Frame{static_cast<FrameKind>(buffer[0]), get_u32(buffer.data() + 1), buffer.substr(kFrameHead, size)};
  read.used = kFrameHead + size;
  return read;
}

// An Events body: each text after its length.
inline void append_text(std::string& out, std::string_view text) {
  char size[4];
  put_u32(size, static_cast<std::uint32_t>(text.size()));
  out.append(size, 4);
  out.append(text);
}

// The texts of an Events body, or nothing when it does not add up.
inline std::optional<std::vector<std::string_view>> event_texts(std::string_view body) {
  std::vector<std::string_view> texts;
  while (!body.empty()) {
    if (body.size() < 4) return std::nullopt;
    const std::uint32_t size = get_u32(body.data());
    body.remove_prefix(4);
    if (body.size() < size) return std::nullopt;
    texts.push_back(body.substr(0, size));
    body.remove_prefix(size);
  }
  return texts;
}

// What goes out on one end of the socket, from any thread: each frame whole
// and in the order sent, as far as the socket takes it at once, the rest
// from the default main context as it has room. A frame's bytes are never
// interleaved with another's, so a worker may answer a call itself instead
// of handing the answer to the main thread first.
class FrameOutput {
 public:
  explicit FrameOutput(int fd) : fd_(fd) {}
  ~FrameOutput() { shut(); }
  FrameOutput(const FrameOutput&) = delete;
  FrameOutput& operator=(const FrameOutput&) = delete;

  // False when the body is longer than any frame may be (nothing is sent),
  // and once the socket has failed (the other end is gone, or has left more
  // than kMaxBacklog unread) or was shut.
  bool send(FrameKind kind, std::uint32_t id, std::string_view body) {
    if (body.size() > kMaxFrameBody) return false;
    char head[kFrameHead];
    frame_head(head, kind, id, body.size());
    std::lock_guard hold(lock_);
    if (fd_ < 0 || failed_) return false;
    std::size_t sent = 0;
    if (out_.size() == out_start_) {
      // Nothing waits: straight from the caller's bytes, no copy of them.
      iovec parts[2] = {{head, kFrameHead}, {const_cast<char*>(body.data()), body.size()}};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = body.empty() ? 1 : 2;
      const ssize_t n = write_some(message);
      if (n < 0) return false;
      sent = static_cast<std::size_t>(n);
      if (sent == kFrameHead + body.size()) return true;
    }
    if (out_.size() - out_start_ + kFrameHead + body.size() - sent > kMaxBacklog) {
      failed_ = true;
      return false;
    }
    if (sent < kFrameHead) out_.append(head + sent, kFrameHead - sent);
    out_.append(body.substr(sent > kFrameHead ? sent - kFrameHead : 0));
    if (watch_ == 0) {
      // Attaching a source to the default context is safe from any thread.
      watch_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_OUT | G_IO_HUP | G_IO_ERR), writable, this);
    }
    return true;
  }

  // Main thread: nothing more goes out, and the socket is closed.
  void shut() {
    std::lock_guard hold(lock_);
    if (watch_ != 0) g_source_remove(std::exchange(watch_, 0));
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    out_.clear();
    out_start_ = 0;
  }

  int fd() const { return fd_; }

 private:
  // What the socket took, or -1 once it has failed.
  ssize_t write_some(msghdr& message) {
    for (;;) {
      const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      // The reading side sees the other end go and closes the stream.
      failed_ = true;
      return -1;
    }
  }

  static gboolean writable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<FrameOutput*>(data);
    std::lock_guard hold(self->lock_);
    while (self->out_start_ < self->out_.size()) {
      iovec part{self->out_.data() + self->out_start_, self->out_.size() - self->out_start_};
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      const ssize_t n = self->write_some(message);
      if (n == 0) return G_SOURCE_CONTINUE;
      if (n < 0) break;
      self->out_start_ += static_cast<std::size_t>(n);
    }
    self->out_.clear();
    self->out_start_ = 0;
    self->watch_ = 0;
    return G_SOURCE_REMOVE;
  }

  std::mutex lock_;
  int fd_;
  bool failed_ = false;
  std::string out_;
  std::size_t out_start_ = 0;
  guint watch_ = 0;
};

// One end of the socket on the default main context of its main thread:
// each whole frame that comes in goes to `on_frame`. When the other end has
// gone, or sent what cannot be a frame, or close() is called, `on_closed`
// runs once and nothing more is sent. Either callback may destroy the
// stream.
class FrameStream {
 public:
  using OnFrame = std::function<void(const Frame&)>;
  using OnClosed = std::function<void()>;

  // Takes `fd`, a connected stream socket.
  FrameStream(int fd, OnFrame on_frame, OnClosed on_closed)
      : output_(std::make_shared<FrameOutput>(fd)), on_frame_(std::move(on_frame)), on_closed_(std::move(on_closed)) {
    g_unix_set_fd_nonblocking(fd, TRUE, nullptr);
    in_watch_ = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, this);
  }
  ~FrameStream() { shut(); }
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  bool is_open() const { return in_watch_ != 0; }
  // For other threads to send on; it outlives the stream, shut with it.
  const std::shared_ptr<FrameOutput>& output() const { return output_; }

  bool send(FrameKind kind, std::uint32_t id, std::string_view body) {
    return is_open() && output_->send(kind, id, body);
  }

  void close() {
    if (!is_open()) return;
    shut();
    if (on_closed_) std::exchange(on_closed_, {})();
  }

 private:
  static gboolean readable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<FrameStream*>(data);
    const bool ended = !self->fill();
    std::weak_ptr<bool> alive = self->alive_;
    for (;;) {
      FrameRead read = read_frame(std::string_view(self->in_).substr(self->in_start_));
      if (read.broken) {
        self->close();
        return G_SOURCE_REMOVE;
      }
      if (!read.frame) break;
      self->in_start_ += read.used;
      self->on_frame_(*read.frame);
      if (alive.expired() || !self->is_open()) return G_SOURCE_REMOVE;
    }
    if (self->in_start_ == self->in_.size()) {
      self->in_.clear();
      self->in_start_ = 0;
    } else if (self->in_start_ > self->in_.size() / 2) {
      self->in_.erase(0, self->in_start_);
      self->in_start_ = 0;
    }
    if (ended) {
      self->close();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  // Reads what the socket holds, at most kReadPerTurn at a turn of the
  // loop: an end that writes as fast as it is read holds up nothing else,
  // and the rest is read at the next turn. False once the other end has gone.
  bool fill() {
    constexpr std::size_t kReadPerTurn = 4 * 1024 * 1024;
    // Read into a buffer of its own and appended: growing the string by a
    // chunk to read into would clear the whole chunk first, for a small
    // answer as for a large call.
    char chunk[64 * 1024];
    for (std::size_t taken = 0; taken < kReadPerTurn;) {
      const ssize_t n = ::recv(output_->fd(), chunk, sizeof chunk, 0);
      if (n > 0) {
        in_.append(chunk, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
  }

  void shut() {
    if (in_watch_ != 0) g_source_remove(std::exchange(in_watch_, 0));
    output_->shut();
  }

  std::shared_ptr<FrameOutput> output_;
  guint in_watch_ = 0;
  std::string in_;
  std::size_t in_start_ = 0;
  OnFrame on_frame_;
  OnClosed on_closed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zorvane::shell::page_bridge

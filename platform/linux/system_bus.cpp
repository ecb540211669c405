#include "system_bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>
#include <mutex>
#include <string>

#include "zorvane/common/log.h"
#include "zorvane/common/thread.h"

namespace zorvane::platform {
namespace {

constexpr std::string_view kTarget = "zorvane_platform::system_bus";
// Where the system bus is when the environment names none.
constexpr const char* kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
using Steady = std::chrono::steady_clock;

std::string take_message(GError* error) {
  std::string message = error != nullptr && error->message ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return message;
}

enum class Probe { Answered, Silent };

// The socket address of one entry of a D-Bus address list when it is a
// local one ("unix:path=…" or "unix:abstract=…", values %-escaped); none
// for other transports, which are left to the D-Bus library.
std::optional<std::pair<sockaddr_un, socklen_t>> local_socket(std::string_view entry) {
  constexpr std::string_view kUnix = "unix:";
  if (!entry.starts_with(kUnix)) return std::nullopt;
  entry.remove_prefix(kUnix.size());
  while (!entry.empty()) {
    const auto comma = entry.find(',');
    const std::string_view pair = entry.substr(0, comma);
    entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = pair.substr(0, equals);
    if (key != "path" && key != "abstract") continue;
    std::string value;
    const std::string_view raw = pair.substr(equals + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
        value += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        value += raw[i];
      }
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = key == "abstract" ? 1 : 0;  // abstract names start with a NUL
    if (value.empty() || value.size() + offset >= sizeof address.sun_path) return std::nullopt;
    value.copy(address.sun_path + offset, value.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + value.size() +
                                               (offset == 0 ? 1 : 0));
    return std::make_pair(address, length);
  }
  return std::nullopt;
}

// Whether the bus at `address` says anything within `budget`: the first
// local entry that takes a connection is asked to begin the handshake, and
// any answer (a refusal too) counts. Plain system calls only, on this
// thread: the caller may not start another, nor use GLib before its own
// start-up code ran. An address the library would fail at once, or one of
// another transport, counts as an answer: nothing waits on it here.
Probe probe_bus(const std::string& address, std::chrono::milliseconds budget) {
  const auto deadline = Steady::now() + budget;
  auto left_ms = [&] {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, budget.count()));
  };
  std::string_view entries = address;
  while (!entries.empty()) {
    const auto semicolon = entries.find(';');
    const std::string_view entry = entries.substr(0, semicolon);
    entries = semicolon == std::string_view::npos ? std::string_view() : entries.substr(semicolon + 1);
    const auto local = local_socket(entry);
    if (!local) return Probe::Answered;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Probe::Answered;
    int connected = -1;
    // A full backlog refuses for now: the library's own connect would wait.
    while ((connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&local->first), local->second)) != 0 &&
           (errno == EAGAIN || errno == EINTR) && left_ms() > 0) {
      ::poll(nullptr, 0, std::min(left_ms(), 10));
    }
    if (connected != 0 && errno == EAGAIN) {
      ::close(fd);
      return Probe::Silent;
    }
    if (connected != 0) {
      ::close(fd);
      continue;  // nothing there: the library goes on to the next entry as well
    }
    // The handshake's first byte, then a mechanism-less AUTH, which every
    // bus answers at once with the mechanisms it takes.
    static constexpr char kHello[] = "\0AUTH\r\n";
    (void)::send(fd, kHello, sizeof kHello - 1, MSG_NOSIGNAL);
    pollfd answer{fd, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&answer, 1, left_ms())) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return ready == 0 ? Probe::Silent : Probe::Answered;
  }
  return Probe::Answered;
}

// Set once at the very start, before any other thread exists.
bool g_pointed_elsewhere = false;

constexpr std::string_view kBusVariable = "DBUS_SYSTEM_BUS_ADDRESS=";
constexpr std::string_view kSettledVariable = "ZORVANE_SETTLED_SYSTEM_BUS=";

// The value of `prefix` ("NAME=") in `env`, when there.
std::optional<std::string_view> find_variable(char** env, std::string_view prefix) {
  for (char** entry = env; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    if (text.starts_with(prefix)) return text.substr(prefix.size());
  }
  return std::nullopt;
}

// Lives as long as the process: the bus thread and the connection's
// signal handlers may still reach it while the process exits.
class Bus {
 public:
  Result<SystemBusRef> get(std::chrono::milliseconds budget) {
    const auto deadline = Steady::now() + budget;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (conn_ != nullptr && !g_dbus_connection_is_closed(conn_))
        return SystemBusRef(G_DBUS_CONNECTION(g_object_ref(conn_)));
      forget_closed();
      if (!connecting_) {
        if (failed_ && Steady::now() < retry_after_) return Error{last_error_};
        if (auto started = start_attempt(); !started) return Error{started.error()};
      }
      const unsigned attempt = attempt_;
      if (!changed_.wait_until(lock, deadline, [&] { return !connecting_ || attempt_ != attempt; }))
        return fail("the system bus did not answer within {} ms", budget.count());
      if (conn_ == nullptr) return Error{last_error_};
    }
  }

  GMainContext* context() {
    std::lock_guard lock(mutex_);
    return context_;
  }

  // The address every attempt uses from now on, in place of the one the
  // environment names at the first attempt.
  void keep_address(std::string address) {
    std::lock_guard lock(mutex_);
    address_ = std::move(address);
  }

 private:
  struct Attempt {
    Bus* bus;
    GCancellable* cancellable;
    guint timer = 0;
    bool timed_out = false;
  };

  // Caller holds the lock.
  void forget_closed() {
    if (conn_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(conn_, this);
    g_object_unref(conn_);
    conn_ = nullptr;
  }

  // Caller holds the lock. Hands one attempt to the bus thread.
  Status start_attempt() {
    if (address_.empty()) {
      // Read here, once, unless settle_system_bus kept it: the bus thread
      // never looks at the environment, which settle_system_bus may change.
      GError* error = nullptr;
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
      if (address == nullptr) return Error{take_message(error)};
      address_ = address;
      g_free(address);
    }
    if (context_ == nullptr) {
      context_ = g_main_context_new();
      auto thread = spawn_thread("zorvane-system-bus", [context = context_] {
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);  // for the life of the process
      });
      if (!thread) {
        g_main_context_unref(context_);
        context_ = nullptr;
        return fail("could not start the system bus thread: {}", thread.error());
      }
      thread->detach();
    }
    connecting_ = true;
    g_main_context_invoke(context_, &Bus::begin, this);
    return {};
  }

  // On the bus thread.
  static gboolean begin(gpointer data) {
    auto* self = static_cast<Bus*>(data);
    std::string address;
    {
      std::lock_guard lock(self->mutex_);
      address = self->address_;
    }
    auto* attempt = new Attempt{self, g_cancellable_new()};
    GSource* timer = g_timeout_source_new(static_cast<guint>(kSystemBusConnectDeadline.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          auto* a = static_cast<Attempt*>(data);
          a->timer = 0;
          a->timed_out = true;
          g_cancellable_cancel(a->cancellable);
          return G_SOURCE_REMOVE;
        },
        attempt, nullptr);
    attempt->timer = g_source_attach(timer, g_main_context_get_thread_default());
    g_source_unref(timer);
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, attempt->cancellable, &Bus::made, attempt);
    return G_SOURCE_REMOVE;
  }

  // On the bus thread.
  static void made(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
    if (attempt->timer != 0) {
      if (GSource* timer = g_main_context_find_source_by_id(g_main_context_get_thread_default(),
                                                             attempt->timer))
        g_source_destroy(timer);
    }
    GError* error = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_finish(result, &error);
    g_object_unref(attempt->cancellable);
    if (conn == nullptr) {
      std::string why = attempt->timed_out
                            ? fmt::format("the system bus did not answer within {} ms",
                                          kSystemBusConnectDeadline.count())
                            : take_message(error);
      if (attempt->timed_out && error != nullptr) g_error_free(error);
      attempt->bus->finish(nullptr, std::move(why));
      return;
    }
    // The connection is ours alone; the bus going away must not end the
    // process, only make the next use connect again.
    g_dbus_connection_set_exit_on_close(conn, FALSE);
    g_signal_connect(conn, "closed", G_CALLBACK(&Bus::closed), attempt->bus);
    attempt->bus->finish(conn, {});
  }

  static void closed(GDBusConnection* conn, gboolean, GError* error, gpointer data) {
    auto* self = static_cast<Bus*>(data);
    std::lock_guard lock(self->mutex_);
    if (self->conn_ != conn) return;
    log::debug(kTarget, "the system bus closed our connection: {}",
               error != nullptr && error->message ? error->message : "no reason given");
    self->forget_closed();
  }

  void finish(GDBusConnection* conn, std::string error) {
    {
      std::lock_guard lock(mutex_);
      connecting_ = false;
      ++attempt_;
      if (conn != nullptr) {
        forget_closed();
        conn_ = conn;
        failed_ = false;
      } else {
        failed_ = true;
        last_error_ = std::move(error);
        retry_after_ = Steady::now() + kSystemBusRetryPause;
        log::debug(kTarget, "could not connect to the system bus: {}", last_error_);
      }
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  GMainContext* context_ = nullptr;
  std::string address_;
  GDBusConnection* conn_ = nullptr;
  bool connecting_ = false;
  unsigned attempt_ = 0;
  bool failed_ = false;
  std::string last_error_;
  Steady::time_point retry_after_;
};

Bus& the_bus() {
  static Bus* const bus = new Bus;
  return *bus;
}

}  // namespace

Result<SystemBusRef> system_bus(std::chrono::milliseconds budget) { return the_bus().get(budget); }

bool on_system_bus_thread(std::function<void()> work, std::chrono::milliseconds budget) {
  GMainContext* context = the_bus().context();
  if (context == nullptr) return false;
  struct Run {
    std::function<void()> work;
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
  };
  auto run = std::make_shared<Run>();
  run->work = std::move(work);
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& r = **static_cast<std::shared_ptr<Run>*>(data);
        r.work();
        {
          std::lock_guard lock(r.mutex);
          r.done = true;
        }
        r.ran.notify_all();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Run>(run), [](gpointer data) { delete static_cast<std::shared_ptr<Run>*>(data); });
  std::unique_lock lock(run->mutex);
  return run->ran.wait_for(lock, budget, [&] { return run->done; });
}

void begin_system_bus() { (void)the_bus().get(std::chrono::milliseconds(0)); }

std::optional<std::vector<std::string>> settled_environment(char** env, long pid,
                                                            std::chrono::milliseconds budget) {
  const auto named = find_variable(env, kBusVariable);
  const std::string address = named ? std::string(*named) : std::string(kDefaultSystemBus);
  if (probe_bus(address, budget) != Probe::Silent) return std::nullopt;
  // Connected, yet silent: every other user of the bus in the process (the
  // toolkit's own synchronous calls among them, on the main loop) would
  // wait on it for good. They, and the programs started from it, get an
  // address that refuses at once; the real one goes along for this module,
  // which reaches the bus once it answers.
  std::vector<std::string> out;
  for (char** entry = env; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    if (!text.starts_with(kBusVariable) && !text.starts_with(kSettledVariable)) out.emplace_back(text);
  }
  out.push_back(std::string(kBusVariable) + kRefusingSystemBus);
  out.push_back(std::string(kSettledVariable) + std::to_string(pid) + ":" + address);
  return out;
}

bool adopt_settled_environment(char** env, long pid) {
  const auto settled = find_variable(env, kSettledVariable);
  if (!settled) return false;
  const auto colon = settled->find(':');
  // Another process's word (a parent's, inherited) says nothing of this one.
  if (colon == std::string_view::npos || settled->substr(0, colon) != std::to_string(pid)) return false;
  the_bus().keep_address(std::string(settled->substr(colon + 1)));
  g_pointed_elsewhere = true;
  return true;
}

void settle_system_bus_at_start(char** argv, char** env, std::chrono::milliseconds budget) {
  const long pid = ::getpid();
  if (adopt_settled_environment(env, pid)) return;
  auto settled = settled_environment(env, pid, budget);
  if (!settled) return;
  // The program starts again, as the same process, with that environment
  // from its first instruction: no thread ever sees it change.
  std::vector<char*> entries;
  for (auto& entry : *settled) entries.push_back(entry.data());
  entries.push_back(nullptr);
  ::execve("/proc/self/exe", argv, entries.data());
  // Could not start again: the program goes on as it is; system_bus() still
  // waits for the bus only within its callers' budgets.
}

bool system_bus_pointed_elsewhere() { return g_pointed_elsewhere; }

}  // namespace zorvane::platform

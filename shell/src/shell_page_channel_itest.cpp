// What a page's web process hands the host as its channel is no more
// trusted than the page: only a stream socket is taken, a view holds a few
// at most (the oldest goes), and a channel that sends what only the host
// sends is closed. Calls on a channel taken are judged as the page's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "page_bridge_stream.h"
#include "shell_internal.h"
#include "shell_test_support.h"

namespace zorvane::shell {
namespace {

using page_bridge::FrameKind;
using testing::run_js;
using testing::run_scenario;
using testing::test_context;
using testing::wait_loaded;
using testing::wait_for_js;
using testing::wait_until;

Result<std::string> ping(App&, const Invocation& call) {
  if (call.command == "ping") return std::string(R"("pong")");
  return command_not_found(call.command);
}

// The far end of a channel the test hands over, read as the module would.
struct FarEnd {
  int fd = -1;
  std::string in;
  bool ended = false;

  // Takes what came; true once the host closed its end.
  void read_all() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        in.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) ended = true;
      return;
    }
  }
  void send(FrameKind kind, std::uint32_t id, std::string_view body) {
    char head[page_bridge::kFrameHead];
    page_bridge::frame_head(head, kind, id, body.size());
    std::string frame(head, sizeof head);
    frame.append(body);
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  }
  ~FarEnd() {
    if (fd >= 0) ::close(fd);
  }
};

// Hands the window one end of a new socket pair of `type`; the other is kept.
std::unique_ptr<FarEnd> hand_over(detail::WindowImpl& window, int type) {
  int ends[2];
  if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
  window.open_channel(ends[0]);
  auto far = std::make_unique<FarEnd>();
  far->fd = ends[1];
  return far;
}

TEST(ShellPageChannel, OnlyAFewStreamSocketsAreTakenAndOneThatSendsAnswersIsClosed) {
  std::string page_after;
  std::unique_ptr<FarEnd> datagram, oldest, taken, cheeky;
  bool pipe_closed = false, datagram_closed = false, oldest_closed = false, taken_open = false,
       taken_answered = false, cheeky_closed = false;
  AppBuilder builder(test_context());
  builder.invoke_handler(ping);
  auto code = run_scenario(builder, [&](App& app) {
    ASSERT_TRUE(wait_loaded(app.window("main")->web_view()));
    auto& window = dynamic_cast<detail::WindowImpl&>(*app.window("main"));

    // A pipe and a datagram socket are no channels: they are closed at once.
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    window.open_channel(pipe_ends[0]);
    ::signal(SIGPIPE, SIG_IGN);
    pipe_closed = ::write(pipe_ends[1], "x", 1) < 0 && errno == EPIPE;
    ::close(pipe_ends[1]);
    datagram = hand_over(window, SOCK_DGRAM);
    ASSERT_TRUE(datagram);
    datagram_closed = ::send(datagram->fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0;

    // The page's own channel is the first of four; three more, and one
    // after them, let the page's and then the oldest handed over go.
    oldest = hand_over(window, SOCK_STREAM);
    for (int i = 0; i < 2; ++i) (void)hand_over(window, SOCK_STREAM);
    taken = hand_over(window, SOCK_STREAM);
    auto newest = hand_over(window, SOCK_STREAM);
    wait_until([&] {
      oldest->read_all();
      return oldest->ended;
    }, std::chrono::seconds(5));
    oldest_closed = oldest->ended;

    // A call on a channel taken is answered as the page's own.
    taken->send(FrameKind::Call, 9, "1 j ping\n{}");
    wait_until([&] {
      taken->read_all();
      return taken->in.size() >= page_bridge::kFrameHead + 6 || taken->ended;
    }, std::chrono::seconds(5));
    auto answer = page_bridge::read_frame(taken->in);
    taken_answered = answer.frame && answer.frame->kind == FrameKind::Answer && answer.frame->id == 9 &&
                     answer.frame->body == R"("pong")";
    taken_open = !taken->ended;

    // A channel that sends what only the host sends is closed.
    cheeky = std::move(newest);
    cheeky->send(FrameKind::Answer, 1, "{}");
    wait_until([&] {
      cheeky->read_all();
      return cheeky->ended;
    }, std::chrono::seconds(5));
    cheeky_closed = cheeky->ended;

    // The page, whose own channel went, answers its calls no more but
    // neither hangs nor crashes the program.
    page_after = run_js(app.window("main")->web_view(), R"(
      return await window.__ZORVANE__.invoke("ping", {}).then((a) => "answered " + a, (e) => "refused: " + e);)")
                     .value_or("?");
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_TRUE(pipe_closed);
  EXPECT_TRUE(datagram_closed);
  EXPECT_TRUE(oldest_closed);
  EXPECT_TRUE(taken_answered);
  EXPECT_TRUE(taken_open);
  EXPECT_TRUE(cheeky_closed);
  EXPECT_EQ(page_after, R"("refused: the host gave no answer")");
}

// A page registers its listener once the listen call's answer came. An
// event the host emits as soon as the subscription exists must not be lost
// when the answer and the event reach the page's web process together (its
// main thread was busy meanwhile).
TEST(ShellPageChannel, AnEventRightAfterTheListenAnswerReachesTheListener) {
  std::string got, answered;
  AppBuilder builder(test_context());
  builder.invoke_handler(ping);
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = app.window("main")->web_view();
    ASSERT_TRUE(wait_loaded(view));
    auto& window = dynamic_cast<detail::WindowImpl&>(*app.window("main"));
    bool emitted = false;
    struct Poll {
      App* app;
      detail::WindowImpl* window;
      bool* emitted;
    } poll{&app, &window, &emitted};
    guint source = g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Poll*>(data);
          if (*p->emitted || !p->window->subscribed("demo://evt")) return G_SOURCE_CONTINUE;
          *p->emitted = true;
          (void)p->app->emit("demo://evt", ordered_json{{"n", 1}});
          return G_SOURCE_CONTINUE;
        },
        &poll);
    // The listen call goes out, then the page's main thread is busy while
    // the host answers it and emits the event.
    answered = run_js(view, R"(
      window.got = [];
      const listening = window.__ZORVANE__.listen("demo://evt", (p) => window.got.push(p.n));
      const end = Date.now() + 1500;
      while (Date.now() < end) {}
      await listening;
      return "listening";)")
                   .value_or("?");
    wait_until([&] { return emitted; }, std::chrono::seconds(5));
    (void)wait_for_js(view, "return window.got.length;", "1");
    got = run_js(view, "return window.got;").value_or("?");
    g_source_remove(source);
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(answered, R"("listening")");
  EXPECT_EQ(got, "[1]");
}

// A sender waiting for `taken` waits for the pages that listen; a window
// closed while its page still runs a batch holds it up no longer.
TEST(ShellPageChannel, AWindowClosedWhileItsBatchRunsHoldsUpNoSender) {
  bool taken = false, closed = false;
  gint64 closed_at = 0, taken_at = 0;
  AppContext context = test_context();
  context.permissions.windows.push_back("second");
  AppBuilder builder(std::move(context));
  builder.invoke_handler(ping);
  auto code = run_scenario(builder, [&](App& app) {
    ASSERT_TRUE(wait_loaded(app.window("main")->web_view()));
    WindowConfig config = test_context().windows.at(0);
    config.label = "second";
    auto second = app.create_window(config);
    ASSERT_TRUE(second.ok());
    WebKitWebView* view = (*second)->web_view();
    ASSERT_TRUE(wait_loaded(view));
    ASSERT_EQ(run_js(view, R"(
      await window.__ZORVANE__.listen("demo://evt", () => {});
      setTimeout(() => { const end = Date.now() + 3000; while (Date.now() < end) {} }, 0);
      return 1;)").value_or("?"), "1");
    ASSERT_TRUE(app.emit_all("demo://evt", {ordered_json{{"n", 1}}}, [&] {
      taken = true;
      taken_at = g_get_monotonic_time();
    }).ok());
    // The batch is out (the page is busy); the window goes.
    const gint64 until = g_get_monotonic_time() + 300 * 1000;
    wait_until([&] { return g_get_monotonic_time() > until; }, std::chrono::seconds(5));
    ASSERT_FALSE(taken);
    gtk_widget_destroy(GTK_WIDGET(gtk_widget_get_toplevel(GTK_WIDGET(view))));
    closed = true;
    closed_at = g_get_monotonic_time();
    wait_until([&] { return taken; }, std::chrono::seconds(15));
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(closed);
  ASSERT_TRUE(taken);
  EXPECT_LT(taken_at - closed_at, 5 * G_USEC_PER_SEC) << "taken " << (taken_at - closed_at) / 1000 << " ms after the close";
}

}  // namespace
}  // namespace zorvane::shell

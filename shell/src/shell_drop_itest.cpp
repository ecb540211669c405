// Native file drops onto the main window, from a real X client speaking the
// XDND protocol to our window (another display connection on its own
// thread), as a file manager would.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "shell_test_support.h"

// Last: Xlib's macros (Status, None, Bool) must not reach the code above.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zorvane::shell {
namespace {

namespace fs = std::filesystem;
using testing::run_js;
using testing::wait_until;

// A drag source that enters the target at (x, y) in root coordinates,
// moves once by (10, 5), then drops the URIs or leaves.
struct XdndSource {
  unsigned long target = 0;
  int x = 0, y = 0;
  bool drop = true;
  std::string uri_list;
  std::atomic<bool> done{false};
  // Written on the source's thread without a lock; the test reads it only after joining that
  // thread.
  std::string problem;

  void run() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
      problem = "no display";
      done = true;
      return;
    }
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    ::Window src = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, src, PropertyChangeMask);
    Atom selection = atom("XdndSelection"), uri_type = atom("text/uri-list");
    // The selection must be owned before XdndEnter goes out, since the target fetches the URIs by
    // asking the selection's owner.
    XSetSelectionOwner(d, selection, src, CurrentTime);
    auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = target;
      ev.xclient.message_type = atom(type);
      ev.xclient.format = 32;
      // Each XDND message from the source names its window first, so the target knows where to
      // send its status and finish messages.
      ev.xclient.data.l[0] = static_cast<long>(src);
      ev.xclient.data.l[1] = l1;
      ev.xclient.data.l[2] = l2;
      ev.xclient.data.l[3] = l3;
      ev.xclient.data.l[4] = l4;
      XSendEvent(d, target, False, NoEventMask, &ev);
      XFlush(d);
    };
    // Waits for a client message of `type`, answering selection requests
    // on the way; false when none comes.
    auto wait_for = [&](const char* type) {
      Atom wanted = atom(type);
      // 2000 polls with 5 ms between them give up after about ten seconds. Events that are neither
      // the wanted message nor a selection request are dropped.
      for (int polls = 0; polls < 2000; ++polls) {
        while (XPending(d)) {
          XEvent ev;
          XNextEvent(d, &ev);
          if (ev.type == ClientMessage && ev.xclient.message_type == wanted) return true;
          if (ev.type == SelectionRequest) {
            XSelectionRequestEvent& req = ev.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = req.requestor;
            reply.xselection.selection = req.selection;
            reply.xselection.target = req.target;
            reply.xselection.time = req.time;
            // A property of 0 tells the requestor that the conversion was refused; it stays so for
            // any target but text/uri-list.
            reply.xselection.property = 0;
            if (req.target == uri_type) {
              // The data has to be in the property before the SelectionNotify is sent, because the
              // requestor reads it on that event.
              XChangeProperty(d, req.requestor, req.property, uri_type, 8, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(uri_list.data()),
                              static_cast<int>(uri_list.size()));
              reply.xselection.property = req.property;
            }
            XSendEvent(d, req.requestor, False, NoEventMask, &reply);
            XFlush(d);
          }
        }
        usleep(5000);
      }
      return false;
    };
    Atom copy = atom("XdndActionCopy");
    // The top byte carries protocol version 5. The lowest bit is clear, meaning no more than three
    // types are offered, so they stand in the message itself: here one, and two zeros.
    send("XdndEnter", 5L << 24, static_cast<long>(uri_type), 0, 0);
    // Root coordinates share one value, x in the upper 16 bits and y in the lower: (100, 60)
    // becomes 100 * 65536 + 60 = 6553660.
    send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(copy));
    // A failure is noted but the drag goes on, so the target still gets its drop or leave. Later
    // waits are skipped, which keeps the first problem as the one reported.
    if (!wait_for("XdndStatus")) problem = "no status after the first position";
    send("XdndPosition", 0, (static_cast<long>(x + 10) << 16) | (y + 5), CurrentTime,
         static_cast<long>(copy));
    if (problem.empty() && !wait_for("XdndStatus")) problem = "no status after the second position";
    if (drop) {
      send("XdndDrop", 0, CurrentTime, 0, 0);
      // The source window has to live until XdndFinished, as the target may still ask it for the
      // URIs after the drop, and this wait answers such requests.
      if (problem.empty() && !wait_for("XdndFinished")) problem = "the drop was never finished";
    } else {
      send("XdndLeave", 0, 0, 0, 0);
    }
    XDestroyWindow(d, src);
    XCloseDisplay(d);
    // Set last, once the problem is written and the connection closed.
    done = true;
  }
};

struct DropCase {
  const char* name;
  bool drop;
  const char* expected;  // the page's record of the drag events, in order
};

class ShellNativeDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(ShellNativeDrop, ReachesThePageWithRealPaths) {
  auto dir = fs::temp_directory_path() / fmt::format("shell-drop-{}", getpid());
  fs::create_directories(dir / "folder");
  // The space becomes %20 in the URI, so the page sees the right path only if the URI is decoded.
  std::ofstream(dir / "a b.txt") << "x";
  std::string a = (dir / "a b.txt").string(), folder = (dir / "folder").string();
  auto uri = [](const std::string& p) {
    gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string s(u);
    g_free(u);
    return s;
  };
  std::string record, problem;
  // The program's own record of dropped files, which it gets before the page.
  std::vector<std::vector<std::string>> dropped;
  AppBuilder builder(testing::test_context());
  builder.on_window_event([&](Window&, WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::FilesDropped) dropped.push_back(event.paths);
  });
  auto code = testing::run_scenario(builder, [&](App& app) {
    auto main = app.window("main");
    WebKitWebView* view = main->web_view();
    ASSERT_TRUE(testing::wait_loaded(view));
    // Each listen is awaited before the drag begins, so the page cannot miss the first event.
    ASSERT_TRUE(run_js(view, R"(
      window.drags = [];
      for (const name of ["enter", "over", "leave", "drop"]) {
        await window.__ZORVANE__.listen("shell://drag-" + name,
            (p) => window.drags.push(name + (p && p.paths ? " " + JSON.stringify(p.paths) : "") +
                                     (p && p.position ? " @" + p.position.x + "," + p.position.y : "")));
      }
      return 1;)").ok());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main->gtk_window()));
    ASSERT_NE(gdk, nullptr);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gdk, &ox, &oy);
    XdndSource source;
    source.target = gdk_x11_window_get_xid(gdk);
    // The source speaks in root coordinates, so the window's origin is added here; the page should
    // report (100, 60) again, and (110, 65) after the move.
    source.x = ox + 100;
    source.y = oy + 60;
    source.drop = GetParam().drop;
    source.uri_list = uri(a) + "\r\n" + uri(folder) + "\r\n";
    // The source blocks until our window replies, so it needs a thread of its own. It gives up
    // after a failed wait, which lets the join below return even when the drag went wrong.
    std::thread thread([&] { source.run(); });
    bool finished = wait_until([&] { return source.done.load(); });
    thread.join();
    problem = finished ? source.problem : "the drag source did not finish";
    std::string last = GetParam().drop ? "drop" : "leave";
    // XdndFinished does not say that the page has run its listener, so the record is read only
    // once its last entry is the drop or leave.
    testing::wait_until([&] {
      auto r = run_js(view, "return window.drags.length > 0 && window.drags[window.drags.length - 1].startsWith(\"" + last + "\");");
      return r.ok() && *r == "true";
    });
    record = run_js(view, "return window.drags.join(\" | \");").value_or("?");
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(problem, "");
  std::string paths = ordered_json(std::vector<std::string>{a, folder}).dump();
  std::string expected = GetParam().expected;
  for (auto at = expected.find("PATHS"); at != std::string::npos; at = expected.find("PATHS"))
    expected.replace(at, 5, paths);
  // The record is the JSON text of a string, so both sides are compared in JSON form. Parsing
  // without exceptions turns an unreadable record into a mismatch.
  EXPECT_EQ(ordered_json::parse(record, nullptr, false).dump(), ordered_json(expected).dump());
  using Drops = std::vector<std::vector<std::string>>;
  // A drop reaches the hook as one event with both paths in the order of the URI list; a drag that
  // leaves must not reach it.
  const Drops want = GetParam().drop ? Drops{{a, folder}} : Drops{};
  EXPECT_EQ(dropped, want);
  fs::remove_all(dir);
}

// The first position yields enter alone and the second yields over. The Leave row expects the
// paths too, so they must be fetched while the source still waits for a status, before any drop.
INSTANTIATE_TEST_SUITE_P(
    Drags, ShellNativeDrop,
    ::testing::Values(DropCase{"Drop", true, "enter PATHS @100,60 | over @110,65 | drop PATHS @110,65"},
                      DropCase{"Leave", false, "enter PATHS @100,60 | over @110,65 | leave"}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::shell

// A trivial command's round trip from the page through our bridge (page
// world -> shell world -> the program's dispatch on the worker pool -> back),
// and a shell operation answered on the main loop, against a bare WebKit
// script-message-handler echo answered on the main thread. All three run in
// one process, in the same kind of view, in alternating rounds so that a
// change of the machine's load hits each alike; the medians of the rounds and
// their ratios are printed. Run it on a display: scripts/with-display.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "commands.h"
#include "shell_test_support.h"

namespace {

using namespace zorvane;
using namespace zorvane::shell;

constexpr int kWarmup = 200;
constexpr int kRounds = 41;
constexpr int kCallsPerRound = 150;

// Times `call` (a JS expression that makes one call) kCallsPerRound times in
// the page and answers the mean microseconds per call.
double time_calls(WebKitWebView* view, const std::string& call, int calls) {
  std::string script = fmt::format(R"(
    const start = performance.now();
    for (let i = 0; i < {}; i++) await {};
    return (performance.now() - start) * 1000 / {};)",
                                   calls, call, calls);
  auto r = testing::run_js(view, script);
  if (!r) {
    std::fprintf(stderr, "timing failed: %s\n", r.error().c_str());
    return -1;
  }
  return std::stod(*r);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::vector<double> command, operation, bare;
  bool ok = true;
  AppBuilder builder(testing::test_context());
  builder.invoke_handler(desktop::invoke_handler);
  auto code = testing::run_scenario(builder, [&](App& app) {
    WebKitWebView* main = app.window("main")->web_view();
    testing::wait_loaded(main);

    // The bare echo: a handler in the page's own world answered at once.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::echo",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                       webkit_script_message_reply_return_value(reply, value);
                       return TRUE;
                     }),
                     nullptr);
    WebKitWebView* plain = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(main),
        "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(plain));
    gtk_widget_show_all(window);
    testing::load_and_wait(plain, "zorvane://localhost/index.html");

    const std::string command_call = R"(window.__ZORVANE__.invoke("hostname", {}))";
    const std::string operation_call = R"(window.__ZORVANE__.invoke("shell:app:name", {}))";
    const std::string bare_call = R"(window.webkit.messageHandlers.echo.postMessage("ping"))";
    ok = time_calls(main, command_call, kWarmup) > 0 && time_calls(main, operation_call, kWarmup) > 0 &&
         time_calls(plain, bare_call, kWarmup) > 0;
    for (int round = 0; ok && round < kRounds; ++round) {
      command.push_back(time_calls(main, command_call, kCallsPerRound));
      operation.push_back(time_calls(main, operation_call, kCallsPerRound));
      bare.push_back(time_calls(plain, bare_call, kCallsPerRound));
      ok = command.back() > 0 && operation.back() > 0 && bare.back() > 0;
    }
    gtk_widget_destroy(window);
    g_object_unref(content);
    app.exit(0);
  });
  if (!code || !ok) {
    std::fprintf(stderr, "benchmark did not run\n");
    return 1;
  }
  const double c = median(command), o = median(operation), b = median(bare);
  // Each round's own ratio: a round's three runs lie a moment apart, so a
  // change of load between rounds cancels out of it.
  std::vector<double> command_ratio, operation_ratio;
  for (std::size_t i = 0; i < bare.size(); ++i) {
    command_ratio.push_back(command[i] / bare[i]);
    operation_ratio.push_back(operation[i] / bare[i]);
  }
  std::printf("medians of %d alternating rounds of %d calls:\n", kRounds, kCallsPerRound);
  std::printf("  command (hostname) through the bridge and workers: %.1f us\n", c);
  std::printf("  shell operation answered on the main loop:         %.1f us\n", o);
  std::printf("  bare message-handler echo:                         %.1f us\n", b);
  std::printf("ratio command / bare:   %.2f (median of the rounds' own ratios)\n", median(command_ratio));
  std::printf("ratio operation / bare: %.2f (median of the rounds' own ratios)\n", median(operation_ratio));
  return 0;
}

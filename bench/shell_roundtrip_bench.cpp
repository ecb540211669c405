// A trivial command's round trip from the page through our bridge (page
// world -> shell world -> host dispatch on the worker pool -> back), against
// a bare WebKit script-message-handler echo answered on the main thread.
// Both run in one process, in the same kind of view, one after the other,
// and the ratio is printed. Run it on a display: scripts/with-display.
#include <cstdio>

#include "shell_test_support.h"

namespace {

using namespace zorvane;
using namespace zorvane::shell;

constexpr int kWarmup = 200;
constexpr int kCalls = 3000;

// Times `call` (a JS expression that makes one call) kCalls times in the
// page and answers the mean microseconds per call.
double time_calls(WebKitWebView* view, const std::string& call) {
  std::string script = fmt::format(R"(
    for (let i = 0; i < {}; i++) await {};
    const start = performance.now();
    for (let i = 0; i < {}; i++) await {};
    return (performance.now() - start) * 1000 / {};)",
                                   kWarmup, call, kCalls, call, kCalls);
  auto r = testing::run_js(view, script);
  if (!r) {
    std::fprintf(stderr, "timing failed: %s\n", r.error().c_str());
    return -1;
  }
  return std::stod(*r);
}

}  // namespace

int main() {
  double ours = -1, bare = -1;
  AppBuilder builder(testing::test_context());
  builder.invoke_handler([](App&, const Invocation& call) -> Result<std::string> {
    if (call.command == "ping") return std::string("\"pong\"");
    return command_not_found(call.command);
  });
  auto code = testing::run_scenario(builder, [&](App& app) {
    WebKitWebView* main = app.window("main")->web_view();
    testing::wait_loaded(main);
    ours = time_calls(main, R"(window.__ZORVANE__.invoke("ping", {}))");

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
    bare = time_calls(plain, R"(window.webkit.messageHandlers.echo.postMessage("ping"))");
    gtk_widget_destroy(window);
    g_object_unref(content);
    app.exit(0);
  });
  if (!code || ours <= 0 || bare <= 0) {
    std::fprintf(stderr, "benchmark did not run\n");
    return 1;
  }
  std::printf("command round trip through the bridge: %.1f us\n", ours);
  std::printf("bare message-handler echo:             %.1f us\n", bare);
  std::printf("ratio (bridge / bare): %.2f\n", ours / bare);
  return 0;
}

// A trivial command's round trip from the page through our bridge (page
// world -> shell world -> the program's dispatch on the worker pool -> back),
// and a shell operation answered on the main loop, against a bare WebKit
// script-message-handler echo answered on the main thread. All three run in
// one process, in the same kind of view, in alternating rounds so that a
// change of the machine's load hits each alike; the medians of the rounds and
// their ratios are printed. Also a write_zorvane_json of about 100 KB from
// the page, its arguments encoded by the page's own JSON encoder as the
// dashboard's bridge encodes them, against a bare write + fsync + rename of
// the same bytes done in the same rounds at the page's pace: a virtual disk
// can complete a flush in half the time when flushes follow each other back
// to back, so a bare loop of writes would time the disk's best case against
// a page whose writes come a millisecond apart. The back-to-back figure is
// printed beside it. Run it on a display: scripts/with-display.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "commands.h"
#include "shell_test_support.h"

#ifdef ZORVANE_PAGE_ENCODER
namespace zorvane::bench {
extern const char kPageEncoderJs[];
}
#endif

namespace {

using namespace zorvane;
using namespace zorvane::shell;

constexpr int kWarmup = 200;
constexpr int kRounds = 41;
constexpr int kCallsPerRound = 150;
constexpr int kWrites = 20;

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

// The page's side of a 100 KB configuration: the same records the locked
// write benchmark writes.
constexpr std::string_view kBigConfig = R"(globalThis.bigConfig = {
  site_id: "site-0001", environment: "production", firebase: { api_base: "https://api.example.invalid" },
  processes: Array.from({ length: 139 }, (_, i) => ({
    id: `7d3c9a10-0000-4000-8000-${String(i).padStart(12, "0")}`,
    name: `installation ${i}`,
    path: `C:\\Installations\\Show ${i}\\Show.exe`,
    args: ["--fullscreen", "--display", String(i % 4)],
    autostart: i % 2 === 0,
    restartDelayMs: 5000,
    schedules: [{ day: "mon", start: "08:00", end: "18:00" }, { day: "tue", start: "08:00", end: "18:00" }],
  })),
};
// As the dashboard's bridge calls: its encoder, then the text as it stands.
globalThis.pageWrite = async () => JSON.parse(await window.__ZORVANE__.invokeJson("write_zorvane_json",
    globalThis.zorvanePageJson.stringifyOrdered({ path: "config/config.json", json: globalThis.bigConfig })));
return (await pageWrite()).bytes;)";

// Microseconds per bare temporary write + fsync + rename of `bytes`, each
// write timed alone; with a `period`, each starts that many microseconds
// after the one before it began, as the page's writes do.
double bare_write_us(const std::filesystem::path& folder, const std::string& bytes, int count,
                     double period = 0) {
  const auto target = folder / "bare.json", temp = folder / "bare.json.tmp";
  gint64 spent = 0, next = g_get_monotonic_time();
  for (int i = 0; i < count; ++i) {
    while (g_get_monotonic_time() < next) {
    }
    const gint64 start = g_get_monotonic_time();
    next = start + static_cast<gint64>(period);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
      return -1;
    }
    spent += g_get_monotonic_time() - start;
  }
  return static_cast<double>(spent) / count;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::vector<double> command, operation, bare, page_write, bare_write, bare_burst;
  std::size_t written_bytes = 0;
  bool ok = true;
  char pattern[] = "/tmp/zorvane-bench-roundtrip-XXXXXX";
  const std::filesystem::path data = ::mkdtemp(pattern);
  std::filesystem::create_directories(data / "config");
  ::setenv("ZORVANE_DATA_ROOT", data.c_str(), 1);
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
    const std::string write_call = "pageWrite()";
#ifdef ZORVANE_PAGE_ENCODER
    const std::string encoder = std::string(zorvane::bench::kPageEncoderJs) + "\nreturn 1;";
#else
    // Without the page's build tools: the engine's own writer stands in.
    const std::string encoder = "globalThis.zorvanePageJson = { stringifyOrdered: JSON.stringify }; return 1;";
#endif
    ok = testing::run_js(main, encoder).ok();
    auto size = testing::run_js(main, std::string(kBigConfig));
    if (!ok) std::fprintf(stderr, "the page's encoder did not load\n");
    ok = ok && size.ok();
    if (!size) std::fprintf(stderr, "the page's write failed: %s\n", size.error().c_str());
    std::string big_bytes(ok ? std::stoul(*size) : 0, 'x');
    written_bytes = big_bytes.size();
    ok = ok && time_calls(main, command_call, kWarmup) > 0 && time_calls(main, operation_call, kWarmup) > 0 &&
         time_calls(plain, bare_call, kWarmup) > 0 && time_calls(main, write_call, kWrites) > 0;
    for (int round = 0; ok && round < kRounds; ++round) {
      command.push_back(time_calls(main, command_call, kCallsPerRound));
      operation.push_back(time_calls(main, operation_call, kCallsPerRound));
      bare.push_back(time_calls(plain, bare_call, kCallsPerRound));
      page_write.push_back(time_calls(main, write_call, kWrites));
      bare_write.push_back(bare_write_us(data, big_bytes, kWrites, page_write.back()));
      bare_burst.push_back(bare_write_us(data, big_bytes, kWrites));
      ok = command.back() > 0 && operation.back() > 0 && bare.back() > 0 && page_write.back() > 0 &&
           bare_write.back() > 0 && bare_burst.back() > 0;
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
  std::vector<double> command_ratio, operation_ratio, write_ratio, burst_ratio;
  for (std::size_t i = 0; i < bare.size(); ++i) {
    command_ratio.push_back(command[i] / bare[i]);
    operation_ratio.push_back(operation[i] / bare[i]);
    write_ratio.push_back(page_write[i] / bare_write[i]);
    burst_ratio.push_back(page_write[i] / bare_burst[i]);
  }
  std::filesystem::remove_all(data);
  std::printf("medians of %d alternating rounds of %d calls:\n", kRounds, kCallsPerRound);
  std::printf("  command (hostname) through the bridge and workers: %.1f us\n", c);
  std::printf("  shell operation answered on the main loop:         %.1f us\n", o);
  std::printf("  bare message-handler echo:                         %.1f us\n", b);
  std::printf("ratio command / bare:   %.2f (median of the rounds' own ratios)\n", median(command_ratio));
  std::printf("ratio operation / bare: %.2f (median of the rounds' own ratios)\n", median(operation_ratio));
  std::printf("write_zorvane_json of %zu KB from the page: %.0f us; bare write + fsync + rename at its pace: %.0f us\n",
              written_bytes / 1000, median(page_write), median(bare_write));
  std::printf("ratio page write / bare write + fsync + rename: %.2f (median of the rounds' own ratios)\n",
              median(write_ratio));
  std::printf("  bare writes back to back instead: %.0f us; ratio %.2f\n", median(bare_burst),
              median(burst_ratio));
  return 0;
}

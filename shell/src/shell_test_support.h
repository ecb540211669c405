/*
 * Lets a test written as straight-line code drive a live web view on the main thread. run_scenario
 * queues the test body on the main loop, and the body then turns that same loop itself through
 * wait_until, on which the page and script helpers build. They must therefore be called on the
 * thread that runs the loop, and a scenario has to call app.exit itself to end the run. The
 * contexts handed out share one brotli-packed set of pages, built on first use and kept until the
 * program ends.
 */
#pragma once
// Shared by the shell's own integration tests: a tiny embedded page, a
// context for it, and a way to drive a real web view from the test body.
#include <brotli/encode.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "shell_internal.h"
#include "zorvane/shell/app.h"
#include "zorvane/shell/assets.h"

namespace zorvane::shell::testing {

inline std::vector<unsigned char> brotli(std::string_view plain) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  // Goes in as the room in `out` and comes back as the bytes written, so the resize below cuts off
  // the unused tail.
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE,
                        plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

// No script-src is named, so default-src governs scripts too: 'self' admits the file /app.js,
// while the inline script in the entry page is not covered by it.
inline constexpr std::string_view kTestPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
inline constexpr std::string_view kTestScript = "window.fileRan = true;";

struct TestPage {
  std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
  std::vector<EmbeddedAsset> assets;
  std::string hash;
  // Views into `hash` of this same object, so a TestPage must not be copied or moved; get() hands
  // out a reference to the single static one.
  std::vector<std::string_view> hashes;

  TestPage() {
    add("/index.html",
        "<!doctype html><html><head><title>t</title><script src=\"/app.js\"></script>"
        "<script>window.inlineRan = true;</script></head><body>entry</body></html>");
    add("/app.js", kTestScript);
    add("/docs/index.html", "<!doctype html><html><body>docs</body></html>");
    // Runs after the last add(), so that `files` no longer grows and moves the strings and bytes
    // these entries are made from.
    for (auto& [k, v] : files) assets.push_back({k, v});
    hash = script_hash(kTestScript);
    hashes.push_back(hash);
  }
  void add(std::string key, std::string_view plain) {
    files.emplace_back(std::move(key), brotli(plain));
  }
  static const TestPage& get() {
    static TestPage page;
    return page;
  }
};

inline AppContext test_context() {
  const TestPage& page = TestPage::get();
  AppContext context;
  context.info = {"zorvane-test", "1.0.0", "org.zorvane.ShellTest"};
  WindowConfig main;
  main.label = "main";
  main.title = "test";
  main.size = {640, 480};
  main.min_size = Size{320, 240};
  main.visible = true;
  main.decorations = false;
  main.background = Rgba{2, 11, 22, 255};
  context.windows.push_back(main);
  context.security_policy = std::string(kTestPolicy);
  // Only this label is granted the operations below; a test that opens a further window of the
  // program's own pages adds its label here first.
  context.permissions.windows = {"main"};
  context.permissions.operations = {"window:close",      "window:minimize",    "window:is_visible",
                                    "window:inner_size", "window:title",       "window:start_dragging",
                                    "event:listen",      "event:unlisten",     "fs:exists",
                                    "fs:stat",           "fs:read_dir",        "path:join",
                                    "app:name",          "app:version",        "app:identifier"};
  context.permissions.fs_allow = {"**"};
  context.assets.assets = page.assets;
  context.assets.script_hashes = page.hashes;
  return context;
}

// Iterates the main loop until `done` holds; false when `limit` ran out
// first (a hang guard, not a timing rule).
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The iteration below blocks until some source is ready. This tick wakes it every 50 ms, so that
  // a condition set by another thread or by the clock alone, and the limit itself, are still
  // looked at when nothing else happens.
  guint wake = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  // The condition is tested before the clock, so one that already holds succeeds without turning
  // the loop.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  // The tick asks to continue each time, so it would keep waking the loop after the wait if it
  // were not removed.
  g_source_remove(wake);
  return ok;
}

// Runs `body` as an async function in the page's own world (or the named
// one) and answers the JSON text of what it returns, or the exception's
// message.
inline Result<std::string> run_js(WebKitWebView* view, const std::string& body, const char* world = nullptr) {
  struct Wait {
    bool done = false;
    Result<std::string> result = fail("no answer");
  } wait;
  // JSON.stringify means a string comes back with its quotes: a body returning "listening" answers
  // "\"listening\"", and callers compare with that. The inner async function lets the body use
  // both await and return.
  std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, world, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        // No value means the script threw, its promise was rejected or the call failed; the
        // message becomes the Result's error.
        if (!value) {
          w->result = fail("{}", error ? error->message : "script failed");
          g_clear_error(&error);
        } else {
          // stringify gives undefined for a body that returns nothing. It is answered as the bare
          // word, which differs from the quoted text of a returned string "undefined".
          gchar* text = jsc_value_is_undefined(value) ? g_strdup("undefined")
                                                       : jsc_value_to_string(value);
          w->result = std::string(text);
          g_free(text);
          g_object_unref(value);
        }
        w->done = true;
      },
      &wait);
  if (!wait_until([&] { return wait.done; })) return fail("the script did not finish");
  return wait.result;
}

inline bool wait_loaded(WebKitWebView* view) {
  // A view that has not begun its first load has no address and is not loading either, so both are
  // checked. Web pages on http never satisfy this; their tests wait by address instead.
  return wait_until([view] {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).starts_with("zorvane://") && !webkit_web_view_is_loading(view);
  });
}

// Builds an app on `context`, runs `scenario` once the loop runs, and
// answers the exit code.
inline Result<int> run_scenario(AppBuilder& builder, std::function<void(App&)> scenario,
                                std::vector<std::string> argv = {"shell-test"}) {
  builder.setup([scenario = std::move(scenario)](App& app) {
    // Posted rather than called, so the setup hook returns and the start can go on before the
    // scenario begins turning the loop in its own waits.
    detail::post_to_main([&app, scenario] { scenario(app); });
    return Status{};
  });
  return builder.run(std::move(argv));
}

}  // namespace zorvane::shell::testing

namespace zorvane::shell::testing {

// Loads `uri` and waits for that load to finish.
inline bool load_and_wait(WebKitWebView* view, const std::string& uri) {
  int finished = 0;
  // Connected before the load is asked for, so its end cannot pass unseen. WebKit also reports a
  // failed load as finished, so true means the load ended, not that it succeeded.
  gulong id = g_signal_connect(view, "load-changed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer n) {
                                 if (e == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(n);
                               }),
                               &finished);
  webkit_web_view_load_uri(view, uri.c_str());
  bool ok = wait_until([&] { return finished > 0; });
  // Also done after a timeout, since the handler holds a pointer to the local counter.
  g_signal_handler_disconnect(view, id);
  return ok;
}

// Polls `script` until it answers `expected`; false when it never does.
inline bool wait_for_js(WebKitWebView* view, const std::string& script, const std::string& expected) {
  // `expected` is JSON text, so a string needs its quotes. A script that fails counts as not yet
  // there and is run again.
  return wait_until([&] {
    auto r = run_js(view, script);
    return r.ok() && *r == expected;
  });
}

}  // namespace zorvane::shell::testing

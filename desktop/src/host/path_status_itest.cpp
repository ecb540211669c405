// Probes of hung mounts on a real shell window and the program's own
// dispatch: they wait on the pool for blocking work, and the command
// workers stay free for every other command.
#include "path_status.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "../../../shell/src/shell_test_support.h"
#include "commands.h"

namespace zorvane::desktop {
namespace {
using namespace shell::testing;

// Stands in for the file system: a path under /hung/ blocks like a lookup on
// a network mount that does not answer, until the test lets it go.
struct HungMount {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::atomic<int> entered{0};

  platform::EntryQueryResult query(const std::string& path, bool follow) {
    if (!path.starts_with("/hung/")) return platform::query_entry(path, follow);
    ++entered;
    std::unique_lock lock(mutex);
    released_cv.wait(lock, [this] { return released; });
    return ENOENT;
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    released_cv.notify_all();
  }
};

TEST(PathProbePool, FourHungProbesDoNotDelayAnotherCommand) {
  // Never destroyed: a probe thread may still be inside it at exit.
  static auto* mount = new HungMount;
  default_path_prober().set_query(
      [](const std::string& path, bool follow) { return mount->query(path, follow); });

  std::string usual, with_hung, probes;
  shell::AppBuilder builder(test_context());
  // As few workers as the shell ever runs: four hung probes held them all.
  builder.invoke_handler(invoke_handler).worker_threads(4);
  auto code = run_scenario(builder, [&](shell::App& app) {
    WebKitWebView* view = app.window("main")->web_view();
    ASSERT_TRUE(wait_loaded(view));
    const std::string time_hostname = R"(
      const start = performance.now();
      const name = await window.__ZORVANE__.invoke("hostname");
      return {ms: performance.now() - start, name: typeof name, settled: window.settled ?? 0};)";
    usual = run_js(view, time_hostname).value_or("?");
    ASSERT_TRUE(run_js(view, R"(
      window.settled = 0;
      window.kinds = Promise.all([1, 2, 3, 4].map((i) =>
          window.__ZORVANE__.invoke("path_status", {path: "/hung/share" + i})
              .finally(() => { window.settled++; })));
      return 1;)").ok());
    ASSERT_TRUE(wait_until([] { return mount->entered.load() == 4; }));
    with_hung = run_js(view, time_hostname).value_or("?");
    probes = run_js(view, "return await window.kinds;").value_or("?");
    mount->release();
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();

  auto before = nlohmann::json::parse(usual, nullptr, false);
  auto during = nlohmann::json::parse(with_hung, nullptr, false);
  ASSERT_TRUE(before.is_object()) << usual;
  ASSERT_TRUE(during.is_object()) << with_hung;
  EXPECT_EQ(during["name"], "string");
  // Answered while all four probes still waited on their mount, and in a
  // time like the usual round trip, far below the probes' two seconds.
  EXPECT_EQ(during["settled"], 0) << with_hung;
  EXPECT_LT(during["ms"].get<double>(), std::max(500.0, 20 * before["ms"].get<double>())) << with_hung;
  EXPECT_EQ(probes, R"(["unknown","unknown","unknown","unknown"])");
}

}  // namespace
}  // namespace zorvane::desktop

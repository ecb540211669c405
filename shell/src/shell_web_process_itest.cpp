// A real window whose web process is killed, as a crash of the graphics
// stack ends it: the window says so at Error and loads its page again, and
// the new page reaches the program's commands. A page that is killed again
// at once comes back only once ten seconds have passed since the last load.
#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell_test_support.h"
#include "zorvane/common/log.h"

namespace zorvane::shell {
namespace {

using testing::run_js;
using testing::run_scenario;
using testing::test_context;
using testing::wait_for_js;
using testing::wait_loaded;
namespace fs = std::filesystem;

Result<std::string> ping(App&, const Invocation& call) {
  if (call.command == "ping") return std::string(R"("pong")");
  return command_not_found(call.command);
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// The web processes this program started (directly or through a sandbox).
std::vector<pid_t> own_web_processes() {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (!command.starts_with("WebKitWebProces")) continue;
    pid_t pid = std::stoi(name);
    for (pid_t step = parent_of(pid); step > 1; step = parent_of(step)) {
      if (step == getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// Kills the page's web process once the page carries a mark; true when one
// was killed.
bool kill_page(WebKitWebView* view) {
  if (!run_js(view, "window.beforeTheKill = true; return 1;").ok()) return false;
  auto victims = own_web_processes();
  for (pid_t pid : victims) ::kill(pid, SIGKILL);
  return !victims.empty();
}

// The page's answer to a ping through the bridge, or what went wrong.
std::string ping_from(WebKitWebView* view) {
  auto answer = run_js(view, "return await window.__ZORVANE__.invoke('ping');");
  return answer ? *answer : "failed: " + answer.error();
}

// Our page again, not the empty one the view shows while it has no process.
constexpr const char* kFresh =
    "return location.protocol === 'zorvane:' && window.beforeTheKill === undefined &&"
    " document.readyState === 'complete';";

TEST(ShellWebProcess, AKilledPageComesBackAndAnswersCommandsAtMostOnceInTenSeconds) {
  std::ostringstream said;
  log::set_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(said));
  log::set_level(log::Level::Info);
  AppBuilder builder(test_context());
  builder.invoke_handler(ping);
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = app.window("main")->web_view();
    ASSERT_TRUE(wait_loaded(view));
    ASSERT_EQ(ping_from(view), R"("pong")");

    auto first_kill = std::chrono::steady_clock::now();
    ASSERT_TRUE(kill_page(view)) << "no web process of this program was found";
    ASSERT_TRUE(wait_for_js(view, kFresh, "true")) << "the page did not come back";
    EXPECT_EQ(ping_from(view), R"("pong")");
    EXPECT_NE(said.str().find("the web process of window main crashed; reloading the page\n"), std::string::npos)
        << said.str();

    // Straight away again: the page waits out the ten seconds since the
    // first reload, which came after the first kill.
    ASSERT_TRUE(kill_page(view));
    ASSERT_TRUE(wait_for_js(view, kFresh, "true")) << "the page did not come back a second time";
    EXPECT_GE(std::chrono::steady_clock::now() - first_kill, detail::kReloadSpacing);
    EXPECT_EQ(ping_from(view), R"("pong")");
    EXPECT_NE(said.str().find("the web process of window main crashed; reloading the page in "), std::string::npos)
        << said.str();
    app.exit(0);
  });
  log::set_sink(nullptr);
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace zorvane::shell

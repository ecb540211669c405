// The shell in a real WebKit window on a private display and bus. Each case
// runs in its own process.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "shell_test_support.h"

namespace zorvane::shell {
namespace {

using testing::run_js;
using testing::run_scenario;
using testing::test_context;
using testing::wait_loaded;
using testing::wait_until;

// A program command that echoes what it received, to see what the page sent.
Result<std::string> echo_commands(App&, const Invocation& call) {
  if (call.command == "echo") {
    const auto* json = std::get_if<JsonBody>(&call.body);
    if (!json) return fail("echo takes named arguments");
    return json->text;
  }
  if (call.command == "byte_count") {
    const auto* raw = std::get_if<RawBody>(&call.body);
    if (!raw) return fail("byte_count takes raw bytes");
    unsigned sum = 0;
    for (auto b : raw->bytes) sum += b;
    return ordered_json{{"count", raw->bytes.size()}, {"sum", sum}}.dump();
  }
  if (call.command == "caller") return ordered_json(call.window_label).dump();
  if (call.command == "fails") return fail("the operation failed on purpose");
  if (call.command == "throws") throw std::runtime_error("thrown inside a command");
  return command_not_found(call.command);
}

WebKitWebView* main_view(App& app) { return app.window("main")->web_view(); }

TEST(ShellBridge, CommandsAnswerOnceWithTextInKeyOrder) {
  std::vector<std::pair<std::string, std::string>> seen;
  AppBuilder builder(test_context());
  builder.invoke_handler(echo_commands);
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = main_view(app);
    ASSERT_TRUE(wait_loaded(view));
    const std::pair<const char*, const char*> cases[] = {
        // Key order survives both ways; invokeRaw hands back the exact text.
        {R"(return await window.__ZORVANE__.invokeRaw("echo", {z: 1, a: [2, {y: 3, b: 4}]});)",
         R"("{\"z\":1,\"a\":[2,{\"y\":3,\"b\":4}]}")"},
        {R"(return await window.__ZORVANE__.invokeJson("echo", '{"9":1,"10":2}');)",
         R"("{\"9\":1,\"10\":2}")"},
        {R"(return await window.__ZORVANE__.invoke("echo", {n: 1.5, s: "é"});)",
         R"({"n":1.5,"s":"é"})"},
        {R"(return await window.__ZORVANE__.invoke("echo");)", "{}"},
        {R"(return await window.__ZORVANE__.invoke("byte_count", new Uint8Array([0, 255, 137]));)",
         R"({"count":3,"sum":392})"},
        {R"(return await window.__ZORVANE__.invoke("caller", {});)", R"("main")"},
        {R"(try { await window.__ZORVANE__.invoke("fails", {}); return "resolved"; } catch (e) { return "rejected: " + e; })",
         R"("rejected: the operation failed on purpose")"},
        {R"(try { await window.__ZORVANE__.invoke("throws", {}); return "resolved"; } catch (e) { return "rejected: " + e; })",
         R"("rejected: the command failed: thrown inside a command")"},
        {R"(try { await window.__ZORVANE__.invoke("Echo", {}); return "resolved"; } catch (e) { return "rejected: " + e; })",
         R"("rejected: command Echo not found")"},
        {R"(try { await window.__ZORVANE__.invoke("echo ", {}); return "resolved"; } catch (e) { return "rejected: " + e; })",
         R"("rejected: command echo  not found")"},
        {R"(return window.__ZORVANE__.platform;)", R"("linux")"},
        {R"(return Object.isFrozen(window.__ZORVANE__);)", "true"},
    };
    for (const auto& [script, expected] : cases) {
      auto answer = run_js(view, script);
      seen.emplace_back(answer.ok() ? *answer : "error: " + answer.error(), std::string(expected));
    }
    // Many calls at once are each answered, by id.
    auto many = run_js(view, R"(
      const calls = [];
      for (let i = 0; i < 50; i++) calls.push(window.__ZORVANE__.invoke("echo", {i}));
      return (await Promise.all(calls)).map((r) => r.i).join(",");)");
    std::string expected_many;
    for (int i = 0; i < 50; i++) expected_many += (i ? "," : "") + std::to_string(i);
    seen.emplace_back(many.ok() ? *many : many.error(), "\"" + expected_many + "\"");
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 0);
  for (const auto& [got, expected] : seen) EXPECT_EQ(got, expected);
}

TEST(ShellBridge, WithoutADispatchEveryCommandIsNotFound) {
  std::string answer;
  AppBuilder builder(test_context());
  auto code = run_scenario(builder, [&](App& app) {
    ASSERT_TRUE(wait_loaded(main_view(app)));
    auto r = run_js(main_view(app),
                    R"(try { await window.__ZORVANE__.invoke("hostname"); return "resolved"; } catch (e) { return "rejected: " + e; })");
    answer = r.ok() ? *r : r.error();
    app.exit(0);
  });
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(answer, R"("rejected: command hostname not found")");
}

}  // namespace
}  // namespace zorvane::shell

// The shell in a real WebKit window on a private display and bus. Each case
// runs in its own process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "shell_test_support.h"
#include "zorvane/shell/notifications.h"

namespace zorvane::shell {
namespace {

using testing::run_js;
using testing::run_scenario;
using testing::test_context;
using testing::wait_loaded;
using testing::wait_until;
using testing::load_and_wait;
using testing::wait_for_js;
namespace fs = std::filesystem;

// A program command that echoes what it received, to see what the page sent.
Result<std::string> echo_commands(App&, const Invocation& call) {
  // The text goes back without being parsed in between, so a test comparing it sees the key order
  // and escapes that reached the host.
  if (call.command == "echo") {
    const auto* json = std::get_if<JsonBody>(&call.body);
    if (!json) return fail("echo takes named arguments");
    return json->text;
  }
  // Count and sum together show that the bytes came through whole and unsigned: 0, 255 and 137
  // give a count of 3 and a sum of 392. A value taken as signed would change the sum.
  if (call.command == "byte_count") {
    const auto* raw = std::get_if<RawBody>(&call.body);
    if (!raw) return fail("byte_count takes raw bytes");
    unsigned sum = 0;
    for (auto b : raw->bytes) sum += b;
    return ordered_json{{"count", raw->bytes.size()}, {"sum", sum}}.dump();
  }
  // A command's answer is JSON text, so the label is dumped to gain its quotes; the bare word main
  // would not parse in the page.
  if (call.command == "caller") return ordered_json(call.window_label).dump();
  if (call.command == "fails") return fail("the operation failed on purpose");
  // Leaves by exception instead of a failed Result. The page must still get a rejection, with "the
  // command failed: " put before the exception's text.
  if (call.command == "throws") throw std::runtime_error("thrown inside a command");
  return command_not_found(call.command);
}

// Needs the main window to exist: once it is closed, app.window("main") is null and this would
// dereference it. Take the view while the window is open and keep the pointer no longer than that.
WebKitWebView* main_view(App& app) { return app.window("main")->web_view(); }

TEST(ShellBridge, CommandsAnswerOnceWithTextInKeyOrder) {
  // Pairs of what came back and what was expected. They are compared after the loop has ended, so
  // one wrong answer does not keep the later cases from running or the app from exiting.
  std::vector<std::pair<std::string, std::string>> seen;
  AppBuilder builder(test_context());
  builder.invoke_handler(echo_commands);
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = main_view(app);
    ASSERT_TRUE(wait_loaded(view));
    // Each expected text is the JSON form of what the script returned, so a string shows its
    // quotes. invokeRaw and invokeJson hand back the answer as a string, whose inner quotes are
    // therefore escaped, while invoke hands back a parsed value. The keys 9 and 10 would change
    // places in a store sorted by text.
    const std::pair<const char*, const char*> cases[] = {
        // Key order survives both ways; invokeRaw hands back the exact text.
        {R"(return await window.__ZORVANE__.invokeRaw("echo", {z: 1, a: [2, {y: 3, b: 4}]});)",
         R"("{\"z\":1,\"a\":[2,{\"y\":3,\"b\":4}]}")"},
        {R"(return await window.__ZORVANE__.invokeJson("echo", '{"9":1,"10":2}');)",
         R"("{\"9\":1,\"10\":2}")"},
        {R"(return await window.__ZORVANE__.invoke("echo", {n: 1.5, s: "é"});)",
         R"({"n":1.5,"s":"é"})"},
        {R"(return await window.__ZORVANE__.invoke("echo");)", "{}"},
        // A large call travels another way; its text arrives the same.
        {R"(const s = "\u00e9\u{1F600}\"\n".repeat(5000); return (await window.__ZORVANE__.invoke("echo", {s})).s === s;)",
         "true"},
        // A lone surrogate, which UTF-8 cannot carry, arrives as U+FFFD
        // and the rest of the text with it.
        {R"(return await window.__ZORVANE__.invoke("echo", JSON.parse(await window.__ZORVANE__.invokeJson("echo", '{"s":"a\ud800b"}')));)",
         "{\"s\":\"a\uFFFDb\"}"},
        // A NUL inside a call is carried, not taken for its end.
        {R"(return (await window.__ZORVANE__.invokeJson("echo", '{"a":1}\u0000 and more')).endsWith(" and more");)",
         "true"},
        {R"(return await window.__ZORVANE__.invoke("byte_count", new Uint8Array([0, 255, 137]));)",
         R"({"count":3,"sum":392})"},
        {R"(return await window.__ZORVANE__.invoke("caller", {});)", R"("main")"},
        {R"(try { await window.__ZORVANE__.invoke("fails", {}); return "resolved"; } catch (e) { return "rejected: " + e; })",
         R"("rejected: the operation failed on purpose")"},
        {R"(try { await window.__ZORVANE__.invoke("throws", {}); return "resolved"; } catch (e) { return "rejected: " + e; })",
         R"("rejected: the command failed: thrown inside a command")"},
        {R"(try { await window.__ZORVANE__.invoke("Echo", {}); return "resolved"; } catch (e) { return "rejected: " + e; })",
         R"("rejected: Command Echo not found")"},
        {R"(try { await window.__ZORVANE__.invoke("echo ", {}); return "resolved"; } catch (e) { return "rejected: " + e; })",
         R"("rejected: Command echo  not found")"},
        {R"(return window.__ZORVANE__.platform;)", R"("linux")"},
        {R"(return Object.isFrozen(window.__ZORVANE__);)", "true"},
    };
    for (const auto& [script, expected] : cases) {
      // A script that fails is recorded with "error: " in front, so it shows up as a mismatch with
      // its reason instead of stopping the loop.
      auto answer = run_js(view, script);
      seen.emplace_back(answer.ok() ? *answer : "error: " + answer.error(), std::string(expected));
    }
    // Many calls at once are each answered, by id.
    auto many = run_js(view, R"(
      const calls = [];
      for (let i = 0; i < 50; i++) calls.push(window.__ZORVANE__.invoke("echo", {i}));
      return (await Promise.all(calls)).map((r) => r.i).join(",");)");
    std::string expected_many;
    // Builds "0,1,2,...,49". Promise.all keeps the order of the calls, not of the answers, so an
    // answer handed to the wrong call would show as a number out of place.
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
  // No invoke_handler is set, so the builder's default has to answer, with the same wording that
  // command_not_found gives the echo program above.
  AppBuilder builder(test_context());
  auto code = run_scenario(builder, [&](App& app) {
    ASSERT_TRUE(wait_loaded(main_view(app)));
    auto r = run_js(main_view(app),
                    R"(try { await window.__ZORVANE__.invoke("hostname"); return "resolved"; } catch (e) { return "rejected: " + e; })");
    answer = r.ok() ? *r : r.error();
    app.exit(0);
  });
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(answer, R"("rejected: Command hostname not found")");
}


TEST(ShellAssets, ServedPageCarriesTheExactPolicyAndOnlyHashedScriptsRun) {
  // A script that fails leaves "?" in its variable. No expected value equals that, so the failure
  // surfaces in the comparisons after the run.
  std::string policy, scripts, docs, fallback;
  AppBuilder builder(test_context());
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = main_view(app);
    ASSERT_TRUE(wait_loaded(view));
    // The policy as the page's own engine received it.
    policy = run_js(view, R"(
      const seen = new Promise((resolve) => document.addEventListener(
          "securitypolicyviolation", (e) => resolve(e.originalPolicy), {once: true}));
      try { eval("1"); } catch {}
      return await seen;)").value_or("?");
    // Comparing with true turns a flag that was not set into false, so a script that did not run
    // gives a plain false in the pair.
    scripts = run_js(view, "return [window.fileRan === true, window.inlineRan === true];").value_or("?");
    ASSERT_TRUE(load_and_wait(view, "zorvane://localhost/docs/"));
    docs = run_js(view, "return document.body.textContent;").value_or("?");
    // No page exists at this address, yet the load has to succeed: the entry page is served in its
    // place, as its text "entry" shows below.
    ASSERT_TRUE(load_and_wait(view, "zorvane://localhost/no/such/page"));
    fallback = run_js(view, "return document.body.textContent;").value_or("?");
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  // The served policy is the configured one with a script-src part added, holding 'self' and the
  // hash of the file script. The eval in the page is there to be blocked, because the violation
  // event it raises carries the full policy text. Dumping through ordered_json gives the expected
  // text the same JSON quoting that run_js gives the answer.
  EXPECT_EQ(policy, ordered_json(std::string(testing::kTestPolicy) + "; script-src 'self' '" +
                                 script_hash(testing::kTestScript) + "'")
                        .dump());
  // The file script's hash is in the policy; the inline script is not.
  EXPECT_EQ(scripts, "[true,false]");
  EXPECT_EQ(docs, R"("docs")");
  EXPECT_EQ(fallback, R"("entry")");
}

// The program's filter sees each HTML page with its key before the page's
// engine does, and what it answers is what the page is made of; other files
// pass untouched.
TEST(ShellAssets, APageFilterRewritesServedPagesOnly) {
  std::vector<std::string> keys;
  std::string entry, docs, script;
  AppBuilder builder(test_context());
  // Captures by reference and so relies on `keys` living until the run is over, which holds
  // because it is declared before the builder.
  builder.page_filter([&](App&, std::string_view key, std::string html) {
    keys.emplace_back(key);
    const auto body = html.find("<body>");
    // The 6 is the length of "<body>", so the word lands directly behind the tag: "<body>entry"
    // becomes "<body>filtered entry". A page without that exact tag goes through unchanged.
    return body == std::string::npos ? html : html.insert(body + 6, "filtered ");
  });
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = main_view(app);
    ASSERT_TRUE(wait_loaded(view));
    entry = run_js(view, "return document.body.textContent;").value_or("?");
    script = run_js(view, "return window.fileRan === true;").value_or("?");
    ASSERT_TRUE(load_and_wait(view, "zorvane://localhost/docs/"));
    docs = run_js(view, "return document.body.textContent;").value_or("?");
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(entry, R"("filtered entry")");
  EXPECT_EQ(docs, R"("filtered docs")");
  // The page's script came as it is: its hash still matches the policy.
  EXPECT_EQ(script, "true");
  // The key names the file that is served, not the address asked for: the folder "/docs/" arrives
  // as "/docs/index.html". The exact list also shows that each page was filtered once and that the
  // script file did not pass through the filter.
  EXPECT_EQ(keys, (std::vector<std::string>{"/index.html", "/docs/index.html"}));
}

// Serves one page on a scheme that is not ours, as a stand-in for any
// outside origin.
void serve_foreign_scheme(WebKitWebContext* context) {
  // The registration belongs to the context, so each view that shares the context can load the
  // scheme. It has to happen before the first load of an "othertest" address.
  webkit_web_context_register_uri_scheme(
      context, "othertest",
      [](WebKitURISchemeRequest* request, gpointer) {
        // Static because the stream made below reads these bytes in place without copying them,
        // and the page may be read after this callback has returned.
        static const char page[] = "<!doctype html><html><body>foreign</body></html>";
        // One less than sizeof leaves out the closing NUL, which would otherwise become part of
        // the page. The null destroy function fits static data that nobody has to free.
        GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
        webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
        // The request holds its own reference to the stream, so this drops only the one made here.
        g_object_unref(stream);
      },
      nullptr, nullptr);
}

TEST(ShellSecurity, APageOfAnotherOriginCannotCallACommand) {
  std::atomic<int> calls{0};
  std::string foreign_view, own_world, forged, foreign_bridge, navigated;
  AppBuilder builder(test_context());
  builder.invoke_handler([&](App& app, const Invocation& call) {
    // Counted before the command is looked at, so a call that reached the handler with an unknown
    // name or a wrong body would still show up in the total.
    ++calls;
    return echo_commands(app, call);
  });
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = main_view(app);
    ASSERT_TRUE(wait_loaded(view));
    // Has to come before the guest view loads its page, or the context would not know the scheme.
    serve_foreign_scheme(webkit_web_view_get_context(view));
    // A second view sharing main's content manager and context, so it has
    // everything main has, showing a page of another origin.
    WebKitWebView* guest = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(view),
        "user-content-manager", webkit_web_view_get_user_content_manager(view), nullptr));
    // The offscreen window gives the guest a realized parent without putting it on the display.
    // Adding the guest hands its floating reference to the container, so destroying the holder
    // later also lets go of the guest.
    GtkWidget* holder = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(holder), GTK_WIDGET(guest));
    gtk_widget_show_all(holder);
    ASSERT_TRUE(load_and_wait(guest, "othertest://evil/page.html"));
    // typeof answers "undefined" for a missing name instead of throwing, so all three probes come
    // back in one array whether or not the names exist.
    foreign_view = run_js(guest, R"(
      const h = window.webkit && window.webkit.messageHandlers;
      return [typeof window.__ZORVANE__, typeof (h && h.zorvane), typeof window.__zorvaneHostCall];)")
                       .value_or("?");
    // Forging the page-side event reaches nothing either.
    forged = run_js(guest, R"(
      document.dispatchEvent(new CustomEvent("zorvane-call", {detail: "1 j echo\n{}"}));
      return "sent";)").value_or("?");
    // Even the shell's own world of a view that is not one of the
    // program's windows reaches no command.
    foreign_bridge = run_js(guest, R"(
      const call = new TextEncoder().encode("1 j echo\n{}");
      return await new Promise((ok, no) => __zorvaneHostCall(call, ok, no)).then(
        (answer) => "answered " + answer, (error) => "refused: " + error);)",
                            page_bridge::kWorld)
                         .value_or("?");
    // Even our own page's world has no handle on the host's function.
    own_world = run_js(view, R"(
      const h = window.webkit && window.webkit.messageHandlers;
      return [typeof (h && h.zorvane), typeof window.__zorvaneHostCall];)").value_or("?");
    // Main may not be taken away from the embedded page.
    (void)run_js(view, R"(location.href = "othertest://evil/page.html"; return 1;)");
    (void)run_js(view, R"(return await window.__ZORVANE__.invoke("echo", {});)");
    // The echo call before this is a full round trip through the host, which gives the navigation
    // time to happen. An address that is still the old one therefore means the navigation was
    // refused, not that it had not begun.
    navigated = run_js(view, "return location.href;").value_or("?");
    gtk_widget_destroy(holder);
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(foreign_view, R"(["undefined","undefined","undefined"])");
  // "sent" says only that the event was dispatched in the guest page. That nothing acted on it
  // shows in the call count, which a forged call would have raised to 2.
  EXPECT_EQ(forged, R"("sent")");
  // In the world named by kWorld the host function can be called even from the guest, so this
  // attempt does go out. What is checked is that its promise is rejected and that no command ran.
  EXPECT_EQ(foreign_bridge, R"("refused: the host gave no answer")");
  EXPECT_EQ(own_world, R"(["undefined","undefined"])");
  EXPECT_EQ(navigated, R"("zorvane://localhost/index.html")");
  EXPECT_EQ(calls.load(), 1);  // only main's own call
}

TEST(ShellOperations, OutsideTheTableOrWritingIsRefusedQueriesAnswer) {
  // The process id in the name keeps cases that run at the same time in their own processes out of
  // each other's folders.
  auto dir = fs::temp_directory_path() / fmt::format("shell-ops-{}", getpid());
  fs::create_directories(dir / "sub");
  // The temporary stream closes at the end of the statement, so the five bytes are on disk before
  // any query. The stat case below expects that size of 5.
  std::ofstream(dir / "a.txt") << "hello";
  std::string d = dir.string();
  struct Case {
    std::string script;
    std::string expected;
  };
  // Builds a script that turns a rejection into an ordinary string, so refusals and answers
  // compare the same way. The name is put between quotes, but `args` goes in as a JavaScript
  // expression, so it must be an object literal such as {path: "/x"}. Doubled braces are how fmt
  // writes a single one.
  auto call = [](const std::string& name, const std::string& args) {
    return fmt::format(R"(try {{ return await window.__ZORVANE__.invoke("{}", {}); }} catch (e) {{ return "rejected: " + e; }})",
                       name, args);
  };
  // The first five are stopped before the operation runs, whether it would write or is simply
  // unknown. The relative path gets further: exists is permitted, and the operation itself turns
  // the path down. In the join case "/a", "b" and "../c" make "/a/b/../c", which is shortened to
  // "/a/c".
  std::vector<Case> cases = {
      {call("shell:window:set_size", "{width: 10, height: 10}"),
       R"("rejected: Command shell:window:set_size not allowed by ACL")"},
      {call("shell:window:set_title", R"({title: "x"})"),
       R"("rejected: Command shell:window:set_title not allowed by ACL")"},
      {call("shell:fs:write_file", fmt::format(R"({{path: "{}/b.txt", contents: "x"}})", d)),
       R"("rejected: Command shell:fs:write_file not allowed by ACL")"},
      {call("shell:fs:remove", fmt::format(R"({{path: "{}/a.txt"}})", d)),
       R"("rejected: Command shell:fs:remove not allowed by ACL")"},
      {call("shell:nothing", "{}"), R"("rejected: Command shell:nothing not allowed by ACL")"},
      {call("shell:fs:exists", fmt::format(R"({{path: "{}/a.txt"}})", d)), "true"},
      {call("shell:fs:exists", fmt::format(R"({{path: "{}/missing"}})", d)), "false"},
      {call("shell:fs:exists", R"({path: "relative/a.txt"})"),
       R"("rejected: fs:exists needs an absolute path: relative/a.txt")"},
      {"const s = await window.__ZORVANE__.invoke(\"shell:fs:stat\", {path: \"" + d +
           "/a.txt\"}); return [s.isFile, s.isDirectory, s.isSymlink, s.size, typeof s.mtime];",
       R"([true,false,false,5,"number"])"},
      {"const e = await window.__ZORVANE__.invoke(\"shell:fs:read_dir\", {path: \"" + d +
           "\"}); return e.map((x) => x.name + (x.isDirectory ? \"/\" : \"\")).sort();",
       R"(["a.txt","sub/"])"},
      {call("shell:app:version", "{}"), R"("1.0.0")"},
      {call("shell:window:title", "{}"), R"("test")"},
      {call("shell:path:join", R"({paths: ["/a", "b", "../c"]})"), R"("/a/c")"},
      {call("shell:window:is_visible", "{}"), "true"},
  };
  std::vector<std::pair<std::string, std::string>> seen;
  AppBuilder builder(test_context());
  // Registers the file-system operations. Without it even the permitted exists query would be
  // rejected as not available, as the next test shows.
  builder.file_system();
  auto code = run_scenario(builder, [&](App& app) {
    ASSERT_TRUE(wait_loaded(main_view(app)));
    for (const auto& c : cases) {
      auto r = run_js(main_view(app), c.script);
      seen.emplace_back(r.ok() ? *r : "error: " + r.error(), c.expected);
    }
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  for (const auto& [got, expected] : seen) EXPECT_EQ(got, expected);
  // The rejections alone would not prove that nothing happened, so the disk is checked too: the
  // file to be removed is still there and the file to be written was not made.
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
  EXPECT_FALSE(fs::exists(dir / "b.txt"));
  fs::remove_all(dir);
}

TEST(ShellOperations, FileSystemAndDialogAnswerOnlyWhenRegistered) {
  std::string fs_answer, dialog_answer;
  auto context = test_context();
  // Permission names have no "shell:" in front, unlike the names the page calls. Without this
  // entry the call would be refused for lack of permission and would not get as far as the missing
  // dialog.
  context.permissions.operations.push_back("dialog:open");
  AppBuilder builder(std::move(context));
  auto code = run_scenario(builder, [&](App& app) {
    ASSERT_TRUE(wait_loaded(main_view(app)));
    fs_answer = run_js(main_view(app), R"(try { return await window.__ZORVANE__.invoke("shell:fs:exists", {path: "/"}); } catch (e) { return "rejected: " + e; })").value_or("?");
    dialog_answer = run_js(main_view(app), R"(try { return await window.__ZORVANE__.invoke("shell:dialog:open", {}); } catch (e) { return "rejected: " + e; })").value_or("?");
    app.exit(0);
  });
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(fs_answer, R"("rejected: the file system is not available")");
  EXPECT_EQ(dialog_answer, R"("rejected: the file dialog is not available")");
}

TEST(ShellWindows, CloseRequestedCanBePreventedElseTheWindowGoes) {
  // The window handler reads this through its reference, so changing it in the middle of the
  // scenario changes how the next close request is answered.
  bool prevent = true;
  int requests = 0, destroyed = 0;
  std::string first_close, still_visible;
  bool gone = false;
  AppBuilder builder(test_context());
  builder.on_window_event([&](Window&, WindowEvent& event) {
    // A close request comes before the window is destroyed and can still be stopped. Destroyed
    // only reports what has happened, so it is just counted.
    if (event.kind == WindowEvent::Kind::CloseRequested) {
      ++requests;
      if (prevent) event.prevent_close();
    }
    if (event.kind == WindowEvent::Kind::Destroyed) ++destroyed;
  });
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = main_view(app);
    ASSERT_TRUE(wait_loaded(view));
    // The call answers null even though the close is then prevented: asking for a close is a
    // success in itself, whatever the handler decides.
    first_close = run_js(view, R"(return await window.__ZORVANE__.invoke("shell:window:close", {});)").value_or("?");
    still_visible = run_js(view, R"(return await window.__ZORVANE__.invoke("shell:window:is_visible", {});)").value_or("?");
    // Must be set before the next close, or that request would be prevented too and the wait below
    // would run out.
    prevent = false;
    (void)app.window("main")->close();
    // The lookup by label turns null once the window is gone. The scenario then returns without
    // calling app.exit, unlike most cases here, because the end of the loop is part of what is
    // tested.
    gone = wait_until([&] { return app.window("main") == nullptr; });
    // The last window gone asks for an exit without a code, which nothing
    // prevents here, so the loop ends by itself.
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(first_close, "null");
  EXPECT_EQ(still_visible, "true");
  EXPECT_TRUE(gone);
  // One request came from the page and one from the host, and both went through the handler. Only
  // the second was let through, hence a single Destroyed.
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(destroyed, 1);
}

TEST(ShellRun, ExitWithoutACodeCanBePreventedExitWithACodeCannot) {
  std::vector<std::string> events;
  bool survived = false;
  AppBuilder builder(test_context());
  builder.on_run_event([&](App&, RunEvent& event) {
    // The code is optional, and its absence is what makes an exit request preventable, so it is
    // recorded as "none" instead of some number.
    std::string code = event.code ? std::to_string(*event.code) : "none";
    events.push_back((event.kind == RunEvent::Kind::Exit ? "exit " : "requested ") + code);
    // Called for each event, also where it must have no effect: on a request with a code and on
    // the final Exit.
    event.prevent_exit();
  });
  auto code = run_scenario(builder, [&](App& app) {
    app.request_exit();
    // Waits for the request to be delivered before going on. Otherwise exit(7) could come first
    // and the prevented request would not be tested by itself.
    ASSERT_TRUE(wait_until([&] { return events.size() == 1; }));
    // A script that still answers shows that the loop and the page both outlived the prevented
    // request.
    survived = run_js(main_view(app), "return 1;").value_or("") == "1";
    app.exit(7);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 7);
  EXPECT_TRUE(survived);
  // request_exit gives "requested none", which is prevented. exit(7) gives "requested 7", where
  // the same prevention is ignored, and then "exit 7".
  EXPECT_EQ(events, (std::vector<std::string>{"requested none", "requested 7", "exit 7"}));
}

TEST(ShellEvents, ListenedEventsReachThePageInKeyOrderUntilUnlistened) {
  std::string first, after_unlisten, resized;
  AppBuilder builder(test_context());
  builder.invoke_handler(echo_commands);
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = main_view(app);
    ASSERT_TRUE(wait_loaded(view));
    // Each listener gets the parsed payload and, as its second argument, the raw text. Keeping
    // both lets the test check the value and the key order. listen is awaited, so the
    // subscriptions stand before the host emits.
    ASSERT_TRUE(run_js(view, R"(
      window.got = [];
      window.sizes = [];
      window.un = await window.__ZORVANE__.listen("demo://evt", (p, raw) => window.got.push([p.a, raw]));
      await window.__ZORVANE__.listen("shell://window-resized", (p) => window.sizes.push(p));
      return 1;)").ok());
    ordered_json payload;
    // "z" goes in before "a" on purpose: a store that sorts its keys would send them the other way
    // round, and the raw text would give it away.
    payload["z"] = 1;
    payload["a"] = 2;
    ASSERT_TRUE(app.emit("demo://evt", payload).ok());
    // A successful emit does not mean the page has run the event yet, so the count is polled
    // before the content is read.
    EXPECT_TRUE(wait_for_js(view, "return window.got.length;", "1"));
    first = run_js(view, "return window.got;").value_or("?");
    (void)run_js(view, "window.un(); return 1;");
    (void)run_js(view, R"(return await window.__ZORVANE__.invoke("echo", {});)");
    // Nobody listens by now. The echo calls on either side are round trips through the host: they
    // give the unlisten time to take effect first, and give a stray event time to arrive before
    // the count is read.
    ASSERT_TRUE(app.emit("demo://evt", payload).ok());
    (void)run_js(view, R"(return await window.__ZORVANE__.invoke("echo", {});)");
    after_unlisten = run_js(view, "return window.got.length;").value_or("?");
    ASSERT_TRUE(app.window("main")->set_inner_size(Size{700, 500}).ok());
    // Searches all the sizes reported so far, because a resize may be announced in more than one
    // step and the wanted size need not be the first.
    EXPECT_TRUE(wait_for_js(view, "return window.sizes.some((s) => s.width === 700 && s.height === 500);", "true"));
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(first, R"([[2,"{\"z\":1,\"a\":2}"]])");
  EXPECT_EQ(after_unlisten, "1");
}

// Has the page push the payload of every event of `names` to window.got.
bool collect_events(WebKitWebView* view, const std::vector<std::string>& names) {
  // Starts the list afresh, but listeners from an earlier call stay. As they look up window.got
  // when they run, calling this twice for the same name would store each payload twice.
  std::string script = "window.got = [];";
  for (const auto& name : names) {
    // The name goes in as a JSON string, which is also a JavaScript literal, so quotes in it
    // cannot break the script. Each listen is awaited, so a true result means that all the
    // subscriptions are in place.
    script += fmt::format("await window.__ZORVANE__.listen({}, (p) => window.got.push(p));",
                          ordered_json(name).dump());
  }
  return run_js(view, script + "return 1;").ok();
}

// Events sent from other threads in batches and one by one, and to one
// window, reach the page each as its own event in the order they were
// sent; a batch counts as taken only once the page ran it.
TEST(ShellEvents, BatchesFromOtherThreadsArriveInOrderAndAreTakenOnceThePageHasThem) {
  // 20 batches of 500 make 10000 numbered events, with one closing event after them.
  constexpr int kBatches = 20;
  constexpr int kPerBatch = 500;
  std::string order, seen_when_taken;
  std::atomic<int> taken{0};
  // Starts as true and is and-ed at each callback, so a single callback on a wrong thread leaves
  // it false for good.
  std::atomic<bool> taken_on_main{true};
  AppBuilder builder(test_context());
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = main_view(app);
    ASSERT_TRUE(wait_loaded(view));
    ASSERT_TRUE(collect_events(view, {"demo://many", "demo://other"}));
    // Uses `app` and the counters by reference, so the thread has to be joined before the scenario
    // returns.
    std::thread sender([&] {
      int n = 0;
      for (int b = 0; b < kBatches; ++b) {
        std::vector<ordered_json> payloads;
        // `n` goes on counting across the batches, from 0 to 9999. In the page each number must
        // therefore equal its own index, which checks the order inside the batches and between
        // them at once.
        for (int i = 0; i < kPerBatch; ++i) payloads.push_back(n++);
        ASSERT_TRUE(app.emit_all("demo://many", payloads, [&] {
          // True only on the thread that owns the default main context, which is the one running
          // the GTK loop.
          taken_on_main = taken_on_main && g_main_context_is_owner(g_main_context_default());
          ++taken;
        }).ok());
        // Unlistened names in between hold up nothing.
        ASSERT_TRUE(app.emit("demo://nobody", n).ok());
      }
      // Sent under another name after all the batches, to show that order holds across event names
      // and between emit_all and emit.
      ASSERT_TRUE(app.emit("demo://other", "last").ok());
    });
    // The loop does not turn while the scenario waits here, so a send that needed it without a
    // time limit would hang the test. Delivery gets going with the wait below.
    sender.join();
    EXPECT_TRUE(wait_until([&] { return taken.load() == kBatches; }));
    // Taken means run: everything of the batches is in the page by now.
    seen_when_taken = run_js(view, "return window.got.filter((p) => typeof p === 'number').length;").value_or("?");
    // The extra one is the closing "last", which is a single emit with no callback, so its arrival
    // has to be polled for separately.
    EXPECT_TRUE(wait_for_js(view, "return window.got.length;", std::to_string(kBatches * kPerBatch + 1)));
    order = run_js(view, R"(
      return window.got.every((p, i) => i === window.got.length - 1 ? p === "last" : p === i);)")
                .value_or("?");
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(seen_when_taken, std::to_string(kBatches * kPerBatch));
  EXPECT_EQ(order, "true");
  EXPECT_TRUE(taken_on_main.load());
}

// A page whose scripts stop running (its main thread busy for a long time,
// as in a hung web process) holds up no other page's events, nor a sender
// that keeps pace with the pages for long; it gets its own, all and in
// order, once it runs again.
TEST(ShellEvents, APageThatRunsNoScriptHoldsUpNoOtherAndGetsItsEventsLater) {
  // Longer than the wait for a page that takes nothing, so that events
  // after that wait would be seen late without pages of their own.
  constexpr int kStallMs = 2 * static_cast<int>(detail::kPageStallLimit.count() * 1000) + 6000;
  // Each event after the first is sent only when the running page has the one before it, so five
  // are enough to outlast several waits for the stalled page.
  constexpr int kEvents = 5;
  auto context = test_context();
  WindowConfig other = context.windows[0];
  // The configuration is a copy of the first window's, so the label has to change: lookups and
  // permissions go by label.
  other.label = "other";
  context.windows.push_back(other);
  // Permissions name the windows that may call. Without this entry the second page's calls to
  // shell operations would be refused.
  context.permissions.windows.push_back("other");
  bool ahead = false;
  // -1 means that the count was read too late to say anything about the stall. It cannot be
  // mistaken for the expected 5.
  int taken_while_stalled = -1;
  std::string main_got, other_got;
  AppBuilder builder(std::move(context));
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = main_view(app);
    WebKitWebView* stalled = app.window("other")->web_view();
    ASSERT_TRUE(wait_loaded(view));
    ASSERT_TRUE(wait_loaded(stalled));
    ASSERT_TRUE(collect_events(view, {"demo://tick"}));
    ASSERT_TRUE(collect_events(stalled, {"demo://tick"}));
    // Event 0 reaches both pages before the stall begins. That proves that both listeners work,
    // and it is why the later counts are one higher than the number of events sent.
    ASSERT_TRUE(app.emit("demo://tick", 0).ok());
    ASSERT_TRUE(wait_for_js(stalled, "return window.got.length;", "1"));
    ASSERT_TRUE(wait_for_js(view, "return window.got.length;", "1"));
    // The page's main thread busy for kStallMs, from before it could run
    // the second event on (not waited for: its answer would come after).
    const std::string stall =
        fmt::format("const end = Date.now() + {}; while (Date.now() < end) {{}}", kStallMs);
    webkit_web_view_evaluate_javascript(stalled, stall.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Measured on the host after the script was handed over. The page starts its own count when it
    // runs the script, so it stays busy until at least about this moment, and a check made before
    // it falls within the stall.
    const auto stall_ends = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStallMs);
    std::atomic<int> taken{0};
    // One event, then each next one once the one before reached the page
    // that runs: five of them would span at least three waits for the
    // stalled one.
    for (int n = 1; n <= kEvents; ++n) {
      // The wait that follows looks only at the running page. After event n it holds n + 1
      // entries, for instance 3 after event 2, because of event 0.
      ASSERT_TRUE(app.emit_all("demo://tick", {ordered_json(n)}, [&] { ++taken; }).ok());
      ASSERT_TRUE(wait_for_js(view, "return window.got.length;", std::to_string(n + 1)));
    }
    // Read before the wait for the callbacks, which may itself take long. Taken later, it would no
    // longer tell whether the running page had been held up.
    ahead = std::chrono::steady_clock::now() < stall_ends;
    // The senders go on without the stalled page once it took too long.
    ASSERT_TRUE(wait_until([&] { return taken.load() == kEvents; }, std::chrono::seconds(60)));
    taken_while_stalled = std::chrono::steady_clock::now() < stall_ends ? taken.load() : -1;
    main_got = run_js(view, "return window.got;").value_or("?");
    // Lets the stall run out before the other page is asked for anything, since it can run no
    // script until then.
    EXPECT_TRUE(wait_until([&] { return std::chrono::steady_clock::now() > stall_ends; }, std::chrono::seconds(60)));
    // Event 0 and the five sent during the stall make 6. Nothing was dropped when the senders went
    // on without this page.
    EXPECT_TRUE(wait_for_js(stalled, "return window.got.length;", std::to_string(kEvents + 1)));
    other_got = run_js(stalled, "return window.got;").value_or("?");
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_TRUE(ahead) << "the running page got its events only once the stalled one ran again";
  EXPECT_EQ(taken_while_stalled, kEvents);
  EXPECT_EQ(main_got, "[0,1,2,3,4,5]");
  EXPECT_EQ(other_got, "[0,1,2,3,4,5]");
}

// A payload that cannot be written as JSON refuses the whole batch.
TEST(ShellEvents, ABatchWithAnUnwritablePayloadSendsNothing) {
  std::string got;
  bool called = false;
  Status sent;
  AppBuilder builder(test_context());
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = main_view(app);
    ASSERT_TRUE(wait_loaded(view));
    ASSERT_TRUE(collect_events(view, {"demo://bad"}));
    // The byte 0xff is not valid UTF-8, so the second payload cannot be dumped as JSON. The good
    // payload stands first to show that the batch is refused as a whole and not cut off at the bad
    // one.
    sent = app.emit_all("demo://bad", {ordered_json("fine"), ordered_json(std::string("\xff", 1))},
                        [&] { called = true; });
    // A marker sent after the refused batch. Events keep their order, so had "fine" gone out it
    // would stand before "after" in the list.
    ASSERT_TRUE(app.emit("demo://bad", "after").ok());
    EXPECT_TRUE(wait_for_js(view, "return window.got.length;", "1"));
    got = run_js(view, "return window.got;").value_or("?");
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_FALSE(sent.ok());
  // A refused batch drops its callback, so a sender that keeps count must look at the returned
  // status and not wait for a call.
  EXPECT_FALSE(called);
  EXPECT_EQ(got, R"(["after"])");
}

TEST(ShellWindows, CreatedFromConfigurationHiddenFramelessWithAMinimumSize) {
  auto context = test_context();
  context.windows[0].visible = false;
  // Each starts as the opposite of what is expected, so a scenario that stops early fails the
  // checks instead of passing on the defaults.
  bool visible_at_start = true, decorated = true, resizable = false;
  PhysicalSize clamped{}, shown{};
  std::string title;
  AppBuilder builder(std::move(context));
  auto code = run_scenario(builder, [&](App& app) {
    auto main = app.window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(app.window("other"), nullptr);
    // A query that fails counts as visible here, which fails the check below instead of passing
    // for a hidden window.
    visible_at_start = main->is_visible().value_or(true);
    decorated = gtk_window_get_decorated(main->gtk_window());
    resizable = gtk_window_get_resizable(main->gtk_window());
    title = main->title().value_or("?");
    ASSERT_TRUE(main->show().ok());
    // Showing a window only asks for it; the size settles while the loop runs. The result of the
    // wait is not used, because a timeout shows up as a wrong size below.
    wait_until([&] { return main->inner_size().value_or(PhysicalSize{}).width == 640; });
    shown = main->inner_size().value_or(PhysicalSize{});
    // Asked for less than the minimum, the window stops at the minimum.
    ASSERT_TRUE(main->set_inner_size(Size{100, 100}).ok());
    // Waits for the width to move away from 640, not for the expected 320, so a wrong minimum is
    // reported with the size the window really took.
    wait_until([&] { return main->inner_size().value_or(PhysicalSize{}).width != 640; });
    clamped = main->inner_size().value_or(PhysicalSize{});
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_FALSE(visible_at_start);
  EXPECT_FALSE(decorated);
  EXPECT_TRUE(resizable);
  EXPECT_EQ(title, "test");
  EXPECT_EQ(shown, (PhysicalSize{640, 480}));
  EXPECT_EQ(clamped, (PhysicalSize{320, 240}));
}

// The file dialog as the user answers it: the test plays the user on the
// real GTK dialog.
struct DialogCase {
  // Becomes the last part of the test's name, so it has to be unique and made of letters and
  // digits, as GoogleTest requires.
  const char* name;
  // A JavaScript object literal, pasted into the script as it stands. It is not JSON, which is why
  // its keys have no quotes.
  const char* args;
  bool accept;
  const char* expected;  // FILE stands for the chosen file's path
};
class ShellDialog : public ::testing::TestWithParam<DialogCase> {};

// Finds the dialog among the application's top-level windows, because the shell creates it and
// hands out no pointer. Returns null while none is visible, so it can be polled, and the last one
// found if there are several.
GtkFileChooser* open_chooser() {
  GtkFileChooser* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_FILE_CHOOSER(w->data);
  }
  // Frees only the list. The windows in it belong to GTK and are not referenced here, so the
  // pointer returned is good only while the dialog exists.
  g_list_free(all);
  return found;
}

TEST_P(ShellDialog, OpenAnswersWhatTheUserChose) {
  auto dir = fs::temp_directory_path() / fmt::format("shell-dialog-{}", getpid());
  fs::create_directories(dir);
  auto file = dir / "chosen.txt";
  // The file has to exist before the dialog opens, since the chooser is made to select it by name.
  std::ofstream(file) << "x";
  std::string answer;
  auto context = test_context();
  context.permissions.operations.push_back("dialog:open");
  AppBuilder with_dialog(std::move(context));
  with_dialog.file_dialog();
  auto code = run_scenario(with_dialog, [&](App& app) {
    WebKitWebView* view = main_view(app);
    ASSERT_TRUE(wait_loaded(view));
    // The call is not awaited: it settles only when the dialog is answered, which the test does
    // further down, so awaiting it would block for good. The result is stringified to tell null, a
    // string and an array apart, and undefined marks a call still pending. The single braces in
    // the script are where fmt puts the arguments.
    ASSERT_TRUE(run_js(view, fmt::format(R"(
      window.answer = undefined;
      window.__ZORVANE__.invoke("shell:dialog:open", {}).then(
          (v) => {{ window.answer = JSON.stringify(v); }}, (e) => {{ window.answer = "rejected: " + e; }});
      return 1;)", GetParam().args)).ok());
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(wait_until([&] { return (chooser = open_chooser()) != nullptr; }));
    if (GetParam().accept) {
      gtk_file_chooser_select_filename(chooser, file.c_str());
      // The chooser reads its folder while the loop runs, so the selection does not hold at once.
      // Accepting before it reports this very path could answer with no file.
      ASSERT_TRUE(wait_until([&] {
        gchar* now = gtk_file_chooser_get_filename(chooser);
        bool same = now && file == now;
        // The name is a new string at each call, so it is freed on each round. g_free accepts the
        // null that comes back while nothing is selected.
        g_free(now);
        return same;
      }));
    }
    gtk_dialog_response(GTK_DIALOG(chooser), GetParam().accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    wait_for_js(view, "return window.answer !== undefined;", "true");
    // run_js gives the JSON form of a string that holds JSON itself. One parse takes off the outer
    // layer, leaving null, "path" or ["path"] as text. The fallback carries its own quotes so that
    // it parses too.
    answer = ordered_json::parse(run_js(view, "return window.answer;").value_or("\"?\"")).get<std::string>();
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  std::string expected = GetParam().expected;
  // The path is known only at run time, so it is put in here: ["FILE"] becomes the array with the
  // real path. A case without the word, such as the cancelled one, stays as it is.
  if (auto at = expected.find("FILE"); at != std::string::npos) expected.replace(at, 4, file.string());
  EXPECT_EQ(answer, expected);
  fs::remove_all(dir);
}

// The three shapes of an answer: null when cancelled, a string for a single choice, and an array
// when several are allowed, even if only one file was chosen.
INSTANTIATE_TEST_SUITE_P(
    Answers, ShellDialog,
    ::testing::Values(DialogCase{"Cancelled", "{}", false, "null"},
                      DialogCase{"One", "{title: \"pick\"}", true, "\"FILE\""},
                      DialogCase{"Several", "{multiple: true}", true, "[\"FILE\"]"}),
    [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

// Asks the bus whether the portal's name has an owner, which does not start a service by itself. A
// missing bus or a failed call counts as not running, so the function can be polled while the
// process starts.
bool portal_running() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.portal.Desktop"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // Has to be a gboolean: the "b" format writes a whole int through the pointer, which would run
  // past a C++ bool.
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

TEST(ShellWindows, ThemeFollowsTheDesktopPreferenceAndAnnouncesChanges) {
  // The desktop's settings portal, played by a stand-in on the private bus:
  // light at first (2), then dark (1).
  std::string portal = std::string(ZORVANE_FAKES_DIR) + "/fake_settings_portal.py";
  GError* error = nullptr;
  GSubprocess* fake = g_subprocess_new(G_SUBPROCESS_FLAGS_STDIN_PIPE, &error, "/usr/bin/python3",
                                       portal.c_str(), "2", nullptr);
  ASSERT_NE(fake, nullptr) << (error ? error->message : "");
  // The name must be owned before the app starts, or its first theme query would find no portal to
  // ask.
  ASSERT_TRUE(wait_until(portal_running));
  std::optional<Theme> before;
  std::vector<Theme> changes;
  AppBuilder builder(test_context());
  builder.on_window_event([&](Window&, WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::ThemeChanged) changes.push_back(event.theme);
  });
  auto code = run_scenario(builder, [&](App& app) {
    auto result = app.window("main")->theme();
    // Stays empty if the query fails, and an empty optional is not equal to Theme::Light, so the
    // comparison below reports it.
    if (result) before = *result;
    GOutputStream* in = g_subprocess_get_stdin_pipe(fake);
    // The 2 is the length of the text, a digit and a line end. It tells the portal process to
    // change its setting to dark.
    ASSERT_TRUE(g_output_stream_write_all(in, "1\n", 2, nullptr, nullptr, nullptr));
    g_output_stream_flush(in, nullptr, nullptr);
    EXPECT_TRUE(wait_until([&] { return !changes.empty(); }));
    app.exit(0);
  });
  g_subprocess_force_exit(fake);
  g_object_unref(fake);
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(before, Theme::Light);
  // Exactly one entry: the light theme at the start is not announced as a change, and the switch
  // to dark is announced once.
  EXPECT_EQ(changes, std::vector<Theme>{Theme::Dark});
}

// A default browser of our own for http and https, set up through the XDG
// folders before GIO looks (so the case needs a process of its own, as
// ctest gives it), that writes each link it gets to a file.
struct FakeBrowser {
  fs::path root = fs::temp_directory_path() / fmt::format("shell-browser-{}", getpid());
  // Built from `root`, so it has to stay declared after it; members are initialised in the order
  // of their declaration.
  fs::path opened = root / "opened";
  FakeBrowser() {
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "config");
    auto script = root / "browser.sh";
    // Appends one line for each link, so links opened close together are all kept and can be
    // counted by their line ends.
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
    // Without the execute permission the desktop entry below could not start the script.
    fs::permissions(script, fs::perms::owner_all);
    // The entry names both schemes, and %u passes a single link to each start of the script, where
    // it arrives as $1.
    std::ofstream(root / "data/applications/zorvane-fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=zorvane-fake-browser.desktop\n"
           "x-scheme-handler/https=zorvane-fake-browser.desktop\n";
    // TRUE replaces values already set, so the desktop of whoever runs the tests plays no part.
    // Both variables stay changed for the rest of the process.
    g_setenv("XDG_DATA_HOME", (root / "data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (root / "config").c_str(), TRUE);
  }
  ~FakeBrowser() { fs::remove_all(root); }
  // A file that does not exist yet reads as an empty string, so this can be polled before the
  // first link has arrived.
  std::string links() const {
    std::ifstream in(opened);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(ShellSecurity, WebLinksGoToTheDefaultBrowserAndMainStays) {
  FakeBrowser browser;
  std::string where;
  AppBuilder builder(test_context());
  builder.invoke_handler(echo_commands);
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = main_view(app);
    ASSERT_TRUE(wait_loaded(view));
    // A plain click, a link that asks for a new window, and window.open from a script. The host
    // may see these as different kinds of request, and each must end in the browser without
    // touching the main view.
    const char* ways[] = {
        R"(const a = document.createElement("a"); a.href = "https://example.test/link"; document.body.append(a); a.click();)",
        R"(const a = document.createElement("a"); a.href = "http://example.test/blank"; a.target = "_blank"; document.body.append(a); a.click();)",
        R"(window.open("https://example.test/open");)",
    };
    for (const char* way : ways) (void)run_js(view, std::string(way) + " return 1;");
    // Each link starts a separate process that writes when it gets to run, so the lines are
    // counted until all three are there.
    EXPECT_TRUE(wait_until([&] {
      auto text = browser.links();
      return std::count(text.begin(), text.end(), '\n') >= 3;
    }));
    (void)run_js(view, R"(return await window.__ZORVANE__.invoke("echo", {});)");
    where = run_js(view, "return location.href;").value_or("?");
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  auto links = browser.links();
  // Looked up one by one because the three processes may write in any order. The line end in each
  // text makes sure that the link ends there and has nothing added.
  for (const char* link : {"https://example.test/link\n", "http://example.test/blank\n",
                           "https://example.test/open\n"})
    EXPECT_NE(links.find(link), std::string::npos) << link << " not in:\n" << links;
  EXPECT_EQ(where, R"("zorvane://localhost/index.html")");
}

TEST(ShellRun, ASetupFailureEndsTheProgramWithCodeOne) {
  bool exit_seen = false;
  AppBuilder builder(test_context());
  // Fails before anything else is done, with a text that can be found again in what is printed.
  builder.setup([](App&) -> Status { return fail("the log folder cannot be created"); });
  builder.on_run_event([&](App&, RunEvent& event) {
    if (event.kind == RunEvent::Kind::Exit) exit_seen = true;
  });
  ::testing::internal::CaptureStderr();
  // Run directly, because with a failed setup there is no running app for a scenario to work on.
  // The capture covers only this call and is ended right after it, before any check can leave the
  // test.
  auto code = builder.run({"shell-test"});
  std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(code.ok()) << code.error();
  // A failed setup is an ordinary end with code 1, so the result itself is ok. The next test shows
  // the other kind, where run gives an error and no code.
  EXPECT_EQ(*code, 1);
  EXPECT_NE(printed.find("setup failed: the log folder cannot be created"), std::string::npos) << printed;
  // No Exit event is sent after a failed setup, so cleanup that hangs on that event does not run
  // in this case.
  EXPECT_FALSE(exit_seen);
}

TEST(ShellRun, AnInvalidIdentifierIsABuildError) {
  auto context = test_context();
  // The spaces make it invalid. The error has to quote the text, so that the reader can tell which
  // value was turned down.
  context.info.identifier = "not an id";
  AppBuilder builder(std::move(context));
  auto code = builder.run({"shell-test"});
  ASSERT_FALSE(code.ok());
  EXPECT_NE(code.error().find("not an id"), std::string::npos);
}

TEST(ShellWindows, AHandleKeptPastTheEndOnlyAnswersThatTheWindowIsGone) {
  // Shares ownership of the window and is declared before the builder, so the handle outlives the
  // app and its GTK widgets.
  std::shared_ptr<Window> kept;
  AppBuilder builder(test_context());
  auto code = run_scenario(builder, [&](App& app) {
    kept = app.window("main");
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_NE(kept, nullptr);
  // From here on the native window is gone. Calls on the handle have to answer with an error, and
  // gtk_window with null, instead of reaching for the widget.
  EXPECT_FALSE(kept->is_visible().ok());
  EXPECT_FALSE(kept->show().ok());
  EXPECT_FALSE(kept->set_background_color(Rgba{1, 2, 3, 255}).ok());
  EXPECT_EQ(kept->gtk_window(), nullptr);
  // Letting go of the last handle after the end is part of the test: the destructor must manage
  // without a running app.
  kept.reset();
}

#ifdef ZORVANE_SHELL_DEMO
TEST(ShellSingleInstance, ALaterStartForwardsArgvAndCwdAndExitsZero) {
  // A folder other than the test's own, so the forwarded directory can only have come from the
  // later process.
  auto cwd = fs::temp_directory_path() / fmt::format("shell-second-{}", getpid());
  fs::create_directories(cwd);
  std::vector<std::string> got_argv;
  std::string got_cwd;
  int calls = 0;
  int later_status = -1;
  AppBuilder builder(test_context());
  builder.single_instance([&](App&, std::vector<std::string> argv, std::string dir) {
    ++calls;
    got_argv = std::move(argv);
    got_cwd = std::move(dir);
  });
  auto code = run_scenario(builder, [&](App& app) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_set_cwd(launcher, cwd.c_str());
    GError* error = nullptr;
    // The later start gives the id that makes it the same application as the one running here.
    // "two words" is one argument with a space in it, to show that the list is forwarded as it is
    // and not joined and split again.
    GSubprocess* later = g_subprocess_launcher_spawn(launcher, &error, ZORVANE_SHELL_DEMO, "--app-id",
                                                     "org.zorvane.ShellTest", "--pair", "two words",
                                                     nullptr);
    g_object_unref(launcher);
    ASSERT_NE(later, nullptr) << (error ? error->message : "");
    bool exited = false;
    // Waits without blocking, because the later process needs this one's loop to take its
    // arguments. A blocking wait would have each waiting for the other. The callback cannot
    // capture, so the flag travels as its data pointer and must outlive the wait.
    g_subprocess_wait_async(
        later, nullptr,
        [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &exited);
    EXPECT_TRUE(wait_until([&] { return exited; }));
    // The status may be asked for only after the process has ended; otherwise -1 stays and fails
    // the check below.
    if (exited) later_status = g_subprocess_get_exit_status(later);
    g_object_unref(later);
    // The process may be gone before its message has been handled here, so the handler's call is
    // waited for separately.
    EXPECT_TRUE(wait_until([&] { return calls > 0; }));
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(later_status, 0);
  EXPECT_EQ(calls, 1);
  // The program's own name comes first, as in any argv, so a handler that reads options has to
  // skip it.
  EXPECT_EQ(got_argv, (std::vector<std::string>{ZORVANE_SHELL_DEMO, "--app-id", "org.zorvane.ShellTest",
                                                "--pair", "two words"}));
  EXPECT_EQ(got_cwd, cwd.string());
  fs::remove_all(cwd);
}
#endif

TEST(ShellOperations, ReadOnlyQueriesAndPageEventsAnswerWhenGranted) {
  AppContext context = test_context();
  // Adds these operations to the ones the test context already grants. An operation left out here
  // would be answered with a refusal instead of its value.
  for (const char* op :
       {"window:is_closable", "window:is_enabled", "window:is_maximizable", "window:is_minimizable",
        "window:is_always_on_top", "window:get_all_windows", "window:cursor_position",
        "window:monitor_from_point", "window:internal_toggle_maximize", "webview:get_all_webviews",
        "event:emit", "event:emit_to", "app:supports_multiple_windows"}) {
    context.permissions.operations.push_back(op);
  }
  std::vector<std::pair<std::string, std::string>> seen;
  AppBuilder builder(std::move(context));
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = main_view(app);
    ASSERT_TRUE(wait_loaded(view));
    auto call = [](const std::string& name, const std::string& args) {
      return fmt::format(
          R"(try {{ return await window.__ZORVANE__.invoke("{}", {}); }} catch (e) {{ return "rejected: " + e; }})",
          name, args);
    };
    // The pointer position and the monitor depend on the display, so only types and a width above
    // zero are checked. The two events are polled for at most 100 times 20 ms, about two seconds.
    // They must arrive in the order sent, first the one for all pages and then the one for main.
    const std::pair<std::string, std::string> cases[] = {
        {call("shell:window:is_closable", "{}"), "true"},
        {call("shell:window:is_enabled", "{}"), "true"},
        {call("shell:window:is_maximizable", "{}"), "true"},
        {call("shell:window:is_minimizable", "{}"), "true"},
        {call("shell:window:is_always_on_top", "{}"), "false"},
        {call("shell:window:get_all_windows", "{}"), R"(["main"])"},
        {call("shell:webview:get_all_webviews", "{}"), R"(["main"])"},
        {call("shell:app:supports_multiple_windows", "{}"), "true"},
        {"const p = await window.__ZORVANE__.invoke(\"shell:window:cursor_position\", {});"
         " return [typeof p.x, typeof p.y];",
         R"(["number","number"])"},
        {"const m = await window.__ZORVANE__.invoke(\"shell:window:monitor_from_point\", {x: 5, y: 5});"
         " return m && m.size.width > 0;",
         "true"},
        {call("shell:window:monitor_from_point", "{x: 5}"),
         R"("rejected: shell operation window:monitor_from_point needs the numbers `x` and `y`")"},
        // A page's own events reach the listeners of every page, or of one.
        {R"(window.heard = [];
            await window.__ZORVANE__.listen("page://note", (p) => window.heard.push(p));
            await window.__ZORVANE__.invoke("shell:event:emit", {event: "page://note", payload: {n: 1}});
            await window.__ZORVANE__.invoke("shell:event:emit_to", {target: "main", event: "page://note", payload: 2});
            for (let i = 0; i < 100 && window.heard.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
            return window.heard;)",
         R"([{"n":1},2])"},
        {call("shell:event:emit_to", R"({target: "nowhere", event: "page://note"})"),
         R"("rejected: no window nowhere to send page://note to")"},
    };
    for (const auto& [script, expected] : cases) {
      auto answer = run_js(view, script);
      seen.emplace_back(answer.ok() ? *answer : "error: " + answer.error(), expected);
    }
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  for (const auto& [got, expected] : seen) EXPECT_EQ(got, expected);
}

TEST(ShellNotifications, TheNotifierIsAManagedStateOnlyWhenAsked) {
  // Both ways in one test, so that a notifier registered without being asked for would be noticed
  // as well as a missing one.
  for (bool asked : {true, false}) {
    std::string name;
    bool managed = false;
    AppBuilder builder(test_context());
    if (asked) builder.notifications();
    auto code = run_scenario(builder, [&](App& app) {
      // try_state gives null for a state that was not registered, so asking is possible without
      // knowing whether notifications were turned on.
      auto* notifier = app.try_state<Notifier>();
      managed = notifier != nullptr;
      if (notifier) name = notifier->app_name();
      app.exit(0);
    });
    ASSERT_TRUE(code.ok()) << code.error();
    EXPECT_EQ(managed, asked);
    // Without a notifier the name is left empty, since it is read only when the pointer is there.
    EXPECT_EQ(name, asked ? "zorvane-test" : "");
  }
}

}  // namespace
}  // namespace zorvane::shell

namespace zorvane::shell {
namespace {

// Arguments nested past the limit are refused while they are parsed, for an
// event sent through the host and for a file-system query alike, and the
// program stays up; a payload at the limit still reaches the page.
TEST(ShellOperations, ArgumentsNestedTooDeepAreRefusedAtTheLimitTheyPass) {
  std::string deep_emit, deep_fs, at_limit;
  AppContext context = test_context();
  context.permissions.operations.push_back("event:emit");
  AppBuilder builder(std::move(context));
  builder.invoke_handler(echo_commands).file_system();
  auto code = run_scenario(builder, [&](App& app) {
    WebKitWebView* view = main_view(app);
    ASSERT_TRUE(wait_loaded(view));
    // Helpers kept on window so that the later scripts can use them. nest(3) gives "[[[]]]", so
    // the text is twice as long as it is deep. The listener stores only that length, which is
    // enough to tell which payload arrived.
    ASSERT_TRUE(run_js(view, R"(
      window.nest = (n) => "[".repeat(n) + "]".repeat(n);
      window.attempt = async (name, text) => {
        try { await window.__ZORVANE__.invokeJson(name, text); return "resolved"; }
        catch (e) { return "rejected: " + e; }
      };
      window.depths = [];
      await window.__ZORVANE__.listen("page://deep", (p, raw) => window.depths.push(raw.length));
      return 1;)").ok());
    // The JSON is put together as text and sent with invokeJson, so the page does not have to
    // build a value 70000 levels deep and the host gets the nesting as written.
    deep_emit = run_js(view, R"(
      return await window.attempt("shell:event:emit",
                                  '{"event":"page://deep","payload":' + window.nest(70000) + '}');)")
                    .value_or("?");
    // The deep part sits under a key the query has no use for, beside a valid path. The limit
    // therefore covers the whole argument text and not just the fields that are read.
    deep_fs = run_js(view, R"(
      return await window.attempt("shell:fs:exists", '{"path":"/tmp","x":' + window.nest(70000) + '}');)")
                  .value_or("?");
    // The arguments' object is the first level, so its payload may nest 511 more.
    at_limit = run_js(view, R"(
      await window.attempt("shell:event:emit", '{"event":"page://deep","payload":' + window.nest(511) + '}');
      return await window.attempt("shell:event:emit", '{"event":"page://deep","payload":' + window.nest(512) + '}');)")
                   .value_or("?");
    // Only the payload of 511 levels arrived, as 511 opening and 511 closing brackets, which makes
    // 1022. The one with 512 makes 513 levels with the object around it and was refused before any
    // event was sent.
    EXPECT_TRUE(wait_for_js(view, "return window.depths;", "[1022]"));
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(deep_emit, R"("rejected: the arguments of shell operation event:emit nest deeper than 512 levels")");
  EXPECT_EQ(deep_fs, R"("rejected: the arguments of shell operation fs:exists nest deeper than 512 levels")");
  // This is the answer to the second call only; that the first one passed is shown by the length
  // the page recorded.
  EXPECT_EQ(at_limit, R"("rejected: the arguments of shell operation event:emit nest deeper than 512 levels")");
}

}  // namespace
}  // namespace zorvane::shell

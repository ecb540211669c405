// Windows on web pages, built while the program runs: a page served on
// loopback, the window's own user agent, place, navigation filter and
// new-window handler, in a real WebKit window.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <thread>

#include "shell_internal.h"
#include "shell_test_support.h"
#include "zorvane/shell/deep_links.h"

namespace zorvane::shell {
namespace {

using testing::run_js;
using testing::run_scenario;
using testing::test_context;
using testing::wait_until;

// Answers every path with a small page that links to "/blocked" and "/next".
class LoopbackSite {
 public:
  // The server answers on the main context of the thread that builds it, so pages are served only
  // while that loop turns; a test has to wait through wait_until, not block.
  LoopbackSite() {
    server_ = soup_server_new(nullptr, nullptr);
    // A null path makes this the handler for every path. The path is echoed as the title, which
    // lets a test tell from document.title which page it got.
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
          std::string body = fmt::format(
              "<!doctype html><title>{}</title><a id=blocked href=/blocked>b</a>"
              "<a id=next href=/next>n</a><a id=away target=_blank href=/elsewhere>a</a>",
              path);
          soup_server_message_set_status(msg, 200, nullptr);
          // Copied because `body` is gone when the handler returns, before the response is written
          // out.
          soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, body.data(), body.size());
        },
        nullptr, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free one, so the address has to be read back from the server.
    // If listening fails there is no address and `base_` stays empty, which the tests check first.
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    GSList* uris = soup_server_get_uris(server_);
    if (uris) {
      gchar* text = g_uri_to_string(static_cast<GUri*>(uris->data));
      base_ = text;
      g_free(text);
      // Drops the closing slash so that base() + "/first" has exactly one.
      if (base_.ends_with("/")) base_.pop_back();
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    g_clear_error(&error);
  }
  ~LoopbackSite() { g_object_unref(server_); }
  const std::string& base() const { return base_; }

 private:
  SoupServer* server_;
  std::string base_;
};

// The address can change before its load is over, so the page counts as shown only once both
// agree. A url() that fails for the moment is simply asked again.
bool shows(Window& window, const std::string& url) {
  return wait_until([&] {
    auto now = window.url();
    return now.ok() && *now == url && !webkit_web_view_is_loading(window.web_view());
  });
}

TEST(ShellWebPage, BuiltAtRunTimeWithItsOwnAgentPlaceAndRules) {
  LoopbackSite site;
  ASSERT_FALSE(site.base().empty());
  std::vector<std::string> asked, new_windows;
  AppBuilder builder(test_context());
  auto code = run_scenario(builder, [&](App& app) {
    WindowConfig config;
    config.label = "kivra-a/b:c";
    config.url = site.base() + "/first";
    config.title = "remote";
    config.size = {500, 400};
    config.position = Position{40, 60};
    config.user_agent = "test-agent/1.0";
    config.file_drop = false;
    config.allow_navigation = [&](const NavigationRequest& r) {
      // The window's first load is asked about as well, so the list runs "/first", "/blocked",
      // "/next" and the refused link sits at index 1.
      asked.push_back(r.uri);
      return r.uri.find("/blocked") == std::string::npos;
    };
    config.on_new_window = [&](const std::string& uri) { new_windows.push_back(uri); };

    // Built from another thread, as the viewer's launch threads do.
    Result<std::shared_ptr<Window>> built = fail("not built");
    std::atomic<bool> done{false};
    std::thread builder_thread([&] {
      built = app.create_window(config);
      done = true;
    });
    // GTK work belongs to the main thread, so this one keeps turning its loop until create_window
    // has returned; joining straight away could leave the two threads waiting for each other.
    // `built` is read only after the join.
    ASSERT_TRUE(wait_until([&] { return done.load(); }));
    builder_thread.join();
    ASSERT_TRUE(built.ok()) << built.error();
    Window& window = **built;
    ASSERT_TRUE(shows(window, site.base() + "/first"));
    EXPECT_EQ(*run_js(window.web_view(), "return navigator.userAgent;"), R"("test-agent/1.0")");
    EXPECT_EQ(*run_js(window.web_view(), "return document.title;"), R"("/first")");
    int x = 0, y = 0;
    gtk_window_get_position(window.gtk_window(), &x, &y);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 60);

    // Labels are unique among open windows: the second build fails with an error that names the
    // label, and the first window stays usable for the steps below.
    auto again = app.create_window(config);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "a window labelled kivra-a/b:c is already open");

    // A refused link leaves the page as it was; an allowed one goes.
    (void)run_js(window.web_view(), "document.getElementById('blocked').click(); return 1;");
    // Waits for the filter to be asked, not for a page change, since a refused link brings none.
    ASSERT_TRUE(wait_until([&] { return asked.size() >= 2; }));
    (void)run_js(window.web_view(), "document.getElementById('next').click(); return 1;");
    ASSERT_TRUE(shows(window, site.base() + "/next"));
    EXPECT_EQ(asked.at(1), site.base() + "/blocked");

    // New windows reach the handler only, by link target and by script.
    (void)run_js(window.web_view(), "document.getElementById('away').click(); return 1;");
    (void)run_js(window.web_view(), "window.open('" + site.base() + "/popup'); return 1;");
    // One entry comes from the target=_blank link and one from window.open, in the order of the
    // two scripts.
    ASSERT_TRUE(wait_until([&] { return new_windows.size() >= 2; }));
    EXPECT_EQ(new_windows[0], site.base() + "/elsewhere");
    EXPECT_EQ(new_windows[1], site.base() + "/popup");
    // The main window and this one: neither request opened a third.
    EXPECT_EQ(app.window_labels().size(), 2u);

    ASSERT_TRUE(window.navigate(site.base() + "/third").ok());
    ASSERT_TRUE(shows(window, site.base() + "/third"));
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

// A named web page gets the bridge in its top frame, and each of its calls
// is judged by the program's check; other pages get no bridge at all.
TEST(ShellWebPage, NamedWebPagesCallOnlyWhatTheCheckAllows) {
  LoopbackSite site;
  ASSERT_FALSE(site.base().empty());
  // The page pattern and the host swap further down both need this literal in the address; without
  // it, find would give npos and replace would throw.
  ASSERT_NE(site.base().find("127.0.0.1"), std::string::npos);
  AppContext context = test_context();
  // The pattern names no port, yet it has to match the site on whatever port the system gave it.
  context.remote_pages.pages = {"http://127.0.0.1/*"};
  std::vector<std::string> checked;
  context.remote_pages.check = [&](std::string_view op, std::string_view url, std::string_view label) {
    checked.push_back(fmt::format("{} {} {}", op, url, label));
    // The check sees the operation without the "shell:" that the page puts in front, and the
    // window's label beside the address, so one page may be allowed in one window and refused in
    // another.
    if (op == "window:is_maximized" && label.starts_with("kivra-")) return Status{};
    // This reason stays on the host's side; the page is told only that the command is not allowed
    // by ACL.
    return Status{fail("the check refused {}", op)};
  };
  AppBuilder builder(std::move(context));
  auto code = run_scenario(builder, [&](App& app) {
    // Gives back a bare pointer, so it relies on the app holding the window after `built` goes out
    // of scope. Null means the window was not built or its page did not show.
    auto open = [&](const std::string& label, const std::string& url) -> Window* {
      WindowConfig config;
      config.label = label;
      config.url = url;
      // Lets each navigation through, so that the later move to another host is decided by the
      // bridge's rules alone.
      config.allow_navigation = [](const NavigationRequest&) { return true; };
      auto built = app.create_window(config);
      EXPECT_TRUE(built.ok());
      if (!built.ok() || !shows(**built, url)) return nullptr;
      return built->get();
    };
    const std::string page = site.base() + "/page";
    Window* session = open("kivra-a/b:c", page);
    ASSERT_TRUE(session);
    // The exception is caught inside the page, so a refusal comes back as an ordinary quoted
    // string and the Result stays ok. A result such as false comes back as bare JSON.
    auto call = [](Window& w, const std::string& name) {
      return run_js(w.web_view(), "try { return await window.__ZORVANE__.invoke('" + name +
                                      "'); } catch (e) { return String(e); }");
    };
    EXPECT_EQ(*call(*session, "shell:window:is_maximized"), "false");
    EXPECT_EQ(*call(*session, "shell:window:set_size"),
              R"("Command shell:window:set_size not allowed by ACL")");
    EXPECT_EQ(*call(*session, "read_zorvane_json"), R"("Command read_zorvane_json not found")");
    EXPECT_EQ(checked.at(0), fmt::format("window:is_maximized {} kivra-a/b:c", page));

    // Same address as the first window, but a label without "kivra-": the refusal can come only
    // from the label.
    Window* other = open("other", page);
    ASSERT_TRUE(other);
    EXPECT_EQ(*call(*other, "shell:window:is_maximized"),
              R"("Command shell:window:is_maximized not allowed by ACL")");

    // Another host, same server: no bridge is injected.
    std::string elsewhere = site.base();
    elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
    ASSERT_TRUE(session->navigate(elsewhere + "/away").ok());
    ASSERT_TRUE(shows(*session, elsewhere + "/away"));
    // typeof gives a string, hence the quotes in the expected JSON.
    EXPECT_EQ(*run_js(session->web_view(), "return typeof window.__ZORVANE__;"), R"("undefined")");
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
}

// A named web page that listens, goes to another site (another web process)
// and comes back, then listens again, hears the events emitted for it.
TEST(ShellWebPage, APageThatCameBackFromAnotherSiteHearsItsEvents) {
  LoopbackSite site;
  ASSERT_FALSE(site.base().empty());
  AppContext context = test_context();
  context.remote_pages.pages = {"http://127.0.0.1/*"};
  context.remote_pages.check = [](std::string_view, std::string_view, std::string_view) { return Status{}; };
  std::string heard_first, heard_back, channels;
  AppBuilder builder(std::move(context));
  auto code = run_scenario(builder, [&](App& app) {
    WindowConfig config;
    config.label = "kivra-x";
    config.url = site.base() + "/page";
    config.allow_navigation = [](const NavigationRequest&) { return true; };
    auto built = app.create_window(config);
    ASSERT_TRUE(built.ok());
    Window& window = **built;
    ASSERT_TRUE(shows(window, config.url));
    // Listens, emits one event numbered `n`, and answers what listen said followed by whether `n`
    // arrived. The listen is awaited before the emit, since an event sent earlier would find no
    // subscription. Each round empties `got` and uses its own number, so an event of the first
    // round cannot pass for one of the second.
    auto listen_and_hear = [&](int n) {
      auto listened = run_js(window.web_view(), R"(
        window.got = [];
        try { await window.__ZORVANE__.listen("demo://evt", (p) => window.got.push(p.n)); } catch (e) { return String(e); }
        return "listening";)");
      // Keeps the JSON quotes, so a good round reads "\"listening\" true"; a refused listen puts
      // its error text there instead.
      std::string said = listened.ok() ? *listened : listened.error();
      (void)app.emit("demo://evt", ordered_json{{"n", n}});
      // The outcome of this wait is not used: the last line reads the page once more, so a lost
      // event shows up as "false" in the comparison.
      wait_until([&] { return run_js(window.web_view(), "return window.got.includes(" + std::to_string(n) + ");").value_or("") == "true"; },
                 std::chrono::seconds(5));
      return said + " " + run_js(window.web_view(), "return window.got.includes(" + std::to_string(n) + ");").value_or("?");
    };
    heard_first = listen_and_hear(1);
    std::string elsewhere = site.base();
    elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
    ASSERT_TRUE(window.navigate(elsewhere + "/away").ok());
    ASSERT_TRUE(shows(window, elsewhere + "/away"));
    // `channels` decides nothing; it collects the channel counts and the way the page came back,
    // to be printed if the last expectation fails.
    channels = "away " + std::to_string(dynamic_cast<detail::WindowImpl&>(window).channel_count());
    webkit_web_view_go_back(window.web_view());
    ASSERT_TRUE(shows(window, config.url));
    // WebKit may bring the old document back from its cache or load a new one. In a new one
    // window.got does not exist, the script throws, and the fallback text is noted. The second
    // round has to work in both cases.
    channels += " restored-from-cache " + run_js(window.web_view(), "return window.got.length;").value_or("(new document)");
    heard_back = listen_and_hear(2);
    channels += " back " + std::to_string(dynamic_cast<detail::WindowImpl&>(window).channel_count());
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(heard_first, R"("listening" true)");
  EXPECT_EQ(heard_back, R"("listening" true)") << "channels held: " << channels;
}

TEST(ShellDeepLinks, StartLinksOfOurSchemesOnly) {
  DeepLinks links({"zorvane-kivra"});
  // The scheme is matched without regard to case and the link is passed on as spelled. A colon
  // right after the scheme is enough, so "zorvane-kivra:x" counts, while the bare scheme and the
  // longer "zorvane-kivrax:y" do not.
  EXPECT_EQ(links.links_in({"ZORVANE-KIVRA://a/b", "zorvane-kivra:x", "zorvane-kivra", "zorvane-kivrax:y",
                            "https://a", "--flag"}),
            (std::vector<std::string>{"ZORVANE-KIVRA://a/b", "zorvane-kivra:x"}));
  std::vector<std::string> heard;
  // Announced with nobody listening, and not kept: the listener added next hears only "one" and
  // "two".
  links.announce({"before"});
  links.listen([&](const std::vector<std::string>& urls) { heard.insert(heard.end(), urls.begin(), urls.end()); });
  links.announce({"one", "two"});
  EXPECT_EQ(heard, (std::vector<std::string>{"one", "two"}));
}

TEST(ShellDeepLinks, TheStartAnnouncementReachesNoListenerOfTheSetupHook) {
  std::vector<std::string> heard;
  bool managed = false;
  AppBuilder builder(test_context());
  builder.deep_links({"zorvane-kivra"});
  auto code = run_scenario(
      builder,
      [&](App& app) {
        if (auto* links = app.try_state<DeepLinks>()) {
          // Shows that the state was there and a listener was really added; without it, an empty
          // `heard` would prove nothing.
          managed = true;
          links->listen([&](const std::vector<std::string>& urls) { heard = urls; });
        }
        app.exit(0);
      },
      {"shell-test", "zorvane-kivra://app.example/x"});
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_TRUE(managed);
  EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace zorvane::shell

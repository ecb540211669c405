// The shell's tray item against the fake StatusNotifierWatcher on a private
// session bus: what a notification area reads of it, and what its clicks do.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <tuple>

#include <unistd.h>

#include "fake_bus_client.h"
#include "zorvane/shell/tray.h"
#include "zorvane/testing/log_capture.h"

namespace zorvane::shell {
namespace {

using testing::FakeProcess;
using testing::FakeWatcher;
using testing::iterate_for;
using testing::iterate_until;
using Rgba = std::array<std::uint8_t, 4>;

// A real PNG of the given pixels (row by row).
std::vector<std::uint8_t> png_of(int width, int height, const std::vector<Rgba>& pixels) {
  // Eight bits a channel with alpha gives four bytes a pixel in the order R, G, B, A, which is the
  // order of Rgba, so the channel index c serves both sides of the copy.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  guint8* data = gdk_pixbuf_get_pixels(pixbuf);
  // A pixbuf may pad its rows, so the row offset has to come from the stride and not from width *
  // 4. In a picture 3 wide, pixel (2, 1) starts at byte stride + 8 here and is entry 1 * 3 + 2 = 5
  // of the flat input.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c)
        data[y * stride + x * 4 + c] = pixels[static_cast<std::size_t>(y * width + x)][c];
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  // The encoder allocated the buffer, so the bytes are copied out before g_free gives it back.
  std::vector<std::uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

// The same pixels as an ARGB32 pixmap in network byte order.
std::string argb_of(const std::vector<Rgba>& pixels) {
  std::string out;
  // Alpha moves to the front and the colours stay as they are, not multiplied by it: {0, 255, 0,
  // 128} becomes the bytes 80 00 ff 00. Appending a list of chars keeps the zero bytes, which a C
  // string would end at.
  for (const auto& p : pixels) out += {char(p[3]), char(p[0]), char(p[1]), char(p[2])};
  return out;
}

std::string base64_decode(const std::string& text) {
  gsize size = 0;
  guchar* data = g_base64_decode(text.c_str(), &size);
  // The length is passed along because pixel data holds zero bytes. Opaque red is ff ff 00 00, and
  // would be cut to two bytes if read as a C string.
  std::string out(reinterpret_cast<char*>(data), size);
  g_free(data);
  return out;
}

// Six pixels for a picture 3 wide and 2 high. Several have unequal channels and partial alpha, so
// a swapped channel, a swapped row or colours multiplied by alpha would show up in the comparison.
const std::vector<Rgba> kPixels{{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 255},
                                {10, 20, 30, 64}, {200, 100, 50, 255}, {1, 2, 3, 4}};

// The order counts: tests pick lines by position, with the check line at 3, the submenu at 4 and
// exit at 5. A line added or moved here means changing those indexes and the expected total of
// six.
std::vector<TrayMenuItem> sample_menu() {
  return {
      TrayMenuItem::item("version", "zorvane v1.2.3", false),
      TrayMenuItem::item("hostname", "hostname: build_host_7", false),
      TrayMenuItem::separator(),
      TrayMenuItem::check("start_on_login", "start on login", true),
      TrayMenuItem::submenu("more", "more", {TrayMenuItem::item("inner", "inner line")}),
      TrayMenuItem::item("exit", "exit"),
  };
}

// (shown label, type, enabled, toggle-type, toggle-state) of each top line.
using Row = std::tuple<std::string, std::string, bool, std::string, int>;
// Only the top level is read, so the lines inside a submenu need find_by_label or a look at its
// children. The menu must hold every key named here, because operator[] on a const json does not
// add a missing one. A toggle-state of -1 goes with a line that has no check mark; check lines
// have 0 or 1.
std::vector<Row> rows_of(const nlohmann::json& menu) {
  std::vector<Row> rows;
  for (const auto& line : menu["root"]["children"])
    rows.emplace_back(line["display"], line["type"], line["enabled"], line["toggle-type"],
                      line["toggle-state"]);
  return rows;
}

// Each test gets a fresh fake watcher process and at most one good tray item held in icon_. Tests
// act either through icon_, as the program would, or through watcher_, as a notification area
// would, and then look at the other side. Callbacks only append to events_ and clicks_, so a test
// turns the main loop until something is there and then checks what arrived.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = testing::session_bus();
    ASSERT_TRUE(bus.ok()) << bus.error();
    conn_ = *bus;
    start_watcher();
    // This client is tied to the connection and not to one watcher process, so tests that stop the
    // process and start another go on using the same object.
    watcher_ = std::make_unique<FakeWatcher>(conn_);
  }

  // Also called in the middle of a test after the running watcher was stopped; the assignment then
  // drops the old process object for the new one.
  void start_watcher() {
    auto fake = FakeWatcher::start();
    ASSERT_TRUE(fake.ok()) << fake.error();
    watcher_process_ = std::move(*fake);
  }

  // Builds a complete, valid set each time, so a test can spoil or swap one field and leave the
  // rest good. The callbacks capture the fixture, which therefore has to outlive any use of them.
  TrayIconOptions options() {
    TrayIconOptions o;
    o.id = "zorvane";
    o.icon = png_of(3, 2, kPixels);
    o.tooltip = {"zorvane", "service: running\nstatus: online"};
    o.menu = sample_menu();
    o.on_icon_event = [this](const TrayIconEvent& e) { events_.push_back(e); };
    o.on_menu_item = [this](const std::string& id) { clicks_.push_back(id); };
    return o;
  }

  // Creates the item and waits until the watcher holds it.
  void create(TrayIconOptions o) {
    auto made = TrayIcon::create(std::move(o));
    ASSERT_TRUE(made.ok()) << made.error();
    icon_ = std::move(*made);
    // The watcher lists an item as its bus name directly followed by its object path, and the
    // later activate, click, item and menu calls all find the item by this string.
    key_ = icon_->bus_name() + "/StatusNotifierItem";
    auto keys = watcher_->wait_for_items(1);
    ASSERT_TRUE(keys.ok()) << keys.error();
    ASSERT_EQ(*keys, std::vector<std::string>{key_});
    // The two sides are waited for separately: the watcher listing the item does not yet mean that
    // the item itself counts as registered. Tests that start from here can rely on both.
    ASSERT_TRUE(iterate_until([&] { return icon_->registered(); }, 5000));
  }

  // A failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
  // value, and the caller gets a null json instead.
  nlohmann::json item() {
    auto props = watcher_->item(key_);
    EXPECT_TRUE(props.ok()) << props.error();
    return props.ok() ? *props : nlohmann::json{};
  }

  nlohmann::json menu() {
    auto layout = watcher_->menu(key_);
    EXPECT_TRUE(layout.ok()) << layout.error();
    return layout.ok() ? *layout : nlohmann::json{};
  }

  // The bus knows menu lines by number, not by the program's string ids, so the number is looked
  // up by label in a layout fetched for this call. The search also goes into submenus, as the
  // click on "inner line" needs. Without a match the test is marked failed and -1 is returned.
  int menu_id(const std::string& label) {
    auto layout = menu();
    // The node points into the local layout, so the id has to be read out before this function
    // returns.
    const auto* node = FakeWatcher::find_by_label(layout["root"], label);
    EXPECT_NE(node, nullptr) << label;
    return node ? (*node)["id"].get<int>() : -1;
  }

  // Counts a signal of the item's interface from the item's bus name.
  struct SignalCount {
    GDBusConnection* conn;
    guint id = 0;
    int count = 0;
    SignalCount(GDBusConnection* c, const std::string& sender, const char* name) : conn(c) {
      // GDBus is handed the address of count, so a SignalCount must stay where it was built while
      // it is subscribed. The count only moves when the main loop runs; reading it straight after
      // a change would be too early.
      id = g_dbus_connection_signal_subscribe(
          conn, sender.c_str(), "org.kde.StatusNotifierItem", name, "/StatusNotifierItem",
          nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             gpointer data) { ++*static_cast<int*>(data); },
          &count, nullptr);
    }
    // Ends the subscription before count goes away, so no later signal writes to a dead object.
    ~SignalCount() { g_dbus_connection_signal_unsubscribe(conn, id); }
  };

  // Borrowed from the shared session bus helper: the fixture does not unref it.
  GDBusConnection* conn_ = nullptr;
  std::unique_ptr<FakeProcess> watcher_process_;
  std::unique_ptr<FakeWatcher> watcher_;
  // Declared after the watcher members and so destroyed before them, which means the item goes
  // while its watcher is still there.
  std::unique_ptr<TrayIcon> icon_;
  std::string key_;
  std::vector<TrayIconEvent> events_;
  std::vector<std::string> clicks_;
};

TEST_F(TrayTest, RegistersAndShowsItsPropertiesToTheWatcher) {
  create(options());
  auto props = item();
  EXPECT_EQ(props["Id"], "zorvane");
  EXPECT_EQ(props["Title"], "zorvane");  // the id stands in for a missing title
  EXPECT_EQ(props["Category"], "ApplicationStatus");
  EXPECT_EQ(props["Status"], "Active");
  EXPECT_EQ(props["ItemIsMenu"], false);
  EXPECT_EQ(props["Menu"], "/StatusNotifierItem/Menu");
  ASSERT_EQ(props["IconPixmap"].size(), 1u);
  EXPECT_EQ(props["IconPixmap"][0]["width"], 3);
  EXPECT_EQ(props["IconPixmap"][0]["height"], 2);
  // All 24 bytes are compared, four for each of six pixels, which checks channel order, row order
  // and untouched alpha in one go.
  EXPECT_EQ(base64_decode(props["IconPixmap"][0]["argb_base64"]), argb_of(kPixels));
  EXPECT_EQ(props["ToolTip"]["title"], "zorvane");
  EXPECT_EQ(props["ToolTip"]["text"], "service: running\nstatus: online");
  // The tooltip carries the item's own picture, so it has to follow whenever the icon changes.
  EXPECT_EQ(props["ToolTip"]["pixmaps"], props["IconPixmap"]);
}

TEST_F(TrayTest, AnIconWithoutAlphaIsSentOpaque) {
  GdkPixbuf* rgb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 1);
  // The fill colour is given as RRGGBBAA, and its alpha is ignored for a pixbuf that has none. The
  // 00 at the end makes the point: the sent pixel must still begin with ff. Such a picture also
  // has three bytes a pixel and not four.
  gdk_pixbuf_fill(rgb, 0x11223300);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(rgb, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(rgb);
  auto o = options();
  o.icon.assign(buffer, buffer + size);
  g_free(buffer);
  create(std::move(o));
  EXPECT_EQ(base64_decode(item()["IconPixmap"][0]["argb_base64"]), std::string("\xff\x11\x22\x33"));
}

TEST_F(TrayTest, ExportsItsMenu) {
  create(options());
  auto layout = menu();
  // A separator shows as an enabled line without a label. The submenu's row looks just like a
  // plain line, so the checks after this one look at its children-display and its child.
  EXPECT_EQ(rows_of(layout), (std::vector<Row>{
                                 {"zorvane v1.2.3", "standard", false, "", -1},
                                 {"hostname: build_host_7", "standard", false, "", -1},
                                 {"", "separator", true, "", -1},
                                 {"start on login", "standard", true, "checkmark", 1},
                                 {"more", "standard", true, "", -1},
                                 {"exit", "standard", true, "", -1},
                             }));
  const auto& more = layout["root"]["children"][4];
  EXPECT_EQ(more["children-display"], "submenu");
  ASSERT_EQ(more["children"].size(), 1u);
  EXPECT_EQ(more["children"][0]["display"], "inner line");
}

TEST_F(TrayTest, ActivateReachesTheIconCallback) {
  create(options());
  ASSERT_TRUE(watcher_->activate(key_, 120, 7).ok());
  // Delivery needs the loop to turn, so wait for the first event and only then check that it is
  // the only one.
  ASSERT_TRUE(iterate_until([&] { return !events_.empty(); }, 5000));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].kind, TrayIconEvent::Kind::Activate);
  EXPECT_EQ(std::tie(events_[0].x, events_[0].y), std::make_tuple(120, 7));
  EXPECT_TRUE(clicks_.empty());
}

TEST_F(TrayTest, TheOtherIconMethodsArriveAsTheirOwnEvents) {
  create(options());
  struct Case {
    const char* method;
    // A function and not a ready value, because g_variant_new returns a floating reference that
    // the call consumes; each case builds its parameters at the moment they are used.
    GVariant* (*params)();
    TrayIconEvent::Kind kind;
    int a, b;  // x and y, or delta and orientation
  };
  const Case cases[] = {
      {"SecondaryActivate", [] { return g_variant_new("(ii)", 3, 4); },
       TrayIconEvent::Kind::SecondaryActivate, 3, 4},
      {"ContextMenu", [] { return g_variant_new("(ii)", 5, 6); }, TrayIconEvent::Kind::ContextMenu,
       5, 6},
      {"Scroll", [] { return g_variant_new("(is)", -120, "horizontal"); },
       TrayIconEvent::Kind::Scroll, -120, 1},
      {"Scroll", [] { return g_variant_new("(is)", 240, "vertical"); },
       TrayIconEvent::Kind::Scroll, 240, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    events_.clear();
    auto reply = testing::call(conn_, icon_->bus_name().c_str(), "/StatusNotifierItem",
                               "org.kde.StatusNotifierItem", c.method, c.params(), nullptr);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // No waiting here: the event must already have been recorded by the time the method call is
    // answered.
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].kind, c.kind);
    // Scroll carries a signed delta and an orientation in place of a position. "horizontal"
    // arrives as 1 and "vertical" as 0, and the sign of -120 must survive.
    if (c.kind == TrayIconEvent::Kind::Scroll) {
      EXPECT_EQ(events_[0].delta, c.a);
      EXPECT_EQ(static_cast<int>(events_[0].orientation), c.b);
    } else {
      EXPECT_EQ(std::tie(events_[0].x, events_[0].y), std::tie(c.a, c.b));
    }
  }
}

TEST_F(TrayTest, AMenuClickReachesTheItemCallbackWithItsId) {
  create(options());
  // The labels differ from the ids, so a callback given the label would fail. "inner line" covers
  // a line within a submenu and "start on login" one with a check mark.
  for (const auto& [label, id] : {std::pair{"exit", "exit"}, {"inner line", "inner"},
                                  {"start on login", "start_on_login"}}) {
    clicks_.clear();
    ASSERT_TRUE(watcher_->click(key_, menu_id(label)).ok());
    ASSERT_TRUE(iterate_until([&] { return !clicks_.empty(); }, 5000)) << label;
    EXPECT_EQ(clicks_, std::vector<std::string>{id});
  }
  // Menu clicks and icon events are separate paths; none of the three clicks may show up as an
  // icon event.
  EXPECT_TRUE(events_.empty());
}

TEST_F(TrayTest, LineUpdatesShowInTheMenu) {
  create(options());
  ASSERT_TRUE(icon_->set_item_label("hostname", "hostname: other").ok());
  ASSERT_TRUE(icon_->set_item_enabled("exit", false).ok());
  ASSERT_TRUE(icon_->set_item_checked("start_on_login", false).ok());
  // This id sits inside the submenu, so updates must find lines at any depth used here. The
  // top-level rows do not show it, hence the search by label at the end.
  ASSERT_TRUE(icon_->set_item_label("inner", "inner changed").ok());
  auto rows = rows_of(menu());
  EXPECT_EQ(rows[1], (Row{"hostname: other", "standard", false, "", -1}));
  EXPECT_EQ(rows[3], (Row{"start on login", "standard", true, "checkmark", 0}));
  EXPECT_EQ(rows[5], (Row{"exit", "standard", false, "", -1}));
  EXPECT_NE(FakeWatcher::find_by_label(menu()["root"], "inner changed"), nullptr);
}

TEST_F(TrayTest, CheckMarksChangeOnlyWhenTheProgramSetsThem) {
  create(options());
  // A click on a check line is reported, but the mark stays for the
  // program to set from what it really did.
  ASSERT_TRUE(watcher_->click(key_, menu_id("start on login")).ok());
  ASSERT_TRUE(iterate_until([&] { return !clicks_.empty(); }, 5000));
  EXPECT_EQ(std::get<4>(rows_of(menu())[3]), 1);

  // Setting the mark, from the loop's thread or another, fires nothing.
  clicks_.clear();
  ASSERT_TRUE(icon_->set_item_checked("start_on_login", false).ok());
  std::atomic<bool> done{false};
  Status from_worker;
  std::thread worker([&] {
    from_worker = icon_->set_item_checked("start_on_login", true);
    done = true;
  });
  // Wait before joining: joining first would block the thread whose loop has to carry out the
  // worker's update, and neither would get on.
  testing::poll_until([&] { return done.load(); }, 5000);
  worker.join();
  ASSERT_TRUE(from_worker.ok()) << from_worker.error();
  // Shows that something does not happen: a callback wrongly fired by either update gets 200 ms of
  // loop time to arrive before the list is checked.
  iterate_for(200);
  EXPECT_TRUE(clicks_.empty());
  // The mark went from 1 to 0 and back to 1, so the worker's later update is the one that holds.
  EXPECT_EQ(std::get<4>(rows_of(menu())[3]), 1);
}

TEST_F(TrayTest, LineUpdatesWithABadTargetAreRefusedByName) {
  create(options());
  struct Case {
    std::function<Status()> update;
    std::string error;
  };
  const Case cases[] = {
      {[&] { return icon_->set_item_label("missing", "x"); }, "the tray menu has no item missing"},
      {[&] { return icon_->set_item_enabled("missing", true); }, "the tray menu has no item missing"},
      {[&] { return icon_->set_item_checked("exit", true); },
       "the tray menu item exit has no check mark"},
  };
  for (const auto& c : cases) {
    auto status = c.update();
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
  }
  // A refused update must leave the line as it was: exit is still enabled and has gained no check
  // mark.
  EXPECT_EQ(rows_of(menu())[5], (Row{"exit", "standard", true, "", -1}));
}

TEST_F(TrayTest, ANewMenuReplacesTheOldOne) {
  create(options());
  ASSERT_TRUE(icon_->set_menu({TrayMenuItem::item("open", "open zorvane"),
                               TrayMenuItem::check("start_on_login", "start on login", false)})
                  .ok());
  // start_on_login exists in both menus, but its mark comes from the new one: 0 here, where the
  // old menu had 1.
  EXPECT_EQ(rows_of(menu()), (std::vector<Row>{{"open zorvane", "standard", true, "", -1},
                                               {"start on login", "standard", true, "checkmark", 0}}));
  // Ids of the replaced menu are forgotten, so an update for a line that is no longer there is
  // refused like any unknown id.
  EXPECT_EQ(icon_->set_item_label("exit", "x").error(), "the tray menu has no item exit");
  ASSERT_TRUE(watcher_->click(key_, menu_id("open zorvane")).ok());
  ASSERT_TRUE(iterate_until([&] { return !clicks_.empty(); }, 5000));
  EXPECT_EQ(clicks_, std::vector<std::string>{"open"});
}

TEST_F(TrayTest, ABadNewMenuKeepsTheOldOne) {
  create(options());
  auto status = icon_->set_menu({TrayMenuItem::item("a", "one"), TrayMenuItem::item("a", "two")});
  EXPECT_EQ(status.error(), "the tray menu has two items with id a");
  // The whole new menu is refused, not just its second line, so the six lines of the old one are
  // still exported.
  EXPECT_EQ(rows_of(menu()).size(), 6u);
}

TEST_F(TrayTest, IconTooltipTitleAndStatusChangesAreAnnounced) {
  create(options());
  // The counters subscribe before the first change, since a signal sent earlier would not be
  // counted.
  SignalCount new_icon(conn_, icon_->bus_name(), "NewIcon");
  SignalCount new_tooltip(conn_, icon_->bus_name(), "NewToolTip");
  SignalCount new_title(conn_, icon_->bus_name(), "NewTitle");
  SignalCount new_status(conn_, icon_->bus_name(), "NewStatus");
  const std::vector<Rgba> amber{{250, 190, 20, 255}};
  ASSERT_TRUE(icon_->set_icon(png_of(1, 1, amber)).ok());
  ASSERT_TRUE(icon_->set_tooltip({"zorvane", "status: problem"}).ok());
  ASSERT_TRUE(icon_->set_title("zorvane tray").ok());
  ASSERT_TRUE(icon_->set_status(TrayStatus::NeedsAttention).ok());
  // Two tooltip signals are expected from one set_tooltip: the tooltip also holds the picture, so
  // set_icon has to announce it as well.
  ASSERT_TRUE(iterate_until(
      [&] { return new_icon.count && new_tooltip.count >= 2 && new_title.count && new_status.count; },
      5000));
  auto props = item();
  EXPECT_EQ(base64_decode(props["IconPixmap"][0]["argb_base64"]), argb_of(amber));
  EXPECT_EQ(props["ToolTip"]["text"], "status: problem");
  EXPECT_EQ(props["ToolTip"]["pixmaps"], props["IconPixmap"]);
  EXPECT_EQ(props["Title"], "zorvane tray");
  EXPECT_EQ(props["Status"], "NeedsAttention");
}

TEST_F(TrayTest, AnUndecodableNewIconIsRefusedAndTheOldOneStays) {
  create(options());
  const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'p', 'n', 'g'};
  auto status = icon_->set_icon(junk);
  ASSERT_FALSE(status.ok());
  // Only the fixed part of the message is looked for, so the rest of its text may vary.
  EXPECT_NE(status.error().find("could not decode the tray icon"), std::string::npos)
      << status.error();
  EXPECT_EQ(base64_decode(item()["IconPixmap"][0]["argb_base64"]), argb_of(kPixels));
}

TEST_F(TrayTest, UpdatesFromAnotherThreadRunOnTheMainLoop) {
  create(options());
  // Written by the worker alone and read here only after the join, so the vector needs no lock.
  std::vector<Status> answers;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    answers.push_back(icon_->set_item_label("exit", "exit now"));
    answers.push_back(icon_->set_item_checked("start_on_login", false));
    answers.push_back(icon_->set_tooltip({"zorvane", "from a worker"}));
    // An error must come back to the calling thread just as success does; this fourth call is
    // refused and its answer lands at index 3.
    answers.push_back(icon_->set_item_label("missing", "x"));
    done = true;
  });
  // The worker waits on the loop, so the loop must keep turning meanwhile.
  testing::poll_until([&] { return done.load(); }, 5000);
  worker.join();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_TRUE(answers[0].ok() && answers[1].ok() && answers[2].ok());
  EXPECT_EQ(answers[3].error(), "the tray menu has no item missing");
  auto rows = rows_of(menu());
  EXPECT_EQ(std::get<0>(rows[5]), "exit now");
  EXPECT_EQ(std::get<4>(rows[3]), 0);
  EXPECT_EQ(item()["ToolTip"]["text"], "from a worker");
}

TEST_F(TrayTest, ARestartedWatcherGetsTheItemAgain) {
  create(options());
  ASSERT_TRUE(watcher_process_->stop().ok());
  // The item has to notice the loss first. Otherwise registered() could still be true from the old
  // watcher, and the same check after the restart would prove nothing.
  ASSERT_TRUE(iterate_until([&] { return !icon_->registered(); }, 5000));
  start_watcher();
  auto keys = watcher_->wait_for_items(1);
  ASSERT_TRUE(keys.ok()) << keys.error();
  // The key is unchanged: the item keeps its bus name and object path while the watcher is
  // replaced.
  EXPECT_EQ(*keys, std::vector<std::string>{key_});
  EXPECT_TRUE(iterate_until([&] { return icon_->registered(); }, 5000));
  ASSERT_TRUE(watcher_->activate(key_, 1, 2).ok());
  EXPECT_TRUE(iterate_until([&] { return !events_.empty(); }, 5000));
}

TEST_F(TrayTest, AnItemMadeBeforeAnyWatcherRegistersWhenOneAppears) {
  ASSERT_TRUE(watcher_process_->stop().ok());
  // Made directly and not through create(), which would wait for a watcher that is not running.
  auto made = TrayIcon::create(options());
  ASSERT_TRUE(made.ok()) << made.error();
  icon_ = std::move(*made);
  // A missing watcher is not an error for TrayIcon::create; the item exists unregistered and
  // registers by itself once a watcher appears.
  EXPECT_FALSE(icon_->registered());
  start_watcher();
  auto keys = watcher_->wait_for_items(1);
  ASSERT_TRUE(keys.ok()) << keys.error();
  EXPECT_EQ(*keys, std::vector<std::string>{icon_->bus_name() + "/StatusNotifierItem"});
}

constexpr const char* kNoHost =
    "WARN [zorvane_shell::tray] no notification-area host is present; the tray icon is not shown";
constexpr const char* kHostAppeared =
    "INFO [zorvane_shell::tray] a notification-area host appeared; the tray icon is shown";

// Counts lines equal to the whole text, level and target included, so a message logged at another
// level is not counted.
std::size_t times(const testing::CapturedLog& log, std::string_view line) {
  const auto lines = log.lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST_F(TrayTest, NoHostIsToldOnceAndSoIsTheHostThatComesLater) {
  ASSERT_TRUE(watcher_process_->stop().ok());
  // Capturing begins before the item is made, so a warning given while it is being created is
  // caught too.
  testing::CapturedLog log;
  auto made = TrayIcon::create(options());
  ASSERT_TRUE(made.ok()) << made.error();
  icon_ = std::move(*made);
  ASSERT_TRUE(iterate_until([&] { return log.has(kNoHost); }, 5000));
  // More loop time after the first warning, so that a repeated one would raise the count above 1.
  iterate_for(300);
  EXPECT_EQ(times(log, kNoHost), 1u);
  EXPECT_FALSE(log.has(kHostAppeared));

  start_watcher();
  ASSERT_TRUE(iterate_until([&] { return icon_->registered(); }, 5000));
  EXPECT_EQ(times(log, kHostAppeared), 1u);

  // A host that goes and comes back is told as such, not as none at all.
  ASSERT_TRUE(watcher_process_->stop().ok());
  ASSERT_TRUE(iterate_until([&] { return !icon_->registered(); }, 5000));
  start_watcher();
  ASSERT_TRUE(iterate_until([&] { return icon_->registered(); }, 5000));
  // Over the test the two counts, no host and host appeared, go from 1 and 0 to 1 and 1 at the
  // first start, then to 1 and 2 when the host returns. The loss in between adds no second
  // warning.
  EXPECT_EQ(times(log, kNoHost), 1u);
  EXPECT_EQ(times(log, kHostAppeared), 2u);
}

TEST_F(TrayTest, AHostThereFromTheStartIsNotWarnedAbout) {
  testing::CapturedLog log;
  create(options());
  // Both messages must be absent, so a late one is given 200 ms to turn up before the log is read.
  iterate_for(200);
  EXPECT_FALSE(log.has(kNoHost));
  EXPECT_FALSE(log.has(kHostAppeared));
}

TEST_F(TrayTest, ADestroyedItemLeavesTheWatcher) {
  create(options());
  icon_.reset();
  // The watcher's list is asked again until it is empty, since the removal need not have reached
  // it when reset() returns. A failed query counts as not yet empty.
  EXPECT_TRUE(testing::poll_until(
      [&] {
        auto keys = watcher_->items();
        return keys.ok() && keys->empty();
      },
      5000));
}

TEST_F(TrayTest, BadOptionsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(TrayIconOptions&)> change;
    std::string error_start;
  };
  const Case cases[] = {
      {"no id", [](TrayIconOptions& o) { o.id.clear(); }, "the tray icon needs an id"},
      {"no picture", [](TrayIconOptions& o) { o.icon.clear(); }, "the tray icon has no picture"},
      {"not a picture", [](TrayIconOptions& o) { o.icon = {1, 2, 3, 4}; },
       "could not decode the tray icon"},
      {"item without id",
       [](TrayIconOptions& o) { o.menu.push_back(TrayMenuItem::item("", "nameless")); },
       "the tray menu item \"nameless\" has no id"},
      {"repeated id in a submenu",
       [](TrayIconOptions& o) {
         // The sample menu already has "exit" on its top level. Ids must be unique across the
         // whole tree, because clicks and updates name a line by id alone.
         o.menu.push_back(TrayMenuItem::submenu("sub", "sub", {TrayMenuItem::item("exit", "x")}));
       },
       "the tray menu has two items with id exit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    c.change(o);
    auto made = TrayIcon::create(std::move(o));
    ASSERT_FALSE(made.ok());
    // rfind with position 0 matches only at the very start, so this is a prefix test; whatever
    // follows in the message is left open.
    EXPECT_EQ(made.error().rfind(c.error_start, 0), 0u) << made.error();
  }
  // None of them left anything behind: a good item still goes up.
  create(options());
}

TEST_F(TrayTest, ASecondItemInTheSameProcessIsRefused) {
  create(options());
  // Both items would sit at the object path /StatusNotifierItem on the one connection of the
  // process, and GDBus does not export an interface twice at the same path. The refusal therefore
  // comes from the export step.
  auto second = TrayIcon::create(options());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().rfind("could not export the tray item", 0), 0u) << second.error();
  // The first one is unharmed.
  ASSERT_TRUE(watcher_->activate(key_, 0, 0).ok());
  EXPECT_TRUE(iterate_until([&] { return !events_.empty(); }, 5000));
}

// These need a process whose bus connection was never opened; the
// "threadsafe" style runs each death test in a freshly started process.
class TrayFreshProcessTest : public ::testing::Test {
 protected:
  // googletest restores its flags after each test, so the style set here does not carry over to
  // the TrayTest cases.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Just an id and one opaque black pixel. It uses nothing of the TrayTest fixture, so building it
// in a child process opens no bus connection.
TrayIconOptions bare_options() {
  TrayIconOptions o;
  o.id = "zorvane";
  o.icon = png_of(1, 1, {{0, 0, 0, 255}});
  return o;
}

// The address must be changed before anything touches the session bus, because GLib shares one
// connection per process once it is open. The child reports through its exit code: 0 if create
// failed with the expected start of the message, 1 otherwise.
TEST_F(TrayFreshProcessTest, NoSessionBusIsAnError) {
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zorvane-bus", 1);
        auto made = TrayIcon::create(bare_options());
        std::exit(!made.ok() && made.error().rfind("no session bus for the tray: ", 0) == 0 ? 0
                                                                                          : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The name has to be held by a separate connection: D-Bus names belong to connections, so one
// taken on the shared connection would not stand in the item's way. All of this runs in the child,
// so getpid() gives the pid that its own first item will use. Exit codes tell the steps apart: 2
// for no second connection, 3 for a failed name request, 1 for a wrong result and 0 for the
// expected error.
TEST_F(TrayFreshProcessTest, ATakenBusNameIsAnError) {
  EXPECT_EXIT(
      {
        // The first item of a process is "org.kde.StatusNotifierItem-<pid>-1";
        // another connection takes that name first.
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        GDBusConnection* other = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (other == nullptr) std::exit(2);
        std::string name = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
        GVariant* reply = g_dbus_connection_call_sync(
            other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (reply == nullptr) std::exit(3);
        g_variant_unref(reply);
        auto made = TrayIcon::create(bare_options());
        std::exit(!made.ok() && made.error() == "could not claim the bus name " + name +
                                                    ": it is taken"
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorvane::shell

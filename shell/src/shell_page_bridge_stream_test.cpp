// The socket between the shell and its page bridge module: frames arrive
// whole and in order whatever the socket's buffer takes at once, an end
// that sends nonsense or goes away closes the stream exactly once, and a
// callback may drop the stream it was called from.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "page_bridge_stream.h"

namespace zorvane::shell::page_bridge {
namespace {

struct Got {
  FrameKind kind;
  std::uint32_t id;
  std::string body;
  bool operator==(const Got&) const = default;
};

// Two ends of a real socket pair, each a stream on the default context.
struct Pair {
  Pair() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  }
  std::unique_ptr<FrameStream> open(int fd, std::vector<Got>& got, int& closed) {
    return std::make_unique<FrameStream>(
        fd, [&got](const Frame& f) { got.push_back({f.kind, f.id, std::string(f.body)}); }, [&closed] { ++closed; });
  }
  int fds[2] = {-1, -1};
};

// Turns the loop until `done` or five seconds have gone.
bool turn_until(const std::function<bool()>& done) {
  const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  return done();
}

// A sender and a reader on the two ends, each counting what reaches it.
class PageBridgeStream : public ::testing::Test {
 protected:
  Pair pair;
  std::vector<Got> got, sender_got;
  int closed = 0, sender_closed = 0;
  std::unique_ptr<FrameStream> reader = pair.open(pair.fds[1], got, closed);
  std::unique_ptr<FrameStream> sender = pair.open(pair.fds[0], sender_got, sender_closed);
};

TEST_F(PageBridgeStream, FramesArriveWholeAndInOrderPastWhatTheSocketTakesAtOnce) {
  // Far more than a socket's buffer, with NUL bytes in it: it goes out in
  // parts while the later frames wait behind it.
  std::string big(8 * 1024 * 1024, 'x');
  big[5] = '\0';
  big.back() = 'z';
  const std::vector<Got> sent = {{FrameKind::Call, 1, "1 j echo\n{}"},
                                 {FrameKind::Call, 2, big},
                                 {FrameKind::Call, 3, ""},
                                 {FrameKind::EventsRan, 0xFFFFFFFFu, "tail"}};
  for (const auto& f : sent) sender->send(f.kind, f.id, f.body);
  reader->send(FrameKind::Answer, 1, "{\"ok\":true}");
  ASSERT_TRUE(turn_until([&] { return got.size() == sent.size() && sender_got.size() == 1; }));
  EXPECT_EQ(got, sent);
  EXPECT_EQ(sender_got, (std::vector<Got>{{FrameKind::Answer, 1, "{\"ok\":true}"}}));
  EXPECT_EQ(closed + sender_closed, 0);
}

TEST_F(PageBridgeStream, AnEndThatGoesClosesTheOtherOnceAfterWhatItSentWhole) {
  sender->send(FrameKind::Answer, 7, "last words");
  sender.reset();
  ASSERT_TRUE(turn_until([&] { return closed > 0; }));
  EXPECT_EQ(got, (std::vector<Got>{{FrameKind::Answer, 7, "last words"}}));
  EXPECT_FALSE(reader->is_open());
  reader->send(FrameKind::Call, 1, "into nothing");  // neither fails nor reopens
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(sender_closed, 0);  // dropped by its owner: no callback
}

TEST_F(PageBridgeStream, FramesSentFromSeveralThreadsAtOnceArriveWhole) {
  constexpr int kThreads = 4, kFrames = 200;
  // Bodies of many sizes, some past what the socket takes at once, each
  // telling who sent it: a frame cut into by another's bytes reads wrong.
  auto body = [](int thread, int n) { return std::string(1 + (n * 7919) % 300000, static_cast<char>('a' + thread)); };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, output = sender->output()] {
      for (int n = 0; n < kFrames; ++n) output->send(FrameKind::Answer, static_cast<std::uint32_t>(t * kFrames + n), body(t, n));
    });
  }
  ASSERT_TRUE(turn_until([&] { return got.size() == kThreads * kFrames; }));
  for (auto& thread : threads) thread.join();
  std::vector<int> next(kThreads, 0);
  for (const auto& frame : got) {
    const int t = static_cast<int>(frame.id) / kFrames, n = static_cast<int>(frame.id) % kFrames;
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(n, next[t]++) << "in order per sender";
    EXPECT_EQ(frame.body, body(t, n));
  }
  EXPECT_EQ(closed, 0);
}

TEST_F(PageBridgeStream, ABodyLongerThanAnyFrameIsRefusedAndNothingOfItGoesOut) {
  // Never read: the length alone refuses it.
  static const char tiny[1] = {'x'};
  const std::string_view huge(tiny, std::size_t{kMaxFrameBody} + 1);
  EXPECT_FALSE(sender->output()->send(FrameKind::Answer, 1, huge));
  EXPECT_TRUE(sender->send(FrameKind::Answer, 2, "after"));
  ASSERT_TRUE(turn_until([&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<Got>{{FrameKind::Answer, 2, "after"}}));
  EXPECT_EQ(closed, 0);
}

struct BrokenCase {
  const char* name;
  std::string bytes;  // written raw before the end is closed
  std::size_t frames;
  bool closes_at_once;  // without waiting for the writer to go
};

class PageBridgeStreamBroken : public ::testing::TestWithParam<BrokenCase> {};

std::string raw_head(char kind, std::uint32_t id, std::uint32_t size) {
  char head[kFrameHead];
  head[0] = kind;
  put_u32(head + 1, id);
  put_u32(head + 5, size);
  return std::string(head, kFrameHead);
}

TEST_P(PageBridgeStreamBroken, DeliversTheWholeFramesBeforeItThenClosesOnce) {
  const BrokenCase& c = GetParam();
  Pair pair;
  std::vector<Got> got;
  int closed = 0;
  auto reader = pair.open(pair.fds[1], got, closed);
  ASSERT_EQ(::write(pair.fds[0], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
  ASSERT_TRUE(turn_until([&] { return closed > 0 || got.size() == c.frames; }));
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  // A head that says more than any frame may hold closes at once, with the
  // writer still there: the reader waits for no gigabyte.
  EXPECT_EQ(closed, c.closes_at_once ? 1 : 0);
  ::close(pair.fds[0]);
  ASSERT_TRUE(turn_until([&] { return closed > 0; }));
  EXPECT_EQ(got.size(), c.frames);
  EXPECT_EQ(closed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageBridgeStreamBroken,
    ::testing::Values(
        BrokenCase{"HeadAnnouncingTooMuch", raw_head('c', 1, 2) + "{}" + raw_head('c', 2, kMaxFrameBody + 1), 1, true},
        BrokenCase{"CutInItsHead", raw_head('c', 1, 2) + "{}" + raw_head('c', 2, 10).substr(0, 4), 1, false},
        BrokenCase{"CutInItsBody", raw_head('a', 1, 10) + "short", 0, false},
        BrokenCase{"NothingAtAll", "", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageBridgeStreamDrop, ACallbackMayDropTheStreamItCameFrom) {
  Pair pair;
  std::vector<Got> unused;
  int sender_closed = 0;
  auto sender = pair.open(pair.fds[0], unused, sender_closed);
  int frames = 0;
  std::unique_ptr<FrameStream> reader;
  reader = std::make_unique<FrameStream>(
      pair.fds[1], [&](const Frame&) { ++frames; reader.reset(); }, [] {});
  sender->send(FrameKind::Call, 1, "a");
  sender->send(FrameKind::Call, 2, "b");
  ASSERT_TRUE(turn_until([&] { return reader == nullptr; }));
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(frames, 1);
  // The reader's end went with it.
  ASSERT_TRUE(turn_until([&] { return sender_closed == 1; }));
}

struct TextsCase {
  const char* name;
  std::string body;
  std::optional<std::vector<std::string>> texts;
};

class PageBridgeEventTexts : public ::testing::TestWithParam<TextsCase> {};

std::string texts_body(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (auto text : texts) append_text(out, text);
  return out;
}

TEST_P(PageBridgeEventTexts, ReadsEachTextOrNothingWhenItDoesNotAddUp) {
  const TextsCase& c = GetParam();
  auto texts = event_texts(c.body);
  ASSERT_EQ(texts.has_value(), c.texts.has_value());
  if (!texts) return;
  EXPECT_EQ(std::vector<std::string>(texts->begin(), texts->end()), *c.texts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageBridgeEventTexts,
    ::testing::Values(TextsCase{"None", "", std::vector<std::string>{}},
                      TextsCase{"Several", texts_body({"{\"a\":1}", "", std::string_view("n\0l", 3)}),
                                std::vector<std::string>{"{\"a\":1}", "", std::string("n\0l", 3)}},
                      TextsCase{"LengthCut", texts_body({"abc"}).substr(0, 3), std::nullopt},
                      TextsCase{"TextCut", texts_body({"abc"}).substr(0, 6), std::nullopt},
                      TextsCase{"LengthBeyondTheBody", texts_body({"abc"}) + std::string("\xff\xff\xff\x7f", 4),
                                std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::shell::page_bridge

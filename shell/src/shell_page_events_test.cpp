// One page's queue of events not yet sent: in order, bounded, the newest
// kept, and every sender let go of once its events are sent or dropped.
#include <gtest/gtest.h>

#include "shell_internal.h"

namespace zorvane::shell::detail {
namespace {

std::shared_ptr<const std::vector<std::string>> texts(std::vector<std::string> list) {
  return std::make_shared<const std::vector<std::string>>(std::move(list));
}

// Reads each run from its `first` index on, so texts before that index count as gone even if the
// shared list still holds them.
std::vector<std::string> flatten(const std::vector<PendingEvents::Run>& runs) {
  std::vector<std::string> out;
  for (const auto& run : runs) {
    for (std::size_t i = run.first; i < run.texts->size(); ++i) out.push_back((*run.texts)[i]);
  }
  return out;
}

// A sender whose `taken` counts, held once as the queue's caller does.
struct Sender {
  int taken = 0;
  // The callback captures `this`, so a Sender must stay at one address; the tests keep theirs
  // behind a unique_ptr or as a plain local.
  std::shared_ptr<TakenWhenAll> token = std::make_shared<TakenWhenAll>([this] { ++taken; });
};

struct BoundCase {
  const char* name;
  std::size_t limit;
  std::vector<std::vector<std::string>> pushed;
  std::vector<std::string> kept;
  // Counts texts, not runs or bytes.
  std::size_t dropped;
};

class PendingEventsBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(PendingEventsBound, KeepsTheNewestInOrderAndLetsTheDroppedSendersGo) {
  const BoundCase& c = GetParam();
  PendingEvents pending(c.limit);
  std::vector<std::unique_ptr<Sender>> senders;
  std::size_t dropped = 0;
  for (const auto& run : c.pushed) {
    senders.push_back(std::make_unique<Sender>());
    // Holding the token across the push keeps `taken` from firing while the queue may already be
    // dropping this sender's texts; once released here, it waits only for runs still queued.
    senders.back()->token->hold();
    dropped += pending.push(texts(run), senders.back()->token);
    senders.back()->token->release();
  }
  EXPECT_EQ(dropped, c.dropped);
  std::size_t bytes = 0;
  for (const auto& text : c.kept) bytes += text.size();
  EXPECT_EQ(pending.bytes(), bytes);
  // A sender whose events all went is free; one with any left still waits.
  auto runs = pending.take();
  EXPECT_EQ(flatten(runs), c.kept);
  for (std::size_t i = 0; i < senders.size(); ++i) {
    const bool waits = std::any_of(runs.begin(), runs.end(), [&](const auto& run) {
      return run.taken == senders[i]->token;
    });
    EXPECT_EQ(senders[i]->taken, waits ? 0 : 1) << "sender " << i;
  }
  // take() passes the queue's holds on with the runs, so whoever took them releases each run's
  // token once.
  for (auto& run : runs) run.taken->release();
  for (const auto& sender : senders) EXPECT_EQ(sender->taken, 1);
  EXPECT_TRUE(pending.empty());
}

// The limit counts text bytes and may be met exactly. In the third case "aa" with "bb", "cc" and
// "dd" makes 8 bytes against 4: "aa" goes, then "bb", and the 4 bytes left stay, so two texts were
// dropped. The fourth keeps 6 bytes against 3, since the newest text is exempt.
INSTANTIATE_TEST_SUITE_P(
    Cases, PendingEventsBound,
    ::testing::Values(
        BoundCase{"UnderTheLimitAllStay", 100, {{"aa", "bb"}, {"cc"}}, {"aa", "bb", "cc"}, 0},
        BoundCase{"TheOldestRunsGoFirst", 6, {{"aa", "bb"}, {"cc"}, {"dd", "ee"}}, {"cc", "dd", "ee"}, 2},
        BoundCase{"WithinTheLastRunTheOldestTextsGo", 4, {{"aa"}, {"bb", "cc", "dd"}}, {"cc", "dd"}, 2},
        BoundCase{"TheNewestTextStaysHoweverLarge", 3, {{"aa"}, {"bbbbbb"}}, {"bbbbbb"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PendingEvents, ReleasingAllFreesTheSendersAndKeepsTheTexts) {
  PendingEvents pending(100);
  Sender sender;
  sender.token->hold();
  pending.push(texts({"a", "b"}), sender.token);
  pending.push(texts({"c"}), nullptr);
  sender.token->release();
  EXPECT_EQ(sender.taken, 0);
  // The queued run has the last hold on the sender by now. Letting go of it leaves the texts in
  // place for take(), and the run pushed with a null token is passed over.
  pending.release_all();
  EXPECT_EQ(sender.taken, 1);
  EXPECT_EQ(flatten(pending.take()), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace zorvane::shell::detail

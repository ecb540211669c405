// Events on their way to the pages. Any thread queues them; the main loop
// shares them out to the pages that listen, and each page gets what waits
// for it in one message (split only when it grows large), its next batch
// only once it ran the last, so a flood of events costs one turn of the
// loop per batch and never piles up in a web process. Every page keeps its
// own queue and pace: a page that runs no script (its web process hangs)
// holds up no other page, and gets its events, in order, once it runs again.
#include <glib.h>

#include "shell_internal.h"
#include "zorvane/common/log.h"

namespace zorvane::shell::detail {
namespace {

// Past this the events of one page go on in a further frame.
constexpr std::size_t kMessageBytes = 1024 * 1024;

std::size_t bytes_of(const PendingEvents::Run& run) {
  std::size_t n = 0;
  for (std::size_t i = run.first; i < run.texts->size(); ++i) n += (*run.texts)[i].size();
  return n;
}

void let_go(PendingEvents::Run& run) {
  if (run.taken) std::exchange(run.taken, nullptr)->release();
}

}  // namespace

std::size_t PendingEvents::push(std::shared_ptr<const std::vector<std::string>> texts,
                                std::shared_ptr<TakenWhenAll> taken) {
  if (taken) taken->hold();
  runs_.push_back(Run{std::move(texts), 0, std::move(taken)});
  bytes_ += bytes_of(runs_.back());
  std::size_t dropped = 0;
  // The newest text always stays, however large.
  while (bytes_ > limit_ && !(runs_.size() == 1 && runs_.front().texts->size() - runs_.front().first <= 1)) {
    Run& oldest = runs_.front();
    if (runs_.size() > 1) {
      bytes_ -= bytes_of(oldest);
      dropped += oldest.texts->size() - oldest.first;
      let_go(oldest);
      runs_.pop_front();
    } else {
      bytes_ -= (*oldest.texts)[oldest.first].size();
      ++oldest.first;
      ++dropped;
    }
  }
  return dropped;
}

std::vector<PendingEvents::Run> PendingEvents::take() {
  std::vector<Run> out(std::make_move_iterator(runs_.begin()), std::make_move_iterator(runs_.end()));
  runs_.clear();
  bytes_ = 0;
  return out;
}

void PendingEvents::release_all() {
  for (auto& run : runs_) let_go(run);
}

void PendingEvents::clear() {
  release_all();
  runs_.clear();
  bytes_ = 0;
}

// One page's share: what waits for it, and the batch it is running.
struct PageEventQueue::Page {
  std::weak_ptr<WindowImpl> window;
  std::string label;
  PendingEvents pending{kPageQueueBytes};
  std::vector<PendingEvents::Run> running;
  bool in_flight = false;
  int messages = 0;      // of the running batch, not yet run
  bool stalled = false;  // ran nothing for kPageStallLimit: no sender waits for it
  bool gone = false;
  guint timer = 0;
  std::size_t dropped = 0;

  void release_running() {
    for (auto& run : running) let_go(run);
  }
  void forget() {
    gone = true;
    if (timer != 0) g_source_remove(std::exchange(timer, 0));
    release_running();
    running.clear();
    pending.clear();
  }
};

PageEventQueue::PageEventQueue(std::shared_ptr<std::atomic<bool>> alive, WindowList windows)
    : alive_(std::move(alive)), windows_(std::move(windows)) {}

void PageEventQueue::add(std::string name, std::vector<std::string> texts, std::function<void()> taken,
                         std::string target) {
  {
    std::lock_guard guard(lock_);
    queued_.push_back(Queued{std::move(name), std::move(texts), std::move(taken), std::move(target)});
    if (scheduled_) return;
    scheduled_ = true;
  }
  schedule();
}

void PageEventQueue::schedule() {
  // Always a turn of its own, also from the main thread: `taken` must not
  // run inside add().
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* keep = new std::shared_ptr<PageEventQueue>(shared_from_this());
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<PageEventQueue>*>(data))->distribute();
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<PageEventQueue>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void PageEventQueue::distribute() {
  std::vector<Queued> queued;
  {
    std::lock_guard guard(lock_);
    queued.swap(queued_);
    scheduled_ = false;
  }
  // The pages now open; a page whose window went lets go of its events.
  std::vector<std::shared_ptr<WindowImpl>> windows;
  if (*alive_) {
    for (auto& window : windows_()) {
      if (!window->destroyed()) windows.push_back(std::move(window));
    }
  }
  std::map<std::string, std::shared_ptr<Page>> pages;
  for (const auto& window : windows) {
    auto known = pages_.find(window->label());
    if (known != pages_.end() && known->second->window.lock() == window) {
      pages.emplace(window->label(), std::move(known->second));
      pages_.erase(known);
      continue;
    }
    auto page = std::make_shared<Page>();
    page->window = window;
    page->label = window->label();
    pages.emplace(window->label(), std::move(page));
  }
  for (auto& [label, page] : pages_) page->forget();
  pages_.swap(pages);

  for (auto& queued : queued) {
    auto taken = queued.taken ? std::make_shared<TakenWhenAll>(std::move(queued.taken)) : nullptr;
    if (taken) taken->hold();
    auto texts = std::make_shared<const std::vector<std::string>>(std::move(queued.texts));
    for (const auto& window : windows) {
      if (texts->empty()) break;
      if (!queued.target.empty() && queued.target != window->label()) continue;
      if (!window->subscribed(queued.name)) continue;
      Page& page = *pages_.at(window->label());
      // A page given up on holds no sender; its events still wait for it.
      const std::size_t dropped = page.pending.push(texts, page.stalled ? nullptr : taken);
      if (dropped != 0 && page.dropped == 0) {
        log::warn(kTarget, "window {} ran none of its events for long; its oldest ones go to make room",
                  page.label);
      }
      page.dropped += dropped;
    }
    if (taken) taken->release();
  }
  for (auto& [label, page] : pages_) {
    if (!page->in_flight && !page->pending.empty()) send(page);
  }
}

void PageEventQueue::send(const std::shared_ptr<Page>& page) {
  auto window = page->window.lock();
  if (!window || window->destroyed() || !*alive_) {
    page->pending.clear();
    return;
  }
  page->running = page->pending.take();
  page->in_flight = true;
  std::vector<const std::string*> texts;
  for (const auto& run : page->running) {
    for (std::size_t i = run.first; i < run.texts->size(); ++i) texts.push_back(&(*run.texts)[i]);
  }
  auto self = shared_from_this();
  std::size_t next = 0;
  // One held while the batch goes out, so that a part the page is done with
  // at once (its channel closed meanwhile) ends nothing early.
  page->messages = 1;
  while (next < texts.size()) {
    std::vector<const std::string*> part;
    std::size_t bytes = 0;
    for (std::size_t first = next; next < texts.size() && (next == first || bytes < kMessageBytes); ++next) {
      part.push_back(texts[next]);
      bytes += texts[next]->size();
    }
    ++page->messages;
    const bool sent = window->send_events(part, [self, page] {
      if (--page->messages == 0 && !page->gone) self->page_ran(page);
    });
    if (!sent) --page->messages;
  }
  if (--page->messages == 0) {
    page_ran(page);
    return;
  }
  using Keep = std::pair<std::shared_ptr<PageEventQueue>, std::shared_ptr<Page>>;
  page->timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kPageStallLimit.count()),
      [](gpointer data) -> gboolean {
        auto& [queue, page] = *static_cast<Keep*>(data);
        page->timer = 0;
        queue->stalled(page);
        return G_SOURCE_REMOVE;
      },
      new Keep(self, page), [](gpointer data) { delete static_cast<Keep*>(data); });
}

void PageEventQueue::stalled(const std::shared_ptr<Page>& page) {
  log::warn(kTarget, "window {} took more than {} s over its events; the other pages go on, and its events wait for it",
            page->label, kPageStallLimit.count());
  page->stalled = true;
  page->release_running();
  page->pending.release_all();
}

void PageEventQueue::page_ran(const std::shared_ptr<Page>& page) {
  if (page->timer != 0) g_source_remove(std::exchange(page->timer, 0));
  if (page->stalled) {
    log::info(kTarget, "window {} runs its events again", page->label);
    page->stalled = false;
  }
  if (page->dropped != 0) {
    log::warn(kTarget, "window {} lost {} of its oldest events while it ran none", page->label, page->dropped);
    page->dropped = 0;
  }
  page->release_running();
  page->running.clear();
  page->in_flight = false;
  if (!page->pending.empty()) send(page);
}

}  // namespace zorvane::shell::detail

// Events on their way to the pages. Any thread queues them; the main loop
// hands what is queued to each page that listens in one script per page
// (split only when it grows large), and the next batch only once every page
// ran the last one, so a flood of events costs one turn of the loop per
// batch and never piles up in the web process.
#include <glib.h>

#include "shell_internal.h"
#include "zorvane/common/log.h"

namespace zorvane::shell::detail {
namespace {

// A page that never runs a script again (a hung page) holds up the events
// of every page for this long at most.
constexpr guint kBatchLimitSeconds = 10;
// Past this the events of one page go on in a further script.
constexpr std::size_t kScriptBytes = 1024 * 1024;

}  // namespace

// The scripts of one batch still running in the pages. It ends once all
// have run (or the limit passed) and then calls `done`, once.
class PageBatch : public std::enable_shared_from_this<PageBatch> {
 public:
  explicit PageBatch(std::function<void()> done) : done_(std::move(done)) {}

  void start_timer() {
    auto* keep = new std::shared_ptr<PageBatch>(shared_from_this());
    timer_ = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kBatchLimitSeconds,
        [](gpointer data) -> gboolean {
          auto& self = *static_cast<std::shared_ptr<PageBatch>*>(data);
          self->timer_ = 0;
          log::warn(kTarget, "a page took more than {} s over its events; going on without it",
                    kBatchLimitSeconds);
          self->finish();
          return G_SOURCE_REMOVE;
        },
        keep, [](gpointer data) { delete static_cast<std::shared_ptr<PageBatch>*>(data); });
  }
  void hold() { ++open_; }
  void release() {
    if (--open_ == 0) finish();
  }

 private:
  void finish() {
    if (!done_) return;
    if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
    auto done = std::move(done_);
    done_ = nullptr;
    done();
  }

  std::function<void()> done_;
  int open_ = 0;
  guint timer_ = 0;
};

void deliver_page_events(WebKitWebView* view, const std::vector<const std::string*>& texts,
                         const std::shared_ptr<PageBatch>& run) {
  std::size_t next = 0;
  while (next < texts.size()) {
    std::string script = "globalThis.__zorvaneDeliverEvents([";
    for (std::size_t first = next; next < texts.size() && (next == first || script.size() < kScriptBytes); ++next) {
      if (next != first) script += ',';
      script += ordered_json(*texts[next]).dump();
    }
    script += "])";
    run->hold();
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<PageBatch>> run(static_cast<std::shared_ptr<PageBatch>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) g_object_unref(value);
          g_clear_error(&error);
          (*run)->release();
        },
        new std::shared_ptr<PageBatch>(run));
  }
}

PageEventQueue::PageEventQueue(std::shared_ptr<std::atomic<bool>> alive, WindowList windows)
    : alive_(std::move(alive)), windows_(std::move(windows)) {}

void PageEventQueue::add(std::string name, std::vector<std::string> texts, std::function<void()> taken,
                         std::string target) {
  {
    std::lock_guard guard(lock_);
    queued_.push_back(Queued{std::move(name), std::move(texts), std::move(taken), std::move(target)});
    if (scheduled_ || in_flight_) return;
    scheduled_ = true;
  }
  schedule();
}

void PageEventQueue::schedule() {
  // Always a turn of its own, also from the main thread: a batch that
  // ends inside another's delivery must not nest.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* keep = new std::shared_ptr<PageEventQueue>(shared_from_this());
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<PageEventQueue>*>(data))->drain();
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<PageEventQueue>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void PageEventQueue::drain() {
  auto batch = std::make_shared<std::vector<Queued>>();
  {
    std::lock_guard guard(lock_);
    batch->swap(queued_);
    scheduled_ = false;
    in_flight_ = true;
  }
  auto self = shared_from_this();
  auto run = std::make_shared<PageBatch>([self, batch] {
    for (auto& queued : *batch) {
      if (queued.taken) queued.taken();
    }
    bool more = false;
    {
      std::lock_guard guard(self->lock_);
      self->in_flight_ = false;
      more = !self->queued_.empty() && !self->scheduled_;
      if (more) self->scheduled_ = true;
    }
    if (more) self->schedule();
  });
  run->hold();
  run->start_timer();
  if (*alive_) {
    std::vector<const std::string*> texts;
    for (const auto& window : windows_()) {
      texts.clear();
      for (const auto& queued : *batch) {
        if (!queued.target.empty() && queued.target != window->label()) continue;
        if (!window->subscribed(queued.name)) continue;
        for (const auto& text : queued.texts) texts.push_back(&text);
      }
      if (!texts.empty() && !window->destroyed()) deliver_page_events(window->web_view(), texts, run);
    }
  }
  run->release();
}

}  // namespace zorvane::shell::detail

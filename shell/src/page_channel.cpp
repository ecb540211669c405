/*
 * Speaks for the host on one page's socket: calls come in, answers and event batches go out. Each
 * Call frame is handed to on_call_ with its id, which answer() must be given back so the page can
 * match the reply. send_events() numbers a batch and keeps its callback in batches_ until the page
 * reports that id or the channel closes.
 */
#include "shell_internal.h"
#include "zorvane/common/log.h"

namespace zorvane::shell::detail {

using page_bridge::Frame;
using page_bridge::FrameKind;

std::shared_ptr<PageChannel> PageChannel::open(int fd, OnCall on_call, std::function<void(PageChannel&)> on_closed) {
  auto channel = std::make_shared<PageChannel>();
  channel->on_call_ = std::move(on_call);
  channel->on_closed_ = std::move(on_closed);
  // The channel owns the stream and the stream owns these callbacks, so a shared pointer in them
  // would keep both alive for good.
  std::weak_ptr<PageChannel> weak = channel;
  channel->stream_ = std::make_unique<page_bridge::FrameStream>(
      fd,
      [weak](const Frame& frame) {
        auto self = weak.lock();
        if (!self) return;
        if (frame.kind == FrameKind::Call) {
          self->on_call_(self, frame.id, frame.body);
        } else if (frame.kind == FrameKind::EventsRan) {
          auto batch = self->batches_.find(frame.id);
          if (batch == self->batches_.end()) return;
          auto ran = std::move(batch->second);
          // Erased before it runs, since the callback may send the next batch and so change
          // batches_.
          self->batches_.erase(batch);
          ran();
        } else {
          log::warn(kTarget, "a page sent the host what only the host sends; its channel is closed");
          self->close();
        }
      },
      [weak] {
        if (auto self = weak.lock()) self->closed();
      });
  return channel;
}

void PageChannel::answer(std::uint32_t id, bool ok, std::string_view text) {
  if (stream_) stream_->send(ok ? FrameKind::Answer : FrameKind::Refusal, id, text);
}

void PageChannel::send_events(const std::vector<const std::string*>& texts, std::function<void()> ran) {
  std::size_t size = 0;
  for (const std::string* text : texts) size += 4 + text->size();
  std::string body;
  body.reserve(size);
  for (const std::string* text : texts) page_bridge::append_text(body, *text);
  const std::uint32_t id = ++next_batch_;
  if (!stream_->send(FrameKind::Events, id, body)) {
    // The channel closed, or too long for one frame (a single event of a
    // gigabyte): it cannot reach the page, which runs nothing of it.
    if (body.size() > page_bridge::kMaxFrameBody) log::warn(kTarget, "an event batch too large for the page was dropped");
    ran();
    return;
  }
  // Storing it after the send loses no report: frames are read in a later turn of the main loop.
  batches_.emplace(id, std::move(ran));
}

void PageChannel::close() {
  if (stream_) stream_->close();
}

void PageChannel::closed() {
  // A page that is gone runs nothing more: its batches are done with.
  auto batches = std::exchange(batches_, {});
  for (auto& [id, ran] : batches) ran();
  if (on_closed_) std::exchange(on_closed_, {})(*this);
}

}  // namespace zorvane::shell::detail

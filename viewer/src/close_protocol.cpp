/*
 * Holds back a window's first close request, tells its page, and lets a detached thread ask again
 * after the delay. That second request returns through on_window_event, where the label kept in
 * Ending lets it pass. Destruction removes the label.
 */
#include "close_protocol.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "edge_windows.h"
#include "lib.h"
#include "zorvane/common/log.h"

namespace zorvane::viewer {
namespace {

// True when `label` was not there yet.
bool enter_ending(Ending& ending, const std::string& label) {
  // Test and mark happen under one lock, so just one request per label counts as the first.
  std::lock_guard lock(ending.mutex);
  return ending.labels.insert(label).second;
}

void leave_ending(Ending& ending, const std::string& label) {
  std::lock_guard lock(ending.mutex);
  ending.labels.erase(label);
}

void on_close_requested(shell::App& app, Ending& ending, shell::Window& window,
                        shell::WindowEvent& event, Clock& clock) {
  const std::string label = window.label();
  // Returning without prevent_close lets a repeated request go through, the close thread's own
  // included.
  if (!enter_ending(ending, label)) return;
  // The close thread must hold this very window; one the shell no longer
  // lists cannot be closed later, so its close is not held back.
  auto held = app.window(label);
  if (!held) return;
  event.prevent_close();
  log::info(kLibTarget, "closing {}: its page ends the session first", label);
  if (auto told = held->evaluate_script(kCloseScript); !told) {
    log::warn(kLibTarget, "could not tell {} it is closing: {}", label, told.error());
  }
  try {
    // The thread shares ownership of the window but merely refers to the clock, which must outlive
    // it.
    std::thread([held, &clock] { close_window_after_delay(held, clock); }).detach();
  } catch (const std::exception& e) {
    // The close is already prevented, and no thread will repeat it.
    std::fprintf(stderr, "could not start a close thread: %s\n", e.what());
    std::abort();
  }
}

}  // namespace

void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event,
                     Clock& clock) {
  // Without a managed Ending, closes are not delayed; theme changes still recolour the edge.
  Ending* ending = app.try_state<Ending>();
  switch (event.kind) {
    case shell::WindowEvent::Kind::CloseRequested:
      if (ending) on_close_requested(app, *ending, window, event, clock);
      break;
    case shell::WindowEvent::Kind::Destroyed:
      if (ending) leave_ending(*ending, window.label());
      break;
    case shell::WindowEvent::Kind::ThemeChanged:
      colour_edge(window, event.theme);
      break;
    default:
      break;
  }
}

void close_window_after_delay(std::shared_ptr<shell::Window> window, Clock& clock) {
  clock.sleep_for(kCloseDelay);
  if (auto closed = window->close(); !closed) {
    log::debug(kLibTarget, "{} was already closed: {}", window->label(), closed.error());
  }
}

}  // namespace zorvane::viewer

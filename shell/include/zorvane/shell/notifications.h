#pragma once
// Desktop notifications through libnotify. Showing one is a synchronous call
// to the notification daemon, and a daemon that never answers holds such a
// call for 25 s; so every show runs on one worker thread of its own, in the
// order asked, and the caller (often the UI thread) never waits.
#include <functional>
#include <memory>
#include <string>

#include "zorvane/common/result.h"

namespace zorvane::shell {

struct Notification {
  std::string title;
  std::string body;
  // An icon name or file path; empty for none.
  std::string icon;
};

class Notifier {
 public:
  // Sets the application name that every notification carries. libnotify
  // keeps one name per process, so a second notifier must use the same one.
  static Result<std::unique_ptr<Notifier>> create(std::string app_name);

  // Never waits for a notification in flight: the worker shows what was
  // already queued on its own and then ends.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  const std::string& app_name() const;

  // Queues the notification and returns at once. `done`, when given, runs on
  // the worker thread with the outcome of the show.
  void show(Notification notification, std::function<void(Status)> done = {});

  struct Impl;

 private:
  explicit Notifier(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace zorvane::shell

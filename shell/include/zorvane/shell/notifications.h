#pragma once
// Desktop notifications, sent straight to the session's notification daemon
// (org.freedesktop.Notifications). Each notification is its own
// asynchronous call with a short deadline: a daemon that never answers one
// costs that one notification, never the caller's time and never the
// notifications after it. (A synchronous show, as libnotify has, holds its
// thread for the daemon's 25 s and every later show behind it.)
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "zorvane/common/result.h"

namespace zorvane::shell {

// A notification the daemon has not taken within this long is dropped.
inline constexpr std::chrono::milliseconds kNotificationHandOver{2000};

struct Notification {
  std::string title;
  std::string body;
  // An icon name or file path; empty for the application's own icon (see
  // Notifier::create), or none when it has no desktop entry.
  std::string icon;
};

class Notifier {
 public:
  // Sets the application name that every notification carries; a program
  // has one, so a second notifier must use the same. `desktop_entry` is the
  // id of the program's installed desktop entry (without ".desktop"), which
  // is also the name of its installed icon: the desktop uses it to show the
  // notifications as the program's own.
  static Result<std::unique_ptr<Notifier>> create(std::string app_name,
                                                  std::string desktop_entry = {});

  // Never waits for a notification in flight: the worker lets the calls
  // already sent end by themselves and then ends.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  const std::string& app_name() const;

  // Sends the notification and returns at once. `done`, when given, runs on
  // the worker thread with the outcome: the daemon took it, refused it, or
  // did not answer within kNotificationHandOver.
  void show(Notification notification, std::function<void(Status)> done = {});

  struct Impl;

 private:
  explicit Notifier(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace zorvane::shell

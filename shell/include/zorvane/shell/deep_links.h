#pragma once
// Links of the program's own URL schemes handed to it by the desktop. On
// this desktop a link reaches the program as an argument of its start (the
// scheme handler's desktop entry passes it), so the only announcement is the
// one of the start-up links, made as the application starts.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::shell {

class DeepLinks {
 public:
  using Listener = std::function<void(const std::vector<std::string>& urls)>;

  explicit DeepLinks(std::vector<std::string> schemes);

  const std::vector<std::string>& schemes() const { return schemes_; }
  // The arguments whose scheme (compared without regard to case) is one of ours.
  std::vector<std::string> links_in(const std::vector<std::string>& args) const;

  void listen(Listener listener);
  // Calls every listener registered so far, on this thread.
  void announce(const std::vector<std::string>& urls);

 private:
  std::vector<std::string> schemes_;
  std::mutex mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace zorvane::shell

#pragma once
// For the tests of this folder: an application without windows that keeps
// every event sent to the pages, and a data folder holding a stand-in for
// the agent's installation (the system's python3 as its interpreter and a
// helper script each test writes).
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/helper_paths.h"
#include "commands.h"
#include "zorvane/shell/app.h"
#include "zorvane/testing/files.h"

namespace zorvane::desktop::testing {

using nlohmann::ordered_json;

// Events as the pages would get them, in the order they were sent.
class EventLog {
 public:
  void add(std::string_view name, const ordered_json& payload) {
    {
      std::lock_guard guard(lock_);
      events_.push_back({std::string(name), payload});
      if (payload.is_object() && payload.value("stream", "") == "exit") exited_.insert(payload.value("run", ""));
    }
    changed_.notify_all();
  }
  std::vector<ordered_json> payloads(std::string_view name) {
    std::lock_guard guard(lock_);
    std::vector<ordered_json> out;
    for (const auto& [n, p] : events_) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
  // The events of `run` once its "exit" event came, or what came within
  // `limit` when it did not.
  std::vector<ordered_json> wait_for_exit(const std::string& run,
                                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, limit, [&] { return has_exit(run); });
    return of_run(run);
  }
  // Waits until `run` sent `line` on some stream; false after `limit`.
  bool wait_for_line(const std::string& run, const std::string& line,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] {
      for (const auto& p : of_run(run)) {
        if (p["line"] == line) return true;
      }
      return false;
    });
  }

 private:
  bool has_exit(const std::string& run) const { return exited_.count(run) > 0; }
  std::vector<ordered_json> of_run(const std::string& run) {
    std::vector<ordered_json> out;
    for (const auto& [n, p] : events_) {
      if (p.is_object() && p.contains("run") && p["run"] == run) out.push_back(p);
    }
    return out;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, ordered_json>> events_;
  std::set<std::string> exited_;
};

class RecordingApp final : public shell::App {
 public:
  const shell::AppInfo& info() const override { return info_; }
  const std::vector<std::string>& args() const override { return args_; }
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  std::vector<std::string> window_labels() override { return {}; }
  Status emit(std::string_view event, const ordered_json& payload) override {
    events->add(event, payload);
    return {};
  }
  void exit(int) override {}
  void request_exit() override {}

  std::shared_ptr<EventLog> events = std::make_shared<EventLog>();

 private:
  shell::AppInfo info_{"zorvane", "4.2.16", "com.zorvane.desktop"};
  std::vector<std::string> args_{"zorvane-desktop"};
};

// A figure of /proc/self/status: "Threads", or one in kB ("VmHWM",
// "VmRSS"); -1 when there is none.
inline long status_figure(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// A command called through the program's dispatch, as the page calls it;
// work handed to the shell's blocking pool is run here.
inline Result<std::string> dispatch(shell::App& app, std::string name, shell::Body body) {
  auto answer = invoke_handler(app, shell::Invocation{std::move(name), std::move(body), "main"});
  if (auto* work = std::get_if<shell::BlockingWork>(&answer)) return work->work();
  return std::get<Result<std::string>>(std::move(answer));
}

// A data folder with the agent installed: the interpreter links to the
// system's python3, the helper script is whatever the test writes.
class AgentInstall {
 public:
  AgentInstall() : env_("ZORVANE_DATA_ROOT", dir_.path().string()) {
    std::filesystem::create_directories(agent_interpreter(root()).parent_path());
    std::filesystem::create_symlink("/usr/bin/python3", agent_interpreter(root()));
    std::filesystem::create_directories(agent_source_dir(root()));
    write_script("import sys\n");
  }
  const std::filesystem::path& root() const { return dir_.path(); }
  void write_script(const std::string& text) const {
    zorvane::testing::write_file(configure_site_script(root()), text);
  }

 private:
  zorvane::testing::TempDir dir_;
  zorvane::testing::ScopedEnv env_;
};

}  // namespace zorvane::desktop::testing

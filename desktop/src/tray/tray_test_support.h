#pragma once
// Stand-ins at the tray's platform seams for its unit tests: an application
// without windows (also the start-up hooks' tests), a service manager that answers from a table, and a
// notification-area item that records what it was told.
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tray/tray_menu.h"
#include "zorvane/common/clock.h"
#include "zorvane/testing/files.h"
#include "zorvane/platform/service_manager.h"
#include "zorvane/shell/app.h"

namespace zorvane::desktop::testing {

class WindowlessApp final : public shell::App {
 public:
  const shell::AppInfo& info() const override { return info_; }
  const std::vector<std::string>& args() const override { return args_; }
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  std::vector<std::string> window_labels() override { return {}; }
  Status emit(std::string_view event, const shell::ordered_json& payload) override {
    emitted.emplace_back(std::string(event), payload.dump());
    return {};
  }
  void exit(int code) override { exit_codes.push_back(code); }
  void request_exit() override { exit_codes.push_back(-1); }

  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<int> exit_codes;

 private:
  shell::AppInfo info_{"zorvane", "4.2.16", "com.zorvane.desktop"};
  std::vector<std::string> args_{"zorvane-desktop"};
};

// The unit as the manager reports it; `reachable` false answers every call
// with a connection failure. With `can_watch`, a watch stands and tell()
// runs its callback, as a manager telling a change does.
class FakeServiceManager final : public platform::ServiceManager {
 public:
  bool reachable = true;
  bool running = false;
  bool refuse_requests = false;
  bool can_watch = false;
  int queries = 0;
  std::vector<platform::ServiceRequest> requests;

  bool watch(std::string_view, std::function<void()> changed) override {
    std::lock_guard lock(mutex_);
    if (!can_watch) return false;
    told_ = std::move(changed);
    return true;
  }
  bool watching(std::string_view) override {
    std::lock_guard lock(mutex_);
    return can_watch && told_;
  }
  void tell() {
    std::function<void()> told;
    {
      std::lock_guard lock(mutex_);
      told = told_;
    }
    if (told) told();
  }

  platform::ServiceAnswer<platform::UnitReport> query(std::string_view) override {
    std::lock_guard lock(mutex_);
    ++queries;
    if (!reachable) return platform::ServiceError{platform::ServiceFailure::Connect, "no bus"};
    platform::UnitReport report;
    report.load_state = "loaded";
    report.active_state = running ? "active" : "inactive";
    report.sub_state = running ? "running" : "dead";
    report.unit_file_state = "enabled";
    return report;
  }
  platform::ServiceAnswer<platform::Accepted> request(std::string_view, platform::ServiceRequest r) override {
    std::lock_guard lock(mutex_);
    requests.push_back(r);
    if (refuse_requests) return platform::ServiceError{platform::ServiceFailure::AccessDenied, "denied"};
    return platform::Accepted{};
  }
  platform::ServiceAnswer<platform::Accepted> request_elevated(std::string_view unit,
                                                               platform::ServiceRequest r) override {
    if (refuse_requests) {
      std::lock_guard lock(mutex_);
      requests.push_back(r);
      return platform::ServiceError{platform::ServiceFailure::Elevation, "declined"};
    }
    return request(unit, r);
  }

 private:
  std::mutex mutex_;
  std::function<void()> told_;
};

// Records every change; `refuse` makes picture and tooltip changes fail.
class RecordingIcon final : public TrayIconOps {
 public:
  bool refuse = false;
  std::vector<std::string> calls;  // "picture", "tooltip: ...", "menu", "label id: ...", "check id: 0|1"
  std::vector<std::vector<std::uint8_t>> pictures;
  std::vector<std::vector<shell::TrayMenuItem>> menus;

  Status set_picture(std::span<const std::uint8_t> png) override {
    calls.push_back("picture");
    if (refuse) return fail("refused");
    pictures.emplace_back(png.begin(), png.end());
    return {};
  }
  Status set_tooltip(const std::string& text) override {
    calls.push_back("tooltip: " + text);
    if (refuse) return fail("refused");
    return {};
  }
  Status set_menu(std::vector<shell::TrayMenuItem> items) override {
    calls.push_back("menu");
    menus.push_back(std::move(items));
    return {};
  }
  Status set_item_label(std::string_view id, std::string label) override {
    calls.push_back(fmt::format("label {}: {}", id, label));
    return {};
  }
  Status set_item_checked(std::string_view id, bool checked) override {
    calls.push_back(fmt::format("check {}: {}", id, checked ? 1 : 0));
    return {};
  }
  // The picture index of the last accepted picture, or -1.
  int last_picture() const {
    if (pictures.empty()) return -1;
    for (int i = 0; i < kTrayPictureCount; ++i) {
      auto png = tray_picture(i);
      if (std::equal(png.begin(), png.end(), pictures.back().begin(), pictures.back().end())) return i;
    }
    return -1;
  }
};

// A data folder and an autostart folder of their own, the stand-ins above
// and the services record that points at them; notifications are kept as
// "title / body".
struct TrayWorld {
  TrayWorld() {
    services_.clock = clock_;
    services_.manager = manager_;
    services_.notify = [this](shell::App&, std::string_view title, std::string_view body) {
      notes_.emplace_back(std::string(title) + " / " + std::string(body));
    };
  }

  zorvane::testing::TempDir data_;
  zorvane::testing::TempDir config_;
  zorvane::testing::ScopedEnv data_env_{"ZORVANE_DATA_ROOT", data_.path().string()};
  zorvane::testing::ScopedEnv config_env_{"XDG_CONFIG_HOME", config_.path().string()};
  WindowlessApp app_;
  std::shared_ptr<TrayState> state_ = std::make_shared<TrayState>();
  std::shared_ptr<RecordingIcon> icon_ = std::make_shared<RecordingIcon>();
  std::shared_ptr<FakeServiceManager> manager_ = std::make_shared<FakeServiceManager>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  TrayServices services_;
  std::vector<std::string> notes_;
};

// Service status documents: connected to site "Lab", and the same with an
// authentication error of the given message.
inline nlohmann::ordered_json online_doc() {
  return {{"service", {{"running", true}}},
          {"firebase", {{"connected", true}, {"enabled", true}, {"site_id", "s1"}, {"site_name", "Lab"}}}};
}

inline nlohmann::ordered_json health_doc(const std::string& message = "no token found") {
  auto doc = online_doc();
  doc["firebase"]["connected"] = false;
  doc["health"] = {{"status", "error"}, {"error_code", "AUTH_ERROR"}, {"error_message", message}};
  return doc;
}

}  // namespace zorvane::desktop::testing

/*
 * Replaces the desktop with in-memory records. FakeApp::create_window wraps the config in a
 * FakeWindow and files it twice: in a map by label, which answers lookups, and in a list of
 * everything created, which a close leaves alone. The code under test drives the window through
 * the shell interface, where an action appends its name to calls and, apart from navigate and
 * evaluate_script, changes nothing else. A test steers the answers through the public fields. Each
 * class has its own mutex, held by its methods while they touch the call list or the label map.
 */
#pragma once
// A stand-in for the desktop shell in unit tests of the window rules: an
// application whose windows record what was asked of them and answer what
// the test sets.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zorvane/shell/app.h"

namespace zorvane::viewer::testing {

class FakeWindow final : public shell::Window {
 public:
  // The url is copied from config_ in the body, because the parameter has already been moved from
  // by then.
  explicit FakeWindow(shell::WindowConfig config) : config_(std::move(config)) { url_ = config_.url; }

  const shell::WindowConfig& config() const { return config_; }
  // How often `what` was asked so far; safe beside threads that ask.
  std::size_t count(const std::string& what) {
    // The same lock as in record() and navigate(), so a thread still asking cannot grow the vector
    // during the count. A test that reads calls directly takes no lock and must first wait for
    // such threads to end.
    std::lock_guard lock(calls_mutex_);
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), what));
  }
  // What was asked, in order: "navigate <url>", "unminimize", "show", "focus", ...
  std::vector<std::string> calls;
  std::string url_;
  // Set by the test alone: minimize() and unminimize() are recorded but leave it as it is.
  bool minimised = false;
  double scale = 1;
  shell::PhysicalPosition position{};
  bool fail_url = false;
  bool fail_navigate = false;
  bool fail_show = false;
  bool fail_position = false;
  // Empty makes theme() fail. set_theme() does not write it.
  std::optional<shell::Theme> theme_now = shell::Theme::Light;
  bool fail_close = false;
  bool fail_evaluate = false;
  std::vector<std::string> scripts;  // evaluated, in order

  const std::string& label() const override { return config_.label; }
  Status show() override { return record("show", fail_show); }
  Status hide() override { return record("hide"); }
  Status minimize() override { return record("minimize"); }
  Status unminimize() override { return record("unminimize"); }
  Status maximize() override { return record("maximize"); }
  Status toggle_maximize() override { return record("toggle_maximize"); }
  Status set_focus() override { return record("focus"); }
  Status close() override { return record("close", fail_close); }
  Status center() override { return record("center"); }
  Status set_inner_size(shell::Size) override { return record("set_inner_size"); }
  Status set_background_color(shell::Rgba) override { return record("set_background_color"); }
  Status set_theme(std::optional<shell::Theme>) override { return record("set_theme"); }
  Result<bool> is_visible() override { return true; }
  Result<bool> is_minimized() override { return minimised; }
  Result<bool> is_maximized() override { return false; }
  Result<bool> is_focused() override { return false; }
  Result<shell::PhysicalSize> inner_size() override { return shell::PhysicalSize{}; }
  Result<shell::PhysicalSize> outer_size() override { return shell::PhysicalSize{}; }
  Result<shell::PhysicalPosition> outer_position() override {
    if (fail_position) return fail("no position for {}", label());
    return position;
  }
  Result<double> scale_factor() override { return scale; }
  Result<shell::Theme> theme() override {
    if (!theme_now) return fail("no theme for {}", label());
    return *theme_now;
  }
  Result<std::string> title() override { return config_.title; }
  Result<std::string> url() override {
    if (fail_url) return fail("the page of {} cannot be read", label());
    return url_;
  }
  Status navigate(std::string_view url) override {
    {
      // Recorded before the failure check, so a refused navigation still counts as asked; url_
      // moves on only when the navigation succeeds.
      std::lock_guard lock(calls_mutex_);
      calls.push_back("navigate " + std::string(url));
    }
    if (fail_navigate) return fail("{} cannot navigate", label());
    url_ = std::string(url);
    return {};
  }
  Status evaluate_script(std::string_view script) override {
    scripts.emplace_back(script);
    return record("evaluate", fail_evaluate);
  }
  // The callback is dropped without being run, as there is no web view to hand it.
  Status with_web_view(std::function<void(WebKitWebView*)>) override { return record("web_view"); }
  GtkWindow* gtk_window() override { return nullptr; }
  WebKitWebView* web_view() override { return nullptr; }

 private:
  Status record(const char* what, bool failing = false) {
    std::lock_guard lock(calls_mutex_);
    // Recorded before `failing` is looked at: with fail_show set, show() returns an error and
    // count("show") still rises by one.
    calls.emplace_back(what);
    if (failing) return fail("{} failed for {}", what, label());
    return {};
  }
  shell::WindowConfig config_;
  std::mutex calls_mutex_;
};

class FakeApp final : public shell::App {
 public:
  const shell::AppInfo& info() const override { return info_; }
  const std::vector<std::string>& args() const override { return args_; }
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<std::string> window_labels() override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    // The map is sorted by key, so labels come out in that order and not in order of creation.
    for (auto& [label, w] : windows_) labels.push_back(label);
    return labels;
  }
  Result<std::shared_ptr<shell::Window>> create_window(shell::WindowConfig config) override {
    // Held for the whole method, so the duplicate check looks in windows_ itself: window() would
    // lock the same std::mutex again, which is not allowed. A refused config leaves the map and
    // created untouched.
    std::lock_guard lock(mutex_);
    if (fail_create) return fail("no window for {}", config.label);
    if (windows_.count(config.label)) return fail("a window labelled {} is already open", config.label);
    auto window = std::make_shared<FakeWindow>(std::move(config));
    // The config now belongs to the window, so its label is read back from there.
    windows_[window->label()] = window;
    created.push_back(window);
    return std::shared_ptr<shell::Window>(window);
  }
  Status emit(std::string_view, const nlohmann::ordered_json&) override { return {}; }
  void exit(int) override {}
  void request_exit() override {}

  std::shared_ptr<FakeWindow> fake(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  // The user closed it.
  void close(const std::string& label) {
    // Frees the label for another create_window(). The object lives on in created, so its calls
    // can still be read.
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }

  bool fail_create = false;
  std::vector<std::shared_ptr<FakeWindow>> created;  // in order of creation
  std::vector<std::string> args_{"zorvane-kivra-viewer"};

 private:
  shell::AppInfo info_{"zorvane kivra", "4.2.16", "com.zorvane.kivra"};
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
};

}  // namespace zorvane::viewer::testing

/*
 * Turns a request from the page into a call of one desktop operation, and the operation's result
 * back into JSON text. A request enters at invoke_handler, which looks its name up in kTable and
 * takes one of three routes: straight from the JSON text, as work handed back for the blocking
 * pool, or at once on the calling worker. The handlers are thin: they fetch managed state, read
 * named arguments, stop on an error, call the operation and shape its result with answer. They
 * keep no state of their own between calls; what lasts is held by the App or behind the
 * operations. A new command needs a handler with a signature from commands.h and a row in kTable
 * whose name fits the length bounds.
 */
#include "commands.h"

#include <algorithm>
#include <array>
#include <memory>

#include "agent/agent_cli.h"
#include "agent/helper_paths.h"
#include "agent/issue_attachments.h"
#include "ai_tools/quib_sync.h"
#include "host/clipboard_image.h"
#include "host/dropped_files.h"
#include "host/file_probe.h"
#include "host/json_io.h"
#include "host/main_window.h"
#include "host/path_status.h"
#include "host/process_ctl.h"
#include "host/utility_commands.h"
#include "host/window_state.h"
#include "tray/viewer_launch.h"
#include "tray/startup_link.h"
#include "tray/tray.h"
#include "tray/service_ctl.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/json_text.h"
#include "zorvane/desktop_config/app_config.h"

namespace zorvane::shell {

// Lets a handler ask ArgReader for a ThemeChoice directly. C++ wants a specialization declared
// before its first use, so this one stands ahead of the handlers, in the namespace of the template
// it specializes.
template <>
struct ArgDecoder<desktop::ThemeChoice> {
  static Result<desktop::ThemeChoice> decode(const ordered_json& v, const DecodeScope&) {
    if (auto choice = desktop::theme_choice_from_json(v)) return *choice;
    // The accepted words are spelled out by hand here, apart from the parser, so a new theme
    // choice has to be added to this sentence too.
    return fail("expected one of \"system\", \"dark\" or \"light\", found {}", describe_json(v));
  }
};

// Decodes the optional "recorded" argument of terminate_pid. The exe may hold no value, while
// createTime is a plain number.
template <>
struct ArgDecoder<desktop::RecordedIdentity> {
  static Result<desktop::RecordedIdentity> decode(const ordered_json& v, const DecodeScope& scope) {
    RecordReader fields(v, scope, "RecordedIdentity", {"createTime", "exe"});
    desktop::RecordedIdentity out;
    out.createTime = fields.field<double>("createTime");
    out.exe = fields.field<std::optional<std::string>>("exe");
    // Both fields are read before this one check, so `out` may hold a placeholder for a bad field;
    // it is handed on only once the reader reports no error.
    if (!fields.ok()) return Error{fields.error()};
    return out;
  }
};

}  // namespace zorvane::shell

namespace zorvane::desktop {
namespace {

using nlohmann::ordered_json;
using shell::App;
using shell::ArgReader;
using shell::RequestBody;

// A command's answer from an operation's result.
template <typename T, typename Convert>
Result<ordered_json> answer(Result<T> result, Convert convert) {
  // The error passes through with its text unchanged, and `convert` runs only on a success, so
  // converters need no failure case.
  if (!result) return Error{result.error()};
  // The parentheses matter: with braces, nlohmann's initializer-list constructor can wrap a value
  // that is already JSON in a one-element array.
  return ordered_json(convert(result.value()));
}

// For operations that have nothing to report: success reaches the page as JSON null, failure as
// the error's text.
Result<ordered_json> answer(Status status) {
  if (!status) return Error{status.error()};
  return ordered_json(nullptr);
}

// The emitter holds a reference to the App, not a copy, so it must not be kept or called after the
// App is gone.
EventEmitter emitter_of(App& app) {
  return [&app](std::string_view event, const ordered_json& payload) { return app.emit(event, payload); };
}

// Null when there is no main window. Callers pass the raw pointer on, so the operation they call
// has to accept null, while the unique_ptr keeps the wrapper alive for the length of that call.
std::unique_ptr<LayoutWindow> main_layout_window(App& app) {
  auto main = app.window(config::kMainWindowLabel);
  return main ? layout_window(std::move(main)) : nullptr;
}

// --- window layout and appearance ---

Result<ordered_json> cmd_resolved_appearance(App& app, const RequestBody&, std::string_view) {
  auto window = app.window(config::kMainWindowLabel);
  // The window is passed here without a move because it is needed again for the painting below.
  // That is why this handler does not use main_layout_window, which gives its handle away.
  auto main = window ? layout_window(window) : nullptr;
  const Appearance appearance = resolved_appearance(main.get());
  // The page asks once before its first render and draws in this answer;
  // the window behind it follows once those frames are on screen.
  paint_behind_the_page(std::move(window), appearance);
  return ordered_json(appearance_text(appearance));
}

Result<ordered_json> cmd_appearance_theme(App& app, const RequestBody&, std::string_view name) {
  auto layout = app.state<LayoutState>("layout", name);
  // The first star below opens the Result and the second the state handle inside it, so neither
  // may be used before this check.
  if (!layout) return Error{layout.error()};
  return ordered_json(theme_choice_text(appearance_theme(**layout)));
}

Result<ordered_json> cmd_set_appearance_theme(App& app, const RequestBody& body, std::string_view name) {
  // State comes before arguments, here and in the other handlers that require both: a call that
  // would fail on both is answered with the state's error.
  auto layout = app.state<LayoutState>("layout", name);
  if (!layout) return Error{layout.error()};
  ArgReader in(body, name);
  auto theme = in.required<ThemeChoice>("theme");
  // `required` returns a value even for a bad argument and leaves the error in the reader, so
  // `theme` means nothing until this check has passed.
  if (!in.ok()) return Error{in.error()};
  auto main = main_layout_window(app);
  // The page gets back the choice the operation returns, not an echo of its argument. The emitter
  // lets the operation send events through the App.
  return answer(set_appearance_theme(main.get(), **layout, theme, emitter_of(app)),
                [](ThemeChoice c) { return theme_choice_text(c); });
}

Result<ordered_json> cmd_detail_sections(App& app, const RequestBody&, std::string_view name) {
  auto layout = app.state<LayoutState>("layout", name);
  if (!layout) return Error{layout.error()};
  return to_json(detail_sections(**layout));
}

Result<ordered_json> cmd_set_detail_section(App& app, const RequestBody& body, std::string_view name) {
  auto layout = app.state<LayoutState>("layout", name);
  if (!layout) return Error{layout.error()};
  ArgReader in(body, name);
  auto section = in.required<std::string>("section");
  auto open = in.required<bool>("open");
  if (!in.ok()) return Error{in.error()};
  // The section name is passed on as it came; this handler holds no list of valid names, so a new
  // section needs no change here.
  return answer(set_detail_section(**layout, section, open), [](bool b) { return b; });
}

Result<ordered_json> cmd_sidebar_collapsed(App& app, const RequestBody&, std::string_view name) {
  auto layout = app.state<LayoutState>("layout", name);
  if (!layout) return Error{layout.error()};
  return ordered_json(sidebar_collapsed(**layout));
}

Result<ordered_json> cmd_set_sidebar_collapsed(App& app, const RequestBody& body, std::string_view name) {
  auto layout = app.state<LayoutState>("layout", name);
  if (!layout) return Error{layout.error()};
  ArgReader in(body, name);
  auto collapsed = in.required<bool>("collapsed");
  if (!in.ok()) return Error{in.error()};
  return answer(set_sidebar_collapsed(**layout, collapsed), [](bool b) { return b; });
}

Result<ordered_json> cmd_sidebar_width(App& app, const RequestBody&, std::string_view name) {
  auto layout = app.state<LayoutState>("layout", name);
  if (!layout) return Error{layout.error()};
  return ordered_json(sidebar_width(**layout));
}

Result<ordered_json> cmd_set_sidebar_width(App& app, const RequestBody& body, std::string_view name) {
  auto layout = app.state<LayoutState>("layout", name);
  if (!layout) return Error{layout.error()};
  ArgReader in(body, name);
  auto width = in.required<double>("width");
  if (!in.ok()) return Error{in.error()};
  // The answer is the width that set_sidebar_width returns. No range is applied here, so limits on
  // the width belong in that operation.
  return answer(set_sidebar_width(**layout, width), [](double w) { return w; });
}

// --- the data folder's JSON files ---

Result<ordered_json> cmd_read_zorvane_json(App&, const RequestBody& body, std::string_view name) {
  ArgReader in(body, name);
  auto path = in.required<std::string>("path");
  if (!in.ok()) return Error{in.error()};
  // The operation already gives a Result holding JSON, so it needs no trip through `answer`.
  return read_zorvane_json(path);
}

Result<ordered_json> cmd_write_zorvane_json(App&, const RequestBody& body, std::string_view name) {
  // Takes the calls that text_write_zorvane_json declined, such as a body it could not take as it
  // stands, and words the argument errors for them. A change to how a file is written has to hold
  // on both routes.
  ArgReader in(body, name);
  auto path = in.required<std::string>("path");
  auto json = in.required<ordered_json>("json");
  if (!in.ok()) return Error{in.error()};
  return answer(write_zorvane_json(path, json), [](const JsonWriteResult& r) { return to_json(r); });
}

// The page's whole configuration comes this way on every save: its stored
// form is made from the argument's text in one pass.
std::optional<Result<ordered_json>> text_write_zorvane_json(App&, std::string_view text, std::string_view) {
  auto args = json_write_arguments(text, shell::kMaxJsonDepth);
  // Declining is not failing: nullopt sends the same text on to cmd_write_zorvane_json. A write
  // that fails below comes back as a filled result holding the error, so it is not tried a second
  // time.
  if (!args) return std::nullopt;
  return answer(write_zorvane_json_document(args->path, args->document),
                [](const JsonWriteResult& r) { return to_json(r); });
}

// --- processes and paths ---

Result<ordered_json> cmd_terminate_pid(App&, const RequestBody& body, std::string_view name) {
  ArgReader in(body, name);
  // An operating system may give a finished process's pid to a new one, so the number alone does
  // not identify the target; the expected executable must come with it, and a recorded identity
  // may. An absent timeout is passed on as empty, with no default chosen here.
  auto pid = in.required<std::uint32_t>("pid");
  auto expected = in.required<std::string>("expectedExe");
  auto recorded = in.optional<RecordedIdentity>("recorded");
  auto grace = in.optional<std::uint64_t>("gracefulTimeoutMs");
  if (!in.ok()) return Error{in.error()};
  return answer(terminate_pid(pid, expected, recorded, grace),
                [](const TerminateResult& r) { return to_json(r); });
}

// The probe waits up to two seconds: on the pool for blocking work, so that
// probes of hung mounts never hold the workers every other command needs.
Result<BlockingWork> cmd_path_status(App&, const RequestBody& body, std::string_view name) {
  ArgReader in(body, name);
  auto path = in.required<std::string>("path");
  if (!in.ok()) return Error{in.error()};
  // The work runs after this handler has returned and the request body is gone, so it must own
  // what it uses: the path is moved in, not referenced. As BlockingWork is a std::function,
  // whatever is captured must also be copyable.
  return BlockingWork([path = std::move(path)]() -> Result<ordered_json> {
    return answer(path_status(path), [](PathKind k) { return to_json(k); });
  });
}

// A file's real path and permission bits, and the first bytes of one the
// user dropped onto the window lately: the page names any path it likes,
// and of the others it gets no byte. Opening a file on a hung mount can
// block, so it runs on the pool for blocking work.
Result<BlockingWork> cmd_probe_file(App& app, const RequestBody& body, std::string_view name) {
  ArgReader in(body, name);
  auto path = in.required<std::string>("path");
  if (!in.ok()) return Error{in.error()};
  const DroppedFiles* dropped = app.try_state<DroppedFiles>();
  // Decided on the worker, before the path is moved into the work below. The work carries only the
  // resulting value and so does not touch the App from the pool. Without a DroppedFiles state the
  // answer is No, the same as for a path that was not dropped.
  const ReadHead head = dropped && dropped->was_dropped(path) ? ReadHead::Yes : ReadHead::No;
  return BlockingWork([path = std::move(path), head]() -> Result<ordered_json> {
    return answer(probe_file(path, head), [](const FileFacts& f) { return to_json(f); });
  });
}

// --- small utilities ---

Result<ordered_json> cmd_log_event(App&, const RequestBody& body, std::string_view name) {
  ArgReader in(body, name);
  auto level = in.required<std::string>("level");
  auto message = in.required<std::string>("message");
  if (!in.ok()) return Error{in.error()};
  return answer(log_event(level, message));
}

Result<ordered_json> cmd_hostname(App&, const RequestBody&, std::string_view) {
  return answer(hostname(), [](const std::string& h) { return h; });
}

Result<ordered_json> cmd_launch_args(App& app, const RequestBody&, std::string_view) {
  return answer(launch_args(app.args()), [](const std::vector<std::string>& a) { return a; });
}

Result<ordered_json> cmd_open_external_url(App&, const RequestBody& body, std::string_view name) {
  ArgReader in(body, name);
  auto url = in.required<std::string>("url");
  if (!in.ok()) return Error{in.error()};
  return answer(open_external_url(url));
}

Result<ordered_json> cmd_open_zorvane_path(App&, const RequestBody& body, std::string_view name) {
  ArgReader in(body, name);
  auto path = in.required<std::string>("path");
  if (!in.ok()) return Error{in.error()};
  return answer(open_zorvane_path(path));
}

Result<ordered_json> cmd_request_clipboard_sharing(App&, const RequestBody&, std::string_view) {
  return answer(request_clipboard_sharing());
}
// Like its neighbours in this group, this uses the one-argument `answer`: the page sees null for a
// good Status and an error otherwise, not true or false.
Result<ordered_json> cmd_clipboard_sharing(App&, const RequestBody&, std::string_view) {
  return answer(clipboard_sharing());
}
Result<ordered_json> cmd_request_accessibility(App&, const RequestBody&, std::string_view) {
  return answer(request_accessibility());
}
Result<ordered_json> cmd_accessibility_granted(App&, const RequestBody&, std::string_view) {
  return answer(accessibility_granted());
}
Result<ordered_json> cmd_open_screen_recording_settings(App&, const RequestBody&, std::string_view) {
  return answer(open_screen_recording_settings());
}
Result<ordered_json> cmd_screen_recording_granted(App&, const RequestBody&, std::string_view) {
  return answer(screen_recording_granted());
}

// --- the viewer ---

Result<ordered_json> cmd_open_kivra_viewer(App&, const RequestBody&, std::string_view) {
  return answer(launch_kivra_viewer());
}
Result<ordered_json> cmd_kivra_viewer_installed(App&, const RequestBody&, std::string_view) {
  return ordered_json(kivra_viewer_present());
}

// --- start on login ---

Result<ordered_json> cmd_startup_link_enabled(App&, const RequestBody&, std::string_view) {
  return ordered_json(startup_link_state());
}

Result<ordered_json> cmd_set_startup_link(App& app, const RequestBody& body, std::string_view name) {
  ArgReader in(body, name);
  auto enabled = in.required<bool>("enabled");
  if (!in.ok()) return Error{in.error()};
  // The tray may be absent, so it is looked up with try_state and its absence is no error: the
  // change is still made, with a null poke and nobody to wake.
  auto* tray = app.try_state<TrayState>();
  auto changed = set_startup_link(enabled, tray ? tray->poke.get() : nullptr);
  // The wake comes after the change has been tried, and also when it failed, since the result is
  // only looked at in the next line.
  if (tray) tray->wake->notify();
  return answer(std::move(changed), [](bool on) { return on; });
}

// --- the AI-tool integration ---

Result<ordered_json> cmd_quib_tools(App& app, const RequestBody&, std::string_view name) {
  auto sync = app.state<AiToolSyncState>("sync", name);
  if (!sync) return Error{sync.error()};
  // Made an array from the start: a default ordered_json is null, and with no tools to list the
  // page would get null instead of [].
  ordered_json out = ordered_json::array();
  for (const auto& entry : list_ai_tools(**sync)) out.push_back(to_json(entry));
  return out;
}

Result<ordered_json> cmd_set_quib_tool(App& app, const RequestBody& body, std::string_view name) {
  auto sync = app.state<AiToolSyncState>("sync", name);
  if (!sync) return Error{sync.error()};
  ArgReader in(body, name);
  auto id = in.required<std::string>("id");
  auto on = in.required<bool>("on");
  if (!in.ok()) return Error{in.error()};
  return answer(set_ai_tool(**sync, sync_host_of(app), id, on));
}

Result<ordered_json> cmd_quib_hold_off(App& app, const RequestBody&, std::string_view name) {
  auto sync = app.state<AiToolSyncState>("sync", name);
  if (!sync) return Error{sync.error()};
  quib_hold_off(**sync);
  return ordered_json(nullptr);
}

Result<ordered_json> cmd_fleet_state(App& app, const RequestBody&, std::string_view name) {
  auto sync = app.state<AiToolSyncState>("sync", name);
  if (!sync) return Error{sync.error()};
  auto fleet = fleet_state_view(**sync);
  // Having no fleet state is an ordinary answer, null, so the page can tell it from the error
  // given when the sync state cannot be had.
  return fleet ? to_json(*fleet) : ordered_json(nullptr);
}

Result<ordered_json> cmd_quib_mcp_command(App&, const RequestBody&, std::string_view) {
  auto command = agent_helper_paths(data_root());
  return command ? ordered_json(*command) : ordered_json(nullptr);
}

// --- the service ---

Result<ordered_json> cmd_service_status(App&, const RequestBody&, std::string_view) {
  return answer(query_service(data_root()), [](const ServiceStatus& s) { return to_json(s); });
}

Result<ordered_json> cmd_service_start(App&, const RequestBody& body, std::string_view name) {
  ArgReader in(body, name);
  // Required rather than defaulted, so the page has to say on each start whether elevation is
  // allowed.
  auto allow_elevation = in.required<bool>("allowElevation");
  if (!in.ok()) return Error{in.error()};
  return answer(start_service(allow_elevation), [](const ServiceAction& a) { return to_json(a); });
}

Result<ordered_json> cmd_service_stop(App&, const RequestBody&, std::string_view) {
  return answer(stop_service(), [](const ServiceAction& a) { return to_json(a); });
}

Result<ordered_json> cmd_service_restart(App&, const RequestBody&, std::string_view) {
  return answer(restart_service(), [](const ServiceAction& a) { return to_json(a); });
}

// --- agent helper runs and issue-report attachments ---

Result<ordered_json> cmd_agent_cli_start(App& app, const RequestBody& body, std::string_view name) {
  auto runs = app.state<AgentRunRegistry>("runs", name);
  if (!runs) return Error{runs.error()};
  ArgReader in(body, name);
  auto mode = in.required<std::string>("mode");
  auto payload = in.optional<ordered_json>("payload");
  auto server = in.optional<std::string>("server");
  if (!in.ok()) return Error{in.error()};
  // The string answered names the run; the page sends it back as the `run` argument of
  // agent_cli_cancel.
  return answer(start_agent_run(**runs, mode, payload, server), [](const std::string& run) { return run; });
}

Result<ordered_json> cmd_agent_cli_cancel(App& app, const RequestBody& body, std::string_view name) {
  auto runs = app.state<AgentRunRegistry>("runs", name);
  if (!runs) return Error{runs.error()};
  ArgReader in(body, name);
  auto run = in.required<std::string>("run");
  if (!in.ok()) return Error{in.error()};
  return answer(cancel_agent_run(**runs, run), [](bool cancelled) { return cancelled; });
}

// The body itself: the image's bytes, or {path} of an image file.
Result<ordered_json> cmd_stage_issue_screenshot(App&, const RequestBody& body, std::string_view) {
  const auto root = data_root();
  auto as_json = [](const StagedImage& image) { return to_json(image); };
  // Raw bytes have no named arguments, so this handler inspects the body itself instead of using
  // an ArgReader. Bytes must be ruled out before the body is read as JSON.
  if (body.is_bytes()) return answer(stage_image_bytes(root, body.bytes()), as_json);
  const ordered_json& args = body.json();
  if (args.is_object()) {
    auto path = args.find("path");
    // The type is tested before get<std::string>(), which throws for other types. So {"path":
    // "/tmp/a.png"} stages that file, while {"path": 5}, {} and a bare string all end at the error
    // sentence below.
    if (path != args.end() && path->is_string()) {
      return answer(stage_image_file(root, path->get<std::string>()), as_json);
    }
  }
  return fail("expected a file path or image bytes");
}

// A paste the web view could not hand the page: the image on the desktop's
// clipboard, staged as a screenshot with the checks and limits of a file.
// Waiting for the clipboard's owner can take seconds, so this runs on the
// pool for blocking work.
Result<BlockingWork> cmd_stage_clipboard_image(App& app, const RequestBody&, std::string_view) {
  auto main = app.window(config::kMainWindowLabel);
  // Checked on the worker, so a call without a main window is refused at once and takes no place
  // on the pool. The handle then moves into the work, which needs it when it runs later.
  if (!main) return fail("the main window is not open");
  return BlockingWork([main = std::move(main)]() -> Result<ordered_json> {
    auto image = clipboard_image(*main);
    if (!image) return Error{image.error()};
    return answer(stage_image_bytes(data_root(), *image), [](const StagedImage& s) { return to_json(s); });
  });
}

Result<ordered_json> cmd_stage_issue_video(App&, const RequestBody& body, std::string_view name) {
  ArgReader in(body, name);
  auto path = in.required<std::string>("path");
  auto room = in.required<std::uint64_t>("room");
  if (!in.ok()) return Error{in.error()};
  return answer(stage_video_file(data_root(), path, room), [](const StagedVideo& video) { return to_json(video); });
}

Result<ordered_json> cmd_discard_issue_screenshots(App&, const RequestBody& body, std::string_view name) {
  ArgReader in(body, name);
  auto ids = in.required<std::vector<std::string>>("ids");
  // The whole list is decoded before this check, so one id that is not a string refuses the call
  // before any attachment is removed.
  if (!in.ok()) return Error{in.error()};
  return answer(discard_attachment(data_root(), ids), [](std::uint64_t removed) { return removed; });
}

// Commands whose modules are not part of the program yet are not listed:
// their names answer command-not-found until they are.
constexpr CommandEntry kTable[] = {
    {"resolved_appearance", cmd_resolved_appearance},
    {"appearance_theme", cmd_appearance_theme},
    {"set_appearance_theme", cmd_set_appearance_theme},
    {"detail_sections", cmd_detail_sections},
    {"set_detail_section", cmd_set_detail_section},
    {"sidebar_collapsed", cmd_sidebar_collapsed},
    {"set_sidebar_collapsed", cmd_set_sidebar_collapsed},
    {"sidebar_width", cmd_sidebar_width},
    {"set_sidebar_width", cmd_set_sidebar_width},
    {"read_zorvane_json", cmd_read_zorvane_json},
    {"write_zorvane_json", cmd_write_zorvane_json, nullptr, text_write_zorvane_json},
    {"terminate_pid", cmd_terminate_pid},
    {"path_status", nullptr, cmd_path_status},
    {"probe_file", nullptr, cmd_probe_file},
    {"log_event", cmd_log_event},
    {"hostname", cmd_hostname},
    {"launch_args", cmd_launch_args},
    {"open_external_url", cmd_open_external_url},
    {"open_zorvane_path", cmd_open_zorvane_path},
    {"request_clipboard_sharing", cmd_request_clipboard_sharing},
    {"clipboard_sharing", cmd_clipboard_sharing},
    {"request_accessibility", cmd_request_accessibility},
    {"accessibility_granted", cmd_accessibility_granted},
    {"open_screen_recording_settings", cmd_open_screen_recording_settings},
    {"screen_recording_granted", cmd_screen_recording_granted},
    {"open_kivra_viewer", cmd_open_kivra_viewer},
    {"kivra_viewer_installed", cmd_kivra_viewer_installed},
    {"startup_link_enabled", cmd_startup_link_enabled},
    {"set_startup_link", cmd_set_startup_link},
    {"quib_tools", cmd_quib_tools},
    {"set_quib_tool", cmd_set_quib_tool},
    {"quib_hold_off", cmd_quib_hold_off},
    {"fleet_state", cmd_fleet_state},
    {"quib_mcp_command", cmd_quib_mcp_command},
    {"service_status", cmd_service_status},
    {"service_start", cmd_service_start},
    {"service_stop", cmd_service_stop},
    {"service_restart", cmd_service_restart},
    {"agent_cli_start", cmd_agent_cli_start},
    {"agent_cli_cancel", cmd_agent_cli_cancel},
    {"stage_issue_screenshot", cmd_stage_issue_screenshot},
    {"stage_clipboard_image", nullptr, cmd_stage_clipboard_image},
    {"stage_issue_video", cmd_stage_issue_video},
    {"discard_issue_screenshots", cmd_discard_issue_screenshots},
};

// The full set of the program's command names is 8 to 30 bytes long; any
// other length cannot be one of them.
constexpr std::size_t kShortestName = 8;
// Both bounds are reached by rows above: "hostname" has 8 bytes and
// "open_screen_recording_settings" has 30.
constexpr std::size_t kLongestName = 30;

// find_command turns away other lengths before it looks at the table, so a row outside the bounds
// could not be reached. This stops the build instead; widen the bounds when adding such a name.
static_assert(std::all_of(std::begin(kTable), std::end(kTable), [](const CommandEntry& e) {
  return e.name.size() >= kShortestName && e.name.size() <= kLongestName;
}));

}  // namespace

// The span views a constant array with static storage, so it and the entry pointers from
// find_command stay valid for the whole run.
std::span<const CommandEntry> command_table() { return kTable; }

const CommandEntry* find_command(std::string_view name) {
  // A name such as "quit", 4 bytes long, is refused here without a walk through the table.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const auto& entry : kTable) {
    // Lengths are compared first, so bytes are read only for rows of equal length: "probe_files",
    // 11 bytes, is held against "path_status" and other 11-byte names, not against "probe_file".
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

namespace {

// Writes a result out as JSON text. dump() throws when a string in the value is not valid UTF-8,
// which can happen with text taken from the system, so that case becomes an error naming the
// command.
Result<std::string> as_text(const Result<ordered_json>& result, std::string_view name) {
  if (!result) return Error{result.error()};
  try {
    return result->dump();
  } catch (const nlohmann::ordered_json::exception& e) {
    return fail("the answer of {} cannot be written as JSON: {}", name, e.what());
  }
}

// Runs a step of a command and turns a standard exception into an ordinary error answer. It
// returns whatever type `run` returns, so that type must be able to hold an error: here a Result
// of JSON or of BlockingWork.
template <typename F>
auto guarded(std::string_view name, F run) -> decltype(run()) {
  try {
    return run();
  } catch (const std::exception& e) {
    return fail("{} failed: {}", name, e.what());
  }
}

}  // namespace

shell::CommandAnswer invoke_handler(App& app, const shell::Invocation& call) {
  const CommandEntry* entry = find_command(call.command);
  // The name is settled before the body is parsed, so an unknown command is answered as such
  // however its arguments look.
  if (!entry) return Result<std::string>(shell::command_not_found(call.command));
  // Needs both a JSON body and a row with a text handler; in this table only write_zorvane_json
  // has one. Raw bytes go on to the common route.
  if (const auto* json = std::get_if<shell::JsonBody>(&call.body); json && entry->from_text) {
    std::optional<Result<ordered_json>> done;
    try {
      done = entry->from_text(app, json->text, entry->name);
    } catch (const std::exception& e) {
      // An exception fills `done` with an error instead of leaving it empty. If it stayed empty,
      // the call would fall through to `run` and the write would be attempted again.
      done = Result<ordered_json>(fail("{} failed: {}", entry->name, e.what()));
    }
    if (done) return as_text(*done, entry->name);
  }
  RequestBody body = std::holds_alternative<shell::RawBody>(call.body)
                         ? RequestBody::from_bytes(std::get<shell::RawBody>(call.body).bytes)
                         : RequestBody::from_json_text(std::get<shell::JsonBody>(call.body).text);
  // Tested before either kind of handler is called, so handlers do not have to deal with a body
  // nested beyond the limit.
  if (body.too_deep()) {
    return Result<std::string>(Error{shell::too_deep_message(fmt::format("command `{}`", entry->name))});
  }
  // Rows with a blocking handler have a null `run`, so this branch must come first and must
  // return.
  if (entry->blocking) {
    // Only the first half happens here, reading the arguments on the worker. The lambda may
    // capture by reference because guarded calls it before returning.
    auto work = guarded(entry->name, [&] { return entry->blocking(app, body, entry->name); });
    // A refused argument is answered straight away, with no job for the pool.
    if (!work) return Result<std::string>(Error{work.error()});
    // This closure outlives the call, so it owns the work and copies the name instead of capturing
    // `body`, `call` or `entry`. The name is a view of a string literal in kTable and stays valid.
    // The work gets its own guard, as the one above ended when the arguments had been read.
    return shell::BlockingWork{[work = std::move(*work), name = entry->name]() {
      return as_text(guarded(name, work), name);
    }};
  }
  return as_text(guarded(entry->name, [&] { return entry->run(app, body, entry->name); }), entry->name);
}

}  // namespace zorvane::desktop

// A small program on the shell: one window "main" with a tiny embedded page
// and one command, "hostname". The end-to-end and single-instance tests
// start it as a real process.
//   zorvane-shell-demo [--app-id ID] [--automation] [other arguments...]
// A later start forwards its argv and cwd; the first prints them as one JSON
// line on standard output and hands them to the page as
// "demo://second-instance".
#include <brotli/encode.h>
#include <glib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zorvane/shell/app.h"
#include "zorvane/shell/assets.h"

namespace {

using namespace zorvane;
using namespace zorvane::shell;

// Returns the Brotli form of the text, or an empty vector when the encoder reports failure, so a
// caller can tell failure only by emptiness.
std::vector<unsigned char> compress(std::string_view plain) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which the
  // resize below trims to.
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE,
                             plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             out.data()))
    return {};
  out.resize(size);
  return out;
}

constexpr std::string_view kIndex =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>demo</title>"
    "<script type=\"module\" src=\"/demo.js\"></script></head>"
    "<body><p id=\"host\">asking</p></body></html>";
constexpr std::string_view kScript =
    "window.__ZORVANE__.invoke('hostname').then("
    "(h) => { document.getElementById('host').textContent = h; },"
    "(e) => { document.getElementById('host').textContent = 'error: ' + e; });";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::string app_id = "org.zorvane.ShellDemo";
  bool automation = false;
  // Starts past the program name. Other arguments are passed over here, a repeated --app-id takes
  // the last value, and one at the very end with nothing after it leaves the default.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--automation") automation = true;
    if (args[i] == "--app-id" && i + 1 < args.size()) app_id = args[i + 1];
  }

  static const std::vector<unsigned char> index = compress(kIndex);
  static const std::vector<unsigned char> script = compress(kScript);
  static const EmbeddedAsset assets[] = {{"/index.html", index}, {"/demo.js", script}};
  // Taken over the plain script, not its compressed bytes, because a browser hashes the script
  // text it has decoded.
  static const std::string hash = script_hash(kScript);
  // Holds a view into the string above, so that string must be declared first and live at least as
  // long.
  static const std::string_view hashes[] = {hash};

  AppContext context;
  context.info = {"zorvane-shell-demo", "0.1.0", app_id};
  WindowConfig main;
  main.label = "main";
  main.title = "demo";
  main.size = {640, 480};
  main.centered = true;
  // Created hidden; the setup callback below shows it.
  main.visible = false;
  main.decorations = false;
  main.background = Rgba{2, 11, 22, 255};
  // Stores a copy, so a later change to main would not reach the context.
  context.windows.push_back(main);
  context.security_policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
  context.permissions.windows = {"main"};
  // "hostname" is not listed here; the invoke handler below answers it.
  context.permissions.operations = {"event:listen", "event:unlisten", "app:name", "window:close"};
  context.assets.assets = assets;
  context.assets.script_hashes = hashes;

  AppBuilder builder(std::move(context));
  builder.automation(automation)
      .single_instance([](App& app, std::vector<std::string> argv, std::string cwd) {
        // Keeps insertion order, so argv comes before cwd in the printed line.
        ordered_json payload;
        payload["argv"] = argv;
        payload["cwd"] = cwd;
        // dump() without an indent escapes line breaks inside strings, so each forwarded start
        // stays on one line.
        std::printf("%s\n", payload.dump().c_str());
        // Standard output to a pipe is block-buffered; without the flush a waiting reader would
        // not see the line yet.
        std::fflush(stdout);
        (void)app.emit("demo://second-instance", payload);
      })
      .invoke_handler([](App&, const Invocation& call) -> Result<std::string> {
        // The answer is JSON text, not the bare name: a host called box yields "box" with its
        // quotes.
        if (call.command == "hostname") return ordered_json(g_get_host_name()).dump();
        return command_not_found(call.command);
      })
      .setup([](App& app) -> Status {
        auto window = app.window("main");
        if (!window) return fail("no main window");
        return window->show();
      })
      .on_window_event([](Window& window, WindowEvent& event) {
        // Like the real program: closing hides, the process stays.
        if (event.kind == WindowEvent::Kind::CloseRequested) {
          event.prevent_close();
          (void)window.hide();
        }
      });
  auto code = builder.run(args);
  // An error from run becomes a message and status 1; otherwise the value it holds is the exit
  // status.
  if (!code) {
    std::fprintf(stderr, "zorvane-shell-demo: %s\n", code.error().c_str());
    return 1;
  }
  return *code;
}

// Loaded by WebKit into each web process of the shell's web context. It
// carries the page's calls to the host and the host's answers and events
// to the page over a socket of its own per page, whose far end it hands
// the host in a WebKit message when the page is made: neither side needs
// a JavaScript engine of its own for them (a script message is turned into
// a value of a shared engine that WebKit builds again whenever it sat
// unused for ten seconds), and a call costs a write and a wake-up.
//
// It gives the shell's own script world of each main frame one function;
// the world's script, which the host injects only into its own pages, is
// the only caller. Which page may call what stays the host's decision: the
// socket reaches the host only through the view the page belongs to.
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <memory>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "page_bridge_names.h"
#include "page_bridge_stream.h"

namespace names = zorvane::shell::page_bridge;
using names::Frame;
using names::FrameKind;
using names::FrameStream;

namespace {

WebKitScriptWorld* bridge_world = nullptr;
// Per page: the world's context in its current main document, for events,
// and the page's channel to the host.
constexpr char kPageContext[] = "zorvane-bridge-context";
constexpr char kPageChannel[] = "zorvane-bridge-channel";

// The engine copies the text as it makes the string: the bytes are lent.
JSCValue* js_text(JSCContext* context, std::string_view text) {
  GBytes* data = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, data);
  g_bytes_unref(data);
  return value;
}

void call_quietly(JSCValue* function, JSCValue* argument) {
  JSCContext* context = jsc_value_get_context(function);
  JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  if (result) g_object_unref(result);
  jsc_context_clear_exception(context);
}

struct Call {
  JSCValue* on_answer;
  JSCValue* on_error;
};

void call_with_text(JSCValue* function, JSCValue* text) {
  call_quietly(function, text);
  g_object_unref(text);
}

void settle(Call call, JSCValue* function, JSCValue* text) {
  call_with_text(function, text);
  g_object_unref(call.on_answer);
  g_object_unref(call.on_error);
}

constexpr char kNoAnswer[] = "the host gave no answer";

void deliver_events(WebKitWebPage* page, std::string_view body);

// A page's calls in flight, and its end of the socket.
struct Channel {
  WebKitWebPage* page = nullptr;
  std::unique_ptr<FrameStream> stream;
  std::uint32_t next_id = 0;
  std::map<std::uint32_t, Call> waiting;

  void take(const Frame& frame) {
    if (frame.kind == FrameKind::Events) {
      deliver_events(page, frame.body);
      stream->send(FrameKind::EventsRan, frame.id, {});
      return;
    }
    if (frame.kind != FrameKind::Answer && frame.kind != FrameKind::Refusal) return;
    auto found = waiting.find(frame.id);
    if (found == waiting.end()) return;
    Call call = found->second;
    waiting.erase(found);
    JSCContext* context = jsc_value_get_context(call.on_answer);
    settle(call, frame.kind == FrameKind::Answer ? call.on_answer : call.on_error, js_text(context, frame.body));
  }

  // The host has gone (or never took the socket: a view that is not one of
  // the program's windows): every call still waiting fails.
  void lost() {
    auto calls = std::exchange(waiting, {});
    for (auto& [id, call] : calls) {
      settle(call, call.on_error, jsc_value_new_string(jsc_value_get_context(call.on_error), kNoAnswer));
    }
  }

  ~Channel() {
    stream.reset();
    // The page is going with its documents: nobody is left to tell.
    for (auto& [id, call] : waiting) {
      g_object_unref(call.on_answer);
      g_object_unref(call.on_error);
    }
  }
};

bool is_bytes(JSCValue* value) {
  return jsc_value_is_typed_array(value) && jsc_value_typed_array_get_type(value) == JSC_TYPED_ARRAY_UINT8;
}

// The world's function: (the call's UTF-8, on answer, on error).
void host_call(JSCValue* text, JSCValue* on_answer, JSCValue* on_error, gpointer page) {
  JSCContext* context = jsc_value_get_context(on_answer);
  if (!is_bytes(text) || !jsc_value_is_function(on_answer) || !jsc_value_is_function(on_error)) {
    jsc_context_throw(context, "a host call takes its text's UTF-8 bytes and two functions");
    return;
  }
  auto* channel = static_cast<Channel*>(g_object_get_data(G_OBJECT(page), kPageChannel));
  if (!channel || !channel->stream->is_open()) {
    call_with_text(on_error, jsc_value_new_string(context, kNoAnswer));
    return;
  }
  // The caller's document is the one shown: one brought back from the
  // back/forward cache clears no window object, and its events would go to
  // the context of the last document that did.
  if (g_object_get_data(G_OBJECT(page), kPageContext) != context) {
    g_object_set_data_full(G_OBJECT(page), kPageContext, g_object_ref(context), g_object_unref);
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(text, &size));
  if (size > names::kMaxFrameBody) {
    call_with_text(on_error, jsc_value_new_string(context, "the call is too large for the host"));
    return;
  }
  const std::uint32_t id = ++channel->next_id;
  channel->waiting.emplace(id, Call{static_cast<JSCValue*>(g_object_ref(on_answer)),
                                    static_cast<JSCValue*>(g_object_ref(on_error))});
  // Sent as they stand, with their length, NUL characters and all: cut at
  // the first NUL, "{...}\0 more" would reach the host as a well-formed
  // "{...}". The socket (or the stream's queue) has them before the
  // world's script may reuse the array.
  if (!channel->stream->send(FrameKind::Call, id, std::string_view(data ? data : "", data ? size : 0))) {
    // The host is gone, or has left the page's calls unread for gigabytes.
    Call call = channel->waiting.at(id);
    channel->waiting.erase(id);
    settle(call, call.on_error, jsc_value_new_string(context, kNoAnswer));
  }
}

void window_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // Made here, in the page's own world's turn, so it stands before any
  // script of the new document runs, the world's own included.
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, bridge_world);
  JSCValue* function = jsc_value_new_function(context, names::kCallFunction, G_CALLBACK(host_call), page, nullptr,
                                              G_TYPE_NONE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  jsc_context_set_value(context, names::kCallFunction, function);
  g_object_unref(function);
  g_object_set_data_full(G_OBJECT(page), kPageContext, context, g_object_unref);
}

void deliver_events(WebKitWebPage* page, std::string_view body) {
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kPageContext));
  auto texts = names::event_texts(body);
  if (!context || !texts) return;
  JSCValue* deliver = jsc_context_get_value(context, names::kDeliverFunction);
  if (jsc_value_is_function(deliver)) {
    GPtrArray* values = g_ptr_array_new_with_free_func(g_object_unref);
    for (std::string_view text : *texts) g_ptr_array_add(values, js_text(context, text));
    JSCValue* list = jsc_value_new_array_from_garray(context, values);
    call_quietly(deliver, list);
    g_object_unref(list);
    g_ptr_array_unref(values);
  }
  g_object_unref(deliver);
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    g_warning("the page bridge has no socket for its page: %s", g_strerror(errno));
    return;
  }
  auto* channel = new Channel;
  channel->page = page;
  channel->stream = std::make_unique<FrameStream>(
      ends[0], [channel](const Frame& frame) { channel->take(frame); }, [channel] { channel->lost(); });
  g_object_set_data_full(G_OBJECT(page), kPageChannel, channel,
                         [](gpointer data) { delete static_cast<Channel*>(data); });
  // The list owns the far end from here; the host keeps a copy of its own.
  GUnixFDList* far = g_unix_fd_list_new_from_array(&ends[1], 1);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new_with_fd_list(names::kChannelMessage, nullptr, far),
                                       nullptr, nullptr, nullptr);
  g_object_unref(far);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  bridge_world = webkit_script_world_new_with_name(names::kWorld);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_cleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
}

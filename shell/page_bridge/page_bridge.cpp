// Loaded by WebKit into each web process of the shell's web context. It
// carries the page's calls to the host and the host's events to the page as
// user messages of bytes: the host never needs a JavaScript engine of its
// own for them, where a script message is turned into a value of a shared
// engine that WebKit builds again whenever it sat unused for ten seconds
// (every poll of an idle page).
//
// It gives the shell's own script world of each main frame one function;
// the world's script, which the host injects only into its own pages, is
// the only caller. Which page may call what stays the host's decision.
#include <cstring>

#include <webkit2/webkit-web-extension.h>

#include "page_bridge_names.h"

namespace names = zorvane::shell::page_bridge;

namespace {

WebKitScriptWorld* bridge_world = nullptr;
// Per page: the world's context in its current main document, for events.
constexpr char kPageContext[] = "zorvane-bridge-context";

// The text as bytes with their length, NUL characters and all: cut at the
// first NUL, "{...}\0 more" would reach the host as a well-formed "{...}".
GVariant* text_variant(JSCValue* text) {
  GBytes* bytes = jsc_value_to_string_as_bytes(text);
  GVariant* variant = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return variant;
}

JSCValue* js_text(JSCContext* context, GVariant* bytes) {
  GBytes* data = bytes && g_variant_is_of_type(bytes, G_VARIANT_TYPE_BYTESTRING)
                     ? g_variant_get_data_as_bytes(bytes)
                     : g_bytes_new_static("", 0);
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

void answered(GObject* page, GAsyncResult* result, gpointer data) {
  Call* call = static_cast<Call*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  JSCContext* context = jsc_value_get_context(call->on_answer);
  if (reply) {
    const char* name = webkit_user_message_get_name(reply);
    JSCValue* text = js_text(context, webkit_user_message_get_parameters(reply));
    call_quietly(std::strcmp(name, names::kAnswer) == 0 ? call->on_answer : call->on_error, text);
    g_object_unref(text);
    g_object_unref(reply);
  } else {
    JSCValue* text = jsc_value_new_string(context, error ? error->message : "the host gave no answer");
    call_quietly(call->on_error, text);
    g_object_unref(text);
  }
  g_clear_error(&error);
  g_object_unref(call->on_answer);
  g_object_unref(call->on_error);
  delete call;
}

// The world's function: (text, on answer, on error).
void host_call(JSCValue* text, JSCValue* on_answer, JSCValue* on_error, gpointer page) {
  JSCContext* context = jsc_value_get_context(on_answer);
  if (!jsc_value_is_string(text) || !jsc_value_is_function(on_answer) || !jsc_value_is_function(on_error)) {
    jsc_context_throw(context, "a host call takes its text and two functions");
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new(names::kCallMessage, text_variant(text));
  auto* call = new Call{static_cast<JSCValue*>(g_object_ref(on_answer)), static_cast<JSCValue*>(g_object_ref(on_error))};
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, answered, call);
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

void deliver_events(WebKitWebPage* page, GVariant* texts) {
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), kPageContext));
  if (!context || !texts || !g_variant_is_of_type(texts, G_VARIANT_TYPE("aay"))) return;
  JSCValue* deliver = jsc_context_get_value(context, names::kDeliverFunction);
  if (jsc_value_is_function(deliver)) {
    GPtrArray* values = g_ptr_array_new_with_free_func(g_object_unref);
    const gsize count = g_variant_n_children(texts);
    for (gsize i = 0; i < count; ++i) {
      GVariant* text = g_variant_get_child_value(texts, i);
      g_ptr_array_add(values, js_text(context, text));
      g_variant_unref(text);
    }
    JSCValue* list = jsc_value_new_array_from_garray(context, values);
    call_quietly(deliver, list);
    g_object_unref(list);
    g_ptr_array_unref(values);
  }
  g_object_unref(deliver);
}

gboolean host_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), names::kEventsMessage) != 0) return FALSE;
  deliver_events(page, webkit_user_message_get_parameters(message));
  webkit_user_message_send_reply(message, webkit_user_message_new(names::kEventsRan, nullptr));
  return TRUE;
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(host_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  bridge_world = webkit_script_world_new_with_name(names::kWorld);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_cleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
}

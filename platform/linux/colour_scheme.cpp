/*
 * Asks the desktop's settings portal over the session bus for the colour scheme, either once or as
 * a running watch. Both paths get their own reference to the shared bus connection from
 * session_bus, peel the answer down to an unsigned integer with unwrap_uint and turn it into a
 * ColourScheme with scheme_of. The single read blocks its caller and reports failures as errors.
 * The watch holds its bus reference for as long as it lives and ignores a change whose value is
 * not an unsigned integer.
 */
#include "zorvane/platform/colour_scheme.h"

#include <gio/gio.h>

#include <optional>

namespace zorvane::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// 0 and numbers not listed here, such as 7, come out as no preference rather than as an error.
ColourScheme scheme_of(guint32 value) {
  switch (value) {
    case 1: return ColourScheme::Dark;
    case 2: return ColourScheme::Light;
    default: return ColourScheme::NoPreference;
  }
}

// The value arrives as a variant, in some portal versions wrapped twice.
std::optional<guint32> unwrap_uint(GVariant* value) {
  // Taking a reference of its own lets the loop release each layer the same way, while the caller
  // still owns the one it passed in.
  GVariant* current = g_variant_ref(value);
  while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(current);
    g_variant_unref(current);
    current = inner;
  }
  std::optional<guint32> result;
  if (g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) result = g_variant_get_uint32(current);
  g_variant_unref(current);
  return result;
}

class PortalWatch final : public ColourSchemeWatch {
 public:
  PortalWatch(GDBusConnection* bus, std::function<void(ColourScheme)> changed)
      : bus_(bus), changed_(std::move(changed)) {
    // The namespace given here filters on the signal's first argument. The callback runs in the
    // main context that is the thread's default now, so changes arrive only while that context is
    // iterated.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kPortalName, kSettings, "SettingChanged", kPortalPath, kNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, &PortalWatch::on_signal, this, nullptr);
  }
  ~PortalWatch() override {
    // Unsubscribing needs the connection, so the reference to it is dropped last.
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }

 private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // "&s" lends strings that belong to the parameters, while "v" hands out a new reference, which
    // is released below.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) {
      if (auto raw = unwrap_uint(value)) static_cast<PortalWatch*>(self)->changed_(scheme_of(*raw));
    }
    g_variant_unref(value);
  }

  GDBusConnection* bus_;
  std::function<void(ColourScheme)> changed_;
  guint subscription_ = 0;
};

// A reference to the shared session-bus connection.
Result<GDBusConnection*> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string message = error->message;
    g_error_free(error);
    return fail("no session bus: {}", message);
  }
  return bus;
}

}  // namespace

Result<ColourScheme> read_colour_scheme() {
  auto connection = session_bus();
  if (!connection) return Error{connection.error()};
  GDBusConnection* bus = *connection;
  GError* error = nullptr;
  // The wait for the portal ends after 1000 milliseconds.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, kSettings, "Read", g_variant_new("(ss)", kNamespace, kKey),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    std::string message = error->message;
    g_error_free(error);
    return fail("the settings portal did not answer: {}", message);
  }
  GVariant* value = nullptr;
  // This takes off the reply's own variant layer. A value wrapped twice has one layer left, which
  // unwrap_uint removes.
  g_variant_get(reply, "(v)", &value);
  auto raw = unwrap_uint(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  if (!raw) return fail("the settings portal answered an unexpected value");
  return scheme_of(*raw);
}

Result<std::unique_ptr<ColourSchemeWatch>> watch_colour_scheme(
    std::function<void(ColourScheme)> changed) {
  auto bus = session_bus();
  if (!bus) return Error{bus.error()};
  // The watch takes over the reference from session_bus and releases it in its destructor.
  return std::unique_ptr<ColourSchemeWatch>(new PortalWatch(*bus, std::move(changed)));
}

}  // namespace zorvane::platform

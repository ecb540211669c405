/*
 * Hashes bytes with SHA-256 through GLib and returns the digest in Base64 behind a "sha256-"
 * prefix.
 */
#include "zorvane/common/digest.h"

#include <glib.h>

namespace zorvane {

std::string sha256_source(std::string_view bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  // `length` goes in as the buffer's capacity and comes back as the bytes written, 32.
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* encoded = g_base64_encode(digest, length);
  std::string out = std::string("sha256-") + encoded;
  g_free(encoded);
  return out;
}

}  // namespace zorvane

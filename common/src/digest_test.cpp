#include "zorvane/common/digest.h"

#include <gtest/gtest.h>

namespace zorvane {
namespace {

TEST(Sha256Source, IsTheBase64DigestWithItsPrefix) {
  // Digests of "" and "abc" from the SHA-256 test vectors, in Base64.
  EXPECT_EQ(sha256_source(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(sha256_source("abc"), "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  // Bytes, not a C string: a NUL inside counts.
  EXPECT_NE(sha256_source(std::string_view("a\0b", 3)), sha256_source("a"));
}

}  // namespace
}  // namespace zorvane

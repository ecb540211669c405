#pragma once
// Host names of the product's web service and of the identity provider that
// signs users in to it. Both programs compare them byte for byte with hosts
// that the URL layer produced, so they are kept in that lower-case form.
#include <string_view>

namespace zorvane {

inline constexpr std::string_view kProductionHost = "app.zorvane.com";
inline constexpr std::string_view kDevelopmentHost = "dev.zorvane.com";
// The identity provider's account sign-in host and the domain under which its
// hosted sign-in pages live.
inline constexpr std::string_view kSignInHost = "accounts.google.com";
inline constexpr std::string_view kHostedAppDomain = "firebaseapp.com";

}  // namespace zorvane

/*
 * Maps the web origins to their hosts and back, and picks the origin that a configuration document
 * asks for. The choice tries firebase.api_base first, judged by the caller's rule, then the
 * environment key, and ends at production.
 */
#include "zorvane/common/web_origin.h"

#include "zorvane/common/service_hosts.h"
#include "zorvane/common/url.h"

namespace zorvane {

std::string_view web_origin_host(WebOrigin origin) {
  return origin == WebOrigin::Development ? kDevelopmentHost : kProductionHost;
}

std::string web_origin_text(WebOrigin origin) {
  return "https://" + std::string(web_origin_host(origin));
}

std::optional<WebOrigin> web_origin_of_host(std::string_view host) {
  // The match is on the whole host, so a subdomain of either one gives nullopt.
  if (host == kProductionHost) return WebOrigin::Production;
  if (host == kDevelopmentHost) return WebOrigin::Development;
  return std::nullopt;
}

std::optional<WebOrigin> web_origin_of_api_base_host(std::string_view api_base) {
  auto url = parse_url(api_base);
  if (!url || !url->host) return std::nullopt;
  return web_origin_of_host(*url->host);
}

WebOrigin choose_web_origin(const nlohmann::ordered_json* config, const ApiBaseRule& rule) {
  // An unreadable file names nothing, and a document that is no object has
  // neither key.
  if (config == nullptr || !config->is_object()) return WebOrigin::Production;
  auto firebase = config->find("firebase");
  if (firebase != config->end() && firebase->is_object()) {
    auto api_base = firebase->find("api_base");
    if (api_base != firebase->end() && api_base->is_string()) {
      // When the rule gives no origin the search goes on, so an unrecognised api_base together
      // with environment "development" still yields Development.
      if (auto origin = rule(api_base->get_ref<const std::string&>())) return *origin;
    }
  }
  auto environment = config->find("environment");
  if (environment != config->end() && environment->is_string() &&
      environment->get_ref<const std::string&>() == "development") {
    return WebOrigin::Development;
  }
  return WebOrigin::Production;
}

}  // namespace zorvane

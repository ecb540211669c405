#pragma once
// The product's two web origins and the one rule by which both programs
// pick one from the agent's configuration file.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zorvane {

enum class WebOrigin { Production, Development };

std::string_view web_origin_host(WebOrigin origin);
// "https://{host}".
std::string web_origin_text(WebOrigin origin);

// The origin whose host is exactly `host` (a host as the URL parser
// serialises it), if either.
std::optional<WebOrigin> web_origin_of_host(std::string_view host);

// The origin that "firebase" → "api_base" names, if it names one. Each
// program has its own test of the text.
using ApiBaseRule = std::function<std::optional<WebOrigin>(std::string_view api_base)>;

// The desktop program's test: the text parses as a URL whose host is one of
// the two; scheme, port and path play no part.
std::optional<WebOrigin> web_origin_of_api_base_host(std::string_view api_base);

// "api_base" when `rule` finds an origin in it, else development when
// "environment" is exactly "development", else production. `config` is null
// when the configuration file could not be read at all: production.
WebOrigin choose_web_origin(const nlohmann::ordered_json* config,
                            const ApiBaseRule& rule = web_origin_of_api_base_host);

}  // namespace zorvane

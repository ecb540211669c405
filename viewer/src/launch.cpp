/*
 * Decides which page a start of the viewer shows and which origin is kept for the next one.
 * handle_launch takes a single argument as a page or deep link, stores its origin unless the
 * configuration speaks against it, and opens it; otherwise start_page builds the address from
 * viewer.json, then the configuration, then production. A file that cannot be read or parsed leads
 * on to the next source instead of an error, while a missing user folder or a failing window is
 * the caller's error. Nothing is cached: the files are read afresh on each launch.
 */
#include "launch.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "page_rules.h"
#include "windows.h"
#include "zorvane/common/atomic_write.h"
#include "zorvane/common/data_file.h"
#include "zorvane/common/data_folder.h"
#include "zorvane/common/log.h"
#include "zorvane/common/user_folders.h"
#include "zorvane/viewer_config/app_config.h"

namespace zorvane::viewer {
namespace {

constexpr std::string_view kConfigFile = "config/config.json";
// Far beyond any real file; a planted giant is simply no configuration.
constexpr std::size_t kConfigCap = 8 * 1024 * 1024;
constexpr std::size_t kRememberedCap = 64 * 1024;

// Needed as a check of its own, because nlohmann's parser silently skips a leading UTF-8 mark.
bool starts_with_bom(std::string_view bytes) { return bytes.starts_with("\xEF\xBB\xBF"); }

// Reads the remembered record as the parser streams it, so a second
// "origin" is seen (a document reader would keep only the last one).
class RememberedReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Meaningful only after sax_parse returned true. The callbacks set bad_ and let the parser run
  // on, so a wrong shape is turned down here.
  std::optional<Remembered> result() const {
    if (bad_ || !origin_) return std::nullopt;
    if (top_ == Top::Array && items_ != 1) return std::nullopt;
    return Remembered{*origin_};
  }

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool string(string_t& text) override { return value(&text); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool start_object(std::size_t) override { return open(Top::Object); }
  bool start_array(std::size_t) override { return open(Top::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    // Only members of the top-level object count. In {"a":[1,{"origin":5}]} the inner key arrives
    // at depth 3 and is ignored.
    if (depth_ == 1) {
      origin_next_ = name == "origin";
      if (origin_next_ && ++origins_ > 1) bad_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    bad_ = true;
    return false;
  }

 private:
  enum class Top { None, Object, Array };

  // Takes each value as its parent sees it; `text` is null for whatever is not a string,
  // containers included.
  bool value(const std::string* text) {
    if (depth_ == 0) {
      bad_ = true;  // a bare scalar is no record
    } else if (depth_ == 1 && top_ == Top::Object && origin_next_) {
      origin_next_ = false;
      if (text) origin_ = *text;
      else bad_ = true;
    } else if (depth_ == 1 && top_ == Top::Array) {
      // ["a","b"] stores "a" at the first element and sets bad_ at the second; [1] sets it at
      // once.
      if (++items_ == 1 && text) origin_ = *text;
      else bad_ = true;
    }
    return true;
  }
  bool open(Top kind) {
    // A nested container is first reported as a value of its parent, before the depth grows. That
    // is how {"origin":["a"]} is caught: the array arrives at depth 1 as a value without text.
    if (depth_ == 0) top_ = kind;
    else value(nullptr);
    // False makes sax_parse stop and fail, which bounds the nesting a file can impose.
    return ++depth_ <= kJsonDepthLimit;
  }
  bool close() {
    --depth_;
    return true;
  }

  Top top_ = Top::None;
  std::size_t depth_ = 0;
  bool origin_next_ = false;
  int origins_ = 0;
  std::size_t items_ = 0;
  std::optional<std::string> origin_;
  bool bad_ = false;
};

// None when the address is no product page, such as one with http or a port; choose_web_origin can
// then go by the environment instead.
std::optional<WebOrigin> origin_of_api_base(std::string_view api_base) {
  auto page = page_url(api_base);
  if (!page) return std::nullopt;
  return web_origin_of_host(*page->host);
}

std::optional<std::string> read_config_bytes(const std::filesystem::path& data_root) {
  // One plain read: the agent may be rewriting the file, and a torn
  // document simply fails to parse below.
  auto bytes = read_data_file(data_root, kConfigFile, kConfigCap);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Url with_start_path(Url url) {
  url.path = std::string(kStartPath);
  url.query.reset();
  url.fragment.reset();
  return url;
}

}  // namespace

std::string remembered_text(const Remembered& remembered) {
  // The inner pair starts with a string, so nlohmann builds an object from it, not an array.
  return nlohmann::json{{"origin", remembered.origin}}.dump();
}

std::optional<Remembered> parse_remembered(std::string_view bytes) {
  if (starts_with_bom(bytes)) return std::nullopt;
  RememberedReader reader;
  // The last argument is strict mode: after the first document only white space may follow, so
  // {"origin":"a"}{"origin":"b"} fails.
  const bool parsed = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader,
                                                nlohmann::json::input_format_t::json, true);
  if (!parsed) return std::nullopt;
  return reader.result();
}

WebOrigin configured_origin(const std::optional<std::string>& config_bytes) {
  if (!config_bytes || starts_with_bom(*config_bytes)) return WebOrigin::Production;
  auto document = parse_json_bounded(*config_bytes);
  if (!document) return WebOrigin::Production;
  return choose_web_origin(&*document, origin_of_api_base);
}

Url start_page(const std::filesystem::path& user_folder, const std::filesystem::path& data_root) {
  if (auto bytes = read_data_file(user_folder, kRememberedFile, kRememberedCap)) {
    if (auto remembered = parse_remembered(*bytes)) {
      // page_url judges the stored text again, since the file may have been edited: a foreign host
      // or a port falls through to the configuration.
      if (auto page = page_url(remembered->origin)) return with_start_path(std::move(*page));
    }
  }
  auto origin = parse_url(web_origin_text(configured_origin(read_config_bytes(data_root))));
  return with_start_path(std::move(*origin));
}

Status remember_origin(const std::filesystem::path& user_folder, std::string_view origin) {
  // With an error code a failure comes back as a Status instead of an exception; a folder that
  // already exists is no error.
  std::error_code error;
  std::filesystem::create_directories(user_folder, error);
  if (error) return fail("{}: {}", user_folder.string(), error.message());
  return write_file_atomically(user_folder / kRememberedFile,
                               remembered_text(Remembered{std::string(origin)}));
}

Status handle_launch(shell::App& app, const std::vector<std::string>& args) {
  // Asked first, so without a user folder the launch ends before a window is opened or a file
  // written.
  auto folder = user_config_folder(config::kAppIdentifier);
  if (!folder) return Error{folder.error()};

  std::string reason;
  if (args.size() == 1) {
    auto page = page_url(args[0]);
    if (!page) page = deep_link_page_url(args[0]);
    if (page) {
      const std::string origin = page->origin();
      // Any web page can hand the system a link, so a link alone never
      // moves a production machine's viewer to the development site for
      // good: it opens, but is remembered only where the agent's
      // configuration names that site too.
      if (web_origin_of_host(*page->host) == WebOrigin::Development &&
          configured_origin(read_config_bytes(data_root())) != WebOrigin::Development) {
        log::info(kLaunchTarget, "not remembering {}: the configuration names another origin",
                  origin);
      } else if (auto remembered = remember_origin(*folder, origin); !remembered) {
        // remember_origin has already run in the condition above. Its failure costs only the
        // memory of the page, so the launch goes on.
        log::warn(kLaunchTarget, "could not remember {}: {}", origin, remembered.error());
      }
      return open_page(app, *page);
    }
    reason = "the launch argument is not an zorvane page";
  } else if (args.size() > 1) {
    reason = fmt::format("expected at most one launch argument, got {}", args.size());
  }
  // With no arguments at all `reason` stays empty, and an ordinary start logs no warning.
  if (!reason.empty()) log::warn(kLaunchTarget, "{}; opening the picker", reason);
  return open_home(app, start_page(*folder, data_root()));
}

}  // namespace zorvane::viewer

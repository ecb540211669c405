#pragma once
// Screenshots and videos of an issue report, staged in the data folder for
// the agent's helper under fresh random names that are also their ids.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/unique_fd.h"
#include "zorvane/common/result.h"

namespace zorvane::desktop {

inline constexpr std::uint64_t kLargestImage = 8ull * 1024 * 1024;
inline constexpr std::string_view kImageTooLarge = "images must be 8 MB or smaller";
inline constexpr std::uint64_t kLargestVideo = 100ull * 1024 * 1024;
inline constexpr std::size_t kVideoHead = 64;
inline constexpr int kNameAttempts = 3;

enum class ImageKind { Png, Jpeg, Webp };
enum class VideoKind { Mp4, Mov, Webm };

struct StagedImage {
  std::string id;
  std::uint64_t size = 0;
  ImageKind kind = ImageKind::Png;
  std::string preview;  // "data:{mime};base64,{bytes}"
};
nlohmann::ordered_json to_json(const StagedImage& image);

struct StagedVideo {
  std::string id;
  std::uint64_t size = 0;
  VideoKind kind = VideoKind::Mp4;
  std::string name;  // the last component of the source path, as text
};
nlohmann::ordered_json to_json(const StagedVideo& video);

// The kind from the first bytes of the content; none when it is no image
// (or video) this program stages. A video's image brands are no video.
std::optional<ImageKind> sniff_image(std::span<const std::uint8_t> head);
std::optional<VideoKind> sniff_video(std::span<const std::uint8_t> head);

// Exactly 32 lowercase hexadecimal digits, ".", and a staged extension.
bool is_attachment_id(std::string_view id);

// Creates the folder `ipc/issue-attachments` of `data_root` when missing and
// opens it, once: `ipc` beneath the data folder (a link there may stay
// inside it, never lead out), the folder itself without following a link.
// Every file of the staging is then created relative to this descriptor, so
// the folder cannot be swapped for a link in between.
Result<UniqueFd> ensure_attachments_folder(const std::filesystem::path& data_root);

// The staging functions take the data folder; their messages name the
// attachments folder inside it.
Result<StagedImage> stage_image_bytes(const std::filesystem::path& data_root,
                                      std::span<const std::uint8_t> bytes);
Result<StagedImage> stage_image_file(const std::filesystem::path& data_root, const std::string& path);
Result<StagedVideo> stage_video_file(const std::filesystem::path& data_root, const std::string& path,
                                     std::uint64_t room);
// Checks every id before it removes any, then removes them from the
// attachments folder of `data_root`; answers how many files it removed.
Result<std::uint64_t> discard_attachment(const std::filesystem::path& data_root,
                                         const std::vector<std::string>& ids);

}  // namespace zorvane::desktop

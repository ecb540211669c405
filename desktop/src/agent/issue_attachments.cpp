/*
 * Copies a picked image or video into the `issue-attachments` folder under a random name, and
 * removes such copies again. The leading bytes decide the type, not the source's name, and the
 * type picks the extension. Images are held whole in memory, since their preview is built from the
 * same bytes; videos are streamed in chunks. Staging checks the content before it opens the folder
 * and creates the file, so a refused type leaves nothing behind. The id handed back is the file's
 * name in that folder, and discarding takes only ids of that form.
 */
#include "issue_attachments.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "agent/random_hex.h"
#include "zorvane/common/beneath.h"
#include "zorvane/platform/process.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using platform::os_error_text;

constexpr std::size_t kCopyChunk = 64 * 1024;

struct ImageSpec {
  ImageKind kind;
  std::string_view json;
  std::string_view extension;
  std::string_view mime;
};
// The JSON name and the extension are separate columns because they differ for jpeg: the kind is
// sent as "jpeg" while the file ends in ".jpg".
constexpr std::array<ImageSpec, 3> kImages{{
    {ImageKind::Png, "png", "png", "image/png"},
    {ImageKind::Jpeg, "jpeg", "jpg", "image/jpeg"},
    {ImageKind::Webp, "webp", "webp", "image/webp"},
}};

struct VideoSpec {
  VideoKind kind;
  std::string_view text;  // JSON text and extension alike
};
constexpr std::array<VideoSpec, 3> kVideos{{
    {VideoKind::Mp4, "mp4"},
    {VideoKind::Mov, "mov"},
    {VideoKind::Webm, "webm"},
}};

// Each kind needs its row in the table, as the search result is dereferenced without a check; a
// new kind has to be added in both places.
const ImageSpec& spec_of(ImageKind kind) {
  return *std::find_if(kImages.begin(), kImages.end(), [&](const ImageSpec& s) { return s.kind == kind; });
}
std::string_view text_of(VideoKind kind) {
  return std::find_if(kVideos.begin(), kVideos.end(), [&](const VideoSpec& s) { return s.kind == kind; })->text;
}

// The length is compared first, so memcmp stays inside the span: "WEBP" at offset 8 needs at least
// 12 bytes, and a shorter head is simply no match.
bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// ISO brands of still images, which share the container of mp4 and mov.
constexpr std::array<std::string_view, 8> kStillBrands{"heic", "heix", "heim", "heis",
                                                        "mif1", "msf1", "avif", "avis"};

// An opened source file the user picked: a regular file, its size.
struct Source {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// A file of exactly `limit` bytes passes. Only this first look compares the size with the limit;
// one that grows afterwards is caught by the callers, which count the bytes they read.
Result<Source> open_source(const std::string& path, std::uint64_t limit, std::string_view too_large) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail("cannot read {}: {}", path, os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("{} is not a file", path);
  if (static_cast<std::uint64_t>(st.st_size) > limit) return Error{std::string(too_large)};
  // Without blocking, and checked again on the descriptor: a pipe or device
  // swapped in after the look above must not hang the command.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail("cannot read {}: {}", path, os_error_text(errno));
  if (::fstat(fd.get(), &st) != 0) return fail("cannot read {}: {}", path, os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("{} is not a file", path);
  return Source{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// Reads until `want` bytes are in `out` or the file ends; an error number.
int read_up_to(int fd, std::vector<std::uint8_t>& out, std::size_t want) {
  while (out.size() < want) {
    const std::size_t old = out.size();
    // Grows one chunk at a time, so a large `want` costs no memory for a small file. With `want`
    // at 100000 the first round asks for 65536 bytes and, if that is filled, the next for 34464.
    out.resize(std::min(want, old + kCopyChunk));
    ssize_t n = ::read(fd, out.data() + old, out.size() - old);
    if (n < 0) {
      // Drops the room added for this read, so `out` holds only bytes that were really read, also
      // after an error.
      out.resize(old);
      if (errno == EINTR) continue;
      return errno;
    }
    // A short read is no end of file: the unused room is cut off and the loop asks again, until a
    // read gives 0.
    out.resize(old + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return 0;
}

int write_all(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    // A write may take only part of the data, so the pointer and the count move on by what was
    // taken.
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

fs::path folder_in(const fs::path& data_root) { return data_root / "ipc" / "issue-attachments"; }

constexpr const char* kFolderName = "issue-attachments";

// The attachments folder in the opened `ipc`, never through a link: staging
// and discarding open it alike, so nothing is written or removed in a folder
// a planted link points to, in the data folder or out of it. Invalid, with
// errno set, when it cannot be opened so.
UniqueFd open_attachments_folder(int ipc_fd) {
  // O_PATH gives a descriptor that serves as the base for openat and unlinkat but cannot itself be
  // read.
  return UniqueFd(::openat(ipc_fd, kFolderName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Error not_a_plain_folder(const fs::path& data_root) {
  return fail("the attachments folder {} is not a plain folder", folder_in(data_root).string());
}

struct NewFile {
  std::string id;
  UniqueFd fd;
};

// A new file under a fresh random name in the opened folder; created only
// when no entry of that name exists, never through a link.
Result<NewFile> free_attachment_name(int folder_fd, const fs::path& folder, std::string_view extension,
                                     std::string_view what) {
  // Only a name already taken is worth another try; other errors would come back the same and end
  // the loop at once.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto digits = random_hex(16);
    if (!digits) return fail("cannot save the {} in {}: {}", what, folder.string(), digits.error());
    // The name has to keep the form is_attachment_id accepts, 32 lowercase hex digits, a dot and a
    // known extension, or the file could not be discarded later.
    std::string id = fmt::format("{}.{}", *digits, extension);
    UniqueFd fd(::openat(folder_fd, id.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return NewFile{std::move(id), std::move(fd)};
    if (errno != EEXIST) return fail("cannot save the {} in {}: {}", what, folder.string(), os_error_text(errno));
  }
  return fail("cannot find a free {} name in {}", what, folder.string());
}

}  // namespace

ordered_json to_json(const StagedImage& image) {
  ordered_json out = ordered_json::object();
  out["id"] = image.id;
  out["size"] = image.size;
  out["kind"] = spec_of(image.kind).json;
  out["preview"] = image.preview;
  return out;
}

ordered_json to_json(const StagedVideo& video) {
  ordered_json out = ordered_json::object();
  out["id"] = video.id;
  out["size"] = video.size;
  out["kind"] = text_of(video.kind);
  out["name"] = video.name;
  return out;
}

std::optional<ImageKind> sniff_image(std::span<const std::uint8_t> head) {
  if (starts_with(head, 0, "\x89PNG\r\n\x1a\n")) return ImageKind::Png;
  if (starts_with(head, 0, "\xFF\xD8\xFF")) return ImageKind::Jpeg;
  // RIFF is a container shared with other formats such as WAV, so the tag at offset 8 decides; the
  // four bytes between are the length and are skipped.
  if (head.size() >= 12 && starts_with(head, 0, "RIFF") && starts_with(head, 8, "WEBP")) return ImageKind::Webp;
  return std::nullopt;
}

// In an `ftyp` box the four bytes at offset 8 are the main brand: "qt  " gives Mov, "heic" is
// refused as a still image, and any brand not listed, such as "isom", counts as Mp4.
std::optional<VideoKind> sniff_video(std::span<const std::uint8_t> head) {
  if (head.size() >= 12 && starts_with(head, 4, "ftyp")) {
    const std::string_view brand(reinterpret_cast<const char*>(head.data() + 8), 4);
    if (std::find(kStillBrands.begin(), kStillBrands.end(), brand) != kStillBrands.end()) return std::nullopt;
    return brand == "qt  " ? VideoKind::Mov : VideoKind::Mp4;
  }
  // These four bytes open every EBML file, Matroska included, so the text "webm" must also appear
  // somewhere in the head.
  if (starts_with(head, 0, "\x1A\x45\xDF\xA3")) {
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    if (text.find("webm") != std::string_view::npos) return VideoKind::Webm;
  }
  return std::nullopt;
}

bool is_attachment_id(std::string_view id) {
  // The shortest length let through is 32 digits, the dot and one more character, which also makes
  // reading id[32] valid. As no slash can pass, an id names an entry directly in the folder.
  if (id.size() < 34 || id[32] != '.') return false;
  for (std::size_t i = 0; i < 32; ++i) {
    const char c = id[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::string_view extension = id.substr(33);
  for (const auto& image : kImages) {
    if (extension == image.extension) return true;
  }
  for (const auto& video : kVideos) {
    if (extension == video.text) return true;
  }
  return false;
}

// Makes the folder when needed and returns it opened, so that callers create and remove files
// relative to this descriptor instead of looking the path up again.
Result<UniqueFd> ensure_attachments_folder(const fs::path& data_root) {
  const fs::path folder = folder_in(data_root);
  auto cannot_create = [&](std::string reason) -> Error {
    return fail("cannot create the attachments folder {}: {}", folder.string(), reason);
  };
  auto refused = [&](int e) -> Error {
    if (e == EACCES || e == EPERM) {
      return cannot_create("permission denied (is this account in the zorvane group?)");
    }
    return cannot_create(os_error_text(e));
  };
  auto ipc = make_data_folders(data_root, "ipc");
  if (!ipc) {
    // The error arrives here as text, without its number, so it is compared with the texts of the
    // two permission errors to reach the hint about the group.
    if (ipc.error() == beneath_error_text(EACCES) || ipc.error() == beneath_error_text(EPERM)) {
      return refused(EACCES);
    }
    return cannot_create(ipc.error());
  }
  // An entry in the way that is no folder (a file, a dangling link) answers
  // that it already exists.
  if (::mkdirat(ipc->get(), kFolderName, 0777) != 0) {
    // The folder already being there is the usual case. This look follows links, so a link to a
    // folder passes it and is then turned down by the open below, with a message of its own.
    if (errno != EEXIST) return refused(errno);
    struct stat st{};
    if (::fstatat(ipc->get(), kFolderName, &st, 0) != 0 || !S_ISDIR(st.st_mode)) return refused(EEXIST);
  }
  UniqueFd fd = open_attachments_folder(ipc->get());
  if (!fd) return not_a_plain_folder(data_root);
  return fd;
}

Result<StagedImage> stage_image_bytes(const fs::path& data_root, std::span<const std::uint8_t> bytes) {
  // The size is checked before anything is created. Empty input passes this line but matches no
  // signature, so it ends as an unsupported image.
  if (bytes.size() > kLargestImage) return Error{std::string(kImageTooLarge)};
  const auto kind = sniff_image(bytes);
  if (!kind) return fail("only png, jpeg or webp images");
  const ImageSpec& spec = spec_of(*kind);
  auto folder_fd = ensure_attachments_folder(data_root);
  if (!folder_fd) return Error{folder_fd.error()};
  const fs::path folder = folder_in(data_root);
  auto file = free_attachment_name(folder_fd->get(), folder, spec.extension, "screenshot");
  if (!file) return Error{file.error()};
  // `e` keeps the write's error number, as closing and unlinking may change errno before the
  // message is built. The partly written file is removed.
  if (int e = write_all(file->fd.get(), bytes.data(), bytes.size()); e != 0) {
    file->fd.reset();
    ::unlinkat(folder_fd->get(), file->id.c_str(), 0);
    return fail("cannot save the screenshot in {}: {}", folder.string(), os_error_text(e));
  }
  file->fd.reset();

  // GLib allocates the text and it must be released with g_free; the format call copies it into
  // `preview` first. Base64 turns every 3 bytes into 4 characters.
  gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
  std::string preview = fmt::format("data:{};base64,{}", spec.mime, encoded);
  g_free(encoded);
  return StagedImage{std::move(file->id), bytes.size(), *kind, std::move(preview)};
}

Result<StagedImage> stage_image_file(const fs::path& data_root, const std::string& path) {
  auto source = open_source(path, kLargestImage, kImageTooLarge);
  if (!source) return Error{source.error()};
  // One byte past the limit, so a file that grew since the look is caught.
  std::vector<std::uint8_t> bytes;
  if (int e = read_up_to(source->fd.get(), bytes, kLargestImage + 1); e != 0) {
    return fail("cannot read {}: {}", path, os_error_text(e));
  }
  source->fd.reset();
  return stage_image_bytes(data_root, bytes);
}

Result<StagedVideo> stage_video_file(const fs::path& data_root, const std::string& path, std::uint64_t room) {
  // `room` is what the caller still allows, so the smaller of the two bounds holds, and passing
  // either gives the same message about the total.
  const std::uint64_t limit = std::min(room, kLargestVideo);
  constexpr std::string_view kTooLarge = "attachments must total 100 MB or less";
  auto source = open_source(path, limit, kTooLarge);
  if (!source) return Error{source.error()};

  std::vector<std::uint8_t> head;
  if (int e = read_up_to(source->fd.get(), head, kVideoHead); e != 0) {
    return fail("cannot read {}: {}", path, os_error_text(e));
  }
  const auto kind = sniff_video(head);
  if (!kind) return fail("only mp4, mov or webm videos");

  // A file name on Linux may hold any bytes, while JSON text must be UTF-8, so invalid sequences
  // are replaced. Only the last part of the path is kept.
  gchar* valid = g_utf8_make_valid(fs::path(path).filename().c_str(), -1);
  std::string name(valid);
  g_free(valid);

  auto folder_fd = ensure_attachments_folder(data_root);
  if (!folder_fd) return Error{folder_fd.error()};
  auto file = free_attachment_name(folder_fd->get(), folder_in(data_root), text_of(*kind), "video");
  if (!file) return Error{file.error()};

  // The head, then the rest of the open file: read once, never held whole,
  // and never more than one byte past the limit.
  auto discard = [&](Error why) -> Result<StagedVideo> {
    file->fd.reset();
    ::unlinkat(folder_fd->get(), file->id.c_str(), 0);
    return why;
  };
  std::uint64_t copied = 0;
  // The head was already taken from the descriptor, so it goes in as the first chunk; it cannot be
  // empty, since an empty head matches no video kind.
  std::vector<std::uint8_t> chunk = std::move(head);
  for (;;) {
    if (chunk.empty()) break;
    copied += chunk.size();
    if (copied > limit) return discard(Error{std::string(kTooLarge)});
    if (int e = write_all(file->fd.get(), chunk.data(), chunk.size()); e != 0) {
      return discard(fail("cannot copy the video: {}", os_error_text(e)));
    }
    // read_up_to counts what is already in the vector towards `want`, so the chunk must be emptied
    // before it is filled again.
    chunk.clear();
    // `copied` is at most `limit` here, so `left` is at least 1 and an empty chunk can only mean
    // the end of the file. With a limit of 100 and 100 copied, one more byte is asked for; if it
    // comes, 101 exceeds the limit and the copy is discarded.
    const std::uint64_t left = limit + 1 - copied;
    if (int e = read_up_to(source->fd.get(), chunk, static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunk)));
        e != 0) {
      return discard(fail("cannot copy the video: {}", os_error_text(e)));
    }
  }
  file->fd.reset();
  return StagedVideo{std::move(file->id), copied, *kind, std::move(name)};
}

Result<std::uint64_t> discard_attachment(const fs::path& data_root, const std::vector<std::string>& ids) {
  // Every id is checked before the first removal, so one malformed id leaves all the files in
  // place.
  for (const auto& id : ids) {
    if (!is_attachment_id(id)) return fail("not a staged attachment: {}", id);
  }
  if (ids.empty()) return std::uint64_t{0};
  auto cannot_remove = [&](const std::string& id, int e) -> Error {
    return fail("cannot remove {}: {}", id, e == EXDEV ? std::string(kLinkLeadsOut) : os_error_text(e));
  };
  // The folder opened as staging opens it: `ipc` beneath the data folder (a
  // link there may stay inside it, never lead out), the folder itself not
  // through a link. Nothing there, nothing to remove.
  auto none_or = [&](int e) -> Result<std::uint64_t> {
    if (e == ENOENT) return std::uint64_t{0};
    return cannot_remove(ids.front(), e);
  };
  UniqueFd root(::open(data_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return none_or(errno);
  UniqueFd ipc(open_beneath(root.get(), "ipc", O_PATH | O_DIRECTORY, 0, true));
  // A failed open carries its negated error number in place of a descriptor; release takes it out
  // and the sign is turned back.
  if (!ipc) return none_or(-ipc.release());
  UniqueFd folder = open_attachments_folder(ipc.get());
  if (!folder) {
    if (errno == ENOENT) return std::uint64_t{0};
    return not_a_plain_folder(data_root);
  }
  std::uint64_t removed = 0;
  for (const auto& id : ids) {
    // A file already gone is neither an error nor counted, so an id given twice counts once.
    // Another failure stops the loop, and files removed before it stay removed.
    if (::unlinkat(folder.get(), id.c_str(), 0) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      return cannot_remove(id, errno);
    }
  }
  return removed;
}

}  // namespace zorvane::desktop

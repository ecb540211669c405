// Issue-report attachments staged in a temporary data folder: the size and
// type rules, the ids, the folder rules and the commands as the page calls.
#include "agent/issue_attachments.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_testing.h"
#include "commands.h"
#include "zorvane/common/beneath.h"
#include "zorvane/testing/files.h"

namespace zorvane::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using zorvane::testing::read_file;
using zorvane::testing::write_file;

using Bytes = std::vector<std::uint8_t>;

// Turns text into the byte vector the staging and sniffing functions take. A char above 0x7F
// converts modulo 256, so "\x89" arrives as the byte 0x89 whether char is signed or not.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The signature heads the tests build their files from, each the shortest content judged as its
// kind here or close to it. Tests append any filler after them, since the kind comes from the
// first bytes.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const std::string kJpeg("\xFF\xD8\xFF\xE0", 4);
// The explicit length 8 is needed because the size field ends in two zero bytes; built from the
// bare literal, the string would stop after six characters and "WEBP" would no longer stand at
// offset 8.
const std::string kWebp = std::string("RIFF\x10\x20\x00\x00", 8) + "WEBPVP8 ";

// An ISO media head with the given major brand.
std::string iso(std::string_view brand) {
  // With a four-letter brand this gives 4 + 4 + 4 + 12 = 24 bytes, which is the 0x18 in the
  // leading size field. "ftyp" lands at offset 4 and the brand at offset 8. The length 4 keeps the
  // leading zero bytes.
  return std::string("\x00\x00\x00\x18", 4) + "ftyp" + std::string(brand) + std::string(12, '\0');
}
// WebM and Matroska files both open with these four bytes, so a test that wants a WebM must also
// put the text "webm" after them.
const std::string kEbml("\x1A\x45\xDF\xA3", 4);

// Gives each test its own temporary data folder, so ids and counts from one test cannot show up in
// another. The staging functions get that folder as an argument; the commands take no such
// argument and rely on the environment variable set below.
class Attachments : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "ipc" / "issue-attachments"; }
  // Writes the source straight into the data folder, beside `ipc` and not beneath it, so a source
  // file never counts in staged() and does not create `ipc` for the tests that expect it to be
  // missing.
  fs::path source(const std::string& name, std::string_view bytes) const {
    const fs::path path = dir_.path() / name;
    write_file(path, bytes);
    return path;
  }
  // An image and a video alike are refused with `error`.
  void expect_staging_refused(const std::string& error) const {
    // Both sources have a valid kind and size, so the error that comes back is the folder's. An
    // ASSERT that fails here returns from this helper alone; the calling test still runs its
    // remaining checks.
    auto image = stage_image_bytes(dir_.path(), bytes_of(kPng));
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(), error);
    auto video = stage_video_file(dir_.path(), source("clip.mp4", iso("isom")).string(), kLargestVideo);
    ASSERT_FALSE(video.ok());
    EXPECT_EQ(video.error(), error);
  }
  // A missing folder reads as nothing staged, so tests can call this before the first staging. The
  // names are sorted because directory_iterator gives them in no fixed order.
  std::vector<std::string> staged() const {
    std::vector<std::string> out;
    if (!fs::exists(folder())) return out;
    for (const auto& entry : fs::directory_iterator(folder())) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Must be declared before env_: members are initialised in the order of declaration, and env_
  // takes its value from dir_.path().
  zorvane::testing::TempDir dir_;
  zorvane::testing::ScopedEnv env_{"ZORVANE_DATA_ROOT", dir_.path().string()};
};

// --- the kind from the content ---

struct SniffCase {
  // One head with the answer expected from both sniffers; `{}` means none. Since each row is put
  // to both, a PNG must also be refused as a video and an MP4 as an image.
  const char* label;
  std::string head;
  std::optional<ImageKind> image;
  std::optional<VideoKind> video;
};

class Sniffing : public ::testing::TestWithParam<SniffCase> {};

TEST_P(Sniffing, JudgesByTheFirstBytesAlone) {
  const Bytes head = bytes_of(GetParam().head);
  EXPECT_EQ(sniff_image(head), GetParam().image);
  EXPECT_EQ(sniff_video(head), GetParam().video);
}

// Near misses sit beside the hits. "png_short" lacks the last of 8 signature bytes;
// "ftyp_not_at_four" has one byte in front, which moves "ftyp" to offset 5; "ftyp_short" has 4 + 4
// + 3 = 11 bytes, one too few for a whole brand. "webm" and "matroska" share their first four
// bytes, so the text that follows has to decide. The labels become test names, where gtest takes
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Sniffing,
    ::testing::Values(
        SniffCase{"png", kPng, ImageKind::Png, {}}, SniffCase{"png_short", kPng.substr(0, 7), {}, {}},
        SniffCase{"jpeg", kJpeg, ImageKind::Jpeg, {}}, SniffCase{"jpeg_two_bytes", "\xFF\xD8", {}, {}},
        SniffCase{"webp_any_size_field", std::string("RIFF\xFF\xFF\xFF\xFF", 8) + "WEBP", ImageKind::Webp, {}},
        SniffCase{"riff_wave", std::string("RIFF\x10\x20\x00\x00", 8) + "WAVEfmt ", {}, {}},
        SniffCase{"empty", "", {}, {}}, SniffCase{"text", "hello, this is not an image", {}, {}},
        SniffCase{"isom", iso("isom"), {}, VideoKind::Mp4}, SniffCase{"mp42", iso("mp42"), {}, VideoKind::Mp4},
        SniffCase{"quicktime", iso("qt  "), {}, VideoKind::Mov}, SniffCase{"heic", iso("heic"), {}, {}},
        SniffCase{"heix", iso("heix"), {}, {}}, SniffCase{"mif1", iso("mif1"), {}, {}},
        SniffCase{"avif", iso("avif"), {}, {}}, SniffCase{"avis", iso("avis"), {}, {}},
        SniffCase{"ftyp_not_at_four", std::string("\x00", 1) + iso("isom"), {}, {}},
        SniffCase{"ftyp_short", std::string("\x00\x00\x00\x18", 4) + "ftypiso", {}, {}},
        SniffCase{"webm", kEbml + std::string("\x42\x86\x81\x01\x42\x82\x84", 7) + "webm", {}, VideoKind::Webm},
        SniffCase{"matroska", kEbml + std::string("\x42\x86\x81\x01\x42\x82\x88", 7) + "matroska", {}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// --- ids ---

struct IdCase {
  const char* label;
  std::string id;
  bool valid;
};

class Ids : public ::testing::TestWithParam<IdCase> {};

TEST_P(Ids, AreThirtyTwoLowercaseHexDigitsAndAStagedExtension) {
  EXPECT_EQ(is_attachment_id(GetParam().id), GetParam().valid) << GetParam().id;
}

// 32 valid digits. Later tests also use it with an extension as an id that is well formed although
// staging never handed it out.
const std::string kHex = "0123456789abcdef0123456789abcdef";

// The path cases keep the length right so that nothing but the characters can refuse them: "../"
// plus 29 digits is 32, and 31 digits plus a slash or backslash is 32 as well. "jpeg_extension"
// fails because a JPEG is staged as ".jpg".
INSTANTIATE_TEST_SUITE_P(
    Table, Ids,
    ::testing::Values(IdCase{"png", kHex + ".png", true}, IdCase{"jpg", kHex + ".jpg", true},
                      IdCase{"webp", kHex + ".webp", true}, IdCase{"mp4", kHex + ".mp4", true},
                      IdCase{"mov", kHex + ".mov", true}, IdCase{"webm", kHex + ".webm", true},
                      IdCase{"jpeg_extension", kHex + ".jpeg", false},
                      IdCase{"upper_case_digit", "0123456789ABCDEF0123456789abcdef.png", false},
                      IdCase{"thirty_one_digits", kHex.substr(1) + ".png", false},
                      IdCase{"thirty_three_digits", kHex + "0.png", false},
                      IdCase{"upper_case_extension", kHex + ".PNG", false},
                      IdCase{"something_after", kHex + ".png.sh", false},
                      IdCase{"parent_folder", "../" + kHex.substr(3) + ".png", false},
                      IdCase{"backslash", kHex.substr(1) + "\\.png", false},
                      IdCase{"slash", kHex.substr(1) + "/.png", false}, IdCase{"no_extension", kHex, false},
                      IdCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

// --- images ---

TEST_F(Attachments, AnImageOfExactlyTheLimitIsStagedWithItsPreviewAndOneByteMoreIsNot) {
  // 8 signature bytes plus 8,388,600 of filler make exactly 8,388,608 bytes, the largest size
  // allowed.
  std::string png = kPng + std::string(kLargestImage - kPng.size(), 'p');
  auto staged_image = stage_image_bytes(dir_.path(), bytes_of(png));
  ASSERT_TRUE(staged_image.ok()) << staged_image.error();
  EXPECT_TRUE(std::regex_match(staged_image->id, std::regex("[0-9a-f]{32}\\.png")));
  EXPECT_EQ(staged_image->size, kLargestImage);
  EXPECT_EQ(read_file(folder() / staged_image->id), png);
  const std::string prefix = "data:image/png;base64,";
  // rfind with position 0 can match at the very start or not at all, so the result 0 means the
  // preview begins with the prefix. The rest is decoded and compared, which shows that the preview
  // carries the whole image.
  ASSERT_EQ(staged_image->preview.rfind(prefix, 0), 0u);
  gsize decoded_size = 0;
  guchar* decoded = g_base64_decode(staged_image->preview.c_str() + prefix.size(), &decoded_size);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), decoded_size), png);
  g_free(decoded);

  // Both bodies are one byte over the limit, but the second has no image signature. It still gets
  // the size message, which pins the order: the size is checked before the kind.
  for (const std::string& body : {png + "p", std::string(kLargestImage + 1, 'x')}) {
    auto refused = stage_image_bytes(dir_.path(), bytes_of(body));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "images must be 8 MB or smaller");
  }
  EXPECT_EQ(staged().size(), 1u);
}

TEST_F(Attachments, ARefusedKindCreatesNoFolderAndAJpegAnswersItsOwnRecord) {
  // Empty content, a JPEG signature cut after two bytes and a GIF are refused alike. As `ipc` is
  // still missing afterwards, the kind must be judged before the folder is created.
  for (const std::string& body : {std::string(), std::string("\xFF\xD8", 2), std::string("GIF89a")}) {
    auto refused = stage_image_bytes(dir_.path(), bytes_of(body));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "only png, jpeg or webp images");
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "ipc"));

  auto jpeg = stage_image_bytes(dir_.path(), bytes_of(kJpeg + "abc"));
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  ordered_json record = to_json(*jpeg);
  // Comparing the dumped text also fixes the order of the keys, which ordered_json keeps as
  // inserted. The 4 signature bytes plus "abc" give size 7, and those 7 bytes encode to
  // "/9j/4GFiYw==". The kind reads "jpeg" while the id ends in ".jpg".
  EXPECT_EQ(record.dump(), ordered_json({{"id", jpeg->id},
                                         {"size", 7},
                                         {"kind", "jpeg"},
                                         {"preview", "data:image/jpeg;base64,/9j/4GFiYw=="}})
                               .dump());
  EXPECT_TRUE(std::regex_match(jpeg->id, std::regex("[0-9a-f]{32}\\.jpg")));
}

TEST_F(Attachments, AFileIsJudgedByItsContentNotItsName) {
  auto jpeg = stage_image_file(dir_.path(), source("shot.png", kJpeg + "data").string());
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  EXPECT_EQ(jpeg->kind, ImageKind::Jpeg);
  // Offset 33 skips the 32 digits and the dot, leaving the extension, which follows the content
  // and not the ".png" of the source.
  EXPECT_EQ(jpeg->id.substr(33), "jpg");

  auto text = stage_image_file(dir_.path(), source("notes.png", "just text").string());
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "only png, jpeg or webp images");
}

// The path comes from a function because the temporary folder exists only once the test runs, long
// after the table is set up.
struct SourceCase {
  const char* label;
  std::function<std::string(const fs::path& dir)> make;  // answers the path
  std::string error;                                     // "{}" stands for the path
};

class BadSources : public Attachments, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(BadSources, AreRefusedForImagesAndVideosAlikeWithoutHanging) {
  const std::string path = GetParam().make(dir_.path());
  // Braces are escaped since they mark a repeat count in a regular expression. The path is put in
  // here, as it differs from run to run.
  const std::string error = std::regex_replace(GetParam().error, std::regex("\\{\\}"), path);
  auto image = stage_image_file(dir_.path(), path);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error(), error);
  auto video = stage_video_file(dir_.path(), path, kLargestVideo);
  ASSERT_FALSE(video.ok());
  EXPECT_EQ(video.error(), error);
  // Neither the image nor the video attempt may leave a folder behind when its source cannot be
  // used.
  EXPECT_FALSE(fs::exists(dir_.path() / "ipc"));
}

// The last two rows could stall a careless reader: opening a FIFO for reading normally blocks
// until a writer appears, and /dev/zero never reaches an end. Both must be turned away as no
// regular file before their content is read. The linked folder shows that a link is judged by what
// it points to.
INSTANTIATE_TEST_SUITE_P(
    Table, BadSources,
    ::testing::Values(
        SourceCase{"missing", [](const fs::path& d) { return (d / "gone.png").string(); },
                   "cannot read {}: No such file or directory (errno 2)"},
        SourceCase{"folder",
                   [](const fs::path& d) {
                     fs::create_directories(d / "pictures");
                     return (d / "pictures").string();
                   },
                   "{} is not a file"},
        SourceCase{"link_to_a_folder",
                   [](const fs::path& d) {
                     fs::create_directories(d / "real");
                     fs::create_directory_symlink(d / "real", d / "link");
                     return (d / "link").string();
                   },
                   "{} is not a file"},
        SourceCase{"fifo",
                   [](const fs::path& d) {
                     ::mkfifo((d / "pipe").c_str(), 0600);
                     return (d / "pipe").string();
                   },
                   "{} is not a file"},
        SourceCase{"device", [](const fs::path&) { return std::string("/dev/zero"); }, "{} is not a file"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Attachments, AnImageFileAboveTheLimitIsRefusedByItsSize) {
  const fs::path big = dir_.path() / "big.png";
  // The file starts with a real PNG signature and is then stretched to 8,388,609 bytes, so its
  // size is the one thing wrong with it. Growing it with resize_file avoids building the content
  // in memory.
  write_file(big, kPng);
  fs::resize_file(big, kLargestImage + 1);
  auto refused = stage_image_file(dir_.path(), big.string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "images must be 8 MB or smaller");
}

TEST_F(Attachments, EqualImagesStagedTogetherGetDifferentIds) {
  // Sized before the threads start, so each thread writes to its own element without a lock and no
  // element moves. The folder does not exist yet, so the eight calls also compete to create it.
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (auto& id : ids) {
    threads.emplace_back([&] {
      auto image = stage_image_bytes(dir_.path(), bytes_of(kPng + "same"));
      // A failure leaves its error text in place of the id. Equal errors then shrink the set of
      // distinct values, and differing ones still leave too few files in the folder, so either way
      // the test fails.
      id = image ? image->id : image.error();
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), ids.size());
  EXPECT_EQ(staged().size(), ids.size());
}

// --- videos ---

TEST_F(Attachments, AVideoIsCopiedWithItsKindAndTheNameThePageGave) {
  // 4 + 2 + 4 + 200,000 = 200,010 bytes, far more than the 64 of kVideoHead, so the comparison
  // below proves that the copy goes on past the part used for sniffing. The source is called
  // "clip.mp4": the kind follows the content, while the record keeps the given name.
  const std::string webm = kEbml + std::string("\x42\x86", 2) + "webm" + std::string(200000, 'v');
  auto video = stage_video_file(dir_.path(), source("clip.mp4", webm).string(), kLargestVideo);
  ASSERT_TRUE(video.ok()) << video.error();
  EXPECT_EQ(to_json(*video).dump(),
            ordered_json({{"id", video->id}, {"size", webm.size()}, {"kind", "webm"}, {"name", "clip.mp4"}}).dump());
  EXPECT_TRUE(std::regex_match(video->id, std::regex("[0-9a-f]{32}\\.webm")));
  EXPECT_EQ(read_file(folder() / video->id), webm);

  auto mov = stage_video_file(dir_.path(), source("demo.MOV", iso("qt  ")).string(), kLargestVideo);
  ASSERT_TRUE(mov.ok()) << mov.error();
  EXPECT_EQ(mov->kind, VideoKind::Mov);
  EXPECT_EQ(mov->name, "demo.MOV");

  // A Linux file name may hold bytes that are not UTF-8, but JSON text may not. The file is still
  // opened by its real name, and the record shows the replacement character U+FFFD (EF BF BD)
  // where the byte 0xFF stood.
  auto odd = stage_video_file(dir_.path(), source("\xFF.mp4", iso("isom")).string(), kLargestVideo);
  ASSERT_TRUE(odd.ok()) << odd.error();
  EXPECT_EQ(odd->name, "\xEF\xBF\xBD.mp4");
}

struct RoomCase {
  const char* label;
  std::uint64_t size;
  std::uint64_t room;
  std::string error;  // "" when staged
};

class VideoRoom : public Attachments, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(VideoRoom, BoundsEachVideoByTheRoomAndTheCeiling) {
  const RoomCase& c = GetParam();
  const fs::path path = dir_.path() / "clip.mp4";
  // Size 0 must stay without a head. The other sizes in the table are at least 100, so the resize
  // below extends the 24-byte head and never cuts into it.
  write_file(path, c.size == 0 ? std::string() : iso("isom"));
  fs::resize_file(path, c.size);  // sparse: no need to write 100 MB
  auto video = stage_video_file(dir_.path(), path.string(), c.room);
  if (c.error.empty()) {
    ASSERT_TRUE(video.ok()) << video.error();
    EXPECT_EQ(video->size, c.size);
    EXPECT_EQ(fs::file_size(folder() / video->id), c.size);
  } else {
    ASSERT_FALSE(video.ok());
    EXPECT_EQ(video.error(), c.error);
    // A refused video must leave no file behind, not even a partial copy.
    EXPECT_TRUE(staged().empty());
  }
}

constexpr std::uint64_t kMb = 1024 * 1024;

// The smaller of the room and 100 MB applies: with a room of UINT64_MAX, 104,857,600 bytes pass
// and one more is refused. 100,000,001 bytes pass as well, because a megabyte here is 1024 × 1024
// bytes. An empty file fits even in a room of 0, so it gets past the size rule and is refused for
// its kind.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoRoom,
    ::testing::Values(RoomCase{"no_room", 100, 0, "attachments must total 100 MB or less"},
                      RoomCase{"empty_in_no_room", 0, 0, "only mp4, mov or webm videos"},
                      RoomCase{"exactly_the_room", 1000, 1000, ""},
                      RoomCase{"one_past_the_room", 1001, 1000, "attachments must total 100 MB or less"},
                      RoomCase{"exactly_the_ceiling", 100 * kMb, UINT64_MAX, ""},
                      RoomCase{"past_the_ceiling", 100 * kMb + 1, UINT64_MAX, "attachments must total 100 MB or less"},
                      RoomCase{"not_a_million_bytes", 100000001, 200 * kMb, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Attachments, AStillImageInAVideoContainerIsRefused) {
  // HEIC photos use the same "ftyp" layout as MP4 and MOV, so finding "ftyp" is not enough; the
  // brand has to be looked at.
  auto heic = stage_video_file(dir_.path(), source("photo.mov", iso("heic")).string(), kLargestVideo);
  ASSERT_FALSE(heic.ok());
  EXPECT_EQ(heic.error(), "only mp4, mov or webm videos");
  EXPECT_FALSE(fs::exists(dir_.path() / "ipc"));
}

// --- the folder ---

TEST_F(Attachments, AMissingFolderIsCreatedWithItsParents) {
  ASSERT_FALSE(fs::exists(dir_.path() / "ipc"));
  auto image = stage_image_bytes(dir_.path(), bytes_of(kPng));
  ASSERT_TRUE(image.ok()) << image.error();
  // symlink_status does not follow links, so this holds for a real folder and would fail for a
  // link to one.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder())));
}

// A link in place of the folder, wherever it points (out of the data folder
// or to another folder inside it, or nowhere), is refused by staging and by
// discarding alike, and nothing is created or removed through it.
struct FolderLinkCase {
  const char* name;
  bool inside;    // the target lies in the data folder
  bool dangling;  // the target does not exist
};

class AttachmentsFolderLink : public Attachments, public ::testing::WithParamInterface<FolderLinkCase> {};

TEST_P(AttachmentsFolderLink, IsRefusedForStagingAndDiscardingAndNothingIsTouchedThroughIt) {
  const FolderLinkCase& c = GetParam();
  zorvane::testing::TempDir outside;
  // The target lies in a second temporary folder unless the case says inside, so the same checks
  // cover links that leave the data folder and links that stay in it.
  const fs::path target = c.inside ? dir_.path() / "elsewhere" : outside.path() / "elsewhere";
  if (!c.dangling) fs::create_directories(target);
  fs::create_directories(folder().parent_path());
  fs::create_directory_symlink(target, folder());
  const std::string error = "the attachments folder " + folder().string() + " is not a plain folder";

  // Staging is left out for a dangling link because it fails earlier there, with the "File exists"
  // message that a later test checks; discarding gives the same error for all three links.
  if (!c.dangling) {
    expect_staging_refused(error);
    EXPECT_TRUE(fs::is_empty(target));
    // Planted only after the emptiness check above. Its name is a valid id, so a discard that
    // followed the link would find the file and delete it.
    write_file(target / (kHex + ".png"), "keep");
  }

  auto removed = discard_attachment(dir_.path(), {kHex + ".png"});
  ASSERT_FALSE(removed.ok()) << "removed " << removed.value_or(99) << " through the link";
  EXPECT_EQ(removed.error(), error);
  if (!c.dangling) {
    EXPECT_EQ(read_file(target / (kHex + ".png")), "keep");
  }
  // The refusal must leave the link itself in place too, neither removed nor replaced by a folder.
  EXPECT_TRUE(fs::is_symlink(folder()));
}

INSTANTIATE_TEST_SUITE_P(Links, AttachmentsFolderLink,
                         ::testing::Values(FolderLinkCase{"out_of_the_data_folder", false, false},
                                           FolderLinkCase{"inside_the_data_folder", true, false},
                                           FolderLinkCase{"dangling", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Attachments, AnIpcLinkLeadingOutOfTheDataFolderIsRefusedAndNothingLandsOutside) {
  zorvane::testing::TempDir outside;
  fs::create_directory_symlink(outside.path(), dir_.path() / "ipc");
  // The link is one level higher than in the previous tests, at `ipc`, so the message differs: the
  // way to the folder is refused, not the folder itself. Discarding words the same cause as a
  // failed removal of the id.
  const std::string error = "cannot create the attachments folder " + folder().string() + ": " +
                            std::string(kLinkLeadsOut);

  expect_staging_refused(error);
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // Recreates outside the exact path that a followed `ipc` link would lead to. It comes after the
  // emptiness check, which it would otherwise break.
  const fs::path victim = outside.path() / "issue-attachments" / (kHex + ".png");
  fs::create_directories(victim.parent_path());
  write_file(victim, "keep");
  auto removed = discard_attachment(dir_.path(), {kHex + ".png"});
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "cannot remove " + kHex + ".png: " + std::string(kLinkLeadsOut));
  EXPECT_EQ(read_file(victim), "keep");
}

TEST_F(Attachments, AnIpcLinkThatStaysInsideTheDataFolderIsFollowed) {
  fs::create_directories(dir_.path() / "shared");
  // The target is relative, so it resolves against the folder that holds the link, which is the
  // data folder. Together with the previous test this shows that what counts is where `ipc` leads,
  // not that it is a link.
  fs::create_directory_symlink("shared", dir_.path() / "ipc");
  auto image = stage_image_bytes(dir_.path(), bytes_of(kPng));
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_TRUE(fs::exists(dir_.path() / "shared" / "issue-attachments" / image->id));
}

TEST_F(Attachments, AFileOrADanglingLinkInPlaceOfTheFolderCannotBeCreatedOver) {
  fs::create_directories(folder().parent_path());
  write_file(folder(), "not a folder");
  auto image = stage_image_bytes(dir_.path(), bytes_of(kPng));
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error(), "cannot create the attachments folder " + folder().string() + ": File exists (errno 17)");

  fs::remove(folder());
  // A dangling link still occupies the name, so creating the folder fails with EEXIST just as it
  // does for the plain file. The last check makes sure that the link's target was not created
  // instead.
  fs::create_symlink(dir_.path() / "nowhere", folder());
  image = stage_image_bytes(dir_.path(), bytes_of(kPng));
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error(), "cannot create the attachments folder " + folder().string() + ": File exists (errno 17)");
  EXPECT_FALSE(fs::exists(dir_.path() / "nowhere"));
}

// --- discarding ---

TEST_F(Attachments, OneBadIdRemovesNothingAndGoneIdsCountNothing) {
  auto a = stage_image_bytes(dir_.path(), bytes_of(kPng));
  auto b = stage_image_bytes(dir_.path(), bytes_of(kJpeg));
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string bad = "0123456789ABCDEF0123456789abcdef.png";
  // The bad id stands between two good ones. If ids were checked one by one while removing, the
  // first file would already be gone; both remaining shows that the whole list is checked first.
  auto refused = discard_attachment(dir_.path(), {a->id, bad, b->id});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "not a staged attachment: " + bad);
  EXPECT_EQ(staged().size(), 2u);

  // Four ids but a count of 2: the repeated id finds its file already gone, and the ".mov" id
  // never had one. Neither is an error, so a caller may repeat a discard.
  auto removed = discard_attachment(dir_.path(), {a->id, a->id, kHex + ".mov", b->id});
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, 2u);
  EXPECT_TRUE(staged().empty());
  // value_or(9) keeps an error apart from an honest 0. An empty list, a data folder that does not
  // exist and a missing attachments folder each count as nothing to remove.
  EXPECT_EQ(discard_attachment(dir_.path(), {}).value_or(9), 0u);
  EXPECT_EQ(discard_attachment(dir_.path() / "no" / "folder", {kHex + ".png"}).value_or(9), 0u);
  fs::remove_all(dir_.path() / "ipc");
  EXPECT_EQ(discard_attachment(dir_.path(), {kHex + ".png"}).value_or(9), 0u) << "no attachments folder yet";
}

// --- the commands, as the page calls them ---

TEST_F(Attachments, TheScreenshotCommandTakesRawBytesOrAPathAndNothingElse) {
  testing::RecordingApp app;
  auto call = [&](shell::Body body) {
    return testing::dispatch(app, "stage_issue_screenshot", std::move(body));
  };
  auto raw = call(shell::RawBody{bytes_of(kPng)});
  ASSERT_TRUE(raw.ok()) << raw.error();
  EXPECT_EQ(ordered_json::parse(*raw)["kind"], "png");
  // The extra member "x" must be ignored; the path alone decides.
  auto path = call(shell::JsonBody{ordered_json({{"path", source("a.webp", kWebp).string()}, {"x", 1}}).dump()});
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(ordered_json::parse(*path)["kind"], "webp");

  // A path that is no text, a list, an object without a path, a bare string and an empty body
  // share one message, since none of them says what to stage.
  for (const char* body : {R"({"path":5})", "[]", "{}", R"("a.png")", ""}) {
    auto refused = call(shell::JsonBody{body});
    ASSERT_FALSE(refused.ok()) << body;
    EXPECT_EQ(refused.error(), "expected a file path or image bytes") << body;
  }
  // An empty raw body still counts as image bytes, so it is refused for its kind and not for the
  // shape of the call. Only the two successful calls above have left a file.
  auto empty = call(shell::RawBody{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "only png, jpeg or webp images");
  EXPECT_EQ(staged().size(), 2u);
}

TEST_F(Attachments, TheVideoAndDiscardCommandsDecodeTheirArguments) {
  testing::RecordingApp app;
  auto call = [&](const char* name, const ordered_json& args) {
    return testing::dispatch(app, name, shell::JsonBody{args.dump()});
  };
  const std::string clip = source("clip.mp4", iso("isom")).string();
  // The room must be a whole number that is not negative; a fraction or a number written as text
  // is not converted. The message has to name the argument, but its exact words are left open.
  for (const ordered_json& room : {ordered_json(-1), ordered_json(1.5), ordered_json("10")}) {
    auto refused = call("stage_issue_video", {{"path", clip}, {"room", room}});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("room"), std::string::npos) << refused.error();
  }
  auto video = call("stage_issue_video", {{"path", clip}, {"room", 1000}});
  ASSERT_TRUE(video.ok()) << video.error();
  const std::string id = ordered_json::parse(*video)["id"];

  auto not_texts = call("discard_issue_screenshots", {{"ids", {1, 2}}});
  ASSERT_FALSE(not_texts.ok());
  auto removed = call("discard_issue_screenshots", {{"ids", {id}}});
  ASSERT_TRUE(removed.ok()) << removed.error();
  // The command answers JSON text, so the count of one removed file arrives as the string "1".
  EXPECT_EQ(*removed, "1");
}

}  // namespace
}  // namespace zorvane::desktop

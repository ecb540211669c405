// The clipboard's image as the host reads it, from another X client that
// holds it (xclip, which hands large selections over in pieces): an image
// past the size a report stages is refused before the host copies it.
#include "clipboard_image.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <random>
#include <thread>

#include "../../../shell/src/shell_test_support.h"
#include "agent/issue_attachments.h"
#include "zorvane/testing/files.h"

extern char** environ;

namespace zorvane::desktop {
namespace {
using namespace shell::testing;

// A 24-bit BMP of random pixels: it stays about as large as a PNG.
std::string noisy_bmp(int width, int height) {
  const int row = (width * 3 + 3) / 4 * 4;
  const std::uint32_t pixels = static_cast<std::uint32_t>(row * height);
  std::string out;
  auto put = [&out](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  out += "BM";
  put(14 + 40 + pixels, 4);
  put(0, 4);
  put(14 + 40, 4);
  put(40, 4);
  put(static_cast<std::uint32_t>(width), 4);
  put(static_cast<std::uint32_t>(height), 4);
  put(1, 2);
  put(24, 2);
  put(0, 4);
  put(pixels, 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  std::mt19937 random(7);
  for (std::uint32_t i = 0; i < pixels; ++i) out.push_back(static_cast<char>(random() & 0xff));
  return out;
}

// Another client holding `file` as the CLIPBOARD selection of type `type`.
class Holder {
 public:
  Holder(const std::filesystem::path& file, const std::string& type) {
    std::vector<std::string> words = {"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file.string()};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    started_ = ::posix_spawnp(&pid_, "xclip", nullptr, nullptr, argv.data(), environ) == 0;
  }
  ~Holder() {
    if (!started_) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return started_; }

 private:
  pid_t pid_ = 0;
  bool started_ = false;
};

struct SizeCase {
  const char* label;
  std::string type;
  std::string bytes;
  bool taken;  // else refused with the size a report stages
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.label; }

class ClipboardImageSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ClipboardImageSize, IsCheckedBeforeTheImageIsCopied) {
  const auto& c = GetParam();
  zorvane::testing::TempDir folder;
  const auto file = folder.path() / "image";
  std::ofstream(file, std::ios::binary) << c.bytes;
  Holder holder(file, c.type);
  ASSERT_TRUE(holder.started());

  std::optional<Result<std::vector<std::uint8_t>>> got;
  shell::AppBuilder builder(test_context());
  auto code = run_scenario(builder, [&](shell::App& app) {
    auto window = app.window("main");
    ASSERT_TRUE(wait_loaded(window->web_view()));
    // The holder takes the clipboard soon after it starts: ask until it is
    // the one that answers.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      std::atomic<bool> done{false};
      std::thread reader([&] {
        got = clipboard_image(*window, std::chrono::seconds(60));
        done = true;
      });
      wait_until([&] { return done.load(); }, std::chrono::seconds(90));
      reader.join();
    } while (!*got && got->error() == "the clipboard holds no image" && std::chrono::steady_clock::now() < until);
    app.exit(0);
  });
  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_TRUE(got.has_value());
  if (c.taken) {
    ASSERT_TRUE(got->ok()) << got->error();
    EXPECT_EQ((*got)->size(), c.bytes.size());
  } else {
    ASSERT_FALSE(got->ok()) << "an image of " << (*got)->size() << " bytes was copied";
    EXPECT_EQ(got->error(), "images must be 8 MB or smaller");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClipboardImageSize,
    ::testing::Values(SizeCase{"png_at_the_limit", "image/png", std::string(kLargestImage, 'p'), true},
                      SizeCase{"png_one_byte_past", "image/png", std::string(kLargestImage + 1, 'p'), false},
                      // Turned into a PNG of about its own size, past the limit.
                      SizeCase{"bmp_past_the_limit_as_png", "image/bmp", noisy_bmp(1700, 1700), false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zorvane::desktop

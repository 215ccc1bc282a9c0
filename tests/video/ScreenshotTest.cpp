// Screenshots and frame overlays: a screenshot of a streamed picture read
// back with libpng and compared with ffmpeg's decoding of the same clip; the
// failures (no picture, no video focus, folders that cannot take the file),
// which leave no file behind; paths that must not overwrite other files;
// the file's mode under the umask; the content-inset shading, the
// stable-inset outline and the grid on known pictures.
#include <SDL.h>
#include <SDL_ttf.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CommandManager.h"
#include "Screen.h"
#include "SdlApp.h"
#include "VideoHeadUnit.h"

namespace videotest {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr double kMinScreenshotPsnrDb = 30.0;

// A temporary folder, removed with its files.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/olvane-shots-XXXXXX";
    const char* made = mkdtemp(pattern);
    mPath = made != nullptr ? made : "";
  }
  ~TempDir() { std::system(("rm -rf '" + mPath + "'").c_str()); }
  const std::string& path() const { return mPath; }
  std::string operator/(const std::string& name) const { return mPath + "/" + name; }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    if (DIR* dir = opendir(mPath.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      closedir(dir);
    }
    return names;
  }

 private:
  std::string mPath;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A PNG file as RGB24; false when libpng cannot read it.
bool readPng(const std::string& path, std::string* rgb, int* width, int* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  rgb->assign(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, &(*rgb)[0], 0, nullptr)) return false;
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return true;
}

class Screenshot : public SdlScreenTest {
 protected:
  // Runs a console line on the head unit; returns what it wrote to stderr.
  // The phone reads nothing while the test saves pictures, so the head
  // unit's pings go unanswered and a slow run may log their timeout in
  // between: those lines are not the command's and are left out.
  static std::string run(HeadUnit& headUnit, const std::string& line) {
    CaptureStderr();
    headUnit.app->getCommandManager()->ProcessCommand(line);
    std::istringstream log(GetCapturedStderr());
    std::string own;
    for (std::string text; std::getline(log, text);) {
      if (text != "[W]: Ping timeout") own += text + "\n";
    }
    return own;
  }
};

TEST_F(Screenshot, StreamedPictureMatchesFfmpegAndFailuresLeaveNoFile) {
  const int frames = 4;
  H264Clip clip;
  std::string error;
  ASSERT_TRUE(makeClip(800, 480, frames, 30, true, &clip, &error)) << error;
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());

  HeadUnit headUnit(Settings{});
  ASSERT_TRUE(headUnit.app->init());
  // Before the first picture there is nothing to save.
  EXPECT_EQ(run(headUnit, "screenshot " + (dir / "early.png")),
            "[E]: Don't have video focus - nothing to screenshot.\n");
  EXPECT_EQ(run(headUnit, "screenshot"), "[E]: Please specify a filename.\n");

  ASSERT_NO_FATAL_FAILURE(headUnit.connect());
  ASSERT_NO_FATAL_FAILURE(headUnit.startVideo(0));
  ASSERT_EQ(headUnit.stream(clip).size(), static_cast<size_t>(frames + 1));
  // Stopping waits for the decoding of the last picture.
  headUnit.screen().stop();

  EXPECT_EQ(run(headUnit, "screenshot " + (dir / "shot.png")), "");
  std::string rgb;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(readPng(dir / "shot.png", &rgb, &width, &height));
  ASSERT_EQ(width, 800);
  ASSERT_EQ(height, 480);
  EXPECT_GT(psnr(rgb, toRgb(clip.reference.back(), 800, 480)), kMinScreenshotPsnrDb);
  const std::string first = readFile(dir / "shot.png");

  // A pattern is a file name like any other: it never picks an existing
  // file to overwrite.
  std::ofstream(dir / "shot1.png") << "keep";
  EXPECT_EQ(run(headUnit, "screenshot " + (dir / "shot?.png")), "");
  EXPECT_EQ(readFile(dir / "shot1.png"), "keep");
  EXPECT_EQ(readFile(dir / "shot?.png"), first);

  // A leading ~ is the home folder.
  const char* home = std::getenv("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(run(headUnit, "screenshot ~/home.png"), "");
  setenv("HOME", savedHome.c_str(), 1);
  EXPECT_EQ(readFile(dir / "home.png"), first);

  // The same name again replaces the file with a whole new one.
  EXPECT_EQ(run(headUnit, "screenshot " + (dir / "shot.png")), "");
  EXPECT_EQ(readFile(dir / "shot.png"), first);

  // Targets that cannot take the file: an error, and nothing left behind.
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  std::string log = run(headUnit, "screenshot " + (dir / "folder"));
  EXPECT_EQ(log.rfind("[E]: Failed to write screenshot '" + (dir / "folder") + "': ", 0), 0u)
      << log;
  log = run(headUnit, "screenshot " + (dir / "missing/x.png"));
  EXPECT_EQ(log.rfind("[E]: Couldn't open file '" + (dir / "missing/x.png") + "' for writing: ", 0),
            0u)
      << log;
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"shot.png", "shot1.png", "shot?.png",
                                                  "home.png", "folder"}));

  // Without video focus there is nothing to save either.
  run(headUnit, "focus video off");
  EXPECT_EQ(run(headUnit, "screenshot " + (dir / "native.png")),
            "[E]: Don't have video focus - nothing to screenshot.\n");
  EXPECT_EQ(dir.entries().count("native.png"), 0u);
}

// The file gets the mode of a plain create under the process's umask, a
// new file and one that replaces an older file alike.
TEST_F(Screenshot, FileModeFollowsTheUmask) {
  HeadUnit headUnit(Settings{});
  ASSERT_TRUE(headUnit.app->init());
  std::vector<uint8_t> y(64 * 32, 200);
  std::vector<uint8_t> uv(32 * 16, 128);
  int strides[3] = {64, 32, 32};
  const uint8_t* planes[3] = {y.data(), uv.data(), uv.data()};
  headUnit.screen().DrawFrame(64, 32, strides, planes);

  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct UmaskRestore {
    mode_t saved = umask(022);
    ~UmaskRestore() { umask(saved); }
  } restore;
  for (const auto& [mask, expected] :
       {std::pair<mode_t, mode_t>{077, 0600}, {022, 0644}, {027, 0640}, {002, 0664}}) {
    umask(mask);
    // The first screenshot creates the file, the second replaces it.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(run(headUnit, "screenshot " + (dir / "shot.png")), "");
      struct stat status {};
      ASSERT_EQ(stat((dir / "shot.png").c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 0777, expected)
          << "umask " << std::oct << mask << " round " << round;
    }
    unlink((dir / "shot.png").c_str());
  }
}

// An SDL stream that takes `room` bytes and then refuses.
struct ShortStream {
  size_t room;
  size_t written = 0;
};

size_t shortWrite(SDL_RWops* stream, const void*, size_t size, size_t count) {
  auto* state = static_cast<ShortStream*>(stream->hidden.unknown.data1);
  const size_t bytes = std::min(size * count, state->room - state->written);
  state->written += bytes;
  return size == 0 ? 0 : bytes / size;
}

TEST_F(Screenshot, ShortWritesAndLibpngErrorsAreReported) {
  std::vector<uint8_t> pixels(64 * 32 * 4, 0x80);
  for (size_t room : {size_t{0}, size_t{8}, size_t{100}}) {
    ShortStream state{room};
    SDL_RWops* stream = SDL_AllocRW();
    ASSERT_NE(stream, nullptr);
    stream->write = shortWrite;
    stream->hidden.unknown.data1 = &state;
    std::string error;
    EXPECT_FALSE(saveArgbAsPng(pixels.data(), 64, 32, 64 * 4, stream, &error)) << room;
    EXPECT_EQ(error, "short write") << room;
    SDL_FreeRW(stream);
  }
  ShortStream roomy{1 << 20};
  SDL_RWops* stream = SDL_AllocRW();
  stream->write = shortWrite;
  stream->hidden.unknown.data1 = &roomy;
  std::string error;
  EXPECT_TRUE(saveArgbAsPng(pixels.data(), 64, 32, 64 * 4, stream, &error)) << error;
  EXPECT_GT(roomy.written, 8u);
  // A picture of no size is refused before libpng sees it.
  EXPECT_FALSE(saveArgbAsPng(pixels.data(), 0, 32, 0, stream, &error));
  SDL_FreeRW(stream);
}

// RGB values of a uniform grey picture (Y 200) and of its overlays.
constexpr int kGrey = 214;         // Y 200
constexpr int kShaded = 135;       // Y (200 >> 1) + 32
constexpr int kShadedTwice = 95;   // Y (200 >> 2) + 48
constexpr int kInverted = 45;      // Y 255 - 200

struct OverlayCase {
  const char* name;
  Settings settings;
  // (row, column, expected red value)
  std::vector<std::tuple<int, int, int>> pixels;
  // Pictures drawn before the screenshot (each a fresh copy).
  int pictures = 1;
};

void PrintTo(const OverlayCase& c, std::ostream* out) { *out << c.name; }

class Overlays : public Screenshot, public ::testing::WithParamInterface<OverlayCase> {};

TEST_P(Overlays, PaintedIntoThePicture) {
  const OverlayCase& c = GetParam();
  const int width = 800;
  const int height = 480;
  HeadUnit headUnit(c.settings);
  ASSERT_TRUE(headUnit.app->init());
  std::vector<uint8_t> y(static_cast<size_t>(width) * height, 200);
  std::vector<uint8_t> uv(static_cast<size_t>(width / 2) * (height / 2), 128);
  int strides[3] = {width, width / 2, width / 2};
  const uint8_t* planes[3] = {y.data(), uv.data(), uv.data()};
  for (int picture = 0; picture < c.pictures; ++picture) {
    headUnit.screen().DrawFrame(width, height, strides, planes);
  }

  TempDir dir;
  EXPECT_EQ(run(headUnit, "screenshot " + (dir / "overlay.png")), "");
  std::string rgb;
  int w = 0;
  int h = 0;
  ASSERT_TRUE(readPng(dir / "overlay.png", &rgb, &w, &h));
  ASSERT_EQ(w, width);
  ASSERT_EQ(h, height);
  for (const auto& [row, column, red] : c.pixels) {
    const int got = static_cast<uint8_t>(rgb[(static_cast<size_t>(row) * width + column) * 3]);
    EXPECT_NEAR(got, red, 2) << "row " << row << " column " << column;
  }
}

std::vector<std::tuple<int, int, int>> dashedRow(int row, int n) {
  std::vector<std::tuple<int, int, int>> pixels;
  for (int column = 0; column < 40; ++column) {
    pixels.emplace_back(row, column, ((n + row + column) >> 3) & 1 ? kInverted : kGrey);
  }
  return pixels;
}

std::vector<std::tuple<int, int, int>> concat(std::vector<std::tuple<int, int, int>> a,
                                              const std::vector<std::tuple<int, int, int>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Overlays,
    ::testing::Values(
        OverlayCase{"NoInsets", {}, {{0, 0, kGrey}, {240, 400, kGrey}, {479, 799, kGrey}}},
        OverlayCase{"Bands",
                    {{"contentinsets", "10,20,30,40"}, {"stablecontentinsets", "0,0,0,0"}},
                    {{9, 400, kShaded},
                     {10, 400, kGrey},
                     {240, 29, kShaded},
                     {240, 30, kGrey},
                     {240, 759, kGrey},
                     {240, 760, kShaded},
                     {459, 400, kGrey},
                     {460, 400, kShaded},
                     {479, 0, kShaded}}},
        OverlayCase{"TopBeyondTheHeightShadesEveryRowOnce",
                    {{"contentinsets", "600,0,0,0"}, {"stablecontentinsets", "0,0,0,0"}},
                    {{0, 0, kShaded}, {240, 400, kShaded}, {479, 799, kShaded}}},
        OverlayCase{"OverlappingSidesShadeTwice",
                    {{"contentinsets", "0,0,500,500"}, {"stablecontentinsets", "0,0,0,0"}},
                    {{240, 0, kShaded},
                     {240, 299, kShaded},
                     {240, 300, kShadedTwice},
                     {240, 499, kShadedTwice},
                     {240, 500, kShaded},
                     {240, 799, kShaded}}},
        OverlayCase{"SwitchedOff",
                    {{"contentinsets", "100,100,100,100"},
                     {"showcontentinsets", "false"},
                     {"showstablecontentinsets", "false"}},
                    {{0, 0, kGrey}, {99, 400, kGrey}, {240, 0, kGrey}}},
        OverlayCase{"StableBottomOnTheLastRow",
                    {{"stablecontentinsets", "0,1,0,0"}},
                    concat(dashedRow(479, 0), {{478, 8, kGrey}, {478, 12, kGrey}})},
        OverlayCase{"ShadingDoesNotAccumulate",
                    {{"contentinsets", "10,0,0,0"}, {"stablecontentinsets", "0,0,0,0"}},
                    {{5, 400, kShaded}, {10, 400, kGrey}},
                    3},
        OverlayCase{"StableDashesMoveWithEachPicture",
                    {{"stablecontentinsets", "0,1,0,0"}},
                    dashedRow(479, 2),
                    3},
        OverlayCase{"StableTopOnTheFirstRow",
                    {{"stablecontentinsets", "1,0,0,0"}},
                    concat(dashedRow(0, 0), {{1, 8, kGrey}})},
        OverlayCase{"StableLeftAndRightColumns",
                    {{"stablecontentinsets", "0,0,10,20"}},
                    {{0, 9, kInverted},
                     {7, 9, kGrey},
                     {0, 10, kGrey},
                     {3, 780, kInverted},
                     {11, 780, kGrey},
                     {3, 779, kGrey}}}),
    [](const ::testing::TestParamInfo<OverlayCase>& info) { return std::string(info.param.name); });

TEST_F(Screenshot, GridIsDrawnOverThePicture) {
  for (int spacing : {0, 100}) {
    HeadUnit headUnit(Settings{{"gridspacing", std::to_string(spacing)}});
    ASSERT_TRUE(headUnit.app->init());
    std::vector<uint8_t> y(800 * 480, 200);
    std::vector<uint8_t> uv(400 * 240, 128);
    int strides[3] = {800, 400, 400};
    const uint8_t* planes[3] = {y.data(), uv.data(), uv.data()};
    headUnit.screen().DrawFrame(800, 480, strides, planes);
    int width = 0;
    int height = 0;
    const std::string pixels = windowPixels(headUnit.screen(), &width, &height);
    ASSERT_EQ(width, 800);
    ASSERT_EQ(height, 480);
    auto red = [&](int x, int row) {
      return static_cast<int>(static_cast<uint8_t>(pixels[(static_cast<size_t>(row) * width + x) * 3]));
    };
    const int plain = red(150, 150);
    EXPECT_NEAR(plain, kGrey, 3) << spacing;
    for (int x : {100, 400, 700}) {
      if (spacing > 0) {
        EXPECT_LT(red(x, 50), plain - 10) << "vertical line at " << x;
      } else {
        EXPECT_EQ(red(x, 50), plain) << x;
      }
    }
    for (int row : {100, 400}) {
      if (spacing > 0) {
        EXPECT_LT(red(50, row), plain - 10) << "horizontal line at " << row;
      } else {
        EXPECT_EQ(red(50, row), plain) << row;
      }
    }
    EXPECT_EQ(red(750, 50), plain);  // no line at 800
  }
}

}  // namespace
}  // namespace videotest

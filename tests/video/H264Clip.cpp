/*
 * Builds H.264 test clips by running ffmpeg as a child process inside a fresh temporary directory,
 * then reads the encoded Annex B stream back and cuts it into parameter sets and per-picture
 * access units. makeClip drives the sequence: make the directory, encode, optionally decode the
 * same stream to raw I420 reference pictures, read the stream, split it, delete the files, and
 * only then check that the piece counts match the requested frame count. packI420 and psnr serve
 * the comparison: one packs a strided decoder picture into the same layout as the reference
 * pictures, the other scores two such byte strings.
 */
#include "H264Clip.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace videotest {

namespace {

// Replaces the content of `out` with the whole file, read in binary mode; false only when the file
// cannot be opened.
bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Runs a program with arguments, without a shell; its standard error goes
// to `log`.
bool run(const std::vector<std::string>& args, const std::string& log) {
  // The child execs the program and the parent waits for it. Success means a normal exit with
  // status 0; a signal or a nonzero code counts as failure.
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    FILE* err = std::fopen(log.c_str(), "w");
    // If the log cannot be opened, the child keeps the parent's standard error.
    if (err != nullptr) dup2(fileno(err), 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit skips the parent's atexit handlers and stdio buffers copied into the child; 127
    // reports that the program could not be started.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string makeTempDir() {
  // An unset or empty TMPDIR falls back to /tmp.
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/olvane-video-XXXXXX";
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, null-terminated copy;
  // an empty result tells makeClip it failed.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return std::string();
  return std::string(buffer.data());
}

void removeTree(const std::string& dir, const std::vector<std::string>& files) {
  // Only the listed files are removed, and their errors are ignored; rmdir leaves the directory in
  // place if anything else remains.
  for (const std::string& file : files) std::remove((dir + "/" + file).c_str());
  rmdir(dir.c_str());
}

}  // namespace

std::string ffmpegPath() {
#ifdef OLVANE_FFMPEG
  return OLVANE_FFMPEG;
#else
  return "ffmpeg";
#endif
}

void splitAnnexB(const std::string& stream, std::string* codecConfig,
                 std::vector<std::string>* accessUnits) {
  // Start offsets of the NAL units (after their start codes) and of their
  // start codes.
  struct Nal {
    size_t codeStart;
    size_t start;
  };
  std::vector<Nal> nals;
  const size_t n = stream.size();
  // Finds each 00 00 01 start code; a zero byte before it makes the four-byte form, and the unit
  // begins there. Example: 00 00 00 01 67 matches at i=1, giving codeStart 0 and start 4.
  for (size_t i = 0; i + 2 < n; ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      size_t codeStart = (i > 0 && stream[i - 1] == 0) ? i - 1 : i;
      nals.push_back({codeStart, i + 3});
      // Together with the loop's ++i, scanning resumes just past the start code.
      i += 2;
    }
  }
  std::string current;
  bool currentHasSlice = false;
  for (size_t k = 0; k < nals.size(); ++k) {
    size_t end = k + 1 < nals.size() ? nals[k + 1].codeStart : n;
    std::string unit = stream.substr(nals[k].codeStart, end - nals[k].codeStart);
    // A start code at the very end of the stream has no header byte and yields no unit.
    if (nals[k].start >= n) continue;
    // nal_unit_type is the low five bits of the header: 0x67 gives 7 (SPS), 0x65 gives 5 (IDR
    // slice).
    int type = static_cast<uint8_t>(stream[nals[k].start]) & 0x1f;
    // Parameter sets go to codecConfig in stream order, wherever they appear, and never into an
    // access unit.
    if (type == 7 || type == 8) {
      codecConfig->append(unit);
      continue;
    }
    bool slice = type == 1 || type == 5;
    // first_mb_in_slice is the first field of the slice header; its
    // Exp-Golomb code for 0 is the single bit 1.
    bool firstSlice = slice && nals[k].start + 1 < n &&
                      (static_cast<uint8_t>(stream[nals[k].start + 1]) & 0x80) != 0;
    // A picture closes once it holds a slice and either a non-slice unit arrives or a slice with
    // first_mb_in_slice 0 starts. Non-slice units before a picture's first slice therefore join
    // that picture, while further slices of the same picture stay together.
    if (currentHasSlice && (!slice || firstSlice)) {
      accessUnits->push_back(current);
      current.clear();
      currentHasSlice = false;
    }
    current.append(unit);
    if (slice) currentHasSlice = true;
  }
  // Units after the last slice, with no slice of their own, are dropped.
  if (currentHasSlice) accessUnits->push_back(current);
}

bool makeClip(int width, int height, int frames, int fps, bool withReference, H264Clip* clip,
              std::string* error, const std::string& lavfiSource) {
  std::string dir = makeTempDir();
  if (dir.empty()) {
    *error = "cannot make a temporary directory";
    return false;
  }
  const std::string stream = dir + "/clip.h264";
  const std::string yuv = dir + "/reference.yuv";
  const std::string log = dir + "/ffmpeg.log";
  std::vector<std::string> files = {"clip.h264", "reference.yuv", "ffmpeg.log"};
  std::ostringstream source;
  if (lavfiSource.empty()) {
    source << "testsrc2=size=" << width << "x" << height << ":rate=" << fps;
  } else {
    source << lavfiSource;
  }
  // Baseline has no B slices, so decoding order equals display order and reference picture k
  // belongs to access unit k. The h264 muxer writes a raw Annex B stream.
  std::vector<std::string> encode = {
      ffmpegPath(), "-nostdin", "-hide_banner", "-loglevel",  "error",     "-y",
      "-f",         "lavfi",    "-i",           source.str(), "-frames:v", std::to_string(frames),
      "-c:v",       "libx264",  "-profile:v",   "baseline",   "-pix_fmt",  "yuv420p",
      "-preset",    "veryfast", "-f",           "h264",       stream};
  std::string content;
  if (!run(encode, log)) {
    // The read result is ignored, so the message may end with an empty log.
    readFile(log, &content);
    *error = "ffmpeg could not encode the clip: " + content;
    removeTree(dir, files);
    return false;
  }
  if (withReference) {
    std::vector<std::string> decode = {
        ffmpegPath(), "-nostdin", "-hide_banner", "-loglevel", "error",    "-y",      "-f", "h264",
        "-i",         stream,     "-f",           "rawvideo",  "-pix_fmt", "yuv420p", yuv};
    if (!run(decode, log)) {
      readFile(log, &content);
      *error = "ffmpeg could not decode the clip: " + content;
      removeTree(dir, files);
      return false;
    }
  }
  std::string bytes;
  if (!readFile(stream, &bytes)) {
    *error = "cannot read " + stream;
    removeTree(dir, files);
    return false;
  }
  clip->width = width;
  clip->height = height;
  clip->codecConfig.clear();
  clip->accessUnits.clear();
  clip->reference.clear();
  splitAnnexB(bytes, &clip->codecConfig, &clip->accessUnits);
  if (withReference) {
    std::string pictures;
    readFile(yuv, &pictures);
    // I420 size with chroma rounded up: 800x480 gives 384000 + 2*400*240 = 576000; 5x3 gives 15 +
    // 2*3*2 = 27.
    const size_t pictureSize = static_cast<size_t>(width) * height +
                               2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    // A trailing partial picture is dropped.
    for (size_t at = 0; at + pictureSize <= pictures.size(); at += pictureSize) {
      clip->reference.push_back(pictures.substr(at, pictureSize));
    }
  }
  // Files are removed before the check, so the failure below leaves nothing on disk.
  removeTree(dir, files);
  if (clip->codecConfig.empty() || static_cast<int>(clip->accessUnits.size()) != frames ||
      (withReference && static_cast<int>(clip->reference.size()) != frames)) {
    std::ostringstream what;
    what << "the clip cut into " << clip->accessUnits.size() << " pictures and "
         << clip->reference.size() << " reference pictures, not " << frames
         << (clip->codecConfig.empty() ? ", and has no parameter sets" : "");
    *error = what.str();
    return false;
  }
  return true;
}

// strides[0] is the luma stride and strides[1] serves both chroma planes; each row keeps only its
// visible bytes, so stride padding is dropped.
std::string packI420(int width, int height, const int* strides, const uint8_t* const* planes) {
  std::string out;
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  out.reserve(static_cast<size_t>(width) * height + 2 * chromaWidth * chromaHeight);
  for (int row = 0; row < height; ++row) {
    out.append(reinterpret_cast<const char*>(planes[0] + static_cast<size_t>(row) * strides[0]),
               width);
  }
  for (int plane = 1; plane <= 2; ++plane) {
    for (int row = 0; row < chromaHeight; ++row) {
      out.append(
          reinterpret_cast<const char*>(planes[plane] + static_cast<size_t>(row) * strides[1]),
          chromaWidth);
    }
  }
  return out;
}

double psnr(const std::string& a, const std::string& b) {
  // Different lengths or empty input give 0 dB, which fails any threshold a test compares against.
  if (a.size() != b.size() || a.empty()) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    double d = static_cast<double>(static_cast<uint8_t>(a[i])) - static_cast<uint8_t>(b[i]);
    sum += d * d;
  }
  // Identical input would divide by a zero MSE, so infinity is returned directly.
  if (sum == 0.0) return std::numeric_limits<double>::infinity();
  double mse = sum / static_cast<double>(a.size());
  // Example: an MSE of 65.025 gives 10 * log10(65025 / 65.025) = 10 * log10(1000) = 30 dB.
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace videotest

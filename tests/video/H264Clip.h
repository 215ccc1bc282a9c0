// H.264 test clips made by an independent encoder: ffmpeg with libx264
// encodes a moving test pattern in the baseline profile, the Annex B stream
// is cut into what a phone sends (the parameter sets as codec configuration,
// then one access unit per picture), and ffmpeg's own decoding of the same
// stream serves as the reference pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace videotest {

struct H264Clip {
  int width = 0;
  int height = 0;
  // SPS and PPS NAL units, with their start codes.
  std::string codecConfig;
  // One access unit per picture, with start codes, in decoding order.
  std::vector<std::string> accessUnits;
  // ffmpeg's decoding of the clip, one I420 picture per access unit
  // (width x height luma, then the two quarter-size chroma planes); empty
  // unless asked for.
  std::vector<std::string> reference;
};

// The ffmpeg program the clips are made with.
std::string ffmpegPath();

// Encodes `frames` pictures of width x height at `fps`; a new directory
// under the system's temporary directory holds the files while they are
// made. `source` is ffmpeg's lavfi source of the pictures, of that size and
// rate; empty: a moving test pattern. False, with `error` set, when ffmpeg
// fails or the stream does not cut into the expected pieces.
bool makeClip(int width, int height, int frames, int fps, bool withReference, H264Clip* clip,
              std::string* error, const std::string& source = std::string());

// Cuts an Annex B stream into parameter sets and access units.
void splitAnnexB(const std::string& stream, std::string* codecConfig,
                 std::vector<std::string>* accessUnits);

// One I420 picture as planes with strides, packed without padding.
std::string packI420(int width, int height, const int* strides, const uint8_t* const* planes);

// Peak signal-to-noise ratio in dB of two byte strings of equal length
// (infinity when they are equal).
double psnr(const std::string& a, const std::string& b);

}  // namespace videotest

#include "util.h"

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>

#include <SDL.h>
#include <png.h>

#include "StopSignals.h"

uint64_t getCurrentNanos() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL +
         static_cast<uint64_t>(now.tv_usec) * 1000ULL;
}

namespace util {

std::string trim(const std::string& text) { return trim(text, ' ', ' '); }

std::string trim(const std::string& text, char c) { return trim(text, c, c); }

std::string trim(const std::string& text, char leading, char trailing) {
  size_t first = text.find_first_not_of(leading);
  if (first == std::string::npos) {
    return std::string();
  }
  size_t last = text.find_last_not_of(trailing);
  if (last == std::string::npos || last < first) {
    return std::string();
  }
  return text.substr(first, last - first + 1);
}

std::string toLower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

void split(const std::string& text, char delimiter, std::vector<std::string>* out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = text.find(delimiter, pos);
    if (next == std::string::npos) {
      out->push_back(text.substr(pos));
      break;
    }
    out->push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
}

bool readInteger(const char** cursor, int* value) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(*cursor, &end, 10);
  if (end == *cursor || errno == ERANGE || number < INT_MIN || number > INT_MAX) {
    return false;
  }
  *value = static_cast<int>(number);
  *cursor = end;
  return true;
}

std::string globPath(const std::string& path) {
  glob_t matches;
  memset(&matches, 0, sizeof(matches));
  std::string result = path;
  if (glob(path.c_str(), GLOB_TILDE, nullptr, &matches) == 0 && matches.gl_pathc > 0) {
    result = matches.gl_pathv[0];
  }
  globfree(&matches);
  return result;
}

std::string expandHome(const std::string& path) {
  if (path.empty() || path[0] != '~') {
    return path;
  }
  const size_t slash = path.find('/');
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
  std::string home;
  if (user.empty()) {
    const char* variable = std::getenv("HOME");
    if (variable != nullptr && variable[0] != '\0') {
      home = variable;
    }
  }
  if (home.empty()) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    const int status = user.empty()
                           ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                           : getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (status == 0 && found != nullptr && found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  return home.empty() ? path : home + rest;
}

WholeNumber parseWholeNumber(const std::string& text, long long min, long long max,
                             long long* value) {
  size_t digitsAt = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  if (digitsAt >= text.size()) return WholeNumber::kNotANumber;
  for (size_t i = digitsAt; i < text.size(); ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) return WholeNumber::kNotANumber;
  }
  errno = 0;
  const long long number = strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || number < min || number > max) return WholeNumber::kOutOfRange;
  *value = number;
  return WholeNumber::kValid;
}

bool scaleDecimal(double value, int places, long long* out) {
  if (!std::isfinite(value)) return false;
  // The shortest digits that read back as the value: d.ddd e[+-]xx.
  char text[64];
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof(text) - 1, value, std::chars_format::scientific);
  if (written.ec != std::errc()) return false;
  *written.ptr = '\0';
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  std::string digits;
  for (; *p != '\0' && *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  if (*p != 'e' || digits.empty()) return false;
  ++p;
  int exponent = 0;
  if (!readInteger(&p, &exponent)) return false;
  // Scaled, the value is digits * 10^shift: a negative shift cuts digits
  // (the truncation), a positive one appends zeros. More than 19 digits
  // never fit; every other overflow is caught as the digits are summed.
  const long long shift =
      static_cast<long long>(exponent) - static_cast<long long>(digits.size() - 1) + places;
  constexpr long long kMaxDigits = 19;
  if (shift < 0) {
    const long long kept = static_cast<long long>(digits.size()) + shift;
    digits.resize(kept > 0 ? static_cast<size_t>(kept) : 0);
  } else if (shift > kMaxDigits) {
    if (digits.find_first_not_of('0') != std::string::npos) return false;
  } else {
    digits.append(static_cast<size_t>(shift), '0');
  }
  unsigned long long magnitude = 0;
  constexpr unsigned long long kLimit = static_cast<unsigned long long>(LLONG_MAX);
  for (char digit : digits) {
    const unsigned long long d = static_cast<unsigned long long>(digit - '0');
    if (magnitude > (kLimit - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  *out = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  return true;
}

namespace {

// Why a file of this kind is not read, or nothing when it is read.
const char* refusedKind(mode_t mode) {
  if (S_ISREG(mode) || S_ISFIFO(mode)) return nullptr;
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  return "it is neither a regular file nor a pipe";
}

// The text of an errno value (thread-safe, unlike strerror).
std::string errnoText(int number) { return std::error_code(number, std::generic_category()).message(); }

std::string sizeText(size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

bool readFileBounded(const std::string& path, size_t maxBytes, std::string* contents,
                     std::string* error) {
  contents->clear();
  error->clear();
  // The kind is checked before opening (opening some devices has effects or
  // blocks) and again on the opened file (the path may have changed).
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    *error = errnoText(errno);
    return false;
  }
  if (const char* refused = refusedKind(status.st_mode)) {
    *error = refused;
    return false;
  }
  if (S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > maxBytes) {
    *error = "it is larger than " + sizeText(maxBytes);
    return false;
  }
  // Opened without blocking: a FIFO that has no writer yet would block the
  // open itself, where a stop request could not end the wait. Every read
  // below first waits in stopsignals::waitForInput(), which also keeps a
  // FIFO without a writer from reading as an empty file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = errnoText(errno);
    return false;
  }
  if (fstat(fd, &status) != 0) {
    *error = errnoText(errno);
    close(fd);
    return false;
  }
  if (const char* refused = refusedKind(status.st_mode)) {
    *error = refused;
    close(fd);
    return false;
  }
  // One byte more than allowed tells a file that is too large from one that
  // fills the limit exactly.
  std::string data;
  char chunk[64 * 1024];
  bool good = true;
  for (;;) {
    if (!stopsignals::waitForInput(fd)) {
      *error = "reading was interrupted";
      good = false;
      break;
    }
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      *error = errnoText(errno);
      good = false;
      break;
    }
    if (data.size() + static_cast<size_t>(got) > maxBytes) {
      *error = "it is larger than " + sizeText(maxBytes);
      good = false;
      break;
    }
    data.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  if (good) contents->swap(data);
  return good;
}

namespace {

// Sensor names by sensor type number (ovra::SensorType). Built once, on first
// use; read-only afterwards.
const std::map<std::string, int>& sensorMap() {
  static const std::map<std::string, int> table = {
      {"location", 1},         {"compass", 2},         {"speed", 3},
      {"rpm", 4},              {"odometer", 5},        {"fuel", 6},
      {"parking_brake", 7},    {"gear", 8},            {"diagnostics", 9},
      {"night_mode", 10},      {"environment", 11},    {"hvac", 12},
      {"driving_status", 13},  {"dead_reckoning", 14}, {"passenger", 15},
      {"door", 16},            {"light", 17},          {"tire_pressure", 18},
      {"accelerometer", 19},   {"gyroscope", 20},      {"gps_satellite", 21},
      {"toll_card", 22},
  };
  return table;
}

const std::map<int, std::string>& reverseSensorMap() {
  static const std::map<int, std::string> table = [] {
    std::map<int, std::string> reverse;
    for (const auto& entry : sensorMap()) {
      reverse[entry.second] = entry.first;
    }
    return reverse;
  }();
  return table;
}

}  // namespace

int getSensorId(const std::string& name) {
  auto it = sensorMap().find(name);
  return it == sensorMap().end() ? -1 : it->second;
}

std::string getSensorLabelFromId(int type) {
  auto it = reverseSensorMap().find(type);
  if (it == reverseSensorMap().end()) {
    return "unknown" + std::to_string(type);
  }
  return it->second;
}

void getSensorTypes(std::vector<int>* types) {
  types->clear();
  for (const auto& entry : sensorMap()) {
    types->push_back(entry.second);
  }
}

std::string keyCodeToText(int key, uint16_t modifiers) {
  std::string text;
  if (modifiers & KMOD_CTRL) text += "ctrl+";
  if (modifiers & KMOD_ALT) text += "alt+";
  if (modifiers & KMOD_SHIFT) text += "shift+";
  if (modifiers & KMOD_GUI) text += "command+";
  text += SDL_GetKeyName(static_cast<SDL_Keycode>(key));
  return text;
}

void processKeyToken(const std::string& token, int* key, uint16_t* modifiers) {
  if (token == "ctrl") {
    *modifiers |= KMOD_CTRL;
  } else if (token == "alt") {
    *modifiers |= KMOD_ALT;
  } else if (token == "shift") {
    *modifiers |= KMOD_SHIFT;
  } else if (token == "command") {
    *modifiers |= KMOD_GUI;
  } else {
    *key = SDL_GetKeyFromName(token.c_str());
  }
}

void keyCodeFromText(const std::string& text, int* key, uint16_t* modifiers) {
  // A trailing '+' leaves an empty last token, which names no key.
  size_t pos = 0;
  while (true) {
    size_t next = text.find('+', pos);
    if (next == std::string::npos) {
      processKeyToken(text.substr(pos), key, modifiers);
      break;
    }
    processKeyToken(text.substr(pos, next - pos), key, modifiers);
    pos = next + 1;
  }
}

namespace {

// How many bytes back from `end` the character that straddles `end` starts,
// or 0 when `end` is a boundary. Only a valid lead byte followed by its
// continuation bytes forms a character; anything else is a byte of its own.
size_t straddlingBytes(const std::string& text, size_t end) {
  if (end == 0 || end >= text.size()) return 0;
  // Only a continuation byte can belong to a character begun before `end`.
  if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) return 0;
  for (size_t back = 1; back <= 3 && back <= end; ++back) {
    const unsigned char byte = static_cast<unsigned char>(text[end - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t length = 1;
    if ((byte & 0xE0) == 0xC0) {
      length = 2;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
    }
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

std::string cutAtCodePoint(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  return text.substr(0, limit - straddlingBytes(text, limit));
}

void appendCut(std::string* line, const std::string& text, size_t limit) {
  if (line->size() >= limit) return;
  const size_t room = limit - line->size();
  if (text.size() <= room) {
    line->append(text);
    return;
  }
  line->append(text, 0, room - straddlingBytes(text, room));
}

bool isPng(const unsigned char* data, size_t size) {
  return data != nullptr && size > 3 && data[0] == 0x89 && data[1] == 'P' &&
         data[2] == 'N' && data[3] == 'G';
}

namespace {

struct PngSource {
  const unsigned char* data;
  size_t size;
  size_t offset;
};

// Everything of one decoding that must survive libpng's long jump back to
// pngToSurface lives here, on the heap.
struct PngDecoding {
  png_structp png = nullptr;
  png_infop info = nullptr;
  SDL_Surface* surface = nullptr;
  png_bytep* rows = nullptr;
  PngSource source = {nullptr, 0, 0};
};

void readPngFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->offset) {
    png_error(png, "image data ends early");
  }
  memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

void onPngError(png_structp png, png_const_charp message) {
  utils::Log::E("Failed to decode PNG image: %s", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// The part of the decoding that libpng may leave by a long jump: it holds no
// object with a destructor, and keeps everything it allocates in `d`.
bool decodePng(PngDecoding* d) {
  png_structp png = d->png;
  png_infop info = d->info;

  // libpng rejects a larger image while reading its header, before any
  // pixel memory exists.
  png_set_user_limits(png, kMaxPngDimension, kMaxPngDimension);
  // Only the pixels, the palette and its transparency are drawn. Every other
  // chunk (text, colour profiles, unknown ones) is skipped unread: libpng
  // would otherwise inflate and keep up to 1000 of them of up to 8 MB each,
  // gigabytes for a picture of a few megabytes.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_read_fn(png, &d->source, readPngFromMemory);
  png_read_info(png, info);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colorType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);

  png_set_strip_16(png);
  png_set_packing(png);
  if (colorType == PNG_COLOR_TYPE_GRAY) {
    png_set_expand_gray_1_2_4_to_8(png);
  }

  // A palette with exactly one fully transparent entry becomes a colour key;
  // any other transparency in a palette becomes an alpha channel. Other
  // images key their transparency colour.
  bool hasKey = false;
  int paletteKey = -1;
  png_color_16 keyColor = {};
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_bytep trans = nullptr;
    int numTrans = 0;
    png_color_16p transColor = nullptr;
    png_get_tRNS(png, info, &trans, &numTrans, &transColor);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
      int transparent = 0;
      int lastTransparent = -1;
      bool partial = false;
      for (int i = 0; i < numTrans; ++i) {
        if (trans[i] == 0) {
          ++transparent;
          lastTransparent = i;
        } else if (trans[i] != 255) {
          partial = true;
        }
      }
      if (transparent == 1 && !partial) {
        hasKey = true;
        paletteKey = lastTransparent;
      } else if (transparent > 0 || partial) {
        png_set_tRNS_to_alpha(png);
      }
    } else if (transColor != nullptr) {
      hasKey = true;
      keyColor = *transColor;
    }
  }

  if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }

  png_read_update_info(png, info);
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  int channels = png_get_channels(png, info);

  Uint32 redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
  if (channels >= 3) {
    redMask = 0x000000FF;
    greenMask = 0x0000FF00;
    blueMask = 0x00FF0000;
    if (channels == 4) {
      alphaMask = 0xFF000000;
    }
  }
  d->surface = SDL_CreateRGBSurface(0, static_cast<int>(width), static_cast<int>(height),
                                    bitDepth * channels, redMask, greenMask, blueMask,
                                    alphaMask);
  if (d->surface == nullptr) {
    utils::Log::E("Failed to create a surface for a PNG image of %ux%u: %s",
                  static_cast<unsigned>(width), static_cast<unsigned>(height), SDL_GetError());
    return false;
  }

  SDL_Palette* palette = d->surface->format->palette;
  if (palette != nullptr) {
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
      png_colorp colors = nullptr;
      int count = 0;
      if (png_get_PLTE(png, info, &colors, &count) && count <= palette->ncolors) {
        palette->ncolors = count;
        for (int i = 0; i < count; ++i) {
          palette->colors[i].r = colors[i].red;
          palette->colors[i].g = colors[i].green;
          palette->colors[i].b = colors[i].blue;
        }
      }
    } else if (colorType == PNG_COLOR_TYPE_GRAY) {
      palette->ncolors = 256;
      for (int i = 0; i < 256; ++i) {
        palette->colors[i].r = static_cast<Uint8>(i);
        palette->colors[i].g = static_cast<Uint8>(i);
        palette->colors[i].b = static_cast<Uint8>(i);
      }
    }
  }

  if (hasKey) {
    Uint32 key;
    if (paletteKey >= 0) {
      key = static_cast<Uint32>(paletteKey);
    } else if (colorType == PNG_COLOR_TYPE_GRAY) {
      // The grey palette maps each level to its own index.
      key = keyColor.gray & 0xFF;
    } else {
      key = SDL_MapRGB(d->surface->format, keyColor.red & 0xFF, keyColor.green & 0xFF,
                       keyColor.blue & 0xFF);
    }
    SDL_SetColorKey(d->surface, SDL_TRUE, key);
  }

  d->rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * height));
  if (d->rows == nullptr) {
    utils::Log::E("Failed to allocate the rows of a PNG image of %ux%u",
                  static_cast<unsigned>(width), static_cast<unsigned>(height));
    return false;
  }
  for (png_uint_32 row = 0; row < height; ++row) {
    d->rows[row] = static_cast<png_bytep>(d->surface->pixels) +
                   static_cast<size_t>(row) * static_cast<size_t>(d->surface->pitch);
  }
  png_read_image(png, d->rows);
  return true;
}

}  // namespace

SDL_Surface* pngToSurface(const unsigned char* data, size_t size) {
  if (data == nullptr) {
    utils::Log::E("Failed to decode PNG image: no data");
    return nullptr;
  }
  std::unique_ptr<PngDecoding> d(new PngDecoding);
  d->source = {data, size, 0};
  d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
  if (d->png == nullptr) {
    utils::Log::E("Failed to decode PNG image: cannot create the read structure");
    return nullptr;
  }
  d->info = png_create_info_struct(d->png);
  if (d->info == nullptr) {
    utils::Log::E("Failed to decode PNG image: cannot create the info structure");
    png_destroy_read_struct(&d->png, nullptr, nullptr);
    return nullptr;
  }

  volatile bool decoded = false;
  if (setjmp(png_jmpbuf(d->png)) == 0) {
    decoded = decodePng(d.get());
  }

  free(d->rows);
  d->rows = nullptr;
  png_destroy_read_struct(&d->png, &d->info, nullptr);
  if (!decoded && d->surface != nullptr) {
    SDL_FreeSurface(d->surface);
    d->surface = nullptr;
  }
  return d->surface;
}

}  // namespace util

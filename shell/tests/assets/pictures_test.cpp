// The committed pictures: formats, sizes, frames and timing as the pages and
// the packaging expect them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "png_rgba.hpp"

namespace {

// Every asset path below starts with a slash and is appended to the source directory that the
// build defines.
const std::string kRoot = PELNOR_SOURCE_DIR;

// Reads the whole file as raw bytes. A file that cannot be opened records a failure and gives no
// bytes, which the parsers below then reject as too short.
std::vector<std::uint8_t> read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Big-endian, as PNG and icns store their numbers: bytes 00 00 01 00 give 256.
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
// Little-endian, as GIF and ICO store their numbers: bytes 0x83 0x01 give 0x183 = 387, the width
// of the loading animation.
std::uint32_t le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Holds only the IHDR fields that the tests compare.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour_type = 0;
};

std::optional<PngHeader> png_header(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kSig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 29 bytes is the 8-byte signature, the first chunk's 4-byte length and 4-byte type, and 13
  // bytes of IHDR data. The type must be IHDR, at offset 12.
  if (b.size() < 29 || std::memcmp(b.data(), kSig, 8) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
    return std::nullopt;
  // IHDR data starts at 16: width at 16, height at 20, bit depth at 24 and colour type at 25.
  return PngHeader{be32(&b[16]), be32(&b[20]), b[24], b[25]};
}

constexpr int kRgba = 6;  // PNG colour type: truecolour with alpha

// ---- PNG pictures of the pages --------------------------------------------

struct PngCase {
  const char* path;
  // Expected width and height in pixels; every case is square.
  std::uint32_t size;
  // When false, the centre pixel must instead be fully opaque.
  bool white_glyph;  // every visible pixel white
};

// Each page picture must be an 8-bit RGBA PNG of its listed square size with four fully
// transparent corners, and enough drawn pixels.
TEST(Pictures, PngsAreSquare8BitRgbaWithTransparentCorners) {
  const PngCase cases[] = {
      {"/web/assets/robot-head.png", 768, false},
      {"/web/assets/home.png", 512, true},
      {"/web/assets/refresh.png", 100, true},
      {"/web/assets/notification-icon.png", 256, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto bytes = read(kRoot + c.path);
    auto h = png_header(bytes);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->width, c.size);
    EXPECT_EQ(h->height, c.size);
    EXPECT_EQ(h->depth, 8);
    EXPECT_EQ(h->colour_type, kRgba);

    auto img = pelnor::embed::read_png_rgba(kRoot + c.path);
    ASSERT_TRUE(img.has_value()) << img.error();
    // Pixels are stored row by row at four bytes each, so the alpha of (x, y) is at 4 * (y * width
    // + x) + 3.
    auto alpha = [&](std::uint32_t x, std::uint32_t y) { return img->rgba[4 * (y * img->width + x) + 3]; };
    const std::uint32_t last = c.size - 1;
    for (auto [x, y] : {std::pair{0u, 0u}, {last, 0u}, {0u, last}, {last, last}}) EXPECT_EQ(alpha(x, y), 0);

    // A pixel counts as visible at any non-zero alpha, and as off-white when any colour byte is
    // below 255.
    std::size_t visible = 0, off_white = 0;
    for (std::size_t i = 0; i < img->rgba.size(); i += 4) {
      if (img->rgba[i + 3] == 0) continue;
      ++visible;
      if (img->rgba[i] != 255 || img->rgba[i + 1] != 255 || img->rgba[i + 2] != 255) ++off_white;
    }
    // More than a tenth of the pixels must be visible. For the 100 by 100 picture, 40000 / 4 / 10
    // = 1000, so at least 1001 pixels.
    EXPECT_GT(visible, img->rgba.size() / 4 / 10);  // something is drawn
    if (c.white_glyph) {
      EXPECT_EQ(off_white, 0u);
    } else {
      // For the 768 picture the pixel checked is (384, 384).
      EXPECT_EQ(alpha(c.size / 2, c.size / 2), 255);  // the head fills its disc
    }
  }
}

// ---- the loading animation ---------------------------------------------------

struct GifFrame {
  // Where the frame sits on the logical screen, from its image descriptor.
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  bool local_table = false;
  // RGB triples of the frame's local colour table; empty when the frame has none.
  std::vector<std::uint8_t> palette;
  // The fields from here to transparent_index come from a graphic control extension that comes
  // before the frame; delay_cs is in hundredths of a second.
  bool has_control = false;
  int disposal = 0;
  std::uint32_t delay_cs = 0;
  bool transparent = false;
  std::uint8_t transparent_index = 0;
  int min_code_size = 0;
  // The frame's LZW data, with the sub-blocks joined.
  std::vector<std::uint8_t> lzw;
};

struct Gif {
  std::string version;
  std::uint32_t width = 0, height = 0;
  bool global_table = false;
  // Set only when a NETSCAPE2.0 application extension is found.
  std::optional<std::uint32_t> loop_count;
  std::vector<GifFrame> frames;
};

// Walks the blocks; fails the test on a malformed file.
Gif parse_gif(const std::vector<std::uint8_t>& d) {
  Gif g;
  // The 13-byte header holds a 6-byte version, the screen width and height at 6 and 8, and a
  // packed byte at 10. A shorter input fails and gives an empty Gif.
  if (d.size() < 13) {
    ADD_FAILURE() << "short GIF";
    return g;
  }
  g.version.assign(d.begin(), d.begin() + 6);
  g.width = le16(&d[6]);
  g.height = le16(&d[8]);
  g.global_table = d[10] & 0x80;
  std::size_t pos = 13;
  // The global table has 2^(N+1) RGB entries, where N is the packed byte's low three bits: N = 7
  // gives 3 << 8 = 768 bytes to skip.
  if (g.global_table) pos += 3u << ((d[10] & 7) + 1);
  // Walks length-prefixed sub-blocks until a zero length byte, optionally collecting their data.
  // pos is left just past that terminator.
  auto sub_blocks = [&](std::vector<std::uint8_t>* into) {
    while (pos < d.size() && d[pos] != 0) {
      const std::size_t n = d[pos];
      // A sub-block that claims to run past the end of the file is stepped over without being
      // copied.
      if (into && pos + 1 + n <= d.size()) into->insert(into->end(), d.begin() + pos + 1, d.begin() + pos + 1 + n);
      pos += n + 1;
    }
    ++pos;
  };
  // Control values wait here until the next image descriptor takes them. They are then cleared, so
  // each extension applies to one frame only.
  GifFrame pending;
  while (pos < d.size()) {
    const std::uint8_t tag = d[pos];
    // 0x3b is the GIF trailer, and the only way out of the loop without a failure.
    if (tag == 0x3b) return g;
    // 0x21 starts an extension. The label at pos + 1 picks graphic control (0xf9) or application
    // (0xff); other labels are only skipped.
    if (tag == 0x21 && pos + 2 < d.size()) {
      const std::uint8_t label = d[pos + 1];
      if (label == 0xf9 && pos + 7 < d.size()) {
        pending.has_control = true;
        // pos + 2 is the block size. pos + 3 packs the disposal method in bits 2 to 4 and the
        // transparency flag in bit 0; the delay and the transparent index follow.
        pending.disposal = (d[pos + 3] >> 2) & 7;
        pending.transparent = d[pos + 3] & 1;
        pending.delay_cs = le16(&d[pos + 4]);
        pending.transparent_index = d[pos + 6];
      }
      // Application identifier at pos + 3, sub-block id 1 at pos + 15, then the loop count at pos
      // + 16, where 0 means loop for ever.
      if (label == 0xff && pos + 18 < d.size() && std::memcmp(&d[pos + 3], "NETSCAPE2.0", 11) == 0 &&
          d[pos + 15] == 1)
        g.loop_count = le16(&d[pos + 16]);
      // Skips the introducer and the label. The extension's data, including the part read above,
      // is then passed over as sub-blocks.
      pos += 2;
      sub_blocks(nullptr);
    } else if (tag == 0x2c && pos + 10 < d.size()) {
      GifFrame f = pending;
      pending = {};
      // An image descriptor (0x2c) holds left, top, width and height as little-endian pairs, then
      // a packed byte at pos + 9.
      f.left = le16(&d[pos + 1]);
      f.top = le16(&d[pos + 3]);
      f.width = le16(&d[pos + 5]);
      f.height = le16(&d[pos + 7]);
      f.local_table = d[pos + 9] & 0x80;
      // The canvas painting below takes rows in plain top-to-bottom order, so an interlaced frame
      // is reported.
      EXPECT_FALSE(d[pos + 9] & 0x40) << "interlaced frame";
      pos += 10;
      if (f.local_table) {
        // After pos += 10 the packed byte is at pos - 1. Its low three bits size the local table
        // the same way as the global one.
        const std::size_t n = 3u << ((d[pos - 1] & 7) + 1);
        f.palette.assign(d.begin() + pos, d.begin() + std::min(pos + n, d.size()));
        pos += n;
      }
      // The LZW minimum code size byte comes just before the frame's sub-blocks.
      f.min_code_size = d[pos++];
      sub_blocks(&f.lzw);
      g.frames.push_back(std::move(f));
    } else {
      // Any other tag, or a known tag too close to the end, stops the walk with a failure.
      ADD_FAILURE() << "bad GIF block at " << pos;
      return g;
    }
  }
  // The loop ran off the end without meeting 0x3b.
  ADD_FAILURE() << "GIF without trailer";
  return g;
}

// Variable-length LZW as GIF uses it (codes packed from the low bit up).
std::vector<std::uint8_t> lzw_decode(const GifFrame& f) {
  // Codes below clear are literal palette indices, and new entries start at end + 1. With
  // min_code_size 8: clear is 256, end is 257, the first new code is 258, and codes start 9 bits
  // wide.
  const int clear = 1 << f.min_code_size, end = clear + 1;
  // GIF codes are at most 12 bits, so 4096 entries cover all of them.
  std::vector<std::vector<std::uint8_t>> dict(4096);
  auto reset = [&] {
    for (int i = 0; i < clear; ++i) dict[i] = {static_cast<std::uint8_t>(i)};
  };
  reset();
  // prev = -1 marks that no code has been read yet, so the first code adds no entry.
  int code_size = f.min_code_size + 1, next = end + 1, prev = -1;
  std::vector<std::uint8_t> out;
  std::size_t bit = 0;
  // Stops once fewer bits remain than one full code.
  while (bit + code_size <= f.lzw.size() * 8) {
    int code = 0;
    // Reads bits from the low bit of each byte upward. The first bit read becomes bit 0 of the
    // code.
    for (int i = 0; i < code_size; ++i, ++bit) code |= ((f.lzw[bit / 8] >> (bit % 8)) & 1) << i;
    // Literal entries never change, so a clear code resets only the width and the counters, not
    // the dictionary.
    if (code == clear) {
      code_size = f.min_code_size + 1;
      next = end + 1;
      prev = -1;
      continue;
    }
    if (code == end) break;
    std::vector<std::uint8_t> entry;
    // The code is already in the dictionary and is neither of the two special codes.
    if (code < next && (code < clear || code > end)) {
      entry = dict[code];
    } else if (code == next && prev >= 0) {
      entry = dict[prev];
      entry.push_back(dict[prev][0]);
    } else {
      ADD_FAILURE() << "bad LZW code " << code;
      return out;
    }
    out.insert(out.end(), entry.begin(), entry.end());
    // Each code after the first adds the previous string plus the first byte of the current one.
    // Once 4096 entries exist, nothing more is added.
    if (prev >= 0 && next < 4096) {
      dict[next] = dict[prev];
      dict[next].push_back(entry[0]);
      // When next reaches 2^code_size, codes widen by one bit: at 9 bits, adding entry 511 makes
      // next 512, and reading moves to 10 bits. The width is capped at 12.
      if (++next == (1 << code_size) && code_size < 12) ++code_size;
    }
    prev = code;
  }
  return out;
}

// Checks the animation's header and every frame: a GIF89a logical screen of 387 by 387, no global
// table, endless looping, and 30 frames. Each frame has its own palette, a 10-hundredths delay, a
// transparent index, and a rectangle inside the screen.
TEST(Pictures, LoadingAnimationIsThirtyFramesOf100msWithOwnPalettes) {
  const Gif g = parse_gif(read(kRoot + "/web/assets/robot-head-loading.gif"));
  EXPECT_EQ(g.version, "GIF89a");
  EXPECT_EQ(g.width, 387u);
  EXPECT_EQ(g.height, 387u);
  EXPECT_FALSE(g.global_table);
  ASSERT_TRUE(g.loop_count.has_value());
  EXPECT_EQ(*g.loop_count, 0u);  // for ever
  ASSERT_EQ(g.frames.size(), 30u);
  std::uint32_t total_cs = 0;
  for (std::size_t i = 0; i < g.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const auto& f = g.frames[i];
    EXPECT_TRUE(f.local_table);
    EXPECT_TRUE(f.has_control);
    EXPECT_EQ(f.delay_cs, 10u);
    EXPECT_TRUE(f.transparent);
    EXPECT_LE(f.left + f.width, g.width);
    EXPECT_LE(f.top + f.height, g.height);
    total_cs += f.delay_cs;
  }
  // 30 frames at 10 hundredths each gives 300.
  EXPECT_EQ(total_cs, 300u);  // one cycle, 3000 ms
}

// Plays the animation as a viewer would and looks at what is shown.
TEST(Pictures, LoadingAnimationKeepsATransparentBackgroundAndPulses) {
  const Gif g = parse_gif(read(kRoot + "/web/assets/robot-head-loading.gif"));
  ASSERT_EQ(g.frames.size(), 30u);
  const std::uint32_t w = g.width, h = g.height;
  // The canvas starts fully transparent, with one RGBA value per screen pixel.
  std::vector<std::array<std::uint8_t, 4>> canvas(w * h, {0, 0, 0, 0});
  std::vector<std::vector<std::array<std::uint8_t, 4>>> shown;
  for (const auto& f : g.frames) {
    ASSERT_TRUE(f.local_table);
    // Kept so that disposal method 3 can restore the canvas to its state before this frame was
    // drawn.
    const auto before = canvas;
    const auto indices = lzw_decode(f);
    // The decoded data must hold exactly one palette index per pixel of the frame's rectangle.
    ASSERT_EQ(indices.size(), std::size_t(f.width) * f.height);
    for (std::uint32_t y = 0; y < f.height; ++y)
      for (std::uint32_t x = 0; x < f.width; ++x) {
        const std::uint8_t i = indices[y * f.width + x];
        // A pixel at the transparent index leaves the canvas pixel underneath unchanged.
        if (f.transparent && i == f.transparent_index) continue;
        // Index i needs palette bytes 3i to 3i + 2.
        ASSERT_LT(3u * i + 2, f.palette.size());
        canvas[(f.top + y) * w + f.left + x] = {f.palette[3 * i], f.palette[3 * i + 1], f.palette[3 * i + 2], 255};
      }
    // The canvas after drawing and before disposal is what a viewer shows for this frame.
    shown.push_back(canvas);
    // Disposal 2 clears the frame's rectangle to transparent before the next frame; disposal 3
    // undoes the whole frame.
    if (f.disposal == 2)
      for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) canvas[(f.top + y) * w + f.left + x] = {0, 0, 0, 0};
    if (f.disposal == 3) canvas = before;
  }
  // Sums R + G + B over the half-open rectangle from (x0, y0) to (x1, y1), at up to 765 per pixel.
  auto brightness = [&](const std::vector<std::array<std::uint8_t, 4>>& c, std::uint32_t x0, std::uint32_t y0,
                        std::uint32_t x1, std::uint32_t y1) {
    std::uint64_t sum = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) sum += c[y * w + x][0] + c[y * w + x][1] + c[y * w + x][2];
    return sum;
  };
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const auto& c = shown[i];
    // Every shown frame must keep all four screen corners transparent and the centre pixel opaque.
    for (auto [x, y] : {std::pair{0u, 0u}, {w - 1, 0u}, {0u, h - 1}, {w - 1, h - 1}}) EXPECT_EQ(c[y * w + x][3], 0);
    EXPECT_EQ(c[(h / 2) * w + w / 2][3], 255);
  }
  // The glow round the eyes dims and comes back within the cycle.
  std::vector<std::uint64_t> glow;
  // For a 387 by 387 screen this is x 96 to 289 and y 129 to 257: 387 / 4 = 96, 1161 / 4 = 290,
  // 387 / 3 = 129, 774 / 3 = 258.
  for (const auto& c : shown) glow.push_back(brightness(c, w / 4, h / 3, 3 * w / 4, 2 * h / 3));
  const auto [lo, hi] = std::minmax_element(glow.begin(), glow.end());
  // The dimmest frame must be more than 5% darker than the brightest one.
  EXPECT_LT(*lo * 100, *hi * 95);
  // The dimmest frame must come more than five frames after the first.
  EXPECT_GT(std::distance(glow.begin(), lo), 5);
  EXPECT_LT(glow.back() * 100, *hi * 101);
}

// ---- icon files ----------------------------------------------------------------

struct IcoImage {
  // Width, height and bits per pixel as the directory entry gives them.
  std::uint32_t width = 0, height = 0, bits = 0;
};

std::vector<IcoImage> ico_images(const std::vector<std::uint8_t>& d) {
  std::vector<IcoImage> out;
  // The icon file header is reserved 0, type 1, and the image count at 4. The 16-byte directory
  // entries follow from byte 6.
  if (d.size() < 6 || le16(&d[0]) != 0 || le16(&d[2]) != 1) {
    ADD_FAILURE() << "not an icon file";
    return out;
  }
  for (std::uint32_t i = 0, n = le16(&d[4]); i < n; ++i) {
    // Each entry has width at byte 0, height at 1, bit count at 6, data size at 8 and data offset
    // at 12.
    const std::uint8_t* e = &d[6 + 16 * i];
    const std::uint32_t size = le32(e + 8), offset = le32(e + 12);
    // The image data must lie inside the file and be at least 40 bytes long, which covers the
    // bitmap header fields read below.
    if (offset + size > d.size() || size < 40) {
      ADD_FAILURE() << "icon image " << i << " out of the file";
      return out;
    }
    // A width or height byte of 0 stands for 256.
    IcoImage img{e[0] ? e[0] : 256u, e[1] ? e[1] : 256u, le16(e + 6)};
    std::span<const std::uint8_t> payload(&d[offset], size);
    // Data that starts with a PNG signature is checked as a PNG. Anything else is treated as a
    // bitmap.
    if (auto png = png_header(payload)) {
      EXPECT_EQ(png->width, img.width);
      EXPECT_EQ(png->colour_type, kRgba);
      EXPECT_EQ(png->depth, 8);
    } else {
      // Bitmap: its own header must agree with the directory.
      EXPECT_EQ(le32(&payload[4]), img.width);
      EXPECT_EQ(le32(&payload[8]), 2 * img.height);  // colour rows, then mask rows
      EXPECT_EQ(le16(&payload[14]), img.bits);
    }
    out.push_back(img);
  }
  return out;
}

// The favicon must hold exactly three 32-bit images, in the order 16, 32, 48.
TEST(Pictures, FaviconHolds16_32_48At32BitsAPixel) {
  const auto images = ico_images(read(kRoot + "/web/public/favicon.ico"));
  ASSERT_EQ(images.size(), 3u);
  const std::uint32_t sizes[] = {16, 32, 48};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(images[i].width, sizes[i]);
    EXPECT_EQ(images[i].height, sizes[i]);
    EXPECT_EQ(images[i].bits, 32u);
  }
}

// Each bundle PNG must be an 8-bit RGBA square of its size; the @2x version of 128 is 256.
TEST(Pictures, BundleIconsHaveTheirSizes) {
  const std::pair<const char*, std::uint32_t> pngs[] = {
      {"/shell/icons/32x32.png", 32}, {"/shell/icons/128x128.png", 128}, {"/shell/icons/128x128@2x.png", 256}};
  for (const auto& [path, size] : pngs) {
    SCOPED_TRACE(path);
    auto h = png_header(read(kRoot + path));
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->width, size);
    EXPECT_EQ(h->height, size);
    EXPECT_EQ(h->depth, 8);
    EXPECT_EQ(h->colour_type, kRgba);
  }

  // Each image in the ICO must be square and 32-bit. The file must include at least these four
  // sizes and may hold others.
  std::set<std::uint32_t> ico_sizes;
  for (const auto& img : ico_images(read(kRoot + "/shell/icons/icon.ico"))) {
    EXPECT_EQ(img.width, img.height);
    EXPECT_EQ(img.bits, 32u);
    ico_sizes.insert(img.width);
  }
  for (std::uint32_t s : {16u, 32u, 48u, 256u}) EXPECT_TRUE(ico_sizes.contains(s)) << s;

  // icns: big-endian chunks of type and length, each here a PNG of the
  // size its type stands for.
  const std::map<std::string, std::uint32_t> kTypeSize = {
      {"icp4", 16}, {"icp5", 32},  {"icp6", 64},  {"ic07", 128}, {"ic08", 256},
      {"ic09", 512}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512}};
  const auto d = read(kRoot + "/shell/icons/icon.icns");
  ASSERT_GE(d.size(), 8u);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "icns");
  // The total length at byte 4 is big-endian and must equal the file size.
  EXPECT_EQ(be32(&d[4]), d.size());
  std::set<std::string> types;
  // Each chunk has a 4-byte type and a 4-byte length that counts these 8 bytes too. Requiring at
  // least 8 also makes pos move forward on every round.
  for (std::size_t pos = 8; pos < d.size();) {
    ASSERT_LE(pos + 8, d.size());
    const std::string type(d.begin() + pos, d.begin() + pos + 4);
    const std::uint32_t len = be32(&d[pos + 4]);
    ASSERT_GE(len, 8u);
    ASSERT_LE(pos + len, d.size());
    SCOPED_TRACE(type);
    ASSERT_TRUE(kTypeSize.contains(type));
    // The chunk data after its 8-byte head must be a PNG of the size that its type maps to.
    auto h = png_header(std::span(d).subspan(pos + 8, len - 8));
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->width, kTypeSize.at(type));
    EXPECT_EQ(h->height, kTypeSize.at(type));
    types.insert(type);
    pos += len;
  }
  // The file may hold any known types, but these three must be present.
  for (const char* t : {"ic07", "ic08", "ic13"}) EXPECT_TRUE(types.contains(t)) << t;
}

}  // namespace

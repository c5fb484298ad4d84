// Compares the text of a Windows chart with the Linux chart of the same file and view, as a
// person would look at the two pictures: the header strip, the price axis and the time axis hold
// text in both, about as much of it, at the same heights (prices) and places (dates); and the
// chart's labels (point letters, ratios, zone labels) stand at the same places.
//
//   chart_text_compare LINUX.png LINUX_RECOLOURED.png WINDOWS.png WINDOWS_RECOLOURED.png
//
// The recoloured charts are the same charts with the labels' colours changed: the pixels that
// differ are the labels, wherever they are and whatever their colour, and the layout cannot
// change with a colour. Exit 0 when everything matches; each difference is printed, and with
// QEL_SHOW_TEXTS set every text box found.
#include <windows.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/qelGfxGdiplus.h"

namespace {

namespace G = Gdiplus;
namespace F = Gdiplus::DllExports;

// How near is "the same place", in pixels; how far the amount of text may differ between
// the two fonts (Tahoma on Windows, DejaVu Sans or whatever fontconfig gives on Linux).
constexpr int kPlaceTolerance = 4;
constexpr double kInkRatio = 2.5;
constexpr int kMinInk = 30;

struct Image {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  std::uint32_t at(int x, int y) const { return px[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
};

bool load(const char* path, Image& img) {
  std::wstring w(path, path + std::strlen(path));
  G::GpBitmap* bmp = nullptr;
  if (F::GdipCreateBitmapFromFile(w.c_str(), &bmp) != G::Ok || !bmp) return false;
  UINT width = 0, height = 0;
  F::GdipGetImageWidth(bmp, &width);
  F::GdipGetImageHeight(bmp, &height);
  G::Rect r(0, 0, INT(width), INT(height));
  G::BitmapData data{};
  bool ok = F::GdipBitmapLockBits(bmp, &r, G::ImageLockModeRead, PixelFormat32bppARGB, &data) == G::Ok;
  if (ok) {
    img.w = int(width);
    img.h = int(height);
    img.px.resize(std::size_t(width) * height);
    for (UINT y = 0; y < height; ++y)
      std::memcpy(&img.px[std::size_t(y) * width],
                  static_cast<const char*>(data.Scan0) + std::ptrdiff_t(y) * data.Stride, width * 4);
    F::GdipBitmapUnlockBits(bmp, &data);
  }
  F::GdipDisposeImage(bmp);
  return ok;
}

int luminance(std::uint32_t c) {
  return (int((c >> 16) & 255) * 299 + int((c >> 8) & 255) * 587 + int(c & 255) * 114) / 1000;
}
int distance(std::uint32_t a, std::uint32_t b) {
  return std::abs(int((a >> 16) & 255) - int((b >> 16) & 255)) +
         std::abs(int((a >> 8) & 255) - int((b >> 8) & 255)) + std::abs(int(a & 255) - int(b & 255));
}

struct Box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1, ink = 0;  // inclusive
  double cx() const { return (x0 + x1) / 2.0; }
  double cy() const { return (y0 + y1) / 2.0; }
  int width() const { return x1 - x0 + 1; }
};

// A mask of the image's size.
struct Mask {
  int w = 0, h = 0;
  std::vector<char> on;
  Mask(int w_, int h_) : w(w_), h(h_), on(std::size_t(w_) * std::size_t(h_), 0) {}
  char& operator()(int x, int y) { return on[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
  char get(int x, int y) const { return on[std::size_t(y) * std::size_t(w) + std::size_t(x)]; }
};

// Clusters of set pixels, letters of a word joined across gaps of up to gapX pixels along a
// line and gapY across lines; clusters of fewer than minInk pixels are dropped.
std::vector<Box> clusters(const Mask& m, int gapX, int gapY, int minInk) {
  std::vector<int> label(m.on.size(), -1);
  std::vector<Box> boxes;
  std::vector<std::pair<int, int>> stack;
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      if (!m.get(x, y) || label[std::size_t(y) * std::size_t(m.w) + std::size_t(x)] >= 0) continue;
      const int id = int(boxes.size());
      Box b{x, y, x, y, 0};
      stack.assign(1, {x, y});
      label[std::size_t(y) * std::size_t(m.w) + std::size_t(x)] = id;
      while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        ++b.ink;
        b.x0 = std::min(b.x0, px);
        b.x1 = std::max(b.x1, px);
        b.y0 = std::min(b.y0, py);
        b.y1 = std::max(b.y1, py);
        for (int dy = -gapY; dy <= gapY; ++dy)
          for (int dx = -gapX; dx <= gapX; ++dx) {
            const int qx = px + dx, qy = py + dy;
            if (qx < 0 || qy < 0 || qx >= m.w || qy >= m.h || !m.get(qx, qy)) continue;
            int& l = label[std::size_t(qy) * std::size_t(m.w) + std::size_t(qx)];
            if (l >= 0) continue;
            l = id;
            stack.push_back({qx, qy});
          }
      }
      boxes.push_back(b);
    }
  boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.ink < minInk; }),
              boxes.end());
  return boxes;
}

// Text in a band of the image: pixels well apart from the band's most common colour.
Mask inkIn(const Image& img, int x0, int y0, int x1, int y1) {
  std::vector<std::pair<std::uint32_t, int>> counts;
  std::vector<std::uint32_t> all;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) all.push_back(img.at(x, y) & 0xFFFFFFu);
  std::sort(all.begin(), all.end());
  std::uint32_t bg = all.empty() ? 0 : all[0];
  std::size_t best = 0;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j < all.size() && all[j] == all[i]) ++j;
    if (j - i > best) best = j - i, bg = all[i];
    i = j;
  }
  Mask m(img.w, img.h);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t c = img.at(x, y) & 0xFFFFFFu;
      m(x, y) = std::abs(luminance(c) - luminance(bg)) > 60 || distance(c, bg) > 150;
    }
  return m;
}

// The labels: where a chart and its recoloured twin differ.
Mask labelsOf(const Image& a, const Image& b) {
  Mask m(a.w, a.h);
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) m(x, y) = distance(a.at(x, y), b.at(x, y)) > 60;
  return m;
}

int total(const Mask& m) { return int(std::count(m.on.begin(), m.on.end(), 1)); }

int failures = 0;

void fail(const std::string& what) {
  std::printf("DIFFERS: %s\n", what.c_str());
  ++failures;
}

std::string show(const Box& b) {
  char s[96];
  std::snprintf(s, sizeof s, "(%d,%d)-(%d,%d)", b.x0, b.y0, b.x1, b.y1);
  return s;
}

// A text stands in the same place when it is anchored at the same point: its left edge, its
// centre or its right edge (the fonts differ in width), and its middle line.
// How far apart two texts stand: the nearest of the three anchors across, the middle lines down.
double apart(const Box& a, const Box& b) {
  const double across = std::min({std::abs(double(a.x0 - b.x0)), std::abs(a.cx() - b.cx()),
                                   std::abs(double(a.x1 - b.x1))});
  return std::max(across, std::abs(a.cy() - b.cy()));
}

bool samePlace(const Box& a, const Box& b) {
  const double ratio = double(a.width()) / b.width();
  return apart(a, b) <= kPlaceTolerance && ratio > 0.5 && ratio < 2.0;
}

// The texts of `boxes` on the line of `b` that reach into its width, give or take the
// tolerance, as one box: a word gap one font leaves and the other closes cuts no line in two.
bool lineOf(const Box& b, const std::vector<Box>& boxes, Box& out) {
  bool any = false;
  for (const Box& o : boxes) {
    if (std::abs(o.cy() - b.cy()) > kPlaceTolerance || o.x1 < b.x0 - kPlaceTolerance ||
        o.x0 > b.x1 + kPlaceTolerance)
      continue;
    if (!any) out = o;
    out.x0 = std::min(out.x0, o.x0);
    out.x1 = std::max(out.x1, o.x1);
    out.y0 = std::min(out.y0, o.y0);
    out.y1 = std::max(out.y1, o.y1);
    any = true;
  }
  return any;
}

// Every text of one picture has one in the other at the same place, both ways round.
void matchTexts(const std::string& what, const std::vector<Box>& linux, const std::vector<Box>& windows) {
  if (std::getenv("QEL_SHOW_TEXTS"))
    for (int side = 0; side < 2; ++side)
      for (const Box& b : side == 0 ? linux : windows)
        std::printf("  %s %s %s\n", what.c_str(), side == 0 ? "Linux" : "Windows", show(b).c_str());
  double farthest = 0;
  for (int side = 0; side < 2; ++side) {
    const auto& from = side == 0 ? linux : windows;
    const auto& to = side == 0 ? windows : linux;
    for (const Box& b : from) {
      // Grown on both sides in turn until it holds still: the same stretch of line in each.
      Box here = b, there;
      bool found = lineOf(here, to, there);
      for (int i = 0; found && i < 8; ++i) {
        Box more;
        if (!lineOf(there, from, more)) break;
        const bool same = more.x0 == here.x0 && more.x1 == here.x1;
        here = more;
        found = lineOf(here, to, there);
        if (same) break;
      }
      if (found) farthest = std::max(farthest, apart(here, there));
      if (!found || !samePlace(here, there))
        fail(what + ": text at " + show(b) + " in the " + (side == 0 ? "Linux" : "Windows") +
             " chart has none at its place in the " + (side == 0 ? "Windows" : "Linux") + " one");
    }
  }
  std::printf("%s: %zu texts on Linux, %zu on Windows, the farthest %.1f pixels apart\n", what.c_str(),
              linux.size(), windows.size(), farthest);
}

void compareBand(const std::string& what, const Image& l, const Image& w, int x0, int y0, int x1,
                 int y1, bool places) {
  const Mask ml = inkIn(l, x0, y0, x1, y1), mw = inkIn(w, x0, y0, x1, y1);
  const int il = total(ml), iw = total(mw);
  std::printf("%s: %d text pixels on Linux, %d on Windows\n", what.c_str(), il, iw);
  if (il < kMinInk || iw < kMinInk) {
    fail(what + " holds no text (" + std::to_string(il) + " pixels on Linux, " +
         std::to_string(iw) + " on Windows)");
    return;
  }
  if (iw > il * kInkRatio || il > iw * kInkRatio)
    fail(what + ": far more text on one side (" + std::to_string(il) + " pixels on Linux, " +
         std::to_string(iw) + " on Windows)");
  if (places) matchTexts(what, clusters(ml, 5, 1, 8), clusters(mw, 5, 1, 8));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: chart_text_compare LINUX.png LINUX_RECOLOURED.png WINDOWS.png WINDOWS_RECOLOURED.png\n");
    return 2;
  }
  if (!qelgfx::startGdiplus()) return 2;
  Image img[4];
  for (int i = 0; i < 4; ++i)
    if (!load(argv[i + 1], img[i])) {
      std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
      return 2;
    }
  for (int i = 1; i < 4; ++i)
    if (img[i].w != img[0].w || img[i].h != img[0].h) {
      std::printf("DIFFERS: %s is %dx%d, %s %dx%d\n", argv[i + 1], img[i].w, img[i].h, argv[1],
                  img[0].w, img[0].h);
      return 1;
    }
  const Image &l = img[0], &w = img[2];
  const int W = l.w, H = l.h;
  // The chart's frame: a header strip of 30 pixels, the price axis in the right 84, the dates
  // in the bottom 26; a few pixels in from each edge, clear of the frame's lines.
  compareBand("header strip", l, w, 0, 0, W, 28, false);
  compareBand("price axis", l, w, W - 80, 50, W, H - 30, true);
  compareBand("time axis", l, w, 0, H - 22, W - 90, H, true);

  const Mask ll = labelsOf(img[0], img[1]), lw = labelsOf(img[2], img[3]);
  const int il = total(ll), iw = total(lw);
  std::printf("labels: %d pixels on Linux, %d on Windows\n", il, iw);
  if (il < kMinInk || iw < kMinInk)
    fail("the labels hold no text (" + std::to_string(il) + " pixels on Linux, " +
         std::to_string(iw) + " on Windows)");
  else if (iw > il * kInkRatio || il > iw * kInkRatio)
    fail("far more label text on one side");
  matchTexts("labels", clusters(ll, 5, 1, 6), clusters(lw, 5, 1, 6));
  if (failures == 0) std::printf("the Windows chart's text matches the Linux chart's\n");
  else std::printf("%d differences\n", failures);
  return failures == 0 ? 0 : 1;
}

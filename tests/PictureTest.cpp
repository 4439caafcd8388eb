// The simulator's --picture, drawn by a real SVG renderer (rsvg-convert)
// and read back pixel by pixel with libpng; the SVG text is what is
// compared, the PNG is only read for its pixels.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ScenePicture.h"

namespace {

// The picture's layout and colours as its README and --help give them.
constexpr int kChartLeft = 90, kChartTop = 44, kRowHeight = 14;
int CellWidth(int frames) { return std::clamp(1200 / frames, 1, 16); }

struct Rgb {
  int r = 0, g = 0, b = 0;
};
constexpr Rgb kWhite{255, 255, 255}, kFree{0xe4, 0xe4, 0xe4}, kFailed{0xe0, 0, 0};

// Hue n x 137.508 degrees, saturation 65%, lightness 50% (even n) or 32%.
Rgb OwnerColour(int n) {
  const double h = std::fmod(n * 137.508, 360.0) / 360.0, s = 0.65, l = n % 2 ? 0.32 : 0.5;
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
  auto channel = [&](double t) {
    t -= std::floor(t);
    double v = t < 1.0 / 6 ? p + (q - p) * 6 * t
               : t < 0.5   ? q
               : t < 2.0 / 3 ? p + (q - p) * (2.0 / 3 - t) * 6
                             : p;
    return int(std::lround(v * 255));
  };
  return {channel(h + 1.0 / 3), channel(h), channel(h - 1.0 / 3)};
}

Rgb OverWhite(Rgb c, double alpha) {
  auto mix = [&](int v) { return int(std::lround(v * alpha + 255 * (1 - alpha))); };
  return {mix(c.r), mix(c.g), mix(c.b)};
}

bool Near(Rgb a, Rgb b, int tolerance = 2) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

std::string Shown(Rgb c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

std::string TempPath(const std::string& name) {
  static int counter = 0;
  return testing::TempDir() + "picture_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) +
         "_" + name;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Ran {
  int status = -1;
  std::string out;
};

Ran Shell(const std::string& command) {
  const std::string out = TempPath("out");
  int raw = std::system((command + " >'" + out + "' 2>&1").c_str());
  Ran ran{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(out)};
  std::remove(out.c_str());
  return ran;
}

// A PNG decoded by libpng into 8-bit RGBA.
struct Png {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  Rgb At(int x, int y) const {
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
  }
};

Png Rendered(const std::string& svg) {
  const std::string png = svg + ".png";
  Ran r = Shell(std::string("'") + RSVG_CONVERT + "' '" + svg + "' -o '" + png + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Png out;
  if (!png_image_begin_read_from_file(&image, png.c_str())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGBA;
  out.width = int(image.width);
  out.height = int(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr))
    ADD_FAILURE() << "libpng: " << image.message;
  std::remove(png.c_str());
  return out;
}

// The frame lines the simulator prints: each slot as "-", ".", "?" or
// owner/intensity.
struct Cell {
  std::string owner;  // empty: no owner
  std::string text;
  int intensity = 0;
};
std::vector<std::vector<Cell>> FrameLines(const std::string& out) {
  std::vector<std::vector<Cell>> frames;
  static const std::regex line(R"(^frame +\d+ +\d+/\d+ *~? +(.*)$)");
  static const std::regex cell(R"((\d+):([^ ]+))");
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    std::vector<Cell> cells;
    const std::string rest = m[1];
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), cell); it != std::sregex_iterator(); ++it) {
      Cell c;
      c.text = (*it)[2];
      if (size_t slash = c.text.rfind('/'); slash != std::string::npos) {
        c.owner = c.text.substr(0, slash);
        c.intensity = std::stoi(c.text.substr(slash + 1));
      }
      cells.push_back(c);
    }
    frames.push_back(cells);
  }
  return frames;
}

// The slots of 120 crowd frames: every cell has its owner's colour at its
// intensity over white, a cell whose intensity fell (its owner did not
// ask) is hatched and no other is, a slot without record is white and a
// record without owner grey. Owners' colours follow their first
// appearance in the printed frames.
TEST(Picture, EachCellShowsItsOwnerIntensityAndFading) {
  const std::string svg = TempPath("crowd.svg");
  Ran ran = Shell(std::string("'") + SIMULATE_TOOL + "' --scene crowd --frames 120 --picture '" + svg + "'");
  ASSERT_EQ(ran.status, 0) << ran.out;
  auto frames = FrameLines(ran.out);
  ASSERT_EQ(frames.size(), 120u);
  // The top view's circle is the root of the game's float, 225 at start-up.
  EXPECT_NE(ReadText(svg).find("the game's shadow distance, 15 m"), std::string::npos);
  Png png = Rendered(svg);
  ASSERT_GT(png.width, 0);
  const int cw = CellWidth(120);
  std::map<std::string, int> order;
  int fadingCells = 0, partialCells = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    ASSERT_EQ(frames[f].size(), 16u);
    for (int s = 0; s < 16; ++s) {
      const Cell& c = frames[f][s];
      Rgb want = kWhite;
      bool fading = false;
      if (!c.owner.empty()) {
        order.emplace(c.owner, int(order.size()));
        want = OverWhite(OwnerColour(order.at(c.owner)), c.intensity / 100.0);
        const Cell* before = f ? &frames[f - 1][s] : nullptr;
        fading = before && before->owner == c.owner &&
                 (c.intensity < before->intensity || (c.intensity == 0 && before->intensity == 0));
        partialCells += c.intensity > 0 && c.intensity < 100;
      } else if (c.text == ".") {
        want = kFree;
      }
      // Inside the cell, clear of the chart's border: the plain colour, and
      // on a fading cell the hatch's darker pixels besides.
      int plain = 0, darker = 0, other = 0;
      for (int y = kChartTop + s * kRowHeight + 1; y < kChartTop + (s + 1) * kRowHeight - 1; ++y)
        for (int x = kChartLeft + int(f) * cw + 1; x < kChartLeft + int(f + 1) * cw - 1; ++x) {
          Rgb px = png.At(x, y);
          if (Near(px, want)) ++plain;
          else if (px.r + px.g + px.b < want.r + want.g + want.b - 60) ++darker;
          else ++other;
        }
      SCOPED_TRACE("frame " + std::to_string(f) + " slot " + std::to_string(s) + " " + c.text + ", want " +
                   Shown(want) + " got " + Shown(png.At(kChartLeft + int(f) * cw + cw / 2, kChartTop + s * kRowHeight + 7)));
      EXPECT_GT(plain, 0);
      if (fading) {
        ++fadingCells;
        EXPECT_GT(darker, 0);
      } else {
        EXPECT_EQ(darker + other, 0);
      }
      if (HasFailure()) return;
    }
  }
  // The run reached cells of each kind.
  EXPECT_GT(fadingCells, 0);
  EXPECT_GT(partialCells, 0);
}

// A scene stopped by a failed check: its frame is red down the chart with a
// marker above it whose title is the problem; the frame before is not.
// The top view, asked of the last frame, shows the frame it stopped at.
TEST(Picture, AFailedCheckIsMarkedAtItsFrame) {
  const std::string svg = TempPath("failed.svg");
  // The frame's two sites and the record update refused: the game's own
  // record update reads the object of a character that lost it. In
  // creation order, where the player asks first and so gets slot 0's record.
  Ran ran = Shell(std::string("'") + SIMULATE_TOOL +
                "' --scene lose-object --world alone --frames 200 --refuse 0x53EA08,0x53EA12,0x706B29 "
                "--creation-lists --picture '" + svg + "'");
  ASSERT_EQ(ran.status, 1) << ran.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ran.out, m, std::regex(R"(stopped at frame (\d+))"))) << ran.out;
  const int failed = std::stoi(m[1]), cw = CellWidth(failed + 1);
  const std::string text = ReadText(svg);
  EXPECT_NE(text.find("<title>frame " + std::to_string(failed) +
                      ":\nfault: CRealTimeShadow::Update reads unmapped memory at 0x4</title>"),
            std::string::npos)
      << text;
  // The top view is of the frame the scene stopped at.
  EXPECT_NE(text.find("the world from above at frame " + std::to_string(failed) + ","), std::string::npos);
  Png png = Rendered(svg);
  const int x = kChartLeft + failed * cw + cw / 2;
  for (int s : {0, 7, 15}) {
    const int y = kChartTop + s * kRowHeight + kRowHeight / 2;
    EXPECT_TRUE(Near(png.At(x, y), kFailed)) << "slot " << s << ": " << Shown(png.At(x, y));
    EXPECT_FALSE(Near(png.At(x - cw, y), kFailed, 40)) << "slot " << s << ", the frame before";
  }
  EXPECT_TRUE(Near(png.At(x, kChartTop - 10), kFailed)) << Shown(png.At(x, kChartTop - 10));
}

// The world from above, drawn from a view of the test's own: the camera
// in the middle of the group "top-view", 190 pixels for 20 m (the first
// half side holding 15 m and a tenth), north up; each character's dot in
// its kind's colour; the shadow distance's circle tinted inside and not
// outside.
TEST(Picture, TheTopViewPlacesTheCameraTheDistanceAndEachCharacter) {
  namespace sim = tools::simulate;
  sim::TopView view;
  view.frame = 7;
  view.cameraX = 100, view.cameraY = -50;
  view.distance = 15;
  view.nearest = 9;  // the fifteenth nearest
  struct Placed {
    const char* name;
    double dx, dy;
    sim::ShadowKind kind;
    Rgb colour;
  };
  const Placed placed[] = {
      {"east", 10, 0, sim::ShadowKind::Dynamic, {0x1a, 0x96, 0x41}},
      {"south", 0, -12, sim::ShadowKind::Round, {0xf2, 0x9e, 0x2e}},
      {"north-west", -14, 5, sim::ShadowKind::None, {0xb8, 0xb8, 0xb8}},
  };
  for (const Placed& p : placed)
    view.characters.push_back({p.name, view.cameraX + p.dx, view.cameraY + p.dy, p.kind});
  std::vector<emu::shadow::FrameReport> reports(8);
  for (int f = 0; f < 8; ++f) reports[f].frame = f;
  const std::string text = sim::ScenePicture("top view", reports, view);
  const std::string svg = TempPath("top.svg");
  std::ofstream(svg) << text;

  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"re(<g id="top-view" transform="translate\(([0-9.]+) ([0-9.]+)\)">)re")));
  const double cx = std::stod(m[1]) + 200, cy = std::stod(m[2]) + 200, scale = 190.0 / 20;
  EXPECT_NE(text.find("at frame 7, 40 m a side"), std::string::npos);
  Png png = Rendered(svg);
  ASSERT_GT(png.width, 0);
  auto at = [&](double dx, double dy) { return png.At(int(cx + dx * scale), int(cy - dy * scale)); };
  EXPECT_TRUE(Near(at(0, 0), {0, 0, 0})) << Shown(at(0, 0));
  for (const Placed& p : placed)
    EXPECT_TRUE(Near(at(p.dx, p.dy), p.colour)) << p.name << ": " << Shown(at(p.dx, p.dy));
  const Rgb ground{0xfb, 0xfb, 0xf8};
  for (double angle : {0.5, 2.0, 4.0}) {
    const double c = std::cos(angle), s = std::sin(angle);
    const Rgb inside = at(c * 14.7, s * 14.7), outside = at(c * 15.3, s * 15.3);
    EXPECT_GT(ground.r - inside.r, 8) << angle << ": " << Shown(inside);
    EXPECT_TRUE(Near(outside, ground)) << angle << ": " << Shown(outside);
    // The fifteenth nearest's circle, purple, at 9 m and not half a metre
    // either side.
    auto purple = [](Rgb p) { return p.r - p.g > 30 && p.b - p.g > 50; };
    bool on = false;
    for (double d = 8.9; d <= 9.1; d += 0.02) on |= purple(at(c * d, s * d));
    EXPECT_TRUE(on) << angle << ": " << Shown(at(c * 9, s * 9));
    EXPECT_FALSE(purple(at(c * 8.5, s * 8.5)) || purple(at(c * 9.5, s * 9.5))) << angle;
  }
  EXPECT_NE(text.find("the fifteenth nearest, 9 m"), std::string::npos);
}

// The top view of a scene at the frame asked for, against what the
// simulator prints for that frame: a dot for every character it gives a
// distance, at that distance from the camera, green for the shadows drawn
// from a record, orange for the round ones, grey for the rest; and the
// renderer paints each dot that no other covers in its colour.
TEST(Picture, TheTopViewShowsEachCharacterAsTheFramePrintsIt) {
  struct Case {
    const char* args;
    int frame;
  };
  const Case cases[] = {
      {"--scene many-near --frames 30", 29},      // dynamic and round
      {"--scene crowd-beyond --frames 200", 150},  // dynamic, and none beyond the distance
      // The camera away from the origin; the player owns a record, not drawn.
      {"--scene camera-far --frames 60 --world alone", 50},
  };
  const std::map<std::string, Rgb> colours = {
      {"dynamic", {0x1a, 0x96, 0x41}}, {"round", {0xf2, 0x9e, 0x2e}}, {"none", {0xb8, 0xb8, 0xb8}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string svg = TempPath("view.svg");
    Ran ran = Shell(std::string("'") + SIMULATE_TOOL + "' " + c.args + " --picture '" + svg +
                    "' --picture-frame " + std::to_string(c.frame));
    ASSERT_EQ(ran.status, 0) << ran.out;
    // The frame's lines, up to the next frame's.
    char head[32];
    std::snprintf(head, sizeof head, "\nframe %4d ", c.frame);
    const size_t at = ran.out.find(head);
    ASSERT_NE(at, std::string::npos);
    const std::string block = ran.out.substr(at, ran.out.find("\nframe ", at + 1) - at);
    auto names = [&](const std::string& label) {
      std::smatch m;
      std::vector<std::string> out;
      if (std::regex_search(block, m, std::regex("\n  " + label + " [0-9]+: ([^\n]*)"))) {
        std::istringstream words(m[1].str());
        for (std::string w; words >> w;)
          if (w != "-") out.push_back(w);
      }
      return out;
    };
    const auto dynamic = names("dynamic"), round = names("round");
    std::map<std::string, double> distance;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(block, m, std::regex("\n  distances: ([^\n]*)"))) << block;
    const std::string list = m[1];
    static const std::regex one(R"(([^ @]+)@([0-9.]+)(#([0-9]+))?)");
    double fifteenth = 0;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), one); it != std::sregex_iterator(); ++it) {
      distance[(*it)[1]] = std::stod((*it)[2]);
      if ((*it)[4] == "15") fifteenth = std::stod((*it)[2]);
    }
    ASSERT_FALSE(distance.empty());

    const std::string text = ReadText(svg);
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"re(<g id="top-view" transform="translate\(([0-9.]+) ([0-9.]+)\)">)re")));
    const double cx = std::stod(m[1]) + 200, cy = std::stod(m[2]) + 200;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("at frame " + std::to_string(c.frame) + ", ([0-9]+) m a side")));
    const double scale = 190 / (std::stod(m[1]) / 2);
    // The circle of the one printed fifteenth, where there is one.
    static const std::regex nearest(R"re(<circle cx="200" cy="200" r="([0-9.]+)" fill="none" stroke="#8e3ea8")re");
    if (fifteenth > 0) {
      ASSERT_TRUE(std::regex_search(text, m, nearest));
      EXPECT_NEAR(std::stod(m[1]) / scale, fifteenth, 0.06);
    } else {
      EXPECT_FALSE(std::regex_search(text, m, nearest));
      EXPECT_NE(text.find("the fifteenth nearest: fewer ranked"), std::string::npos);
    }
    struct Dot {
      double x, y;
      std::string fill;
    };
    std::map<std::string, Dot> dots;
    static const std::regex circle(
        R"re(<circle cx="([0-9.-]+)" cy="([0-9.-]+)" r="4.5" fill="(#[0-9a-f]{6})"[^>]*><title>([^<]+)</title>)re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), circle); it != std::sregex_iterator(); ++it)
      dots[(*it)[4]] = {std::stod((*it)[1]) + cx - 200, std::stod((*it)[2]) + cy - 200, (*it)[3]};
    EXPECT_EQ(dots.size(), distance.size());
    Png png = Rendered(svg);
    ASSERT_GT(png.width, 0);
    for (const auto& [name, d] : distance) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(dots.count(name));
      const Dot& dot = dots.at(name);
      const char* kind = std::count(dynamic.begin(), dynamic.end(), name) ? "dynamic"
                         : std::count(round.begin(), round.end(), name) ? "round"
                                                                        : "none";
      EXPECT_EQ(dot.fill, Shown(colours.at(kind))) << kind;
      EXPECT_NEAR(std::hypot(dot.x - cx, dot.y - cy) / scale, d, 0.06);
      bool alone = std::hypot(dot.x - cx, dot.y - cy) > 12;
      for (const auto& [other, o] : dots) alone &= other == name || std::hypot(dot.x - o.x, dot.y - o.y) > 10;
      if (alone) {
        const Rgb px = png.At(int(dot.x), int(dot.y));
        EXPECT_TRUE(Near(px, colours.at(kind))) << kind << ": " << Shown(px);
      }
    }
    std::remove(svg.c_str());
  }
}

// Every scene draws, in a world it happens in, into an SVG the renderer
// takes.
TEST(Picture, EveryScenesPictureRenders) {
  Ran list = Shell(std::string("'") + SIMULATE_TOOL + "' --scene list");
  ASSERT_EQ(list.status, 0) << list.out;
  std::istringstream in(list.out);
  int scenes = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    const std::string world = line.find("(alone)") != std::string::npos ? "alone" : "samp";
    const std::string svg = TempPath(name + ".svg");
    Ran ran = Shell(std::string("'") + SIMULATE_TOOL + "' --scene " + name + " --world " + world +
                    " --frames 100 --picture '" + svg + "'");
    EXPECT_EQ(ran.status, 0) << name << ": " << ran.out;
    Png png = Rendered(svg);
    EXPECT_GE(png.width, kChartLeft + 100 * CellWidth(100)) << name;
    std::remove(svg.c_str());
    ++scenes;
  }
  EXPECT_GT(scenes, 0);
}

// The README's picture is the one scripts/picture.sh makes from this tree.
TEST(Picture, TheCommittedPictureIsTheScriptsOwn) {
  const std::string folder = TempPath("pictures");
  Ran ran = Shell(std::string("SIMULATE='") + SIMULATE_TOOL + "' '" + SOURCE_DIR + "/scripts/picture.sh' '" +
                folder + "'");
  ASSERT_EQ(ran.status, 0) << ran.out;
  const std::string made = ReadText(folder + "/crowd.svg");
  const std::string committed = ReadText(std::string(SOURCE_DIR) + "/docs/pictures/crowd.svg");
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(made == committed) << "docs/pictures/crowd.svg is not what scripts/picture.sh makes now: run it";
  std::remove((folder + "/crowd.svg").c_str());
  ::rmdir(folder.c_str());
}

}  // namespace

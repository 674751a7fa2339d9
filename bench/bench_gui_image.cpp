// The picture against Qt's own QImage, side by side in one run, for a
// 1024 x 768 8-bit picture: save as BMP, load the BMP, and draw it fitted
// into a 240 x 180 box. Prints each time and the ratio ours / Qt.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "gui/upload/dib_picture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs both in alternating rounds; returns the medians of the mean time of
// one call, in microseconds.
std::pair<double, double> TimePair(const std::function<void()>& ours,
                                   const std::function<void()>& theirs, int calls, int rounds) {
  std::vector<double> a, b;
  auto one = [&](const std::function<void()>& f, std::vector<double>& out) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) f();
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls);
  };
  for (int r = 0; r < rounds; ++r) {
    one(ours, a);
    one(theirs, b);
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return {a[a.size() / 2], b[b.size() / 2]};
}

void Print(const char* what, std::pair<double, double> t) {
  std::printf("  %-22s ours %8.1f us   Qt %8.1f us   ratio %.2f\n", what, t.first, t.second,
              t.first / t.second);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "qel_bench_gui_image";
  fs::create_directories(dir);

  qel::CDibPicture picture;
  qel::CDibBuffer& dib = picture.Buffer();
  qel::BitmapInfoHeader info;
  info.width = 1024;
  info.height = 768;
  info.bitCount = 8;
  if (!dib.Create(info)) return 1;
  for (int i = 0; i < 256; ++i) {
    uint8_t* c = dib.ColorTable() + 4 * i;
    c[0] = uint8_t(i);
    c[1] = uint8_t(255 - i);
    c[2] = uint8_t(i * 3);
    c[3] = 0;
  }
  for (int y = 0; y < 768; ++y) {
    for (int x = 0; x < 1024; ++x) dib.Row(y)[x] = uint8_t((x / 4) ^ (y / 3));
  }
  // The same picture as Qt holds it.
  QImage image = picture.ToImage();

  const QString ourFile = QString::fromStdString((dir / "ours.bmp").string());
  const QString qtFile = QString::fromStdString((dir / "qt.bmp").string());
  bool ok = true;
  const int calls = 10, rounds = 9;

  std::printf("1024 x 768 8-bit picture (median of %d rounds of %d, alternating)\n", rounds, calls);
  Print("save BMP", TimePair([&] { ok &= dib.SaveBmp(ourFile.toStdString()); },
                             [&] { ok &= image.save(qtFile, "BMP"); }, calls, rounds));
  qel::CDibPicture loaded;
  QImage qtLoaded;
  Print("load BMP", TimePair([&] { ok &= loaded.Load(ourFile.toStdString()); },
                             [&] { ok &= qtLoaded.load(qtFile, "BMP"); }, calls, rounds));

  QImage target(240, 180, QImage::Format_RGB32);
  const qel::CPictureBase::Rect fit = picture.FitRect(1024, 768, 240, 180);
  Print("draw fitted 240 x 180",
        TimePair(
            [&] {
              QPainter p(&target);
              picture.Draw(p, 0, 0, 240, 180);
            },
            [&] {
              QPainter p(&target);
              p.drawImage(QRect(fit.left, fit.top, fit.Width(), fit.Height()), image);
            },
            calls, rounds));
  // Both drew the same pixels.
  QImage theirs(240, 180, QImage::Format_RGB32);
  {
    QPainter p(&theirs);
    p.drawImage(QRect(fit.left, fit.top, fit.Width(), fit.Height()), image);
  }
  std::printf("  drawn pictures %s\n", target == theirs ? "match" : "DIFFER");
  fs::remove_all(dir);
  return ok ? 0 : 1;
}

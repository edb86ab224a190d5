// The program's icon as an executable that links the widgets finds it in
// its resources: a 16-colour magnifying glass, grey or transparent ground.
#include <QColor>
#include <QImage>
#include <QSet>
#include <QTest>

namespace {

// qRgb sets alpha to 255, so a lookup in this list fails for a pixel that is not fully opaque,
// even when its red, green and blue match.
const QList<QRgb> kStandardColours = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};

// The colours found in one quarter of the image, opaque pixels only.
QSet<QRgb> ColoursIn(const QImage& image, int left, int top) {
  QSet<QRgb> colours;
  // The square is fixed at 16 by 16, so in a 32 by 32 image left and top must be 0 or 16 to name a
  // quarter.
  for (int y = top; y < top + 16; ++y) {
    for (int x = left; x < left + 16; ++x) {
      if (qAlpha(image.pixel(x, y)) == 255)
        colours.insert(image.pixel(x, y));
    }
  }
  return colours;
}

}  // namespace

class IconsTest : public QObject {
  Q_OBJECT

 private slots:
  void bothIconsAreInTheResources();
  void groundsDifferOnlyInTransparency();
  void magnifyingGlassPicture();
};

void IconsTest::bothIconsAreInTheResources() {
  for (const char* path : {":/icons/quarnel.png", ":/icons/quarnel-about.png"}) {
    const QImage image(path);
    QVERIFY2(!image.isNull(), path);
    QCOMPARE(image.size(), QSize(32, 32));
    // colorCount() is 0 for an image without a colour table, so the lower bound demands an indexed
    // file. It has to be read before any conversion to ARGB32, which drops the table.
    QVERIFY2(image.colorCount() > 0 && image.colorCount() <= 16, path);  // a 16-colour palette
  }
}

void IconsTest::groundsDifferOnlyInTransparency() {
  const QImage icon = QImage(":/icons/quarnel.png").convertToFormat(QImage::Format_ARGB32);
  const QImage about = QImage(":/icons/quarnel-about.png").convertToFormat(QImage::Format_ARGB32);
  const QRgb grey = qRgb(192, 192, 192);
  int ground = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const QRgb a = about.pixel(x, y);
      const QRgb i = icon.pixel(x, y);
      QVERIFY(kStandardColours.contains(a));
      if (a == grey) {
        ++ground;
        // Only alpha is compared here, so the colour stored under a transparent pixel is free.
        // Elsewhere the whole value must match, alpha included.
        QCOMPARE(qAlpha(i), 0);
      } else {
        QCOMPARE(i, a);
      }
    }
  }
  QCOMPARE(about.pixel(0, 0), grey);
  // 32 * 32 / 3 is 341 in integer division, so at least 342 pixels must be grey.
  QVERIFY(ground > 32 * 32 / 3);  // the glass does not fill the picture
}

void IconsTest::magnifyingGlassPicture() {
  const QImage about = QImage(":/icons/quarnel-about.png").convertToFormat(QImage::Format_ARGB32);
  const QRgb cyan = qRgb(0, 255, 255);
  const QRgb white = qRgb(255, 255, 255);
  const QRgb blue = qRgb(0, 0, 255);
  const QSet<QRgb> upperLeft = ColoursIn(about, 0, 0);
  const QSet<QRgb> lowerRight = ColoursIn(about, 16, 16);
  QVERIFY(upperLeft.contains(cyan) && upperLeft.contains(white));  // the checkered lens
  QVERIFY(!upperLeft.contains(blue));
  QVERIFY(lowerRight.contains(blue));  // the handle
  // Together with the two checks above, this confines pure blue to the lower right quarter.
  QVERIFY(!ColoursIn(about, 16, 0).contains(blue) && !ColoursIn(about, 0, 16).contains(blue));
}

QTEST_MAIN(IconsTest)
#include "tst_icons.moc"

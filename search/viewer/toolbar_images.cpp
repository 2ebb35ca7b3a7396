#include "search/viewer/toolbar_images.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>

#include <cmath>

namespace {

// One palette for all six, so that they read as one set.
const QColor kOutline(0x3d, 0x48, 0x54);
const QColor kPaper(0xff, 0xff, 0xff);
const QColor kPaperShade(0xe4, 0xea, 0xf0);
const QColor kTextLine(0x9a, 0xa8, 0xb6);
const QColor kArrow(0x1c, 0x6c, 0xc4);
const QColor kArrowDark(0x12, 0x4a, 0x8a);
const QColor kPin(0xd3, 0x30, 0x2f);
const QColor kPinDark(0x8e, 0x1b, 0x1b);
const QColor kPinLight(0xf2, 0x8b, 0x82);
const QColor kMetal(0x8d, 0x98, 0xa3);
const QColor kGlass(0x2f, 0x3b, 0x48);
const QColor kGlassLight(0x7f, 0xb3, 0xe6);

// Strokes one pixel wide at 1x lie on half-pixel centres, so they fill whole device pixels
// at every integer scale.
QPen Line(const QColor& color, qreal width = 1.0) {
  QPen pen(color, width);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}

// A sheet of paper with its top-right corner folded, and three lines of text.
void DrawPage(QPainter& p, qreal left, qreal top, qreal right, qreal bottom) {
  const qreal fold = 3.0;
  QPainterPath sheet;
  sheet.moveTo(left, top);
  sheet.lineTo(right - fold, top);
  sheet.lineTo(right, top + fold);
  sheet.lineTo(right, bottom);
  sheet.lineTo(left, bottom);
  sheet.closeSubpath();
  QLinearGradient fill(left, top, right, bottom);
  fill.setColorAt(0, kPaper);
  fill.setColorAt(1, kPaperShade);
  p.setPen(Line(kOutline));
  p.setBrush(fill);
  p.drawPath(sheet);
  QPainterPath corner;
  corner.moveTo(right - fold, top);
  corner.lineTo(right - fold, top + fold);
  corner.lineTo(right, top + fold);
  p.setBrush(kPaperShade);
  p.drawPath(corner);
  p.setPen(Line(kTextLine));
  for (qreal y = top + 4; y <= bottom - 2; y += 2)
    p.drawLine(QPointF(left + 2, y), QPointF(y < top + 5 ? right - fold - 1 : right - 2, y));
}

// A curved arrow over the lower part of the image, turning back (to the left) or forward.
void DrawTurningArrow(QPainter& p, bool forward) {
  p.save();
  if (forward) {
    // The forward arrow is the back arrow seen in a mirror.
    p.translate(16, 0);
    p.scale(-1, 1);
  }
  QPainterPath bend;
  bend.moveTo(11.5, 12.0);
  bend.cubicTo(11.5, 6.0, 7.0, 5.0, 4.5, 7.5);
  QPen shaft(kArrowDark, 3.2);
  shaft.setCapStyle(Qt::FlatCap);
  p.setBrush(Qt::NoBrush);
  p.setPen(shaft);
  p.drawPath(bend);
  shaft.setColor(kArrow);
  shaft.setWidthF(1.8);
  p.setPen(shaft);
  p.drawPath(bend);
  QPainterPath head;
  head.moveTo(1.0, 10.5);
  head.lineTo(2.5, 4.0);
  head.lineTo(7.5, 8.5);
  head.closeSubpath();
  p.setPen(Line(kArrowDark, 0.9));
  p.setBrush(kArrow);
  p.drawPath(head);
  p.restore();
}

// Image 0: a push-pin lying on its side, its needle to the left.
void DrawPinSide(QPainter& p) {
  p.setPen(Line(kMetal, 1.2));
  p.drawLine(QPointF(0.5, 8.5), QPointF(5.5, 8.5));
  QLinearGradient body(0, 5, 0, 12);
  body.setColorAt(0, kPinLight);
  body.setColorAt(0.45, kPin);
  body.setColorAt(1, kPinDark);
  p.setPen(Line(kPinDark));
  p.setBrush(body);
  // The flange against which the needle starts, the waist, then the knob.
  p.drawRoundedRect(QRectF(5.5, 3.5, 2.0, 10.0), 0.8, 0.8);
  p.drawRect(QRectF(7.5, 6.5, 3.0, 4.0));
  p.drawRoundedRect(QRectF(10.5, 4.5, 4.0, 8.0), 1.5, 1.5);
}

// Image 5: the same pin seen from above, pushed in: its round head and a short shadow.
void DrawPinHeadOn(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 60));
  p.drawEllipse(QPointF(9.0, 9.0), 5.5, 5.0);
  QRadialGradient head(QPointF(6.5, 5.5), 7.0);
  head.setColorAt(0, kPinLight);
  head.setColorAt(0.5, kPin);
  head.setColorAt(1, kPinDark);
  p.setPen(Line(kPinDark));
  p.setBrush(head);
  p.drawEllipse(QPointF(8.0, 7.5), 5.5, 5.5);
  p.setPen(Line(kPinDark, 0.8));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(8.0, 7.5), 2.5, 2.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawEllipse(QPointF(6.3, 5.8), 1.3, 1.0);
}

// Image 1: binoculars, their lenses towards the viewer.
void DrawBinoculars(QPainter& p) {
  QLinearGradient body(0, 2, 0, 14);
  body.setColorAt(0, QColor(0x5b, 0x67, 0x74));
  body.setColorAt(1, QColor(0x26, 0x2e, 0x37));
  p.setPen(Line(QColor(0x1b, 0x21, 0x28)));
  p.setBrush(body);
  // Eyepieces, the bridge, then the two barrels.
  p.drawRect(QRectF(2.5, 1.5, 3.0, 3.0));
  p.drawRect(QRectF(10.5, 1.5, 3.0, 3.0));
  p.drawRect(QRectF(6.5, 4.5, 3.0, 3.0));
  p.drawRoundedRect(QRectF(0.5, 4.5, 6.0, 9.5), 1.5, 1.5);
  p.drawRoundedRect(QRectF(9.5, 4.5, 6.0, 9.5), 1.5, 1.5);
  for (qreal x : {3.5, 12.5}) {
    QRadialGradient glass(QPointF(x - 0.8, 10.2), 2.6);
    glass.setColorAt(0, kGlassLight);
    glass.setColorAt(1, kGlass);
    p.setPen(Line(QColor(0x11, 0x16, 0x1c), 0.8));
    p.setBrush(glass);
    p.drawEllipse(QPointF(x, 11.0), 2.2, 2.2);
  }
}

}  // namespace

QPixmap ToolbarImage(int index, qreal scale) {
  const qreal s = scale > 0 ? scale : 1.0;
  QPixmap image(static_cast<int>(std::lround(kToolbarImageSize.width() * s)),
                static_cast<int>(std::lround(kToolbarImageSize.height() * s)));
  image.setDevicePixelRatio(s);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  switch (index) {
    case 0:
      DrawPinSide(p);
      break;
    case 1:
      DrawBinoculars(p);
      break;
    case 2:
      DrawPage(p, 4.5, 0.5, 14.5, 14.5);
      DrawTurningArrow(p, false);
      break;
    case 3:
      DrawPage(p, 2.5, 0.5, 13.5, 14.5);
      break;
    case 4:
      DrawPage(p, 1.5, 0.5, 11.5, 14.5);
      DrawTurningArrow(p, true);
      break;
    case 5:
      DrawPinHeadOn(p);
      break;
    default:
      break;
  }
  return image;
}

QIcon ToolbarIcon(int index) {
  QIcon icon;
  for (qreal scale : {1.0, 2.0, 3.0}) icon.addPixmap(ToolbarImage(index, scale));
  return icon;
}

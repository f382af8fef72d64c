/*
 * Paints the window's pictures with QPainter in shades of one brand colour, and loads the
 * application icon from compiled-in resources. A painted picture starts as a transparent pixmap
 * from canvas(), which fixes the pixel ratio, so the drawing code after it counts in window units
 * on any screen. The splash and the first banner share drawMark(), whose shapes are fractions of
 * the square it is given. Nothing is kept between calls except the flag that the icon resources
 * are registered.
 */
#include "gui/artwork.h"

#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

// The resources live in a static library: without an explicit initialisation the linker drops them.
static void initIconResources() {
    // Q_INIT_RESOURCE does not work inside a namespace, which is why this helper stands before
    // quillop::gui is opened.
    Q_INIT_RESOURCE(app_icon);
}

namespace quillop::gui {

namespace {

// The factor is a percentage of brightness: 100 keeps the colour, 130 brightens it, 60 darkens it.
// Where the value would pass 255, as with 165 (179 * 1.65 = 295), QColor takes the excess off the
// saturation and the result turns paler.
QColor brand(int lighter = 100) {
    return QColor(kBrandColour).lighter(lighter);
}

// A quill over a sheet: the program's mark, drawn into the square `r`.
void drawMark(QPainter& p, const QRectF& r, const QColor& sheet, const QColor& ink) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = r.width();
    QRectF page(r.left() + s * 0.18, r.top() + s * 0.12, s * 0.56, s * 0.74);
    p.setPen(Qt::NoPen);
    p.setBrush(sheet);
    p.drawRoundedRect(page, s * 0.06, s * 0.06);
    p.setPen(QPen(ink, s * 0.045, Qt::SolidLine, Qt::RoundCap));
    // In the splash's square, 150 wide at x 40, the first two lines end at 139 and the last at
    // 121, short of the quill's tip at 122.5.
    for (int i = 0; i < 3; ++i) {
        qreal y = page.top() + page.height() * (0.3 + 0.18 * i);
        p.drawLine(QPointF(page.left() + s * 0.08, y), QPointF(page.right() - s * (i == 2 ? 0.2 : 0.08), y));
    }
    QPainterPath quill;
    QPointF tip(r.left() + s * 0.55, r.top() + s * 0.8);
    quill.moveTo(tip);
    quill.cubicTo(QPointF(r.left() + s * 0.6, r.top() + s * 0.45), QPointF(r.left() + s * 0.8, r.top() + s * 0.2),
                  QPointF(r.left() + s * 0.95, r.top() + s * 0.05));
    quill.cubicTo(QPointF(r.left() + s * 0.9, r.top() + s * 0.35), QPointF(r.left() + s * 0.75, r.top() + s * 0.6),
                  tip);
    p.setPen(QPen(ink.darker(130), s * 0.02));
    p.setBrush(brand(150));
    p.drawPath(quill);
    p.restore();
}

// A transparent picture of `size` in the window's units, with as many pixels as the screen shows there, so
// that a scaled desktop draws it sharp rather than enlarged.
QPixmap canvas(QSize size) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // At a ratio of 1.5, 460 by 280 units become 690 by 420 pixels.
    QPixmap pm(size * ratio);
    pm.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined until it is filled.
    pm.fill(Qt::transparent);
    return pm;
}

} // namespace

QPixmap splashPicture() {
    QPixmap pm = canvas(QSize(460, 280));
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, 280);
    g.setColorAt(0, brand(130));
    g.setColorAt(1, brand(80));
    p.fillRect(QRect(0, 0, 460, 280), g);
    drawMark(p, QRectF(40, 60, 150, 150), QColor(255, 250, 240), brand(60));
    p.setPen(Qt::white);
    QFont title;
    title.setPixelSize(44);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(210, 80, 240, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quillop"));
    QFont sub;
    sub.setPixelSize(18);
    p.setFont(sub);
    p.drawText(QRect(212, 140, 240, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("宝贝复制助手  V3.04"));
    return pm;
}

QPixmap bannerPicture(int item) {
    QPixmap pm = canvas(QSize(704, 38));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 704, 0);
    g.setColorAt(0, brand(165));
    g.setColorAt(1, QColor(250, 244, 238));
    p.fillRect(QRect(0, 0, 704, 38), g);
    p.setPen(QPen(brand(110), 1));
    // Row 37 is the last of the 38, so the line closes the bar at its bottom edge.
    p.drawLine(0, 37, 704, 37);
    // Each item gets its own small sign at the left, in the bar's colour.
    p.setPen(Qt::NoPen);
    p.setBrush(brand(100));
    QRectF sign(14, 5, 28, 28);
    switch (item) {
    case 1:
        drawMark(p, sign, Qt::white, brand(60));
        break;
    case 2:
        p.drawEllipse(sign.adjusted(6, 6, -6, -6));
        break;
    case 3:
        for (int i = 0; i < 3; ++i) {
            p.drawRoundedRect(QRectF(sign.left(), sign.top() + 3 + i * 9, sign.width(), 6), 2, 2);
        }
        break;
    case 4: {
        QPainterPath roof;
        roof.moveTo(sign.left(), sign.top() + 12);
        roof.lineTo(sign.center().x(), sign.top());
        roof.lineTo(sign.right(), sign.top() + 12);
        roof.closeSubpath();
        p.drawPath(roof);
        p.drawRect(QRectF(sign.left() + 4, sign.top() + 12, sign.width() - 8, 16));
        break;
    }
    case 5:
        p.setPen(QPen(brand(100), 4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(sign.adjusted(6, 6, -6, -6));
        // Eight teeth, 45 degrees apart. They start at 9 units from the centre, inside the ring's
        // stroke (6 to 10), so no gap shows. The restore in each round keeps the rotations from
        // adding up.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(sign.center());
            p.rotate(i * 45);
            p.drawLine(QPointF(0, 9), QPointF(0, 13));
            p.restore();
        }
        break;
    // Item 6 lands here, as does any number outside 1 to 5.
    default:
        p.drawEllipse(sign);
        p.setPen(Qt::white);
        QFont f;
        f.setPixelSize(20);
        f.setBold(true);
        p.setFont(f);
        p.drawText(sign, Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    return pm;
}

QIcon applicationIcon() {
    // The files the desktop's icon theme gets on installation, so that window, tray and menu show one picture.
    static const bool initialised = (initIconResources(), true);
    (void)initialised;
    QIcon icon;
    // Each size has its own file, so QIcon can pick a near match instead of scaling one picture.
    // The resources must be registered before these paths are looked up.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icon/%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QPixmap exitIcon() {
    QPixmap pm = canvas(QSize(48, 48));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(brand(100));
    p.drawEllipse(QRectF(2, 2, 44, 44));
    p.setPen(Qt::white);
    QFont f;
    f.setPixelSize(30);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(2, 2, 44, 44), Qt::AlignCenter, QStringLiteral("?"));
    return pm;
}

} // namespace quillop::gui

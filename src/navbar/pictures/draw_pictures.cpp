// Draws the seven navigation pictures (white glyphs for the bar's burnt-orange background) as PNG files with alpha.
// Not part of the build; run once when the artwork changes:
//   g++ -std=c++20 -fPIC draw_pictures.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_pictures
//   QT_QPA_PLATFORM=offscreen /tmp/draw_pictures src/navbar/pictures

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

const QColor kWhite(255, 255, 255);
const QColor kCream(255, 226, 196);
const QColor kBrand(179, 71, 24);
const QColor kShadow(70, 20, 0, 90);

// Every glyph is drawn on a 128 by 128 design grid and scaled to the picture's size.
using Glyph = std::function<void(QPainter&, bool shadow)>;

// A glyph function runs twice, first as shadow and then in colour; the large shapes take their
// colour from here, so the same outline serves both passes.
QColor ink(bool shadow, const QColor& colour) {
    return shadow ? kShadow : colour;
}

void strokeRound(QPainter& p, const QPainterPath& path, double width, const QColor& colour) {
    p.strokePath(path, QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void house(QPainter& p, bool shadow) {
    QPainterPath roof;
    roof.moveTo(14, 62);
    roof.lineTo(64, 18);
    roof.lineTo(114, 62);
    strokeRound(p, roof, 12, ink(shadow, kWhite));
    QPainterPath chimney;
    chimney.addRect(86, 22, 12, 22);
    p.fillPath(chimney, ink(shadow, kWhite));
    QPainterPath body;
    body.moveTo(30, 60);
    body.lineTo(64, 31);
    body.lineTo(98, 60);
    body.lineTo(98, 110);
    body.lineTo(30, 110);
    body.closeSubpath();
    p.fillPath(body, ink(shadow, kWhite));
    // The shadow needs only the outline; the details inside it belong to the colour pass alone.
    if (!shadow) {
        QPainterPath door;
        door.addRoundedRect(54, 78, 20, 32, 4, 4);
        p.fillPath(door, kBrand);
        QPainterPath window;
        window.addEllipse(QPointF(64, 59), 7, 7);
        p.fillPath(window, kCream);
    }
}

// The tag is drawn flat around the origin, then turned 45 degrees counter-clockwise and moved to
// the centre, which brings the pointed end with the hole to the lower left. The saved state keeps
// both changes from what the caller draws next.
void priceTag(QPainter& p, bool shadow) {
    p.save();
    p.translate(64, 64);
    p.rotate(-45);
    QPainterPath tag;
    tag.moveTo(-50, 0);
    tag.lineTo(-28, -26);
    tag.lineTo(46, -26);
    tag.quadTo(54, -26, 54, -18);
    tag.lineTo(54, 18);
    tag.quadTo(54, 26, 46, 26);
    tag.lineTo(-28, 26);
    tag.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(QPointF(-28, 0), 8, 8);
    // The hole is cut out of the path instead of painted over, so it stays transparent and the
    // background shows through.
    p.fillPath(tag.subtracted(hole), ink(shadow, kWhite));
    if (!shadow) {
        QPainterPath one;
        one.moveTo(6, -10);
        one.lineTo(14, -16);
        one.lineTo(14, 16);
        strokeRound(p, one, 7, kBrand);
        QPainterPath rule;
        rule.moveTo(28, -12);
        rule.lineTo(40, -12);
        rule.moveTo(28, 0);
        rule.lineTo(40, 0);
        rule.moveTo(28, 12);
        rule.lineTo(40, 12);
        strokeRound(p, rule, 5, kCream);
    }
    p.restore();
}

void listSheet(QPainter& p, bool shadow) {
    QPainterPath sheet;
    sheet.addRoundedRect(22, 12, 84, 106, 10, 10);
    p.fillPath(sheet, ink(shadow, kWhite));
    if (shadow) {
        return;
    }
    for (int row = 0; row < 4; ++row) {
        // The rows lie at y = 36, 58, 80 and 102; the last line ends at x = 76 instead of 90.
        const double y = 36 + row * 22;
        QPainterPath dot;
        dot.addEllipse(QPointF(40, y), 6, 6);
        p.fillPath(dot, kBrand);
        QPainterPath line;
        line.moveTo(54, y);
        line.lineTo(row == 3 ? 76 : 90, y);
        strokeRound(p, line, 7, row == 0 ? kBrand : QColor(214, 128, 86));
    }
}

void shopFront(QPainter& p, bool shadow) {
    QPainterPath body;
    body.addRect(22, 56, 84, 56);
    p.fillPath(body, ink(shadow, kWhite));
    QPainterPath awning;
    awning.moveTo(16, 22);
    awning.lineTo(112, 22);
    awning.lineTo(118, 52);
    // The lower edge runs from right to left in six half ellipses, from x = 118 to 100 first and
    // from 28 to 10 last, each hanging from y = 52 down to 62. Counting down matters: each arc
    // starts where the one before it ended.
    for (int i = 5; i >= 0; --i) {
        const double left = 10 + i * 18;
        awning.arcTo(QRectF(left, 42, 18, 20), 0, -180);
    }
    awning.closeSubpath();
    p.fillPath(awning, ink(shadow, kWhite));
    if (shadow) {
        return;
    }
    p.save();
    // The stripes are plain four-sided shapes that reach y = 62, and the clip trims them to the
    // curved edge. The first ends between x = 28 and 46, exactly over the second curve.
    p.setClipPath(awning);
    for (int i = 0; i < 6; i += 2) {
        QPainterPath stripe;
        stripe.moveTo(28 + i * 16, 22);
        stripe.lineTo(44 + i * 16, 22);
        stripe.lineTo(46 + i * 18, 62);
        stripe.lineTo(28 + i * 18, 62);
        stripe.closeSubpath();
        p.fillPath(stripe, kCream);
    }
    p.restore();
    QPainterPath door;
    door.addRect(34, 74, 24, 38);
    p.fillPath(door, kBrand);
    QPainterPath window;
    window.addRoundedRect(68, 72, 28, 22, 3, 3);
    p.fillPath(window, QColor(214, 128, 86));
}

void gear(QPainter& p, bool shadow) {
    QPainterPath wheel;
    const int teeth = 8;
    const QPointF centre(64, 64);
    for (int i = 0; i < teeth * 4; ++i) {
        // Four points make one tooth, 32 in all, 11.25 degrees apart. Points 0 and 1 lie at -5.625
        // and 5.625 degrees on radius 54, the tooth's tip; points 2 and 3 lie at 16.875 and 28.125
        // on radius 42, the gap. Point 4 starts the next tip.
        const double angle = (i - 0.5) * M_PI * 2 / (teeth * 4);
        const double radius = (i % 4 == 0 || i % 4 == 1) ? 54 : 42;
        const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        if (i == 0) {
            wheel.moveTo(point);
        } else {
            wheel.lineTo(point);
        }
    }
    wheel.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(centre, 18, 18);
    p.fillPath(wheel.subtracted(hole), ink(shadow, kWhite));
    if (!shadow) {
        QPainterPath ring;
        ring.addEllipse(centre, 30, 30);
        strokeRound(p, ring, 4, kCream);
        // The arrow stands in the transparent hole, which spans 46 to 82 both ways, so its white
        // does not meet the white wheel.
        QPainterPath arrow;
        arrow.moveTo(64, 52);
        arrow.lineTo(64, 74);
        arrow.moveTo(56, 67);
        arrow.lineTo(64, 75);
        arrow.lineTo(72, 67);
        strokeRound(p, arrow, 5, kWhite);
    }
}

void helpMark(QPainter& p, bool shadow) {
    QPainterPath disc;
    disc.addEllipse(QPointF(64, 64), 52, 52);
    p.fillPath(disc, ink(shadow, kWhite));
    if (shadow) {
        return;
    }
    QPainterPath ring;
    ring.addEllipse(QPointF(64, 64), 44, 44);
    strokeRound(p, ring, 3, kCream);
    QPainterPath mark;
    // The hook starts at the upper left and turns 230 degrees clockwise over the top to the lower
    // right; the curve then leads back to the middle and ends above the dot.
    mark.arcMoveTo(QRectF(46, 28, 36, 34), 160);
    mark.arcTo(QRectF(46, 28, 36, 34), 160, -230);
    mark.quadTo(64, 66, 64, 78);
    strokeRound(p, mark, 11, kBrand);
    QPainterPath dot;
    dot.addEllipse(QPointF(64, 96), 7, 7);
    p.fillPath(dot, kBrand);
}

void power(QPainter& p, bool shadow) {
    QPainterPath arc;
    const QRectF box(22, 24, 84, 84);
    // The ring runs counter-clockwise from 125 degrees through 290 to 415, which is 55. The open
    // 70 degrees lie around the top, where the bar stands.
    arc.arcMoveTo(box, 125);
    arc.arcTo(box, 125, 290);
    strokeRound(p, arc, 14, ink(shadow, kWhite));
    QPainterPath bar;
    bar.moveTo(64, 14);
    bar.lineTo(64, 60);
    strokeRound(p, bar, 14, ink(shadow, kWhite));
    if (!shadow) {
        QPainterPath glint;
        glint.arcMoveTo(box.adjusted(14, 14, -14, -14), 200);
        glint.arcTo(box.adjusted(14, 14, -14, -14), 200, 50);
        strokeRound(p, glint, 4, kCream);
    }
}

bool save(const QString& folder, const char* name, int size, const Glyph& glyph) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 128.0, size / 128.0);
    // The shadow goes first so that the glyph covers it. The shift comes after the scaling and
    // counts in grid units: in a picture of 256 it is 6 and 8 pixels.
    p.save();
    p.translate(3, 4);
    glyph(p, true);
    p.restore();
    glyph(p, false);
    p.end();
    return image.save(QDir(folder).filePath(QString::fromLatin1(name)), "PNG");
}

} // namespace

// The file names match those navigationPicture asks for, so a change here needs one there. The
// first failed write ends the run with 1, and pictures written before it stay.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    struct Picture {
        const char* name;
        int size;
        Glyph glyph;
    };
    const Picture pictures[] = {
        {"start.png", 256, house},    {"single.png", 128, priceTag}, {"list.png", 128, listSheet},
        {"shop.png", 128, shopFront}, {"settings.png", 128, gear},   {"help.png", 128, helpMark},
        {"exit.png", 128, power},
    };
    for (const Picture& picture : pictures) {
        if (!save(folder, picture.name, picture.size, picture.glyph)) {
            std::fprintf(stderr, "cannot write %s\n", picture.name);
            return 1;
        }
    }
    return 0;
}

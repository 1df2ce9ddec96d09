// Draws the program's pictures (title bar, shadow, course, login, viewer and
// release notes) at 1x and @2x from vector shapes, so both stay sharp.
// Build and run once from Main/resources:
//   g++ -std=c++17 -fPIC tools/drawpictures.cpp $(pkg-config --cflags --libs Qt5Gui) -o /tmp/drawpictures
//   QT_QPA_PLATFORM=offscreen /tmp/drawpictures .
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <functional>

namespace {

// The colours several drawings share. The tree buttons go from kGrey to kAccent in their hover
// pictures, and the delete button to kRed.
const QColor kBlue(0x1B, 0x3F, 0x7A);
const QColor kAccent(0x00, 0x9F, 0xFF);
const QColor kLight(0xD3, 0xE7, 0xFF);
const QColor kRed(0xDD, 0x51, 0x43);
const QColor kGrey(0x8A, 0x94, 0xA6);
const QColor kLine(0xDC, 0xE1, 0xE8);
const QColor kPale(0xF5, 0xF7, 0xFA);
const QColor kGold(0xF5, 0xB9, 0x31);

// picture() reads it at every call, so main() can send later pictures to another folder by
// changing it.
QString out_dir;

using Draw = std::function<void(QPainter&)>;

// Draws at logical size w × h, once at scale 1 and once at scale 2 ("@2x").
void picture(const QString& path, int w, int h, const Draw& draw) {
    for (int scale : {1, 2}) {
        QImage img(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels; without this, places no shape covers would show
        // them.
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // The drawing code works in logical units at both scales: a 24 × 24 icon fills 48 × 48
        // pixels at scale 2, redrawn from its shapes and not enlarged.
        p.scale(scale, scale);
        draw(p);
        // Painting has to be over before the image is saved.
        p.end();
        QString file = path;
        if (scale == 2) {
            const int dot = file.lastIndexOf('.');
            file = dot < 0 ? file + "@2x" : file.left(dot) + "@2x" + file.mid(dot);
        }
        const QString full = out_dir + "/" + file;
        // Makes the folder and its parents when they are missing, as save() does not.
        QDir().mkpath(QFileInfo(full).path());
        img.save(full, "PNG");
    }
}

QPen pen(const QColor& c, double width) {
    // Round caps reach half the width past each end point, so lines near the picture's edge need
    // that much room.
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void hover_disc(QPainter& p, const QColor& c) {
    // Leaves the painter without a pen and with this brush, so an icon has to set its own pen
    // afterwards.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(1, 1, 22, 22), 4, 4);
}

// Made for a 24 × 24 field; login() shrinks the painter to use it at 20 × 20. It switches the
// brush off, so head and shoulders are outlines even after hover_disc().
void person(QPainter& p, const QColor& c, double line) {
    p.setPen(pen(c, line));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 9), 3.6, 3.6);
    QPainterPath body;
    body.moveTo(5.5, 19);
    // Two mirrored halves that meet at (12, 13.5). The control points beside that point lie at the
    // same height, so the shoulders pass through it without a corner.
    body.cubicTo(6, 14.5, 9, 13.5, 12, 13.5);
    body.cubicTo(15, 13.5, 18, 14.5, 18.5, 19);
    p.drawPath(body);
}

void titlebar() {
    // White with little alpha: it lightens whatever colour the title bar has.
    const QColor hover(255, 255, 255, 46);
    const QColor white(Qt::white);
    for (bool h : {false, true}) {
        const QString tail = h ? "_hover.png" : ".png";
        picture("images/titlebar/user" + tail, 24, 24, [&](QPainter& p) {
            if (h)
                hover_disc(p, hover);
            person(p, white, 1.6);
        });
        picture("images/titlebar/full" + tail, 24, 24, [&](QPainter& p) {
            if (h)
                hover_disc(p, hover);
            p.setPen(pen(white, 1.5));
            p.drawRect(QRectF(7, 7, 10, 10));
        });
        picture("images/titlebar/window" + tail, 24, 24, [&](QPainter& p) {
            if (h)
                hover_disc(p, hover);
            p.setPen(pen(white, 1.5));
            p.drawRect(QRectF(6.5, 9.5, 8, 8));
            QPainterPath back;
            // The window behind, moved by (3, -3) from the front one. The path is open and starts
            // and ends on the front window's edges, so the corner that would be hidden is never
            // drawn.
            back.moveTo(9.5, 9.5);
            back.lineTo(9.5, 6.5);
            back.lineTo(17.5, 6.5);
            back.lineTo(17.5, 14.5);
            back.lineTo(14.5, 14.5);
            p.drawPath(back);
        });
        picture("images/titlebar/min" + tail, 24, 24, [&](QPainter& p) {
            if (h)
                hover_disc(p, hover);
            p.setPen(pen(white, 1.6));
            p.drawLine(QPointF(7, 12.5), QPointF(17, 12.5));
        });
        picture("images/titlebar/more" + tail, 24, 24, [&](QPainter& p) {
            if (h)
                hover_disc(p, hover);
            p.setPen(pen(white, 1.6));
            for (double y : {8.0, 12.0, 16.0}) p.drawLine(QPointF(7, y), QPointF(17, y));
        });
        picture("images/titlebar/close" + tail, 24, 24, [&](QPainter& p) {
            // The close button gets a red ground of its own in place of the shared light one.
            if (h)
                hover_disc(p, QColor(224, 40, 40));
            p.setPen(pen(white, 1.6));
            p.drawLine(QPointF(7.5, 7.5), QPointF(16.5, 16.5));
            p.drawLine(QPointF(16.5, 7.5), QPointF(7.5, 16.5));
        });
    }
    // Both pictures have the same shapes; the badge's colour alone tells them apart.
    for (bool on : {true, false}) {
        picture(on ? "images/titlebar/vip-on.png" : "images/titlebar/vip-off.png", 24, 24, [&](QPainter& p) {
            person(p, white, 1.6);
            const QColor badge = on ? kGold : kGrey;
            // A ring in blue sets the badge off from the figure it overlaps. Centre 18, radius 5
            // and half the pen's width reach 23.6, just inside the 24.
            p.setPen(pen(kBlue, 1.2));
            p.setBrush(badge);
            p.drawEllipse(QPointF(18, 18), 5, 5);
            QPainterPath v;
            v.moveTo(15.8, 16.3);
            v.lineTo(18, 20.2);
            v.lineTo(20.2, 16.3);
            p.setPen(pen(Qt::white, 1.3));
            p.setBrush(Qt::NoBrush);
            p.drawPath(v);
        });
    }
    picture("images/titlebar/logo.png", 150, 28, [&](QPainter& p) {
        // A shield with a key hole, then the name.
        QPainterPath shield;
        // Mirrored about x = 12, with the tip at (12, 25); closing the path draws the upper left
        // edge.
        shield.moveTo(12, 3);
        shield.lineTo(21, 6.5);
        shield.cubicTo(21, 15, 18, 21, 12, 25);
        shield.cubicTo(6, 21, 3, 15, 3, 6.5);
        shield.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawPath(shield);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(12, 12), 2.6, 2.6);
        // Starts at y = 13, inside the circle that ends at 14.6, so the two white shapes join
        // without a gap.
        p.drawRect(QRectF(11, 13, 2, 6));
        QFont f("DejaVu Sans");
        // A size in pixels does not depend on the screen's resolution setting, and it grows with
        // the painter: 30 pixels high at scale 2.
        f.setPixelSize(15);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(28, 0, 122, 28), Qt::AlignVCenter | Qt::AlignLeft, "UTOEncrypt");
    });
}

void shadow(const QString& dir) {
    // Alpha rises towards the window's edge; corners fade radially.
    const int a = 46;
    auto side = [&](const QString& name, QPointF from, QPointF to) {
        picture(dir + "/" + name + ".png", 5, 5, [=](QPainter& p) {
            // From the outer, transparent end to the end at the window. For shadow_left that is x
            // = 0 to x = 5, with alpha 23 half way.
            QLinearGradient g(from, to);
            g.setColorAt(0, QColor(0, 0, 0, 0));
            g.setColorAt(1, QColor(0, 0, 0, a));
            p.fillRect(QRectF(0, 0, 5, 5), g);
        });
    };
    side("shadow_left", {0, 0}, {5, 0});
    side("shadow_right", {5, 0}, {0, 0});
    side("shadow_top", {0, 0}, {0, 5});
    side("shadow_bottom", {0, 5}, {0, 0});
    auto corner = [&](const QString& name, QPointF centre) {
        picture(dir + "/" + name + ".png", 5, 5, [=](QPainter& p) {
            // The centre is the tile's corner that touches the window, (5, 5) for the left top
            // one. The radius equals the tile's size, so the fade along its edges matches that of
            // the sides next to it; farther out than 5 it stays transparent.
            QRadialGradient g(centre, 5);
            g.setColorAt(0, QColor(0, 0, 0, a));
            g.setColorAt(1, QColor(0, 0, 0, 0));
            p.fillRect(QRectF(0, 0, 5, 5), g);
        });
    };
    corner("shadow_left_top", {5, 5});
    corner("shadow_right_top", {0, 5});
    corner("shadow_left_bottom", {5, 0});
    corner("shadow_right_bottom", {0, 0});
}

void course() {
    // The rounded ground of the chapter and video icons. It leaves the pen off, which the play
    // triangle relies on to be a plain filled shape.
    auto frame_icon = [](QPainter& p, const QColor& fill) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(1, 2, 14, 12), 2, 2);
    };
    picture("images/course/chapter.png", 16, 16, [&](QPainter& p) {
        // A closed book.
        frame_icon(p, kAccent);
        p.setPen(pen(Qt::white, 1.2));
        // The line over the full height is the spine, the short one a title.
        p.drawLine(QPointF(4.5, 2), QPointF(4.5, 14));
        p.drawLine(QPointF(7, 6), QPointF(12.5, 6));
    });
    picture("images/course/part.png", 16, 16, [&](QPainter& p) {
        // A page with lines.
        p.setPen(pen(kGrey, 1.1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(3, 1.5, 10, 13), 1.5, 1.5);
        for (double y : {5.0, 8.0, 11.0}) p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
    });
    picture("images/course/video.png", 16, 16, [&](QPainter& p) {
        frame_icon(p, kBlue);
        QPainterPath play;
        play.moveTo(6.5, 5);
        play.lineTo(11, 8);
        play.lineTo(6.5, 11);
        play.closeSubpath();
        p.setBrush(Qt::white);
        p.drawPath(play);
    });
    auto cover = [&](QPainter& p, const QColor& border, const QColor& fill, const QColor& plus) {
        // Built directly because pen() gives solid lines. The rectangle is set in by 1, so the 1.2
        // wide border is not cut off at the picture's edge.
        p.setPen(QPen(border, 1.2, Qt::DashLine));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(1, 1, 158, 88), 4, 4);
        p.setPen(pen(plus, 2.4));
        // The plus is centred at (80, 45), the middle of the picture, with arms of 12.
        p.drawLine(QPointF(80, 33), QPointF(80, 57));
        p.drawLine(QPointF(68, 45), QPointF(92, 45));
    };
    picture("images/course/add.png", 160, 90, [&](QPainter& p) { cover(p, kLine, kPale, kGrey); });
    picture("images/course/add_hover.png", 160, 90,
            [&](QPainter& p) { cover(p, kAccent, QColor(0xEA, 0xF5, 0xFF), kAccent); });
    picture("images/course/default_image.png", 160, 90, [&](QPainter& p) {
        // Hills under a sun: "a picture goes here".
        p.setPen(Qt::NoPen);
        // Painted from back to front: the ground, the sun, then the hills over both.
        p.setBrush(QColor(0xE8, 0xEE, 0xF6));
        p.drawRoundedRect(QRectF(0, 0, 160, 90), 4, 4);
        p.setBrush(QColor(0xC4, 0xD3, 0xE8));
        p.drawEllipse(QPointF(116, 28), 9, 9);
        QPainterPath hills;
        hills.moveTo(0, 90);
        hills.lineTo(0, 70);
        hills.lineTo(45, 38);
        hills.lineTo(80, 64);
        hills.lineTo(105, 48);
        hills.lineTo(160, 78);
        hills.lineTo(160, 90);
        hills.closeSubpath();
        p.setBrush(QColor(0xA9, 0xBF, 0xDD));
        p.drawPath(hills);
    });
    picture("images/course/empty.png", 140, 110, [&](QPainter& p) {
        // An open, empty box.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xEE, 0xF1, 0xF5));
        // The shadow on the floor comes first, so that the box covers its upper part.
        p.drawEllipse(QPointF(70, 96), 56, 9);
        QPainterPath box;
        // Narrower at the bottom (72) than at the top (80), which makes it look like a box seen
        // from slightly above.
        box.moveTo(30, 48);
        box.lineTo(110, 48);
        box.lineTo(106, 94);
        box.lineTo(34, 94);
        box.closeSubpath();
        p.setBrush(QColor(0xD5, 0xDE, 0xEA));
        p.drawPath(box);
        // Two flaps mirrored about x = 70 that meet at (70, 48), the middle of the box's upper
        // edge.
        QPainterPath lid_l, lid_r;
        lid_l.moveTo(30, 48);
        lid_l.lineTo(70, 48);
        lid_l.lineTo(56, 30);
        lid_l.lineTo(18, 34);
        lid_l.closeSubpath();
        lid_r.moveTo(70, 48);
        lid_r.lineTo(110, 48);
        lid_r.lineTo(122, 34);
        lid_r.lineTo(84, 30);
        lid_r.closeSubpath();
        p.setBrush(QColor(0xE6, 0xEC, 0xF4));
        p.drawPath(lid_l);
        p.drawPath(lid_r);
        p.setBrush(QColor(0xB8, 0xC6, 0xDA));
        p.drawRoundedRect(QRectF(58, 62, 24, 5), 2.5, 2.5);
        p.setPen(pen(QColor(0xC4, 0xD3, 0xE8), 2));
        p.drawLine(QPointF(70, 8), QPointF(70, 20));
        p.drawLine(QPointF(50, 14), QPointF(56, 22));
        p.drawLine(QPointF(90, 14), QPointF(84, 22));
    });
}

// Row buttons and kind icons of the catalogue and chapter trees (24 × 24; the
// stylesheet shows them in place of the buttons' texts).
void tree_icons() {
    auto chevron = [](QPainter& p, const QColor& c, bool down) {
        p.setPen(pen(c, 1.8));
        QPainterPath path;
        if (down) {
            path.moveTo(8, 10);
            path.lineTo(12, 14);
            path.lineTo(16, 10);
        } else {
            // The downward shape turned by a quarter about (12, 12), so the mark does not jump
            // when a row is opened or closed.
            path.moveTo(10, 8);
            path.lineTo(14, 12);
            path.lineTo(10, 16);
        }
        p.drawPath(path);
    };
    picture("images/tree/expanded.png", 24, 24, [&](QPainter& p) { chevron(p, kGrey, true); });
    picture("images/tree/collapsed.png", 24, 24, [&](QPainter& p) { chevron(p, kGrey, false); });
    auto plus_badge = [](QPainter& p, const QColor& c) {
        // Fills the lower right corner, 14 to 22 both ways. The add icons draw it last, over their
        // main shape.
        p.setPen(pen(c, 1.6));
        p.drawLine(QPointF(18, 14), QPointF(18, 22));
        p.drawLine(QPointF(14, 18), QPointF(22, 18));
    };
    auto folder = [](QPainter& p, const QColor& c, double scale) {
        p.save();
        // The shape is laid out in a field of 18 × 16, and this puts the field's middle at (12,
        // 12) for any scale. At 0.8 the shift is 4.8 across, and 4.8 + 9 × 0.8 = 12.
        p.translate(12 - 9 * scale, 12 - 8 * scale);
        p.scale(scale, scale);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        QPainterPath path;
        path.moveTo(0, 2);
        path.lineTo(6, 2);
        path.lineTo(8, 4);
        path.lineTo(18, 4);
        path.lineTo(18, 16);
        path.lineTo(0, 16);
        path.closeSubpath();
        p.drawPath(path);
        // Undoes the shift and scale; a plus badge drawn next would otherwise be moved and shrunk
        // as well.
        p.restore();
    };
    auto page = [](QPainter& p, const QColor& c) {
        p.setPen(pen(c, 1.3));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(6, 4, 12, 16), 1.5, 1.5);
        for (double y : {9.0, 12.0, 15.0}) p.drawLine(QPointF(8.5, y), QPointF(15.5, y));
    };
    auto book = [](QPainter& p, const QColor& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(5, 4, 14, 16), 2, 2);
        p.setPen(pen(Qt::white, 1.3));
        p.drawLine(QPointF(8.5, 4), QPointF(8.5, 20));
        p.drawLine(QPointF(11, 9), QPointF(16, 9));
    };
    auto film = [](QPainter& p, const QColor& c) {
        // With the pen off the triangle below is filled without an outline.
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(4, 6, 16, 12), 2, 2);
        QPainterPath play;
        play.moveTo(10.5, 9);
        play.lineTo(15, 12);
        play.lineTo(10.5, 15);
        play.closeSubpath();
        p.setBrush(Qt::white);
        p.drawPath(play);
    };
    picture("images/tree/category.png", 24, 24, [&](QPainter& p) { folder(p, kBlue, 1.0); });
    // The same folder, smaller and lighter, so the two levels differ by more than their indent.
    picture("images/tree/subcategory.png", 24, 24, [&](QPainter& p) { folder(p, kAccent, 0.8); });
    picture("images/tree/course.png", 24, 24, [&](QPainter& p) { film(p, kAccent); });
    picture("images/tree/chapter.png", 24, 24, [&](QPainter& p) { book(p, kAccent); });
    picture("images/tree/section.png", 24, 24, [&](QPainter& p) { page(p, kGrey); });
    for (const bool hover : {false, true}) {
        const QString tail = hover ? "_hover.png" : ".png";
        const QColor c = hover ? kAccent : kGrey;
        picture("images/tree/add_category" + tail, 24, 24, [&](QPainter& p) {
            p.save();
            // Moves the folder up and left to make room for the plus; restored before the badge is
            // drawn, which has to stay in its corner.
            p.translate(-2, -2);
            folder(p, c, 0.8);
            p.restore();
            plus_badge(p, c);
        });
        picture("images/tree/add_section" + tail, 24, 24, [&](QPainter& p) {
            p.setPen(pen(c, 1.3));
            // An outline, narrower than the page of section.png: the space on the right and below
            // is for the plus.
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(4, 3, 10, 14), 1.5, 1.5);
            p.drawLine(QPointF(6.5, 8), QPointF(11.5, 8));
            p.drawLine(QPointF(6.5, 11), QPointF(11.5, 11));
            plus_badge(p, c);
        });
        picture("images/tree/edit" + tail, 24, 24, [&](QPainter& p) {
            p.setPen(pen(c, 1.6));
            p.drawLine(QPointF(7, 17), QPointF(16, 8));
            // Crosses the shaft at a right angle at its upper end: the middle of this stroke is
            // (16, 8), where the shaft stops.
            p.drawLine(QPointF(14, 6), QPointF(18, 10));
            p.drawLine(QPointF(6, 18), QPointF(9, 18));
        });
        picture("images/tree/delete" + tail, 24, 24, [&](QPainter& p) {
            // Delete turns red under the pointer where the other buttons turn blue.
            const QColor bin = hover ? kRed : kGrey;
            p.setPen(pen(bin, 1.5));
            p.drawLine(QPointF(6, 8), QPointF(18, 8));
            p.drawLine(QPointF(10, 8), QPointF(10.5, 5.5));
            p.drawLine(QPointF(10.5, 5.5), QPointF(13.5, 5.5));
            p.drawLine(QPointF(13.5, 5.5), QPointF(14, 8));
            QPainterPath can;
            // Open at the top, where the lid line at y = 8 already closes it.
            can.moveTo(7.5, 8);
            can.lineTo(8.5, 19);
            can.lineTo(15.5, 19);
            can.lineTo(16.5, 8);
            p.drawPath(can);
            p.drawLine(QPointF(11, 11), QPointF(11, 16));
            p.drawLine(QPointF(13, 11), QPointF(13, 16));
        });
    }
}

// Arrows of spin boxes and drop-down lists (the stylesheet replaces the native ones).
void control_arrows() {
    auto arrow = [](QPainter& p, const QColor& c, bool up) {
        p.setPen(pen(c, 1.5));
        QPainterPath path;
        if (up) {
            path.moveTo(2.5, 6);
            path.lineTo(5, 3.5);
            path.lineTo(7.5, 6);
        } else {
            // The upward arrow mirrored about y = 5, the middle of the picture, so a pair sits
            // evenly in a spin box.
            path.moveTo(2.5, 4);
            path.lineTo(5, 6.5);
            path.lineTo(7.5, 4);
        }
        p.drawPath(path);
    };
    picture("images/controls/arrow_up.png", 10, 10, [&](QPainter& p) { arrow(p, kGrey, true); });
    picture("images/controls/arrow_down.png", 10, 10, [&](QPainter& p) { arrow(p, kGrey, false); });
    // The same shapes in the pale line colour.
    picture("images/controls/arrow_up_disabled.png", 10, 10, [&](QPainter& p) { arrow(p, kLine, true); });
    picture("images/controls/arrow_down_disabled.png", 10, 10, [&](QPainter& p) { arrow(p, kLine, false); });
}

void login() {
    // The names are not ASCII, so they are decoded from UTF-8 explicitly; this source has to stay
    // saved in that encoding.
    picture(QString::fromUtf8("login/用户名.png"), 20, 20, [&](QPainter& p) {
        // Comes on top of the scale picture() has set. It also thins the lines: 1.7 becomes about
        // 1.4, close to the 1.5 of the lock.
        p.scale(20.0 / 24, 20.0 / 24);
        person(p, kGrey, 1.7);
    });
    picture(QString::fromUtf8("login/密码.png"), 20, 20, [&](QPainter& p) {
        p.setPen(pen(kGrey, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(4, 9, 12, 9), 1.5, 1.5);
        QPainterPath shackle;
        shackle.moveTo(6.5, 9);
        shackle.lineTo(6.5, 6.5);
        // The arc starts at the left (180 degrees) and the negative sweep runs clockwise over the
        // top to the right end at (13.5, 6.5). A positive sweep would pass below and turn the bow
        // upside down.
        shackle.arcTo(QRectF(6.5, 3, 7, 7), 180, -180);
        shackle.lineTo(13.5, 9);
        p.drawPath(shackle);
        p.drawLine(QPointF(10, 12.5), QPointF(10, 14.5));
    });
}

void viewer_close(const QString& dir) {
    // The path is taken relative to out_dir, so where it lands depends on when this is called.
    picture(dir + "/close.png", 32, 32, [&](QPainter& p) {
        p.setPen(pen(Qt::white, 2));
        p.drawLine(QPointF(11, 11), QPointF(21, 21));
        p.drawLine(QPointF(21, 11), QPointF(11, 21));
    });
}

void release_notes() {
    picture("different/utoencrypt/update_information.png", 600, 400, [&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(0, 0, 600, 400), 8, 8);
        // Runs from corner to corner of the coloured band, which has the same 600 × 140.
        QLinearGradient g(0, 0, 600, 140);
        g.setColorAt(0, kBlue);
        g.setColorAt(1, QColor(0x0E, 0x6B, 0xC4));
        QPainterPath card;
        card.addRoundedRect(QRectF(0, 0, 600, 400), 8, 8);
        // Keeps the band and the circles inside the card's rounded corners. It stays on for all
        // that follows in this picture.
        p.setClipPath(card);
        p.fillRect(QRectF(0, 0, 600, 140), g);
        p.setBrush(QColor(255, 255, 255, 24));
        // Larger than the space it has: it reaches x = 630 and y = -60, and the clip cuts it to a
        // part of a circle.
        p.drawEllipse(QPointF(540, 30), 90, 90);
        p.drawEllipse(QPointF(470, 140), 50, 50);
        // Qt takes another family when this one is not installed, so the look of the text depends
        // on the machine the tool runs on.
        QFont title("WenQuanYi Micro Hei");
        title.setPixelSize(30);
        title.setBold(true);
        p.setFont(title);
        p.setPen(Qt::white);
        p.drawText(QRectF(40, 30, 520, 44), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8("新版本更新说明"));
        QFont sub("WenQuanYi Micro Hei");
        sub.setPixelSize(16);
        p.setFont(sub);
        p.setPen(kLight);
        p.drawText(QRectF(40, 78, 520, 30), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8("UTOEncrypt 视频加密上传工具"));
        const char* lines[] = {"课程目录：分类、课程、章节一目了然", "视频加密：分块加密，可随意拖动播放",
                               "上传队列：断点续传，最多三个同时上传", "空间与E点：标题栏实时显示账户余量"};
        QFont body("WenQuanYi Micro Hei");
        body.setPixelSize(17);
        p.setFont(body);
        // The lines start at 170, 216, 262 and 308, the last ending at 334. A fifth would still
        // fit the height of 400, a sixth would not.
        double y = 170;
        for (const char* line : lines) {
            p.setPen(Qt::NoPen);
            p.setBrush(kAccent);
            // 13 is half the height of the text's box, which puts the bullet level with the middle
            // of the line.
            p.drawEllipse(QPointF(50, y + 13), 5, 5);
            // Needed in every round: text is drawn with the pen, which the bullet has just
            // switched off.
            p.setPen(QColor(0x33, 0x3A, 0x45));
            p.drawText(QRectF(68, y, 500, 26), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(line));
            y += 46;
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before any picture with text is drawn, because Qt's fonts need it.
    QGuiApplication app(argc, argv);
    out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    titlebar();
    shadow("shadow");
    course();
    tree_icons();
    control_arrows();
    login();
    release_notes();
    // The viewer library carries its own copies.
    const QString main_dir = out_dir;
    // Set after the program's own pictures are done: whatever is drawn from here on goes to the
    // viewer's folder. The path climbs two levels from the given folder, so that has to be
    // Main/resources itself.
    out_dir = main_dir + "/../../PhotoPane56/resources";
    shadow("shadow");
    viewer_close("shadow");
    return 0;
}

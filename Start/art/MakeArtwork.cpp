// Draws the pictures of the launcher and the program icons:
//   Picture.png   400 × 131  the launcher's prompt, in English and Chinese, to
//                            choose the connection printed on the recorder's
//                            package
//   Start.png      64 × 64   the launcher's icon
//   Tethra232.png  64 × 64   the serial edition's icon
//   TethraUsb.png  64 × 64   the USB edition's icon
// Run by the target "artwork" (QT_QPA_PLATFORM=offscreen); the pictures are
// kept in the source tree, so a build needs no fonts.
//   MakeArtwork OUTPUT_FOLDER
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// These three colours are shared by every drawing below.
const QColor kInk(0x1d, 0x3a, 0x5f);
const QColor kAccent(0xe0, 0x7a, 0x1f);
const QColor kPaper(0xf4, 0xf7, 0xfb);

// The size is set in pixels, not points, so the drawings do not depend on the screen resolution of
// the offscreen platform.
QFont Font(int pixels, bool bold) {
    QFont f(QStringList{"DejaVu Sans", "WenQuanYi Micro Hei"});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The recorder seen from the front: a rounded body, a grille and a screen.
void DrawRecorder(QPainter& p, const QRectF& r) {
    // Strokes scale with the body: a body 52 wide gets a 2.6-pixel outline.
    p.setPen(QPen(kInk, r.width() / 20));
    p.setBrush(QColor(0xd9, 0xe2, 0xec));
    p.drawRoundedRect(r, r.width() / 6, r.width() / 6);
    // The screen leaves 18% on each side (0.18 + 0.64 + 0.18 = 1), so it is centred across the
    // body.
    const QRectF screen(r.left() + r.width() * 0.18, r.top() + r.height() * 0.12, r.width() * 0.64,
                        r.height() * 0.28);
    p.setBrush(QColor(0x9f, 0xc5, 0x8f));
    p.drawRect(screen);
    p.setPen(QPen(kInk, r.width() / 28));
    for (int i = 0; i < 4; ++i) {
        // The grille lines lie at 55%, 65%, 75% and 85% of the body's height.
        const double y = r.top() + r.height() * (0.55 + 0.1 * i);
        p.drawLine(QPointF(r.left() + r.width() * 0.22, y), QPointF(r.right() - r.width() * 0.22, y));
    }
}

// A USB plug: the trident symbol.
void DrawUsbSymbol(QPainter& p, const QPointF& c, double s) {
    // s is the symbol's full height and c is its centre; every part is placed relative to both.
    p.setPen(QPen(kAccent, s / 9, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(kAccent);
    p.drawLine(QPointF(c.x(), c.y() + s / 2), QPointF(c.x(), c.y() - s / 2));
    p.drawLine(QPointF(c.x(), c.y() + s / 6), QPointF(c.x() - s / 3, c.y() - s / 8));
    p.drawLine(QPointF(c.x(), c.y()), QPointF(c.x() + s / 3, c.y() - s / 4));
    // A dot ends the stem at the bottom, a smaller dot ends the left branch and a square ends the
    // right branch.
    p.drawEllipse(QPointF(c.x(), c.y() + s / 2), s / 8, s / 8);
    p.drawEllipse(QPointF(c.x() - s / 3, c.y() - s / 8), s / 12, s / 12);
    p.drawRect(QRectF(c.x() + s / 3 - s / 12, c.y() - s / 4 - s / 12, s / 6, s / 6));
    QPainterPath head;
    // The arrowhead's tip stands s/6 above the top of the stem.
    head.moveTo(c.x(), c.y() - s / 2 - s / 6);
    head.lineTo(c.x() - s / 9, c.y() - s / 2 + s / 12);
    head.lineTo(c.x() + s / 9, c.y() - s / 2 + s / 12);
    head.closeSubpath();
    p.drawPath(head);
}

// A nine-pin serial connector seen from the front.
void DrawSerialConnector(QPainter& p, const QPointF& c, double s) {
    // A trapezoid, s wide at the top and s/1.3 (about 0.77 s) at the bottom.
    QPainterPath shell;
    shell.moveTo(c.x() - s / 2, c.y() - s / 4);
    shell.lineTo(c.x() + s / 2, c.y() - s / 4);
    shell.lineTo(c.x() + s / 2.6, c.y() + s / 4);
    shell.lineTo(c.x() - s / 2.6, c.y() + s / 4);
    shell.closeSubpath();
    p.setPen(QPen(kAccent, s / 14));
    p.setBrush(QColor(0xfb, 0xe3, 0xc9));
    p.drawPath(shell);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    // The pins are spaced s/6 apart: five across the top from −s/3 to +s/3 around c, and four
    // across the bottom from −s/4 to +s/4.
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(c.x() - s / 3 + i * s / 6, c.y() - s / 12), s / 22, s / 22);
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(c.x() - s / 4 + i * s / 6, c.y() + s / 9), s / 22, s / 22);
}

QImage Canvas(int w, int h) {
    // The icons start fully transparent, so only the drawn shapes are opaque.
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

QImage Picture() {
    // No alpha is needed because the gradient below paints every pixel.
    QImage img(400, 131, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 131);
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, kPaper);
    p.fillRect(img.rect(), g);
    DrawRecorder(p, QRectF(14, 22, 52, 86));
    DrawUsbSymbol(p, QPointF(352, 42), 34);
    DrawSerialConnector(p, QPointF(352, 96), 46);
    p.setPen(kInk);
    // The text column runs from x = 80 to 320, between the recorder (14 to 66) and the connector
    // symbols centred at x = 352.
    const double left = 80, width = 240;
    p.setFont(Font(13, true));
    // Only this line wraps, within a 36-pixel-high box.
    p.drawText(QRectF(left, 10, width, 36), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
               "Choose the connection printed on your recorder's package:");
    p.setFont(Font(12, false));
    p.drawText(QRectF(left, 46, width, 18), Qt::AlignLeft | Qt::AlignVCenter, "USB or RS232");
    p.setFont(Font(13, true));
    p.drawText(QRectF(left, 74, width, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("请选择录音机包装上标明的连接方式："));
    p.setFont(Font(12, false));
    p.drawText(QRectF(left, 96, width, 18), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("USB 或 RS232"));
    return img;
}

QImage StartIcon() {
    QImage img = Canvas(64, 64);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A box with an arrow going into it.
    p.setPen(QPen(kInk, 3));
    p.setBrush(QColor(0xd9, 0xe2, 0xec));
    p.drawRoundedRect(QRectF(8, 28, 48, 30), 4, 4);
    p.setPen(QPen(kAccent, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(32, 4), QPointF(32, 34));
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    QPainterPath head;
    head.moveTo(20, 28);
    head.lineTo(44, 28);
    head.lineTo(32, 44);
    head.closeSubpath();
    p.drawPath(head);
    return img;
}

// The recorder fills the left side of the icon and the connector for the chosen edition sits on
// the right.
QImage EditionIcon(bool usb) {
    QImage img = Canvas(64, 64);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    DrawRecorder(p, QRectF(4, 4, 34, 56));
    if (usb)
        DrawUsbSymbol(p, QPointF(50, 36), 26);
    else
        DrawSerialConnector(p, QPointF(50, 40), 26);
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    // A QGuiApplication must exist before fonts and text can be drawn, even on the offscreen
    // platform.
    QGuiApplication app(argc, argv);
    // The exit code is 2 for wrong usage and 1 when a picture cannot be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: MakeArtwork OUTPUT_FOLDER\n");
        return 2;
    }
    // The output folder is not created here.
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const struct {
        const char* name;
        QImage image;
    } pictures[] = {
        {"Picture.png", Picture()},
        {"Start.png", StartIcon()},
        {"Tethra232.png", EditionIcon(false)},
        {"TethraUsb.png", EditionIcon(true)},
    };
    // The loop stops at the first file it cannot write, and pictures saved before it stay on disk.
    for (const auto& picture : pictures) {
        if (!picture.image.save(out.filePath(picture.name))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out.filePath(picture.name)));
            return 1;
        }
    }
    return 0;
}

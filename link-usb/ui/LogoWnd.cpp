/*
 * Reads a splash picture's pixel rows into a QImage and shows it in a frameless splash window
 * centred on the primary screen. The constructor loads the picture once through ReadSplashPicture,
 * and paintEvent only draws what was loaded.
 */
#include "LogoWnd.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace tethra::usb_link::ui {

QImage ReadSplashPicture(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(kLogoPixelOffset)) return QImage();
    // Each pixel takes three bytes, so one row is kLogoWidth * 3 bytes.
    constexpr qint64 kRow = kLogoWidth * 3;
    QByteArray pixels = file.read(kRow * kLogoHeight);
    // A short file is padded with zero bytes, so every row can still be read and the missing part
    // comes out black.
    pixels.resize(kRow * kLogoHeight, '\0');
    QImage image(kLogoWidth, kLogoHeight, QImage::Format_RGB888);
    for (int y = 0; y < kLogoHeight; ++y) {
        // The rows are stored bottom-up, so image row y reads file row kLogoHeight - 1 - y; image
        // row 0 comes from file row 266.
        const auto* src = reinterpret_cast<const uchar*>(pixels.constData()) + (kLogoHeight - 1 - y) * kRow;
        uchar* dst = image.scanLine(y);
        for (int x = 0; x < kLogoWidth; ++x) {
            // The bytes are stored blue-green-red, and Format_RGB888 wants red-green-blue, so the
            // first and third bytes swap.
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return image;
}

CLogoWnd::CLogoWnd(QWidget* owner, int pictureIndex, const QString& pictureFolder)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint) {
    // Both branches of paintEvent cover the whole widget, because the image is exactly the
    // window's fixed size.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(kLogoWidth, kLogoHeight);
    // Any index other than 1 picks the first file, so the two-entry kLogoFiles array is never
    // indexed past its end.
    picture_ = ReadSplashPicture(pictureFolder + "/" + kLogoFiles[pictureIndex == 1 ? 1 : 0]);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void CLogoWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (picture_.isNull()) {
        p.fillRect(rect(), palette().window());
        return;
    }
    p.drawImage(0, 0, picture_);
}

}  // namespace tethra::usb_link::ui

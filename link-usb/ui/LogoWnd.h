// The splash window: 500 x 267 pixels, centred, showing "Logo.bmp"
// (picture 0) or "Study.bmp" (picture 1) from the program folder.  The
// pixels are read from byte 54 on as 24-bit bottom-up rows, whatever the
// file's header says; a missing file leaves the window without a picture.
#pragma once

#include <QImage>
#include <QWidget>

namespace tethra::usb_link::ui {

inline constexpr int kLogoWidth = 500;
inline constexpr int kLogoHeight = 267;
inline constexpr int kLogoPixelOffset = 54;
inline constexpr const char* kLogoFiles[2] = {"Logo.bmp", "Study.bmp"};

class CLogoWnd : public QWidget {
    Q_OBJECT
public:
    CLogoWnd(QWidget* owner, int pictureIndex, const QString& pictureFolder);
    // The picture as drawn; null when the file could not be read.
    const QImage& picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage picture_;
};

// The picture of a splash file: up to 500 x 267 x 3 bytes from offset 54,
// blue-green-red, the bottom row first; missing bytes stay black.
QImage ReadSplashPicture(const QString& path);

}  // namespace tethra::usb_link::ui

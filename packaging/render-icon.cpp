// Build tool: renders the program's vector icon to one square PNG of a given
// size, for the icon theme's fixed-size folders. It runs during the build, so
// the repository holds only the SVG.
//
// It draws shapes only: an icon with text would need a QGuiApplication (and
// so a display platform) for its fonts, which a build machine may not have.
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The icon theme's fixed sizes go from 16 to 512; anything far outside that
// is a typing error in the build rules, not an icon.
constexpr int MinSize = 8;
constexpr int MaxSize = 1024;

int Fail(const char* what, const char* detail) {
    std::fprintf(stderr, "render-icon: %s: %s\n", what, detail);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: render-icon INPUT.svg OUTPUT.png SIZE\n");
        return 2;
    }
    char* end = nullptr;
    const long size = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0' || size < MinSize || size > MaxSize)
        return Fail("size must be a whole number from 8 to 1024", argv[3]);

    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid())
        return Fail("cannot read the SVG picture", argv[1]);

    const int side = static_cast<int>(size);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter must end before the image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, side, side));
    }
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG"))
        return Fail("cannot write the PNG picture", argv[2]);
    return 0;
}

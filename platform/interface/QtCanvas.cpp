// Drawing: the canvas a view draws on under the window lock, and the hand-over of the finished
// picture to the GUI thread.
#include <interface/QtPeers.h>

#include <interface/Bitmap.h>
#include <interface/PictureHandOver.h>
#include <interface/ViewPeer.h>

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A view's canvas: used by the thread that holds the view's window lock, never by the GUI thread.
// Between drawings it is the picture last published, which the view's hand-over shows; a drawing
// takes a buffer of its own for the next picture and publishes that buffer itself.
struct ViewCanvas {
    std::shared_ptr<ViewPeer> view;  // whose hand-over shows what is published; may be null
    QSize size;
    // The next picture, drawn since the last Publish; null when nothing was.
    QImage drawing;
    // What a view without a hand-over shows (the top view of a window): drawn in place.
    QImage kept;
};

QImage PictureHandOver::TakeBuffer(QSize size, QImage::Format format)
{
    {
        std::lock_guard<std::mutex> lock(fMutex);
        for (auto it = fSpares.begin(); it != fSpares.end(); ++it) {
            // A spare is not shown, so no paint takes a copy of it any more: once no paint holds
            // one, it stays this thread's.
            if (it->isDetached() && it->size() == size && it->format() == format) {
                QImage buffer = std::move(*it);
                fSpares.erase(it);
                return buffer;
            }
        }
    }
    return QImage(size, format);
}

void PictureHandOver::Reserve(QImage buffer)
{
    std::lock_guard<std::mutex> lock(fMutex);
    if (fSpares.size() >= kSpareBuffers)
        fSpares.erase(fSpares.begin());
    fSpares.push_back(std::move(buffer));
}

void PictureHandOver::Put(QImage picture)
{
    QImage shownBefore;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        shownBefore = std::move(fPicture);
        fPicture = std::move(picture);
        if (shownBefore.size() == fPicture.size() && shownBefore.format() == fPicture.format()) {
            if (fSpares.size() >= kSpareBuffers)
                fSpares.erase(fSpares.begin());
            fSpares.push_back(std::move(shownBefore));
        }
    }
    // A picture of another size is let go here, outside the lock.
}

QImage PictureHandOver::Current() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fPicture;
}

namespace peer {

namespace {

// The canvas's size for a view's bounds: at least one pixel each way.
QSize CanvasSize(BRect bounds)
{
    const QRect area = ToQRect(bounds);
    return QSize(std::max(1, area.width()), std::max(1, area.height()));
}

}  // namespace

namespace {

constexpr QImage::Format kCanvasFormat = QImage::Format_RGB32;
constexpr int kBytesPerPixel = 4;

// Draws source at half its size with its top left at (left, top) of canvas, which holds it: each
// pixel the mean of the 2 x 2 it stands for, as a filtered reduction to exactly half samples them
// (Qt's smooth transform gives the same, on several threads and at four times the cost: a 2160p
// frame took 7 ms of processor time). The means are rounded up, a channel at most 1 off.
void DrawHalved(QImage& canvas, int left, int top, const QImage& source)
{
    const int width = source.width() / 2, height = source.height() / 2;
    for (int y = 0; y < height; y++) {
        const uchar* upper = source.constScanLine(2 * y);
        const uchar* lower = source.constScanLine(2 * y + 1);
        uchar* out = canvas.scanLine(top + y) + ptrdiff_t(left) * kBytesPerPixel;
        int x = 0;
#if defined(__SSE2__)
        // Four pixels out of eight: the two lines' mean, then each pair's.
        for (; x + 4 <= width; x += 4) {
            const __m128i* a = reinterpret_cast<const __m128i*>(upper + ptrdiff_t(x) * 2 * kBytesPerPixel);
            const __m128i* b = reinterpret_cast<const __m128i*>(lower + ptrdiff_t(x) * 2 * kBytesPerPixel);
            const __m128i first = _mm_avg_epu8(_mm_loadu_si128(a), _mm_loadu_si128(b));
            const __m128i second = _mm_avg_epu8(_mm_loadu_si128(a + 1), _mm_loadu_si128(b + 1));
            const __m128 firstPixels = _mm_castsi128_ps(first), secondPixels = _mm_castsi128_ps(second);
            const __m128i even = _mm_castps_si128(_mm_shuffle_ps(firstPixels, secondPixels, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(firstPixels, secondPixels, _MM_SHUFFLE(3, 1, 3, 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ptrdiff_t(x) * kBytesPerPixel), _mm_avg_epu8(even, odd));
        }
#endif
        for (; x < width; x++) {
            for (int c = 0; c < kBytesPerPixel; c++) {
                const int at = 2 * x * kBytesPerPixel + c;
                const int column = (upper[at] + lower[at] + 1) / 2;
                const int next = (upper[at + kBytesPerPixel] + lower[at + kBytesPerPixel] + 1) / 2;
                out[x * kBytesPerPixel + c] = uchar((column + next + 1) / 2);
            }
        }
    }
}

// Fills the pixels of area beyond drawn (which shares its top left and is at most a pixel
// narrower and lower) with drawn's last column and line.
void RepeatLastColumnAndLine(QImage& canvas, const QRect& drawn, const QRect& area)
{
    if (drawn.isEmpty())
        return;
    if (area.width() > drawn.width()) {
        for (int y = drawn.top(); y <= drawn.bottom(); y++) {
            auto* line = reinterpret_cast<uint32_t*>(canvas.scanLine(y));
            line[drawn.right() + 1] = line[drawn.right()];
        }
    }
    if (area.height() > drawn.height()) {
        std::memcpy(canvas.scanLine(drawn.bottom() + 1) + ptrdiff_t(area.left()) * kBytesPerPixel,
            canvas.constScanLine(drawn.bottom()) + ptrdiff_t(area.left()) * kBytesPerPixel,
            size_t(area.width()) * kBytesPerPixel);
    }
}

// The picture the next drawing paints on, in a buffer no paint holds. covers: the drawing paints
// every pixel of the canvas, so the picture before it need not be copied into the buffer.
QImage& Drawing(ViewCanvas* canvas, bool covers)
{
    if (!canvas->view)
        return canvas->kept;
    if (canvas->drawing.isNull()) {
        canvas->drawing = canvas->view->picture.TakeBuffer(canvas->size, kCanvasFormat);
        if (!covers) {
            const QImage shown = canvas->view->picture.Current();
            if (shown.size() == canvas->size && shown.format() == kCanvasFormat)
                std::memcpy(canvas->drawing.bits(), shown.constBits(), size_t(shown.sizeInBytes()));
        }
    }
    return canvas->drawing;
}

}  // namespace

ViewCanvas* CreateCanvas(const std::shared_ptr<ViewPeer>& view, BRect bounds, rgb_color color)
{
    auto* canvas = new ViewCanvas;
    canvas->view = view;
    canvas->size = CanvasSize(bounds);
    // Made here, on the window's thread before any frame: the first picture and a spare to draw
    // the next in, their memory touched by the fill, so that no frame of a playback waits for it.
    QImage first(canvas->size, kCanvasFormat);
    first.fill(ToQColor(color));
    if (!view) {
        canvas->kept = std::move(first);
        return canvas;
    }
    QImage spare(canvas->size, kCanvasFormat);
    spare.fill(ToQColor(color));
    view->picture.Reserve(std::move(spare));
    canvas->drawing = std::move(first);
    return canvas;
}

void DeleteCanvas(ViewCanvas* canvas) { delete canvas; }

bool ShowsCanvas(const std::shared_ptr<ViewPeer>& view)
{
    return view && (view->kind == peer_kind::view || view->kind == peer_kind::box);
}

bool CanvasFits(const ViewCanvas* canvas, BRect bounds) { return canvas->size == CanvasSize(bounds); }

void ClearCanvas(ViewCanvas* canvas, rgb_color color) { Drawing(canvas, true).fill(ToQColor(color)); }

void DrawBitmap(ViewCanvas* canvas, const BBitmap* bitmap, BRect rect)
{
    if (bitmap == nullptr || bitmap->Bits() == nullptr)
        return;
    const BRect bounds = bitmap->Bounds();
    const bool alpha = bitmap->ColorSpace() == B_RGBA32;
    const QImage source(static_cast<const uchar*>(bitmap->Bits()), int(bounds.Width()) + 1, int(bounds.Height()) + 1,
                        bitmap->BytesPerRow(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QRectF target(rect.left, rect.top, rect.Width() + 1, rect.Height() + 1);
    // An opaque picture at half its size to within a pixel, from whole pixels within the canvas:
    // a snap to 50 % sizes the box from the picture's last pixel (1919 x 0.5 + 1 = 960.5 for
    // 1920 pixels). The half is drawn exactly and its last column and line repeated over the
    // rest of the pixels the target touches, less than a pixel from a filtered reduction to the
    // target's own size.
    const QRect area = target.toAlignedRect();
    const int halfWidth = source.width() / 2, halfHeight = source.height() / 2;
    const bool halves = !alpha && target.topLeft() == QPointF(area.topLeft())
        && source.width() % 2 == 0 && source.height() % 2 == 0
        && (area.width() == halfWidth || area.width() == halfWidth + 1)
        && (area.height() == halfHeight || area.height() == halfHeight + 1)
        && QRect(QPoint(0, 0), canvas->size).contains(area);
    // An opaque picture over the whole canvas leaves nothing of the one before.
    const QRectF canvasRect(QPointF(0, 0), QSizeF(canvas->size));
    const bool covers = !alpha && (halves ? QRectF(area) : target).contains(canvasRect);
    QImage& drawing = Drawing(canvas, covers);
    if (halves) {
        DrawHalved(drawing, area.left(), area.top(), source);
        RepeatLastColumnAndLine(drawing, QRect(area.topLeft(), QSize(halfWidth, halfHeight)), area);
        return;
    }
    QPainter painter(&drawing);
    // Enlarged pictures show their pixels as they are, for judging frames; reduced ones are
    // filtered so that they do not shimmer.
    painter.setRenderHint(QPainter::SmoothPixmapTransform,
                          target.width() < source.width() || target.height() < source.height());
    if (target.size() == QSizeF(source.size()))
        painter.drawImage(target.topLeft(), source);
    else
        painter.drawImage(target, source);
}

void Publish(const std::shared_ptr<ViewPeer>& view, ViewCanvas* canvas)
{
    if (!view || canvas->drawing.isNull())
        return;
    view->picture.Put(std::move(canvas->drawing));
    canvas->drawing = QImage();
    With<QWidget>(view, [](ViewPeer*, QWidget* widget) { widget->update(); });
}

}  // namespace peer

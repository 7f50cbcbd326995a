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
    // An opaque picture over the whole canvas leaves nothing of the one before.
    const bool covers = !alpha && target.contains(QRectF(QPointF(0, 0), QSizeF(canvas->size)));
    QPainter painter(&Drawing(canvas, covers));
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

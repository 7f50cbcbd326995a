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
struct ViewCanvas {
    QImage image;
};

void PictureHandOver::Put(const QImage& canvas)
{
    // Two buffers take turns: the copy goes into one that no paint holds, so that no new buffer
    // of a picture's size is made per frame (which leaves the heap fragmented).
    std::lock_guard<std::mutex> lock(fMutex);
    const auto reusable = [&canvas](const QImage& image) {
        return image.isDetached() && image.size() == canvas.size() && image.format() == canvas.format();
    };
    if (!reusable(fPicture) && reusable(fSpare))
        std::swap(fPicture, fSpare);
    if (reusable(fPicture))
        std::memcpy(fPicture.bits(), canvas.constBits(), size_t(canvas.sizeInBytes()));
    else {
        fSpare = fPicture.size() == canvas.size() ? std::move(fPicture) : QImage();
        fPicture = canvas.copy();
    }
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

ViewCanvas* CreateCanvas(BRect bounds, rgb_color color)
{
    auto* canvas = new ViewCanvas;
    canvas->image = QImage(CanvasSize(bounds), QImage::Format_RGB32);
    canvas->image.fill(ToQColor(color));
    return canvas;
}

void DeleteCanvas(ViewCanvas* canvas) { delete canvas; }

bool ShowsCanvas(const std::shared_ptr<ViewPeer>& view)
{
    return view && (view->kind == peer_kind::view || view->kind == peer_kind::box);
}

bool CanvasFits(const ViewCanvas* canvas, BRect bounds) { return canvas->image.size() == CanvasSize(bounds); }

void ClearCanvas(ViewCanvas* canvas, rgb_color color) { canvas->image.fill(ToQColor(color)); }

void DrawBitmap(ViewCanvas* canvas, const BBitmap* bitmap, BRect rect)
{
    if (bitmap == nullptr || bitmap->Bits() == nullptr)
        return;
    const BRect bounds = bitmap->Bounds();
    const QImage source(static_cast<const uchar*>(bitmap->Bits()), int(bounds.Width()) + 1, int(bounds.Height()) + 1,
                        bitmap->BytesPerRow(),
                        bitmap->ColorSpace() == B_RGBA32 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QPainter painter(&canvas->image);
    const QRectF target(rect.left, rect.top, rect.Width() + 1, rect.Height() + 1);
    // Enlarged pictures show their pixels as they are, for judging frames; reduced ones are
    // filtered so that they do not shimmer.
    painter.setRenderHint(QPainter::SmoothPixmapTransform,
                          target.width() < source.width() || target.height() < source.height());
    if (target.size() == QSizeF(source.size()))
        painter.drawImage(target.topLeft(), source);
    else
        painter.drawImage(target, source);
}

void Publish(const std::shared_ptr<ViewPeer>& view, const ViewCanvas* canvas)
{
    if (!view)
        return;
    view->picture.Put(canvas->image);
    With<QWidget>(view, [](ViewPeer*, QWidget* widget) { widget->update(); });
}

}  // namespace peer

/*
 * Runs a player window on the calling thread and records what its video box paints. Create starts
 * a timer, shows the window, finds the box's widget and puts a PaintProbe on it, so the other
 * calls need Create to have succeeded. Commands are posted to the window as messages, and the
 * waits pump Qt's events until the effect shows. Paints happen during that pumping: the probe
 * passes each one to Painted, which appends to the list that WaitForFrame searches.
 */
#include "PlayerHarness.h"

#include "BenchSupport.h"
#include "Fixtures.h"
#include "Gui.h"

#include "window/LvVideoWindow.h"

#include <app/Application.h>
#include <app/Message.h>
#include <interface/View.h>
#include <storage/Entry.h>

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QPaintDevice>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace lvbench {

namespace {

// Index of the video box among the window's views, in the order the window adds them.
constexpr int32 kVideoBoxIndex = 3;
// Size of the picture sampled from each paint: enough for the 8 x 4 block pattern.
constexpr int kThumbnailWidth = 64;
constexpr int kThumbnailHeight = 32;
// Period of the timer that wakes the GUI thread so that waits can look at the window's
// state, which changes without a Qt event. Microseconds of latency it adds at most: 1000.
constexpr int kTickMs = 1;
constexpr int kShowTimeoutMs = 10000;
constexpr int kActivateTimeoutMs = 2000;

}  // namespace

// Lets the video box paint, then samples what it painted from the window's backing store.
class PaintProbe : public QObject {
public:
    explicit PaintProbe(PlayerHarness* harness) : fHarness(harness) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A paint that arrives while the box is already painting goes through unrecorded, so one
        // outer paint gives one record.
        if (event->type() != QEvent::Paint || fInside)
            return false;
        fInside = true;
        // QObject::event is public: the widget paints now, into the backing store.
        static_cast<QObject*>(watched)->event(event);
        fInside = false;
        fHarness->Painted(static_cast<QWidget*>(watched));
        // The widget has already handled the event above; returning true keeps Qt from delivering
        // it a second time.
        return true;
    }

private:
    PlayerHarness* fHarness;
    bool fInside = false;
};

BApplication* MakeApplication(const char* signature, const char* platform)
{
    // The platform replaces one already set in the environment, while the audio driver below gives
    // way to it. Qt reads the platform when its application starts, so both are set before
    // BApplication is made.
    setenv("QT_QPA_PLATFORM", platform != nullptr ? platform : LUMVO_OFFSCREEN_PLATFORM, 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    return new BApplication(signature);
}

PlayerHarness::PlayerHarness()
    :
    fWindow(nullptr),
    fTopWidget(nullptr),
    fBoxWidget(nullptr),
    fProbe(nullptr),
    fTicker(nullptr),
    fReadable(false),
    fThumbnail(size_t(kThumbnailWidth) * kThumbnailHeight * 4)
{
}

PlayerHarness::~PlayerHarness()
{
    // The file is closed and the window told to quit under one lock. The wait then pumps events
    // until no top-level widget is visible, and it relies on the ticker to wake it, so the ticker
    // is deleted only afterwards.
    if (fWindow != nullptr && fWindow->Lock()) {
        fWindow->CloseFile();
        fWindow->Quit();
    }
    WaitUntil([] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible())
                return false;
        return true;
    }, kShowTimeoutMs);
    delete fProbe;
    delete fTicker;
}

bool PlayerHarness::Create()
{
    // The ticker comes first because the waits below sleep until an event arrives; without it, a
    // change made with no Qt event could go unnoticed past the timeout.
    fTicker = new QTimer;
    fTicker->setTimerType(Qt::PreciseTimer);
    fTicker->start(kTickMs);

    fWindow = new LvVideoWindow(BRect(40, 40, 340, 340));
    fWindow->Show();
    WaitUntil([this] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowTitle() == "Lumvo Media Player")
                fTopWidget = widget;
        return fTopWidget != nullptr;
    }, kShowTimeoutMs);
    if (fTopWidget == nullptr)
        return false;
    // The result is not checked: a window that does not become active still counts as created.
    Activate();
    if (!WaitForIdle())
        return false;
    fBoxWidget = FindVideoBoxWidget();
    if (fBoxWidget == nullptr)
        return false;
    // Installed once the window is idle, so the paints made while it was coming up are not in the
    // list.
    fProbe = new PaintProbe(this);
    fBoxWidget->installEventFilter(fProbe);
    QPaintDevice* device = fTopWidget->backingStore() != nullptr
        ? fTopWidget->backingStore()->paintDevice()
        : nullptr;
    // Painted casts the device to QImage and steps four bytes per pixel, so both facts must hold
    // before it may read.
    fReadable = device != nullptr && device->devType() == QInternal::Image
        && static_cast<QImage*>(device)->depth() == 32;
    return true;
}

bool PlayerHarness::Activate()
{
    fTopWidget->activateWindow();
    return WaitUntil([this] { return fTopWidget->isActiveWindow(); }, kActivateTimeoutMs);
}

QWidget* PlayerHarness::FindVideoBoxWidget()
{
    if (!fWindow->Lock())
        return nullptr;
    // ChildAt counts the window's views in the order they were added, so a view added before the
    // box shifts this index.
    const BRect frame = fWindow->ChildAt(kVideoBoxIndex)->Frame();
    fWindow->Unlock();
    // A BRect includes its last pixel: left 0 and right 319 give Width() 319 but 320 pixels, hence
    // the + 1. The widget is then recognised by this geometry alone among the window's direct
    // children.
    const QRect geometry(int(frame.left), int(frame.top), int(frame.Width()) + 1,
        int(frame.Height()) + 1);
    for (QWidget* child : fTopWidget->findChildren<QWidget*>())
        if (child->parentWidget() == fTopWidget && child->geometry() == geometry)
            return child;
    return nullptr;
}

void PlayerHarness::VideoBoxOnScreen(int* x, int* y, int* width, int* height)
{
    const QPoint origin = fBoxWidget->mapToGlobal(QPoint(0, 0));
    // Qt gives logical pixels: at a ratio of 2, an origin of 100 is pixel 200 on the screen.
    const qreal ratio = fBoxWidget->devicePixelRatioF();
    *x = int(origin.x() * ratio);
    *y = int(origin.y() * ratio);
    *width = int(fBoxWidget->width() * ratio);
    *height = int(fBoxWidget->height() * ratio);
}

void PlayerHarness::Painted(QWidget* box)
{
    // The time is taken before the sampling below, so the cost of reading the picture back is not
    // part of it.
    PaintRecord record{NowMicros(), -1, 0};
    QBackingStore* store = box->window()->backingStore();
    if (fReadable && store != nullptr) {
        const QImage* image = static_cast<const QImage*>(store->paintDevice());
        const QPoint origin = box->mapTo(box->window(), QPoint(0, 0));
        const int width = box->width(), height = box->height();
        int64_t sum = 0;
        for (int ty = 0; ty < kThumbnailHeight; ty++) {
            const int y = origin.y() + (2 * ty + 1) * height / (2 * kThumbnailHeight);
            if (y < 0 || y >= image->height())
                continue;
            const uint8_t* line = image->constScanLine(y);
            uint8_t* out = fThumbnail.data() + size_t(ty) * kThumbnailWidth * 4;
            for (int tx = 0; tx < kThumbnailWidth; tx++) {
                const int x = origin.x() + (2 * tx + 1) * width / (2 * kThumbnailWidth);
                if (x < 0 || x >= image->width())
                    continue;
                for (int c = 0; c < 4; c++)
                    out[tx * 4 + c] = line[x * 4 + c];
                // Three of the four bytes count towards the brightness; the fourth is left out,
                // which is why the divisor below has a factor of 3.
                sum += line[x * 4] + line[x * 4 + 1] + line[x * 4 + 2];
            }
        }
        record.frame = lvfixtures::ReadFrameNumber(fThumbnail.data(), kThumbnailWidth,
            kThumbnailHeight, kThumbnailWidth * 4);
        record.brightness = int(sum / (int64_t(kThumbnailWidth) * kThumbnailHeight * 3));
    }
    fPaints.push_back(record);
}

bool PlayerHarness::Open(const std::string& path)
{
    BMessage refs(B_REFS_RECEIVED);
    entry_ref ref(path.c_str());
    refs.AddRef("refs", &ref);
    fWindow->PostMessage(&refs);
    if (!WaitForIdle(120000))
        return false;
    // An alert is a modal widget, so one still up after the window went idle means the clip was
    // not opened normally.
    return QApplication::activeModalWidget() == nullptr;
}

bool PlayerHarness::SnapTo100(int width, int height)
{
    Post(kMsgSnap100);
    return WaitUntil([&] {
        if (!WaitForIdle())
            return false;
        // The window's own view and the Qt widget are resized separately, so both must have
        // reached the size before the wait ends.
        const BRect box = VideoBoxBounds();
        return int(box.Width()) + 1 == width && int(box.Height()) + 1 == height
            && fBoxWidget->width() == width && fBoxWidget->height() == height;
    }, 10000);
}

bool PlayerHarness::SnapTo50(int width, int height)
{
    Post(kMsgSnap50);
    return WaitUntil([&] {
        if (!WaitForIdle())
            return false;
        // Doubling avoids halving an odd size: for a width of 853, both 426 (852) and 427 (854)
        // pass.
        return std::abs(2 * fBoxWidget->width() - width) <= 2
            && std::abs(2 * fBoxWidget->height() - height) <= 2;
    }, 10000);
}

BRect PlayerHarness::VideoBoxBounds()
{
    if (!fWindow->Lock())
        return BRect();
    const BRect bounds = fWindow->ChildAt(kVideoBoxIndex)->Bounds();
    fWindow->Unlock();
    return bounds;
}

void PlayerHarness::Post(uint32 what)
{
    fWindow->PostMessage(what);
}

void PlayerHarness::PostKey(char key)
{
    BMessage message(kMsgKeyPressed);
    message.AddInt8("KeyPressed", int8(key));
    fWindow->PostMessage(&message);
}

bool PlayerHarness::TypeKeys(const char* keys)
{
    for (const char* key = keys; *key != '\0'; key++)
        PostKey(*key);
    return WaitForIdle();
}

void PlayerHarness::SetTickMs(int ms)
{
    // Has an effect only after Create has made the ticker; starting a running QTimer again
    // replaces its period.
    if (fTicker != nullptr)
        fTicker->start(ms);
}

bool PlayerHarness::WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const int64_t deadline = NowMicros() + int64_t(timeoutMs) * 1000;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0. The deadline is looked at only between rounds of events, and a slow handler
    // can overrun it.
    while (!done()) {
        if (NowMicros() > deadline)
            return false;
        // Returns after at least one event; the ticker makes sure one comes.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool PlayerHarness::WaitForIdle(int timeoutMs)
{
    return test::WaitForIdle(fWindow, timeoutMs);
}

PaintRecord PlayerHarness::WaitForFrame(int frame, int timeoutMs)
{
    // Only paints added from here on count. Since they are made while this thread pumps events,
    // posting a command and then calling this at once does not miss its paint. An index is kept
    // because the vector may reallocate as it grows.
    const size_t seen = fPaints.size();
    PaintRecord found{-1, -1, 0};
    WaitUntil([&] {
        for (size_t i = seen; i < fPaints.size(); i++)
            if (fPaints[i].frame == frame) {
                found = fPaints[i];
                return true;
            }
        return false;
    }, timeoutMs);
    return found;
}

std::string PlayerHarness::PlayLabel()
{
    for (QPushButton* button : fTopWidget->findChildren<QPushButton*>())
        if (button->text() == "Play" || button->text() == "Stop")
            return button->text().toStdString();
    // Empty when no button carries either label.
    return std::string();
}

}  // namespace lvbench

#include "KitPlayer.h"

#include "Fixtures.h"

#include "media/TrackChoice.h"
#include "window/LvVideoWindow.h"

#include <interface/View.h>
#include <media/MediaFile.h>
#include <media/MediaTrack.h>
#include <storage/Entry.h>
#include <storage/Path.h>

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace lvbench {

namespace {

// Index of the video box among the window's views, in the order the window adds them.
constexpr int32 kVideoBoxIndex = 3;

}  // namespace

bool ClipProbe::Open(const std::string& path)
{
    entry_ref ref(path.c_str());
    BMediaFile file(&ref);
    if (file.InitCheck() != B_OK)
        return false;
    BMediaTrack* video;
    BMediaTrack* audio;
    ChooseTracks(&file, &video, &audio);
    if (video == nullptr)
        return false;
    media_format format;
    format.type = B_MEDIA_RAW_VIDEO;
    format.u.raw_video.display.format = B_RGB32;
    if (video->DecodedFormat(&format) != B_OK)
        return false;
    fWidth = int(format.Width());
    fHeight = int(format.Height());
    fFrameRate = format.u.raw_video.field_rate;
    fFrames = video->CountFrames();
    fDuration = video->Duration();
    // Every frame consumed unshown: its time without its picture.
    media_decode_info unshown;
    unshown.time_to_decode = 0;
    fTimes.clear();
    for (;;) {
        int64 count = 0;
        media_header header;
        if (video->ReadFrames(nullptr, &count, &header, &unshown) != B_OK || count != 1)
            break;
        fTimes.push_back(header.start_time);
    }
    file.ReleaseTrack(video);
    if (audio != nullptr)
        file.ReleaseTrack(audio);
    return true;
}

int64 ClipProbe::FrameAt(bigtime_t time) const
{
    auto it = std::upper_bound(fTimes.begin(), fTimes.end(), time);
    return it == fTimes.begin() ? 0 : int64(it - fTimes.begin()) - 1;
}

KitPlayer::KitPlayer() : fWindow(new LvVideoWindow(BRect(40, 40, 340, 340))) {}

KitPlayer::~KitPlayer()
{
    // Never shown: Quit deletes it at once, and its destructor closes the file.
    if (fWindow->Lock())
        fWindow->Quit();
    QCoreApplication::sendPostedEvents();
}

bool KitPlayer::Open(const std::string& path)
{
    // On this thread an alert would wait for a click: a refusal closes it, and Open says so.
    bool refused = false;
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [&refused] {
        if (QWidget* alert = QApplication::activeModalWidget()) {
            refused = true;
            alert->close();
        }
    });
    dismiss.start(0);
    const entry_ref ref(path.c_str());
    fWindow->Lock();
    const bool opened = fWindow->OpenFile(ref);
    fWindow->Unlock();
    // The window is found by the title it takes, the file's full path.
    fTitle = BPath(&ref).Path();
    return opened && !refused;
}

void KitPlayer::Step(int64 frames)
{
    fWindow->Lock();
    fWindow->Step(frames);
    fWindow->Unlock();
}

void KitPlayer::SeekToTime(bigtime_t time)
{
    fWindow->Lock();
    fWindow->SeekToTime(time);
    fWindow->Unlock();
}

QWidget* KitPlayer::VideoBoxWidget()
{
    // What the window asked of the GUI thread (its widgets, their geometry, the picture) first.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    fWindow->Lock();
    const BRect frame = fWindow->ChildAt(kVideoBoxIndex)->Frame();
    fWindow->Unlock();
    const QRect geometry(int(frame.left), int(frame.top), int(frame.Width()) + 1, int(frame.Height()) + 1);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() || top->windowTitle() != QString::fromStdString(fTitle))
            continue;
        for (QWidget* child : top->findChildren<QWidget*>())
            if (child->parentWidget() == top && child->geometry() == geometry)
                return child;
    }
    return nullptr;
}

int KitPlayer::ShownNumber()
{
    QWidget* box = VideoBoxWidget();
    if (box == nullptr)
        return -1;
    const QImage image = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return lvfixtures::ReadFrameNumber(image.constBits(), image.width(), image.height(),
        int(image.bytesPerLine()));
}

}  // namespace lvbench

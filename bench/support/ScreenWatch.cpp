/*
 * Records when frame numbers appear in a rectangle of the X screen. Start builds a Connection
 * holding the display, the damage report and a shared memory image, then hands it to a thread in
 * Run. Run reads the rectangle once, then again after reports that touch it, and appends each
 * change of number to a list guarded by fLock. Stop ends the thread before freeing the Connection,
 * and Seen, FirstOf and Clear work on the list meanwhile.
 */
#include "ScreenWatch.h"

#include "BenchSupport.h"
#include "Fixtures.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace lvbench {

namespace {

// How often the watch's thread looks whether it should end while no drawing is reported.
constexpr int kStopCheckMs = 20;

}  // namespace

// Owns the X and shared memory resources of one watch. Start fills it step by step and may delete
// it half built, so the destructor tests each part before releasing it.
struct ScreenWatch::Connection {
    Display* display = nullptr;
    Damage damage = 0;
    int damageEvent = 0;  // the Damage extension's first event code
    XShmSegmentInfo segment{};
    XImage* image = nullptr;
    bool attached = false;
    int x = 0, y = 0, width = 0, height = 0;

    ~Connection()
    {
        // The display is opened before anything else, so without it there is nothing to release.
        // It is closed last, because the calls before it still need it.
        if (display == nullptr)
            return;
        if (damage != 0)
            XDamageDestroy(display, damage);
        if (attached)
            XShmDetach(display, &segment);
        if (image != nullptr) {
            // The pixels belong to the shared segment, which shmdt releases below, so the image
            // lets go of them first.
            image->data = nullptr;
            XDestroyImage(image);
        }
        if (segment.shmaddr != nullptr)
            shmdt(segment.shmaddr);
        XCloseDisplay(display);
    }
};

ScreenWatch::~ScreenWatch()
{
    Stop();
}

bool ScreenWatch::Start(int x, int y, int width, int height,
    std::function<double()> cpuSeconds)
{
    // A watch still running is ended first, as its thread uses fCpuSeconds and the old connection.
    Stop();
    fCpuSeconds = std::move(cpuSeconds);
    auto* connection = new Connection;
    connection->x = x;
    connection->y = y;
    connection->width = width;
    connection->height = height;
    // Each failure after this point leaves through here, which frees whatever the connection holds
    // so far.
    auto fail = [&](const char* why) {
        fError = why;
        delete connection;
        return false;
    };
    connection->display = XOpenDisplay(nullptr);
    Display* display = connection->display;
    if (display == nullptr)
        return fail("the X display does not open");
    int damageError = 0;
    if (!XDamageQueryExtension(display, &connection->damageEvent, &damageError))
        return fail("the X server has no Damage extension");
    if (!XShmQueryExtension(display))
        return fail("the X server has no shared memory extension");
    const int screen = DefaultScreen(display);
    connection->image = XShmCreateImage(display, DefaultVisual(display, screen),
        unsigned(DefaultDepth(display, screen)), ZPixmap, nullptr, &connection->segment,
        unsigned(width), unsigned(height));
    if (connection->image == nullptr || connection->image->bits_per_pixel != 32)
        return fail("the screen is not of 32-bit pixels");
    connection->segment.shmid = shmget(IPC_PRIVATE,
        size_t(connection->image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
    if (connection->segment.shmid < 0)
        return fail("no shared memory for the screen's pixels");
    connection->segment.shmaddr = static_cast<char*>(shmat(connection->segment.shmid, nullptr, 0));
    // Removed once both ends are attached: the segment goes with the last of them.
    shmctl(connection->segment.shmid, IPC_RMID, nullptr);
    if (connection->segment.shmaddr == reinterpret_cast<char*>(-1)) {
        // shmat reports failure as -1, not null; cleared so that the destructor does not try to
        // detach it.
        connection->segment.shmaddr = nullptr;
        return fail("the shared memory does not attach");
    }
    connection->image->data = connection->segment.shmaddr;
    connection->segment.readOnly = False;
    connection->attached = XShmAttach(display, &connection->segment);
    // Raw rectangles are reported for each drawing, without the damage having to be subtracted in
    // between. The whole root window is watched, and Run picks out the reports that touch the
    // rectangle.
    connection->damage = XDamageCreate(display, DefaultRootWindow(display),
        XDamageReportRawRectangles);
    XSync(display, False);
    if (!connection->attached)
        return fail("the X server does not attach the shared memory");
    // Empties the list but not the read counters, which go on counting from one watch to the next.
    Clear();
    fConnection = connection;
    // Set before the thread starts, or Run could find it false and return at once.
    fRunning = true;
    fThread = std::thread([this, connection] { Run(connection); });
    return true;
}

std::vector<Appearance> ScreenWatch::Stop()
{
    // The thread sees this within about kStopCheckMs when idle. It must be joined before the
    // connection is deleted, and so Stop must not be called from the cpuSeconds probe, which runs
    // on that thread. A second Stop does no harm and returns the same list.
    fRunning = false;
    if (fThread.joinable())
        fThread.join();
    delete fConnection;
    fConnection = nullptr;
    return Seen();
}

std::vector<Appearance> ScreenWatch::Seen()
{
    std::lock_guard<std::mutex> lock(fLock);
    return fSeen;
}

Appearance ScreenWatch::FirstOf(int frame)
{
    std::lock_guard<std::mutex> lock(fLock);
    for (const Appearance& seen : fSeen)
        if (seen.frame == frame)
            return seen;
    return {-1, frame, NAN};
}

void ScreenWatch::Clear()
{
    std::lock_guard<std::mutex> lock(fLock);
    fSeen.clear();
    // With the last number forgotten, a frame still on the screen is recorded again at the next
    // read that shows it.
    fLast = -1;
}

void ScreenWatch::Run(Connection* connection)
{
    Display* display = connection->display;
    const Window root = DefaultRootWindow(display);
    const int left = connection->x, top = connection->y;
    const int right = left + connection->width, bottom = top + connection->height;
    // The rectangle once at the start, then after each drawing reported in it.
    bool drawn = true;
    int64_t drawnAt = NowMicros();
    while (fRunning) {
        if (drawn) {
            drawn = false;
            // After a failed read, drawn is already false, so the next try waits for a new report.
            if (!XShmGetImage(display, root, connection->image, left, top, AllPlanes))
                continue;
            fReads++;
            const int frame = lvfixtures::ReadFrameNumber(
                reinterpret_cast<const uint8_t*>(connection->image->data), connection->width,
                connection->height, connection->image->bytes_per_line);
            if (frame < 0)
                fUnreadable++;
            std::lock_guard<std::mutex> lock(fLock);
            // Only a change of number is recorded, and unreadable pictures do not count as one:
            // reads of 5, 5, -1, 5, 6 give 5 and 6. The probe runs with fLock held, so it must not
            // call Seen, FirstOf or Clear.
            if (frame >= 0 && frame != fLast) {
                fSeen.push_back({drawnAt, frame, fCpuSeconds ? fCpuSeconds() : NAN});
                fLast = frame;
            }
            continue;
        }
        // XPending also sees events Xlib has already taken off the socket, which poll alone would
        // miss.
        if (XPending(display) == 0) {
            pollfd waiting{ConnectionNumber(display), POLLIN, 0};
            poll(&waiting, 1, kStopCheckMs);
            if (XPending(display) == 0)
                continue;
        }
        // Taken before the picture is read, so the reading time is not in the record. If two
        // frames were drawn before the read, only the later one is seen.
        const int64_t arrived = NowMicros();
        // Every report waiting now, read once for all of them.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != connection->damageEvent + XDamageNotify)
                continue;
            const XRectangle& area = reinterpret_cast<XDamageNotifyEvent*>(&event)->area;
            // Areas that merely touch do not count: for a rectangle from 100 to 150, a drawing
            // starting at x 150 is ignored and one at 149 is taken.
            if (area.x < right && area.x + area.width > left && area.y < bottom
                && area.y + area.height > top) {
                if (!drawn)
                    drawnAt = arrived;
                drawn = true;
            }
        }
    }
}

}  // namespace lvbench

// A real player window for the benchmarks, on Qt's offscreen platform: the benchmark's main
// thread is the GUI thread and pumps Qt's events while it waits; every paint of the video box
// is recorded with the time it happened and the frame number read from what was painted.
#pragma once

#include <interface/Rect.h>
#include <support/SupportDefs.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class BApplication;
class LvVideoWindow;
class QObject;
class QTimer;
class QWidget;

namespace lvbench {

// One paint of the video box.
struct PaintRecord {
    int64_t micros;  // NowMicros() right after the paint
    int frame;       // frame number read from the painted pattern; -1 when unreadable
    int brightness;  // mean of the painted picture's channels, 0..255
};

// Sets Qt's platform (offscreen, with a screen larger than any window, unless told another, such
// as xcb for a real X server) and SDL's dummy audio driver unless the caller chose one, and makes
// the application; call first in main.
BApplication* MakeApplication(const char* signature, const char* platform = nullptr);

class PlayerHarness {
public:
    PlayerHarness();
    ~PlayerHarness();  // closes the file and the window

    // Shows a main player window and waits until it is on screen and idle; false on timeout.
    bool Create();
    // Opens a clip as the open panel would and waits until the window is done; false when an
    // alert came up or the window did not finish in time.
    bool Open(const std::string& path);
    // Snaps the picture to 100 % and waits until the video box has the picture's size.
    bool SnapTo100(int width, int height);
    // Snaps the picture to 50 % and waits until the video box is half the picture's size (to
    // the pixel): a 2160p picture fits a screen at 50 %, while the window is held within the
    // screen at 100 %.
    bool SnapTo50(int width, int height);
    // Asks the window system to make the window the active one, as a click on it would, and
    // waits until it is; false on timeout.
    bool Activate();
    // The video box's bounds as the window has them (window locked for the read).
    BRect VideoBoxBounds();
    // Where the video box is on the screen, in the window system's pixels.
    void VideoBoxOnScreen(int* x, int* y, int* width, int* height);

    void Post(uint32 what);
    // As the key-capturing view posts a key.
    void PostKey(char key);
    // Posts each key and waits until the window has handled them.
    bool TypeKeys(const char* keys);

    // Period of the timer that wakes the GUI thread while it waits, milliseconds (1 unless set):
    // how late a wait may notice a change the window made without a Qt event. A benchmark of
    // processor time sets a longer one, so that its waits cost next to nothing.
    void SetTickMs(int ms);

    // Pumps Qt's events until done() holds; false after timeoutMs.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs);
    // Until the window has handled everything posted to it and the GUI thread what the window
    // asked of it (the tests' test::WaitForIdle).
    bool WaitForIdle(int timeoutMs = 30000);
    // Until a paint of the video box shows frame, the record of that paint; its micros is -1
    // when it did not come within timeoutMs.
    PaintRecord WaitForFrame(int frame, int timeoutMs);

    // Label of the Play/Stop button as the window system shows it.
    std::string PlayLabel();

    const std::vector<PaintRecord>& Paints() const { return fPaints; }
    void ClearPaints() { fPaints.clear(); }
    // False when the paints cannot be read back on this platform (the backing store is not a
    // plain picture): frame numbers are then all -1.
    bool CanReadPaints() const { return fReadable; }

    LvVideoWindow* Window() const { return fWindow; }

private:
    friend class PaintProbe;
    void Painted(QWidget* box);
    QWidget* FindVideoBoxWidget();

    LvVideoWindow* fWindow;
    QWidget* fTopWidget;
    QWidget* fBoxWidget;
    QObject* fProbe;
    QTimer* fTicker;
    bool fReadable;
    std::vector<PaintRecord> fPaints;
    std::vector<uint8_t> fThumbnail;
};

}  // namespace lvbench

// A rectangle of a real X screen watched for the frame-number pattern of the fixtures' clips:
// on a thread and X connection of its own, the rectangle is read (through shared memory) each
// time the X server reports a drawing in it (the Damage extension), so that what a player hands
// the server is seen when the server has drawn it, without reading the screen in a loop, whose
// cost would compete with the players on few cores.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lvbench {

// A frame number that the rectangle began to show.
struct Appearance {
    int64_t micros;  // NowMicros() when the server's report of the drawing arrived
    int frame;
    double cpuSeconds;  // the watch's processor-time probe then; NaN without one
};

class ScreenWatch {
public:
    ScreenWatch() = default;
    ~ScreenWatch();  // Stop
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    // Watches (x, y, width, height) of the default screen of $DISPLAY, in its pixels; false (and
    // why in Error()) when the display, the Damage extension or shared memory is not there.
    // cpuSeconds, when given, is called on the watch's thread at each appearance: a player's
    // processor time then.
    bool Start(int x, int y, int width, int height,
        std::function<double()> cpuSeconds = nullptr);
    // Ends the watch; returns every appearance since Start or the last Clear.
    std::vector<Appearance> Stop();
    const std::string& Error() const { return fError; }

    // Any thread.
    // The appearances since Start or the last Clear, oldest first.
    std::vector<Appearance> Seen();
    // The first appearance of frame since the last Clear; micros -1 when none.
    Appearance FirstOf(int frame);
    void Clear();
    // Reads of the rectangle so far, and those that showed no readable number.
    int64_t Reads() const { return fReads; }
    int64_t Unreadable() const { return fUnreadable; }

private:
    struct Connection;
    void Run(Connection* connection);

    Connection* fConnection = nullptr;
    std::function<double()> fCpuSeconds;
    std::string fError;
    std::atomic<bool> fRunning{false};
    std::atomic<int64_t> fReads{0};
    std::atomic<int64_t> fUnreadable{0};
    std::thread fThread;
    std::mutex fLock;  // guards fSeen and fLast, between the watch's thread and any caller
    std::vector<Appearance> fSeen;
    int fLast = -1;  // the number read last; -1 after Clear
};

}  // namespace lvbench

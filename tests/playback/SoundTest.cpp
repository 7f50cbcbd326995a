// What reaches the sound device while playing: the clip's own samples, in order, from the
// position where playback started. Run with SDL's disk driver, which writes the device's
// output to SDL_DISKAUDIOFILE.
#include "PlayerWindow.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

using lvfixtures::Clip;

class Sound : public test::PlayerWindowTest {};

TEST_F(Sound, DeviceGetsTheClipsSamplesInOrderFromWherePlaybackStarted)
{
    const char* driver = getenv("SDL_AUDIODRIVER");
    const char* output = getenv("SDL_DISKAUDIOFILE");
    if (driver == nullptr || std::string(driver) != "disk" || output == nullptr)
        GTEST_SKIP() << "needs SDL_AUDIODRIVER=disk and SDL_DISKAUDIOFILE";
    ASSERT_TRUE(OpenClip(lvfixtures::FixturePath(Clip::kH264PcmMkv)));  // 16-bit PCM, 44.1 kHz stereo
    Type("s26\n.");  // frame 25 on display; the sound follows to 26 / 25 s
    constexpr int64 kStart = 44100 * 26 / 25;
    Type(" ");
    // A second and a fifth of playing, by the position read-out.
    ASSERT_TRUE(test::WaitUntil([&] { return PositionFrame(25) >= 26 + 30; }, 30000));
    Type(" ");
    QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier);  // closes the device
    ASSERT_TRUE(test::WaitForIdle(window));

    // The device took the player's format: interleaved float, two channels.
    std::ifstream file(output, std::ios::binary | std::ios::ate);
    std::vector<float> heard(size_t(file.tellg()) / sizeof(float));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(heard.data()), std::streamsize(heard.size() * sizeof(float)));
    const int64 frames = int64(heard.size() / 2);
    // Silence until has-data went on: the first sound is the start position.
    int64 first = 0;
    while (first < frames && heard[size_t(2 * first)] == 0 && heard[size_t(2 * first + 1)] == 0)
        first++;
    ASSERT_LT(first + 44100 / 2, frames) << "less than half a second was played";
    EXPECT_EQ(lvfixtures::ReadSamplePosition(&heard[size_t(2 * first)], 4096, 2), kStart % lvfixtures::kToneCycle);
    // Every later block continues from the one before it: nothing skipped or repeated.
    constexpr int64 kBlock = 2048;
    int64 checked = 0;
    for (int64 at = first + kBlock; at + 4096 < frames; at += kBlock) {
        const int64 position = lvfixtures::ReadSamplePosition(&heard[size_t(2 * at)], 4096, 2);
        if (position < 0)
            break;  // the stop: silence again
        EXPECT_EQ(position, (kStart + at - first) % lvfixtures::kToneCycle) << "at " << at - first;
        checked++;
    }
    EXPECT_GT(checked, 10);
}

}  // namespace

// The sound server's latency merged from its probes' figures, run as the plain value it is:
// figures from PulseAudio and PipeWire go in, the latency comes out.
#include <sound/ServerLatency.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace BPrivate;

namespace {

// A figure, from the server that gave it.
struct Figure {
    enum Server { kPulseAudio, kPipeWire } server;
    bigtime_t microseconds;
};

struct LatencyCase {
    const char* name;
    std::vector<Figure> figures;
    bigtime_t expected;
};

void PrintTo(const LatencyCase& c, std::ostream* os)
{
    *os << c.name;
}

// figure from server, count times.
std::vector<Figure> Repeat(Figure::Server server, bigtime_t figure, size_t count)
{
    return std::vector<Figure>(count, Figure{server, figure});
}

std::vector<Figure> Join(std::vector<Figure> first, const std::vector<Figure>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

const LatencyCase kLatencyCases[] = {
    {"NoFigures", {}, -1},
    {"OneFigure", {{Figure::kPulseAudio, 42000}}, 42000},
    // A server that renders in blocks: figures a block apart, their mean.
    {"Blocks",
        {{Figure::kPulseAudio, 30000}, {Figure::kPulseAudio, 40000},
            {Figure::kPulseAudio, 30000}, {Figure::kPulseAudio, 40000}},
        35000},
    // A stream starting up: its early figures are left out once the steady ones outnumber them.
    {"StartingUp",
        Join({{Figure::kPulseAudio, 250000}, {Figure::kPulseAudio, 180000}},
            Repeat(Figure::kPulseAudio, 30000, 3)),
        30000},
    // Only the recent figures count: a level given for a whole window replaces the one before,
    // which counts until then.
    {"RecentFiguresOnly",
        Join(Repeat(Figure::kPulseAudio, 50000, 10),
            Repeat(Figure::kPulseAudio, 40000, kLatencyFigures)),
        40000},
    {"AWindowOfFigures",
        Join(Repeat(Figure::kPulseAudio, 50000, 10),
            Repeat(Figure::kPulseAudio, 40000, kLatencyFigures - 1)),
        (50000 + (kLatencyFigures - 1) * 40000) / kLatencyFigures},
    // PipeWire's first figure drops PulseAudio's (PipeWire's PulseAudio service reports 0), and
    // PulseAudio's are left out from then on.
    {"PipeWireTakesOver",
        {{Figure::kPulseAudio, 0}, {Figure::kPulseAudio, 0}, {Figure::kPipeWire, 60000},
            {Figure::kPulseAudio, 0}, {Figure::kPipeWire, 70000}},
        65000},
};

class ServerLatencyCases : public testing::TestWithParam<LatencyCase> {};

TEST_P(ServerLatencyCases, MergesTheFigures)
{
    ServerLatency latency;
    for (const Figure& figure : GetParam().figures) {
        if (figure.server == Figure::kPulseAudio)
            latency.PulseAudioFigure(figure.microseconds);
        else
            latency.PipeWireFigure(figure.microseconds);
    }
    EXPECT_EQ(latency.Microseconds(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerLatencyCases, testing::ValuesIn(kLatencyCases),
    [](const testing::TestParamInfo<LatencyCase>& info) { return std::string(info.param.name); });

}  // namespace

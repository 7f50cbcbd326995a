// What every benchmark shares: a clock, sample statistics, running the reference tools as
// child processes, and the report format. Benchmarks print figures; they never pass or fail on
// a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lvbench {

// Monotonic clock, microseconds from an arbitrary origin.
int64_t NowMicros();
// CPU time (user + system) of this process so far, seconds.
double ProcessCpuSeconds();
// CPU time (user + system, all its threads) of another running process so far, seconds; NaN when
// it cannot be read (the process is gone).
double ProcessCpuSecondsOf(pid_t pid);
// Resident memory of this process, MiB: now (VmRSS) or its peak so far (VmHWM); 0 when unknown.
double ResidentMebibytes();
double PeakResidentMebibytes();

// A set of measurements in one unit.
class Samples {
public:
    void Add(double value) { fValues.push_back(value); }
    size_t Count() const { return fValues.size(); }
    bool Empty() const { return fValues.empty(); }
    double Median() const { return Percentile(50); }
    double Percentile(double percent) const;  // nearest rank; NaN when empty
    double Mean() const;
    double Min() const;
    double Max() const;
    const std::vector<double>& Values() const { return fValues; }

private:
    std::vector<double> fValues;
};

// A finished child process.
struct ToolRun {
    bool started = false;   // false: it could not be run at all
    int exitStatus = -1;    // exit code; -1 when killed by a signal
    double wallSeconds = 0;  // from spawn to exit
    double cpuSeconds = 0;   // user + system of the child and its children
    std::string output;     // what was captured
};

// Whether a program of this name is on PATH.
bool HaveTool(const char* name);
// What RunTool keeps of a child's output; the rest goes to /dev/null.
enum class Capture { kNothing, kStdout, kStderr };
// Runs argv[0] (looked up on PATH) with standard input from /dev/null and waits for it.
ToolRun RunTool(const std::vector<std::string>& argv, Capture capture = Capture::kNothing);
// Starts a child without waiting, its standard input, output and error on /dev/null; -1 when it
// cannot be started.
pid_t SpawnTool(const std::vector<std::string>& argv);
// Waits for a child started with SpawnTool; startMicros is NowMicros() taken before the spawn.
ToolRun WaitTool(pid_t pid, int64_t startMicros);

// Report lines. Every figure is printed with its unit; a ratio names what it divides.
void Section(const std::string& title);
void Note(const std::string& text);
void Figure(const std::string& label, double value, const std::string& unit,
    const std::string& detail = std::string());
// A distribution of milliseconds: median, 90th percentile, max and count.
void LatencyFigure(const std::string& label, const Samples& millis);
// ours / reference, with what the number means.
void Ratio(const std::string& label, double ours, double reference,
    const std::string& detail = std::string());
// A figure that could not be measured, and why.
void Missing(const std::string& label, const std::string& why);

// Formats a value with a sensible number of decimals.
std::string Format(double value);
// Slope of the least-squares line through the points (x[i], y[i]); at least two distinct x.
double Slope(const std::vector<double>& x, const std::vector<double>& y);

// Size of a file for the report, e.g. "123.4 MB"; "?" when it cannot be read.
std::string FileSize(const std::string& path);

}  // namespace lvbench

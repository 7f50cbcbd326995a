/*
 * Clocks, process counters, helper programs and the printed report the benchmarks share. RunTool
 * takes a start time, spawns a program, drains its captured output and then reaps it through
 * WaitTool; a caller of SpawnTool gets the bare pid and must do the reaping itself, passing a
 * start time from NowMicros. An empty set of samples yields NaN rather than zero, and the NaN
 * travels through Ratio and Figure until Format prints it as "n/a", so a measurement without
 * samples can't pass for a fast one. Nothing here throws on a failed call; failures come back as
 * NaN, 0, -1 or an unstarted ToolRun.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// POSIX leaves this declaration to the program; Spawn hands it on so that a child runs in the same
// environment as the bench.
extern char** environ;

namespace lvbench {

namespace {

// Width of the label column of the report.
constexpr int kLabelWidth = 46;

double Seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// The pointers borrow the strings of argv, so argv must outlive the result unchanged. The closing
// null is how the spawned program finds the end of its arguments.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return args;
}

// Spawns argv with standard input on /dev/null; captureFd (when not -1) becomes the standard
// output or error that capture names, and the rest goes to /dev/null.
pid_t Spawn(const std::vector<std::string>& argv, int captureFd, Capture capture)
{
    if (argv.empty())
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        bool captured = captureFd >= 0
            && ((fd == STDOUT_FILENO && capture == Capture::kStdout)
                || (fd == STDERR_FILENO && capture == Capture::kStderr));
        // The duplicate made by dup2 doesn't inherit close-on-exec, so the child keeps its output
        // open while the pipe descriptors from RunTool close themselves at exec.
        if (captured)
            posix_spawn_file_actions_adddup2(&actions, captureFd, fd);
        else
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> args = ArgvOf(argv);
    pid_t pid = -1;
    // Searches PATH when the name has no slash. The result is an error number, not -1 with errno,
    // hence the test against 0.
    int result = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

}  // namespace

// Monotonic, so setting the system clock can't distort an interval; only differences between two
// readings mean anything.
int64_t NowMicros()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// User plus system time over all threads of the process, so it may grow faster than wall time;
// children are not included.
double ProcessCpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double ProcessCpuSecondsOf(pid_t pid)
{
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (file == nullptr)
        return std::numeric_limits<double>::quiet_NaN();
    char text[1024];
    const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[length] = '\0';
    // The command name, in parentheses, may hold spaces: the fields are counted after its end.
    const char* rest = std::strrchr(text, ')');
    // From the state letter, which rest + 2 points at, eleven fields are skipped to reach user and
    // system time. Both are in clock ticks: 250 + 50 ticks at 100 a second give 3 s.
    unsigned long long user = 0, system = 0;
    if (rest == nullptr
        || std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
               &system) != 2)
        return std::numeric_limits<double>::quiet_NaN();
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

namespace {

// A field of /proc/self/status given in kB, as MiB; 0 when absent.
double StatusMebibytes(const char* field)
{
    FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr)
        return 0;
    char line[256];
    const size_t length = std::strlen(field);
    double value = 0;
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        // The colon check keeps a field from matching a longer name that begins with it. A line
        // "VmRSS: 204800 kB" gives 200, as atof skips the blanks and stops at the unit.
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::atof(line + length + 1) / 1024;
            break;
        }
    }
    std::fclose(file);
    return value;
}

}  // namespace

double ResidentMebibytes()
{
    return StatusMebibytes("VmRSS");
}

double PeakResidentMebibytes()
{
    return StatusMebibytes("VmHWM");
}

double Samples::Percentile(double percent) const
{
    if (fValues.empty())
        return std::numeric_limits<double>::quiet_NaN();
    // Sorts a copy, so the samples keep the order they were taken in, which callers may rely on to
    // tell which step was slow.
    std::vector<double> sorted = fValues;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank, so the result is a value really measured, never an interpolation. For 15
    // samples at 90 %, 13.5 rounds up to rank 14, index 13. The clamp makes 0 % the smallest
    // sample instead of index -1.
    double rank = std::ceil(percent / 100.0 * double(sorted.size()));
    size_t index = size_t(std::clamp(rank, 1.0, double(sorted.size()))) - 1;
    return sorted[index];
}

double Samples::Mean() const
{
    if (fValues.empty())
        return std::numeric_limits<double>::quiet_NaN();
    double sum = 0;
    for (double v : fValues)
        sum += v;
    return sum / double(fValues.size());
}

double Samples::Min() const
{
    return fValues.empty() ? std::numeric_limits<double>::quiet_NaN()
                           : *std::min_element(fValues.begin(), fValues.end());
}

double Samples::Max() const
{
    return fValues.empty() ? std::numeric_limits<double>::quiet_NaN()
                           : *std::max_element(fValues.begin(), fValues.end());
}

bool HaveTool(const char* name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::string dirs = path;
    size_t start = 0;
    // With "/usr/bin:/bin" the passes start at 0 and 9; the second finds no colon, ends at 13 and
    // sets start to 14, past the size, which ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

pid_t SpawnTool(const std::vector<std::string>& argv)
{
    return Spawn(argv, -1, Capture::kNothing);
}

// Reaps the child, so call it once per pid. A negative pid, from a failed spawn, returns a ToolRun
// not marked as started. An exit status of -1 means the program didn't exit by itself, for example
// when a signal ended it.
ToolRun WaitTool(pid_t pid, int64_t startMicros)
{
    ToolRun run;
    if (pid < 0)
        return run;
    run.started = true;
    int status = 0;
    rusage usage{};
    // wait4 rather than waitpid because it also reports the CPU time of this one child; a signal
    // arriving meanwhile only restarts the wait.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = double(NowMicros() - startMicros) / 1e6;
    run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ToolRun RunTool(const std::vector<std::string>& argv, Capture capture)
{
    const bool captureOutput = capture != Capture::kNothing;
    int pipeFds[2] = {-1, -1};
    if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0)
        return ToolRun();
    const int64_t start = NowMicros();
    pid_t pid = Spawn(argv, captureOutput ? pipeFds[1] : -1, capture);
    std::string output;
    if (captureOutput) {
        // The parent's write end must go first: while it is open, the read below would never see
        // the end of the output. After a failed spawn this also makes the read end at once.
        close(pipeFds[1]);
        char buffer[65536];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                output.append(buffer, size_t(n));
        close(pipeFds[0]);
    }
    // Waits only after the output is drained, since a child blocked on a full pipe would never
    // exit. The wall time therefore covers spawning and reading too.
    ToolRun run = WaitTool(pid, start);
    run.output = std::move(output);
    return run;
}

// Least-squares slope of y over x. Needs at least as many y as x, and two different x values, or
// the divisor is 0. For x 0, 1, 2 and y 1, 3, 5 it is (3*13 - 3*9) / (3*5 - 3*3) = 2.
double Slope(const std::vector<double>& x, const std::vector<double>& y)
{
    const double n = double(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); i++) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

std::string Format(double value)
{
    char text[64];
    if (std::isnan(value))
        return "n/a";
    // Fewer decimals as the value grows: 1234.6 prints as 1235, 123.46 as 123.5 and 0.0123 as
    // 0.012. The sign plays no part in the choice.
    double magnitude = std::fabs(value);
    if (magnitude >= 1000)
        std::snprintf(text, sizeof(text), "%.0f", value);
    else if (magnitude >= 100)
        std::snprintf(text, sizeof(text), "%.1f", value);
    else if (magnitude >= 1)
        std::snprintf(text, sizeof(text), "%.2f", value);
    else
        std::snprintf(text, sizeof(text), "%.3f", value);
    return text;
}

void Section(const std::string& title)
{
    std::printf("\n== %s\n", title.c_str());
    // Flushed after each line, because stdout into a pipe or file is buffered in blocks and a long
    // run would otherwise show nothing until late.
    std::fflush(stdout);
}

void Note(const std::string& text)
{
    std::printf("   %s\n", text.c_str());
    std::fflush(stdout);
}

void Figure(const std::string& label, double value, const std::string& unit,
    const std::string& detail)
{
    std::printf("   %-*s %10s %-8s%s%s\n", kLabelWidth, label.c_str(), Format(value).c_str(),
        unit.c_str(), detail.empty() ? "" : "  ", detail.c_str());
    std::fflush(stdout);
}

void LatencyFigure(const std::string& label, const Samples& millis)
{
    char detail[160];
    std::snprintf(detail, sizeof(detail), "(p90 %s, max %s, n=%zu)",
        Format(millis.Percentile(90)).c_str(), Format(millis.Max()).c_str(), millis.Count());
    Figure(label, millis.Median(), "ms", detail);
}

void Ratio(const std::string& label, double ours, double reference, const std::string& detail)
{
    // A zero reference gives NaN, and a NaN on either side carries through, so both print as
    // "n/a".
    double ratio = reference != 0 ? ours / reference : std::numeric_limits<double>::quiet_NaN();
    std::printf("   %-*s %10s %-8s%s%s\n", kLabelWidth, ("ratio " + label).c_str(),
        Format(ratio).c_str(), "x", detail.empty() ? "" : "  ", detail.c_str());
    std::fflush(stdout);
}

// Prints "-" in the value column, which keeps a measurement that couldn't be made apart from a
// zero and from "n/a".
void Missing(const std::string& label, const std::string& why)
{
    std::printf("   %-*s %10s           %s\n", kLabelWidth, label.c_str(), "-", why.c_str());
    std::fflush(stdout);
}

std::string FileSize(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return "?";
    char text[32];
    // Decimal megabytes, 1,000,000 bytes each, unlike the memory figures, which are in MiB.
    std::snprintf(text, sizeof(text), "%.1f MB", double(info.st_size) / 1e6);
    return text;
}

}  // namespace lvbench

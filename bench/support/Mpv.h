// mpv as the reference player: a child process driven over its JSON IPC socket.
#pragma once

#include "BenchSupport.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lvbench {

// The value of "key" in one line of compact JSON, as its text: a number, true/false/null, or a
// string without its quotes. Nothing when the key is absent. Enough for mpv's replies and
// events, which are flat objects.
std::optional<std::string> JsonField(const std::string& line, const char* key);
std::optional<double> JsonNumber(const std::string& line, const char* key);

class MpvSession {
public:
    MpvSession();
    ~MpvSession();  // kills mpv if it still runs

    // Starts `mpv --no-config --vo=null --ao=null --input-ipc-server=SOCKET extra... clip` and
    // connects (an option in extra wins over the same one before it); false (and why in
    // Error()) when mpv cannot be run or does not answer.
    bool Start(const std::string& clip, const std::vector<std::string>& extra);
    const std::string& Error() const { return fError; }

    // Sends one command, an array of JSON values such as "\"frame-step\"".
    bool Command(const std::vector<std::string>& arguments);
    // Asks for a property and waits for the answer (events arriving meanwhile are kept for
    // WaitFor); its "data" as text, nothing on error or timeout.
    std::optional<std::string> GetProperty(const std::string& name, int timeoutMs = 10000);
    bool ObserveProperty(int id, const std::string& name);
    // Reads lines (first those kept earlier) until done(line) holds; returns that line, or
    // nothing after timeoutMs.
    std::optional<std::string> WaitFor(const std::function<bool(const std::string&)>& done,
        int timeoutMs);
    // Drops every line that has arrived so far.
    void Drain();

    // mpv's CPU time so far (all its threads), seconds; NaN when it is not running.
    double CpuSeconds() const;

    // Asks mpv to quit and waits for it; the child's CPU time and wall time since Start.
    ToolRun Quit();

private:
    std::optional<std::string> ReadLine(int timeoutMs);

    pid_t fPid;
    int64_t fStartMicros;
    int fSocket;
    int fNextRequest;
    std::string fDirectory;
    std::string fSocketPath;
    std::string fBuffer;                // bytes read and not yet split into lines
    std::vector<std::string> fPending;  // lines read while waiting for something else
    std::string fError;
};

}  // namespace lvbench

/*
 * Runs mpv as a child process and exchanges lines of JSON with it over a Unix socket in a
 * temporary directory. Start comes first: it spawns the child and retries the connection until the
 * socket answers. Whatever comes back passes through ReadLine, which cuts a byte buffer into
 * lines. GetProperty sets aside lines that are not its reply, and WaitFor takes those before new
 * ones, so events keep their order. Quit reaps the child and returns its usage; the destructor
 * kills a child that is still held and removes the socket and directory.
 */
#include "Mpv.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace lvbench {

namespace {

// How long mpv may take to create its socket after the spawn.
constexpr int64_t kConnectTimeoutMicros = 15 * 1000000;
constexpr int64_t kConnectRetryMicros = 5000;
// How long a quitting mpv may take before it is killed.
constexpr int kQuitTimeoutMs = 10000;

}  // namespace

// A text scan in which the first quoted match followed by a colon wins. In
// {"name":"time-pos","data":1.5} the key data gives 1.5 and name gives time-pos without quotes.
std::optional<std::string> JsonField(const std::string& line, const char* key)
{
    const std::string quoted = std::string("\"") + key + "\"";
    size_t at = 0;
    for (;;) {
        at = line.find(quoted, at);
        if (at == std::string::npos)
            return std::nullopt;
        size_t colon = at + quoted.size();
        while (colon < line.size() && line[colon] == ' ')
            colon++;
        if (colon < line.size() && line[colon] == ':') {
            size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ')
                value++;
            if (value < line.size() && line[value] == '"') {
                size_t end = line.find('"', value + 1);
                if (end == std::string::npos)
                    return std::nullopt;
                return line.substr(value + 1, end - value - 1);
            }
            // An unquoted value runs to the next comma or closing bracket, or to the end of the
            // line when there is none.
            size_t end = line.find_first_of(",}]", value);
            if (end == std::string::npos)
                end = line.size();
            return line.substr(value, end - value);
        }
        // The search resumes past the closing quote of this match, so each round advances and the
        // loop ends.
        at = colon;  // a string value that happens to equal the key
    }
}

// Takes the leading number of the field's text. Values such as null or true give nothing, because
// strtod consumes no characters of them.
std::optional<double> JsonNumber(const std::string& line, const char* key)
{
    std::optional<std::string> text = JsonField(line, key);
    if (!text || text->empty())
        return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text->c_str(), &end);
    if (end == text->c_str())
        return std::nullopt;
    return value;
}

MpvSession::MpvSession()
    :
    fPid(-1),
    fStartMicros(0),
    fSocket(-1),
    fNextRequest(1)
{
}

MpvSession::~MpvSession()
{
    if (fSocket >= 0)
        close(fSocket);
    // Killing alone would leave a zombie, so the child is reaped too. After Quit fPid is -1 and
    // this is skipped.
    if (fPid > 0) {
        kill(fPid, SIGKILL);
        waitpid(fPid, nullptr, 0);
    }
    // The socket file goes first, since rmdir removes only an empty directory.
    if (!fSocketPath.empty())
        unlink(fSocketPath.c_str());
    if (!fDirectory.empty())
        rmdir(fDirectory.c_str());
}

bool MpvSession::Start(const std::string& clip, const std::vector<std::string>& extra)
{
    if (!HaveTool("mpv")) {
        fError = "mpv is not installed";
        return false;
    }
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char directory[] = "/tmp/lvbench-mpv-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        fError = "no temporary directory";
        return false;
    }
    fDirectory = directory;
    fSocketPath = fDirectory + "/ipc";
    std::vector<std::string> argv = {"mpv", "--no-config", "--vo=null", "--ao=null",
        "--really-quiet", "--input-ipc-server=" + fSocketPath};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(clip);
    // Taken before the spawn, as WaitTool requires; the connection timeout below counts from it
    // too.
    fStartMicros = NowMicros();
    fPid = SpawnTool(argv);
    if (fPid < 0) {
        fError = "mpv could not be started";
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, fSocketPath.c_str(), sizeof(address.sun_path) - 1);
    while (NowMicros() - fStartMicros < kConnectTimeoutMicros) {
        // Each attempt gets a new socket, because the state of a socket after a failed connect is
        // unspecified.
        fSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            return true;
        close(fSocket);
        fSocket = -1;
        // This call reaps a child that has exited. Its pid may then be reused, so fPid is cleared
        // to keep the destructor from signalling another process.
        if (waitpid(fPid, nullptr, WNOHANG) == fPid) {
            fPid = -1;
            fError = "mpv exited before its IPC socket appeared";
            return false;
        }
        usleep(kConnectRetryMicros);
    }
    // The child may still be running here; fPid stays set so that the destructor ends it.
    fError = "mpv's IPC socket did not appear";
    return false;
}

double MpvSession::CpuSeconds() const
{
    return fPid > 0 ? ProcessCpuSecondsOf(fPid) : std::numeric_limits<double>::quiet_NaN();
}

// Arguments are pasted in as they are, so a string must bring its own quotes: "\"quit\"" becomes
// {"command":["quit"]} plus a newline. True means that the bytes were handed to the socket, not
// that mpv accepted the command; a reply arrives later as an ordinary line.
bool MpvSession::Command(const std::vector<std::string>& arguments)
{
    if (fSocket < 0)
        return false;
    std::string line = "{\"command\":[";
    for (size_t i = 0; i < arguments.size(); i++)
        line += (i > 0 ? "," : "") + arguments[i];
    line += "]}\n";
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE could end
        // the benchmark. A partial send continues with the remaining bytes.
        ssize_t n = send(fSocket, data, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= size_t(n);
    }
    return true;
}

bool MpvSession::ObserveProperty(int id, const std::string& name)
{
    return Command({"\"observe_property\"", std::to_string(id), "\"" + name + "\""});
}

std::optional<std::string> MpvSession::GetProperty(const std::string& name, int timeoutMs)
{
    if (fSocket < 0)
        return std::nullopt;
    // A new number for each call keeps a late answer to a timed-out request from being taken for
    // this one.
    const int request = fNextRequest++;
    std::string line = "{\"command\":[\"get_property\",\"" + name + "\"],\"request_id\":"
        + std::to_string(request) + "}\n";
    if (send(fSocket, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
        return std::nullopt;
    const int64_t deadline = NowMicros() + int64_t(timeoutMs) * 1000;
    for (;;) {
        int left = int((deadline - NowMicros()) / 1000);
        if (left < 0)
            return std::nullopt;
        std::optional<std::string> reply = ReadLine(left);
        if (!reply)
            return std::nullopt;
        std::optional<double> id = JsonNumber(*reply, "request_id");
        if (id && int(*id) == request && !JsonField(*reply, "event")) {
            if (JsonField(*reply, "error").value_or("") != "success")
                return std::nullopt;
            return JsonField(*reply, "data");
        }
        fPending.push_back(*reply);
    }
}

std::optional<std::string> MpvSession::WaitFor(const std::function<bool(const std::string&)>& done,
    int timeoutMs)
{
    // Lines handed to done are used up even when it refuses them, so a later call does not see
    // them again.
    while (!fPending.empty()) {
        std::string line = fPending.front();
        fPending.erase(fPending.begin());
        if (done(line))
            return line;
    }
    const int64_t deadline = NowMicros() + int64_t(timeoutMs) * 1000;
    for (;;) {
        int left = int((deadline - NowMicros()) / 1000);
        if (left < 0)
            return std::nullopt;
        std::optional<std::string> line = ReadLine(left);
        if (!line)
            return std::nullopt;
        if (done(*line))
            return line;
    }
}

void MpvSession::Drain()
{
    // Only whole lines are dropped. The start of an unfinished line stays in fBuffer and is
    // completed by later reads.
    fPending.clear();
    while (ReadLine(0)) {
    }
}

std::optional<std::string> MpvSession::ReadLine(int timeoutMs)
{
    const int64_t deadline = NowMicros() + int64_t(timeoutMs) * 1000;
    for (;;) {
        // The buffer is searched before the socket is touched, so several lines received together
        // come out one per call, even once the socket is closed.
        size_t end = fBuffer.find('\n');
        if (end != std::string::npos) {
            std::string line = fBuffer.substr(0, end);
            fBuffer.erase(0, end + 1);
            return line;
        }
        if (fSocket < 0)
            return std::nullopt;
        // Clamped at zero because a negative timeout makes poll wait without limit.
        int left = int(std::max<int64_t>(0, (deadline - NowMicros()) / 1000));
        pollfd waiting{fSocket, POLLIN, 0};
        int ready = poll(&waiting, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char data[8192];
        ssize_t n = recv(fSocket, data, sizeof(data), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The connection has ended or failed. With fSocket at -1 the next round returns
            // nothing, and later calls to Command fail at once.
            close(fSocket);
            fSocket = -1;
            continue;
        }
        fBuffer.append(data, size_t(n));
    }
}

ToolRun MpvSession::Quit()
{
    ToolRun run;
    if (fPid < 0)
        return run;
    Command({"\"quit\""});
    const int64_t deadline = NowMicros() + int64_t(kQuitTimeoutMs) * 1000;
    // Wait for the exit without reaping, so that WaitTool collects the child's usage.
    for (;;) {
        // Zeroed each round: with WNOHANG, a si_pid still at 0 after a successful waitid means
        // that the child has not exited.
        siginfo_t info{};
        if (waitid(P_PID, id_t(fPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
            break;
        if (NowMicros() >= deadline) {
            kill(fPid, SIGKILL);
            break;
        }
        usleep(2000);
    }
    run = WaitTool(fPid, fStartMicros);
    // WaitTool has reaped the child, so neither a second Quit nor the destructor may use this pid.
    fPid = -1;
    if (fSocket >= 0) {
        close(fSocket);
        fSocket = -1;
    }
    return run;
}

}  // namespace lvbench

#include "scratch.h"

#include "tool_error.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kvtool {

namespace fs = std::filesystem;

namespace {

std::mutex placesLock;
std::set<std::string> &ScratchPlaces() {
    static std::set<std::string> places;
    return places;
}
std::string &PendingOutput() {
    static std::string path;
    return path;
}

volatile std::sig_atomic_t recordedSignal = 0;
std::atomic<int> signalCount{0};
int signalPipe[2] = {-1, -1};

extern "C" void RecordSignal(int sig) {
    if (recordedSignal == 0)
        recordedSignal = sig;
    char c = static_cast<char>(sig);
    int saved = errno;
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &c, 1);
    errno = saved;
}

// The second signal: everything of the command's goes, at once.
[[noreturn]] void RemoveAllAndExit(int sig) {
    {
        std::lock_guard<std::mutex> hold(placesLock);
        std::error_code error;
        for (const std::string &place : ScratchPlaces())
            fs::remove_all(place, error);
        if (!PendingOutput().empty())
            unlink(PendingOutput().c_str());
    }
    _exit(128 + sig);
}

} // namespace

ScratchDir::ScratchDir(const std::string &purpose) {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / ("kvspool-" + purpose + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw ToolError(base.string() + ": cannot make a scratch directory there (" +
                        std::generic_category().message(errno) + ")");
    path_ = pattern;
    std::lock_guard<std::mutex> hold(placesLock);
    ScratchPlaces().insert(path_);
}

ScratchDir::~ScratchDir() {
    std::lock_guard<std::mutex> hold(placesLock);
    std::error_code error;
    fs::remove_all(path_, error);
    ScratchPlaces().erase(path_);
}

std::string ScratchDir::sub(const std::string &name) const {
    fs::path dir = fs::path(path_) / name;
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        throw ToolError(dir.string() + ": cannot be made (" + error.message() + ")");
    return dir.string();
}

EnvironmentScope::EnvironmentScope(const char *name, const std::string &value) : name_(name) {
    if (const char *old = std::getenv(name))
        previous_ = old;
    setenv(name, value.c_str(), 1);
}

EnvironmentScope::~EnvironmentScope() {
    if (previous_)
        setenv(name_.c_str(), previous_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::optional<std::string> Environment(const char *name) {
    const char *value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

namespace {

bool SpoolFileName(const std::string &name) {
    return name.size() > 7 && name.compare(0, 3, "DSP") == 0 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
}

} // namespace

std::vector<std::string> SpoolFilesIn(const std::string &directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (SpoolFileName(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

InterruptWatch::InterruptWatch() {
    if (signalPipe[0] < 0) {
        if (pipe(signalPipe) != 0)
            return;
        // reads the signals the handler records; the second one ends the command
        std::thread([] {
            char c;
            while (read(signalPipe[0], &c, 1) == 1) {
                if (++signalCount >= 2)
                    RemoveAllAndExit(static_cast<unsigned char>(c));
            }
        }).detach();
    }
    struct sigaction action {};
    action.sa_handler = RecordSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

InterruptWatch::~InterruptWatch() {
    if (recordedSignal != 0)
        return; // the command is on its way out: a second signal still ends it
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

int InterruptSignal() {
    return recordedSignal;
}

void ThrowIfInterrupted() {
    if (int sig = recordedSignal)
        throw Interrupted{sig};
}

void SetPendingOutput(const std::string &path) {
    std::lock_guard<std::mutex> hold(placesLock);
    PendingOutput() = path;
}

} // namespace kvtool

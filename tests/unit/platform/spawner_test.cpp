// The spawners that start programs for the posix backend: the program gets
// the environment of the moment it is started and no descriptor of ours; a
// missing program fails as it always did; a spawner that is killed is
// replaced, both killed make starts fail at once; a forked child of the
// process gets spawners of its own.
#ifndef _WIN32

#include "platform.h"
#include "posix/spawner.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kErrorBadExeFormat = 193;
constexpr uint32_t kErrorBrokenPipe = 109;

// The contents of the file once it is there (the programs write it under
// another name and rename it), or "(none)" after five seconds.
std::string waitForFile(const std::string &path) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(path);
        if (in) {
            std::stringstream contents;
            contents << in.rdbuf();
            return contents.str();
        }
        plat::sleep(10);
    }
    return "(none)";
}

bool alive(int32_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

struct Pair {
    int32_t answered = 0;
    int32_t partner = 0;
};

// The spawners once both are up, waiting up to five seconds for a partner
// that is being made.
bool spawners(Pair &pair) {
    for (int i = 0; i < 500; ++i) {
        if (plat::posix::spawnerProcesses(pair.answered, pair.partner) && alive(pair.answered) &&
            alive(pair.partner))
            return true;
        plat::sleep(10);
    }
    return false;
}

std::multiset<std::string> openSockets() {
    std::multiset<std::string> sockets;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (target.rfind("socket:", 0) == 0)
            sockets.insert(target);
    }
    return sockets;
}

// A fork that runs no fork handlers: the system call itself.
pid_t rawFork() {
    return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
}

// Runs the check in a forked child and gives its exit status (0: passed),
// or -1 when the child did not end within a minute.
int inChild(const std::function<int()> &check, pid_t (*forkChild)() = fork) {
    const pid_t child = forkChild();
    if (child == 0) {
        alarm(60);
        _exit(check());
    }
    if (child < 0)
        return -1;
    for (int i = 0; i < 6000; ++i) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        plat::sleep(10);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// The program sees the environment as it is when it is started, not as it
// was when the spawners were made.
TEST(Spawner, TheProgramGetsTheEnvironmentOfTheStart) {
    kvtest::TempDir dir;
    const std::string out = dir.file("env.txt");
    EXPECT_EQ(inChild([&] {
                  setenv("KV_SPAWN_GONE", "made", 1);
                  setenv("KV_SPAWN_CHANGED", "made", 1);
                  Pair pair;
                  if (!spawners(pair))
                      return 1;
                  unsetenv("KV_SPAWN_GONE");
                  setenv("KV_SPAWN_CHANGED", "started", 1);
                  setenv("KV_SPAWN_NEW", "started", 1);
                  const char *const arguments[] = {
                      "/bin/sh", "-c",
                      "printf '%s|%s|%s' \"${KV_SPAWN_GONE-none}\" \"$KV_SPAWN_CHANGED\" "
                      "\"$KV_SPAWN_NEW\" > \"$1.partial\" && mv \"$1.partial\" \"$1\"",
                      "sh", out.c_str()};
                  return plat::startProgram(arguments, 5) == 1 ? 0 : 2;
              }),
              0);
    EXPECT_EQ(waitForFile(out), "none|started|started");
}

// The program runs as the user the caller is at the time of the start and
// in its working directory, whatever they were when the spawners were made.
TEST(Spawner, TheProgramRunsAsAndWhereTheCallerIsNow) {
    kvtest::TempDir dir;
    kvtest::OpenToEveryone(dir.path());
    const std::string out = dir.file("who.txt");
    const bool root = geteuid() == 0;
    EXPECT_EQ(
        inChild([&] {
            Pair pair;
            if (!spawners(pair))
                return 1;
            if (chdir(dir.path().c_str()) != 0)
                return 2;
            if (root && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                         setresuid(65534, 65534, 65534) != 0))
                return 3;
            const char *const arguments[] = {
                "/bin/sh", "-c",
                "echo \"$(id -u) $(id -G) $(pwd)\" > \"$1.partial\" && mv \"$1.partial\" \"$1\"",
                "sh", out.c_str()};
            return plat::startProgram(arguments, 5) == 1 ? 0 : 4;
        }),
        0);
    const std::string ids = root ? "65534 65534" : std::to_string(getuid()) + " ";
    const std::string who = waitForFile(out);
    EXPECT_EQ(who.rfind(ids, 0), 0u) << who;
    EXPECT_NE(who.find(" " + fs::canonical(dir.path()).string() + "\n"), std::string::npos) << who;
}

// The reasons a start fails, as the exec gave them before the spawners.
TEST(Spawner, AFailedExecGivesItsLastError) {
    kvtest::TempDir dir;
    const std::string plain = dir.file("plain");
    std::ofstream(plain) << "not a program\n";
    const std::string noFormat = dir.file("no-format");
    std::ofstream(noFormat) << "not a program either\n";
    fs::permissions(noFormat, fs::perms::owner_all);
    const struct {
        std::string path;
        uint32_t error;
    } cases[] = {
        {dir.file("missing"), plat::kErrorFileNotFound},
        {dir.file("no-dir/missing"), plat::kErrorFileNotFound},
        {plain, plat::kErrorAccessDenied},      // not executable
        {dir.path(), plat::kErrorAccessDenied}, // a directory
        {noFormat, kErrorBadExeFormat},
    };
    for (const auto &c : cases) {
        const char *const arguments[] = {c.path.c_str(), "x"};
        plat::setLastError(0);
        EXPECT_EQ(plat::startProgram(arguments, 2), 0) << c.path;
        EXPECT_EQ(plat::getLastError(), c.error) << c.path;
    }
}

// A request beyond the spawner's buffers is refused here, and the next
// start works.
TEST(Spawner, AnOversizedStartIsRefused) {
    const std::string huge(256 * 1024, 'x');
    const char *const arguments[] = {"/bin/true", huge.c_str()};
    plat::setLastError(0);
    EXPECT_EQ(plat::startProgram(arguments, 2), 0);
    EXPECT_EQ(plat::getLastError(), plat::kErrorInvalidParameter);
    const char *const fine[] = {"/bin/true"};
    EXPECT_EQ(plat::startProgram(fine, 1), 1);
}

#ifdef KV_FDS_PATH
// Whatever we hold, shared locks and plain descriptors alike, the program
// has standard input, output and error and nothing else.
TEST(Spawner, TheProgramHoldsNoDescriptorOfOurs) {
    kvtest::TempDir dir;
    const std::string held = dir.file("held.bin");
    plat::Handle file = plat::createFile(held.c_str(), plat::kGenericRead | plat::kGenericWrite,
                                         plat::kShareNone, nullptr, plat::kCreateAlways, 0);
    ASSERT_NE(file, plat::kInvalidHandle);
    const int plain = dup2(STDERR_FILENO, 57); // no close-on-exec on a dup2 copy
    ASSERT_EQ(plain, 57);
    const std::string out = dir.file("fds.txt");
    const char *const arguments[] = {KV_FDS_PATH, out.c_str()};
    ASSERT_EQ(plat::startProgram(arguments, 2), 1);
    const std::string listed = waitForFile(out);
    close(plain);
    plat::closeHandle(file);
    std::vector<std::string> numbers;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);) {
        numbers.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(line.find(held), std::string::npos) << line;
        EXPECT_EQ(line.find("socket:"), std::string::npos) << line;
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2"})) << listed;
}
#endif

// A spawner killed is replaced by its partner, and starts go on meanwhile.
TEST(Spawner, AKilledSpawnerIsReplaced) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the one that answered" : "its partner");
        Pair before;
        ASSERT_TRUE(spawners(before));
        const int32_t victim = round == 0 ? before.answered : before.partner;
        const int32_t survivor = round == 0 ? before.partner : before.answered;
        ASSERT_EQ(kill(victim, SIGKILL), 0);
        const char *const arguments[] = {"/bin/true"};
        EXPECT_EQ(plat::startProgram(arguments, 1), 1);
        Pair after;
        for (int i = 0; i < 500; ++i) {
            if (spawners(after) && after.answered != victim && after.partner != victim)
                break;
            plat::sleep(10);
        }
        EXPECT_NE(after.answered, victim);
        EXPECT_NE(after.partner, victim);
        EXPECT_TRUE(after.answered == survivor || after.partner == survivor);
        EXPECT_TRUE(alive(after.answered) && alive(after.partner));
    }
}

// Both killed at once: starts fail at once with ERROR_BROKEN_PIPE, and
// nothing forks the process to make new ones. (In a child: the process that
// loses its spawners keeps no others.)
TEST(Spawner, BothKilledMakeStartsFailAtOnce) {
    EXPECT_EQ(inChild([] {
                  Pair pair;
                  if (!spawners(pair))
                      return 1;
                  // stopped first, so that neither replaces the other
                  kill(pair.answered, SIGSTOP);
                  kill(pair.partner, SIGSTOP);
                  kill(pair.answered, SIGKILL);
                  kill(pair.partner, SIGKILL);
                  for (int i = 0; i < 500 && (alive(pair.answered) || alive(pair.partner)); ++i)
                      plat::sleep(10);
                  const char *const arguments[] = {"/bin/true"};
                  for (int attempt = 0; attempt < 2; ++attempt) {
                      const auto start = std::chrono::steady_clock::now();
                      plat::setLastError(0);
                      if (plat::startProgram(arguments, 1) != 0)
                          return 2;
                      if (plat::getLastError() != kErrorBrokenPipe)
                          return 3;
                      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1))
                          return 4;
                  }
                  int32_t answered = 0, partner = 0;
                  return plat::posix::spawnerProcesses(answered, partner) ? 5 : 0;
              }),
              0);
}

// A forked child makes spawners of its own and closes its copy of ours;
// ours serve on when it has gone.
TEST(Spawner, AForkedChildHasSpawnersOfItsOwn) {
    Pair ours;
    ASSERT_TRUE(spawners(ours));
    const std::multiset<std::string> sockets = openSockets();
    kvtest::TempDir dir;
    const std::string out = dir.file("child.txt");
    EXPECT_EQ(inChild([&] {
                  Pair its;
                  if (!spawners(its))
                      return 1;
                  const std::set<int32_t> both = {ours.answered, ours.partner};
                  if (both.count(its.answered) || both.count(its.partner))
                      return 2;
                  const std::multiset<std::string> now = openSockets();
                  std::vector<std::string> gone, made;
                  std::set_difference(sockets.begin(), sockets.end(), now.begin(), now.end(),
                                      std::back_inserter(gone));
                  std::set_difference(now.begin(), now.end(), sockets.begin(), sockets.end(),
                                      std::back_inserter(made));
                  if (gone.size() != 1 || made.size() != 1)
                      return 3;
                  const char *const arguments[] = {
                      "/bin/sh", "-c", "echo started > \"$1.partial\" && mv \"$1.partial\" \"$1\"",
                      "sh", out.c_str()};
                  return plat::startProgram(arguments, 5) == 1 ? 0 : 4;
              }),
              0);
    EXPECT_EQ(waitForFile(out), "started\n");
    Pair after;
    ASSERT_TRUE(spawners(after));
    EXPECT_EQ(std::set<int32_t>({after.answered, after.partner}),
              std::set<int32_t>({ours.answered, ours.partner}));
}

// Whatever made the fork, the child's first file that takes share locks is
// made after spawners of its own: a fork without fork handlers too.
TEST(Spawner, AChildOfEveryForkMakesItsOwnBeforeItsFirstFile) {
    Pair ours;
    ASSERT_TRUE(spawners(ours));
    const std::multiset<std::string> sockets = openSockets();
    kvtest::TempDir dir;
    const std::string path = dir.file("first");
    using Fork = pid_t (*)();
    for (Fork forkChild : {static_cast<Fork>(fork), static_cast<Fork>(rawFork)}) {
        EXPECT_EQ(inChild(
                      [&] {
                          plat::Handle file = plat::createFile(
                              path.c_str(), plat::kGenericWrite, plat::kShareNone, nullptr,
                              plat::kCreateAlways, plat::kFileAttributeNormal);
                          if (file == plat::kInvalidHandle)
                              return 1;
                          const std::multiset<std::string> now = openSockets();
                          plat::closeHandle(file);
                          std::vector<std::string> gone, made;
                          std::set_difference(sockets.begin(), sockets.end(), now.begin(),
                                              now.end(), std::back_inserter(gone));
                          std::set_difference(now.begin(), now.end(), sockets.begin(),
                                              sockets.end(), std::back_inserter(made));
                          return gone.size() == 1 && made.size() == 1 ? 0 : 2;
                      },
                      forkChild),
                  0);
    }
}

} // namespace

#endif

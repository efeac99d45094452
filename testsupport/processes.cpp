// Running the project's programs from tests on POSIX (RunProcess, StartedProcess in
// testsupport.h): posix_spawn with pipes for the output, SIGKILL for a kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>

#include "testsupport/kill.h"
#include "testsupport/testsupport.h"

extern char** environ;

namespace lumvex::testing {

namespace fs = std::filesystem;

static_assert(kKillSignal == SIGKILL);

namespace {

// Drains both pipes until the child closes them, so neither can fill up and block it.
void CollectOutput(int out_fd, int err_fd, ProcessResult& result) {
    std::array<pollfd, 2> fds = {pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::string* sinks[] = {&result.out, &result.err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const fs::path& working_dir) {
    return StartedProcess(argv, {}, working_dir).Wait();
}

namespace {

// This process's environment with `entries` added, each replacing the variable it names.
std::vector<char*> EnvironmentWith(const std::vector<std::string>& entries) {
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::any_of(entries.begin(), entries.end(), [&](const auto& added) {
            const size_t equals = added.find('=');
            return equals != std::string::npos &&
                   entry.starts_with(std::string_view(added).substr(0, equals + 1));
        });
        if (!replaced) {
            env.push_back(*e);
        }
    }
    for (const std::string& entry : entries) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    env.push_back(nullptr);
    return env;
}

}  // namespace

StartedProcess::StartedProcess(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, const fs::path& working_dir,
                               Output output) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    const bool collected = output == Output::kCollected;
    if (collected && (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (collected) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!working_dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const int spawn_error =
        posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), EnvironmentWith(env).data());
    posix_spawn_file_actions_destroy(&actions);
    if (!collected) {
        if (spawn_error != 0) {
            pid_ = -1;
            ADD_FAILURE() << "cannot start " << argv[0];
        }
        return;
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawn_error != 0) {
        pid_ = -1;
        close(out_pipe[0]);
        close(err_pipe[0]);
        ADD_FAILURE() << "cannot start " << argv[0];
        return;
    }
    collector_ = std::thread(
        [this, out = out_pipe[0], err = err_pipe[0]] { CollectOutput(out, err, result_); });
}

StartedProcess::~StartedProcess() {
    if (Running()) {
        Signal(kKillSignal);
    }
    if (pid_ > 0) {
        Wait();
    }
}

bool StartedProcess::Running() {
    if (pid_ > 0 && !reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
    }
    return pid_ > 0 && !reaped_;
}

void StartedProcess::Signal(int signal) {
    if (Running()) {
        kill(pid_, signal);
    }
}

bool StartedProcess::Stop() {
    if (!Running()) {
        return false;
    }
    kill(pid_, SIGSTOP);
    int status = 0;
    while (waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (WIFSTOPPED(status)) {
        return true;
    }
    reaped_ = true;
    status_ = status;
    return false;
}

ProcessResult StartedProcess::Wait() {
    if (collector_.joinable()) {
        collector_.join();
    }
    if (Running()) {
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    if (pid_ > 0) {
        result_.exit_code = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
        result_.end_signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
    }
    return result_;
}

}  // namespace lumvex::testing

// The clients of a scale test in forked processes, each a client_crowd over its share of the
// peers. A child waits for the word to start, then runs its crowd until the parent tells it to
// stop (or goes away, or its peers stop making progress) and reports what went wrong, if anything:
// it keeps pumping after its own peers are done, because an acknowledgement of its may be lost and
// the answer come again until the listener has heard it.
#pragma once

#include "support/crowd.h"
#include "support/descriptors.h"
#include "support/progress.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace zanvo::test {

class client_processes {
  public:
    // How long a crowd may go without progress before its side gives up.
    static constexpr std::chrono::seconds stall{30};

    client_processes() = default;
    ~client_processes() { stop(); }
    client_processes(const client_processes &) = delete;
    client_processes &operator=(const client_processes &) = delete;

    // Forks processes children that share the peers 0 .. peers - 1 between them, each with the
    // window of its crowd, each to give up when its peers stop making progress or at the cap.
    // False when a pipe or a fork could not be had.
    bool fork_clients(const std::string &target, int peers, int processes, int window,
                      std::chrono::seconds cap) {
        for (int k = 0; k < processes; ++k) {
            int control[2], report[2];
            if (pipe(control) != 0)
                return false;
            if (pipe(report) != 0) {
                ::close(control[0]);
                ::close(control[1]);
                return false;
            }
            std::fflush(nullptr);
            pid_t pid = fork();
            if (pid < 0) {
                for (int fd : {control[0], control[1], report[0], report[1]})
                    ::close(fd);
                return false;
            }
            int first = static_cast<int>(static_cast<long long>(peers) * k / processes);
            int end = static_cast<int>(static_cast<long long>(peers) * (k + 1) / processes);
            if (pid == 0) {
                // The earlier children's pipe ends stay with the parent alone, so that each
                // child sees its own control pipe close.
                for (const child &other : children_) {
                    ::close(other.control);
                    ::close(other.report);
                }
                ::close(control[1]);
                ::close(report[0]);
                std::string fault = run(target, first, end - first, window, cap, control[0]);
                ssize_t written = write(report[1], fault.data(), fault.size());
                _exit(fault.empty() && written == 0 ? 0 : 1);
            }
            ::close(control[0]);
            ::close(report[1]);
            children_.push_back({pid, control[1], report[0], false, 0});
        }
        return true;
    }

    // Tells every child to start its peers.
    void start() {
        for (const child &each : children_) {
            char go = 'g';
            ssize_t written = write(each.control, &go, 1);
            (void)written; // a child that is gone is found by running() and stop()
        }
    }

    // The parent's pipe ends, two a child, to leave out of a count of its sockets.
    std::int64_t descriptors() const { return 2 * static_cast<std::int64_t>(children_.size()); }

    // No child has ended yet.
    bool running() {
        bool all = true;
        for (child &each : children_) {
            if (!each.reaped && waitpid(each.pid, &each.status, WNOHANG) == each.pid)
                each.reaped = true;
            all = all && !each.reaped;
        }
        return all;
    }

    // Tells every child to stop and waits for each; gives what went wrong in them, empty when
    // every child did all its work.
    std::string stop() {
        std::string faults;
        for (child &each : children_)
            ::close(each.control);
        for (child &each : children_) {
            std::string fault;
            char text[256];
            ssize_t got = 0;
            while ((got = read(each.report, text, sizeof text)) > 0)
                fault.append(text, static_cast<std::size_t>(got));
            ::close(each.report);
            if (!each.reaped && waitpid(each.pid, &each.status, 0) == each.pid)
                each.reaped = true;
            if (!each.reaped || !WIFEXITED(each.status) || WEXITSTATUS(each.status) != 0)
                faults += "[clients of process " + std::to_string(each.pid) + ": " +
                          (fault.empty() ? "ended abnormally" : fault) + "] ";
        }
        children_.clear();
        return faults;
    }

  private:
    struct child {
        pid_t pid;
        int control; // the parent's end: one byte to start, closed to stop
        int report;  // the parent's end: the child's fault text, empty on success
        bool reaped;
        int status;
    };

    static constexpr std::chrono::seconds linger{5};

    // A child's life. Each wait on the control pipe paces the rounds, as a game's frame does.
    static std::string run(const std::string &target, int first, int count, int window,
                           std::chrono::seconds cap, int control) {
        progress_deadline deadline(stall, cap);
        pollfd word{control, POLLIN, 0};
        char go = 0;
        if (poll(&word, 1, 10000) != 1 || read(control, &go, 1) != 1 || go != 'g')
            return "never told to start";
        if (zanvo_initdriver(crowd_driver) != 1)
            return "the UDP driver did not start";
        client_crowd crowd(target, first, count, window);
        // Told to stop, a child still finishes its own peers for a while: the listener may have
        // heard every peer before each peer has seen its hello acknowledged.
        std::chrono::steady_clock::time_point stop_by =
            std::chrono::steady_clock::time_point::max();
        bool stopped = false;
        while (crowd.step() && !(stopped && crowd.finished()) &&
               deadline.running(crowd.progress()) && std::chrono::steady_clock::now() < stop_by) {
            word.revents = 0;
            if (!stopped && poll(&word, 1, 5) != 0) { // the parent closed its end, or went away
                stopped = true;
                stop_by = std::chrono::steady_clock::now() + linger * test_slowdown();
            } else if (stopped) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (std::string shortfall = crowd.shortfall(); !shortfall.empty())
            return (stopped ? "stopped with " : "gave up (" + deadline.why() + ") with ") +
                   shortfall;
        if (int failed = crowd.close())
            return std::to_string(failed) + " closes failed";
        return "";
    }

    std::vector<child> children_;
};

// The listener's process: ticks until every peer is served, its peers stop making progress,
// something went wrong or a child ended early; gives why it gave up, empty otherwise. Each tick
// is followed by a pause of a millisecond, as a server's frame is, so that on a busy machine the
// listener does not take the processor from its own clients by spinning.
inline std::string serve(listener_crowd &server, client_processes &clients,
                         std::chrono::seconds cap) {
    progress_deadline deadline(client_processes::stall, cap);
    clients.start();
    for (int tick = 1; !server.finished() && deadline.running(server.progress()); ++tick) {
        if (!server.step() || (tick % 64 == 0 && !clients.running()))
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return deadline.why();
}

} // namespace zanvo::test

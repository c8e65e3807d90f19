// Crowds for the scale tests: many library conns that each connect to one UDP listener, send it
// one hello and take its answer, and the listener's side, which accepts them all and answers each
// hello on the conn that brought it. Each side does one bounded round of work per step, so that
// the two may run in different processes, each in a loop of its own, or take turns in one.
#pragma once

#include "zanvo.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace zanvo::test {

inline constexpr std::int32_t crowd_driver = ZANVO_DRIVER_UDP;

inline std::string hello_of(int peer) {
    return std::string("hello from ").append(std::to_string(peer));
}

inline std::string answer_to(const std::string &hello) {
    return std::string("answer to ").append(hello);
}

// The peer a hello names, or -1 when it is no hello of a peer below peers.
inline int peer_of_hello(const std::string &hello, int peers) {
    const std::string prefix = "hello from ";
    if (hello.compare(0, prefix.size(), prefix) != 0)
        return -1;
    int peer = -1;
    const char *end = hello.data() + hello.size();
    auto [at, error] = std::from_chars(hello.data() + prefix.size(), end, peer);
    return error == std::errc() && at == end && peer >= 0 && peer < peers && hello == hello_of(peer)
               ? peer
               : -1;
}

// Closes the conns of a list in the order of their opening, as a server closes its players' conns
// as they leave, and empties it; gives how many closes failed. (The library finds each record in
// its lists of open conns and channels through an index, whatever the order.)
inline int close_in_order(std::vector<zanvo_conn *> &conns) {
    int failed = 0;
    for (zanvo_conn *conn : conns) {
        if (conn && zanvo_closeconn(conn) != 0)
            ++failed;
    }
    conns.clear();
    return failed;
}

// Peers first .. first + count - 1 of a crowd, each a conn that connects to target. At most
// window of them are between their connect and their answer at a time, and a connecting peer is
// polled (which sends its connect packet again) at most every connect_pace: so what they all
// have in flight towards the listener's socket buffer stays bounded.
class client_crowd {
  public:
    client_crowd(std::string target, int first, int count, int window,
                 std::chrono::milliseconds connect_pace = std::chrono::milliseconds(20))
        : target_(std::move(target)), first_(first), count_(count), window_(window),
          connect_pace_(connect_pace), conns_(static_cast<std::size_t>(count), nullptr),
          states_(static_cast<std::size_t>(count), unopened) {}
    ~client_crowd() { close(); }
    client_crowd(const client_crowd &) = delete;
    client_crowd &operator=(const client_crowd &) = delete;

    // One round: polls the connecting peers if connect_pace has passed since they were last
    // polled, sends a newly connected peer's hello, takes the answers, pumps the answered peers
    // (so that they acknowledge an answer that comes again), and opens and connects new peers
    // while the window has room. False once something went wrong.
    bool step() {
        const auto now_time = std::chrono::steady_clock::now();
        const bool poll_connects = now_time >= next_connect_poll_;
        if (poll_connects)
            next_connect_poll_ = now_time + connect_pace_;
        char buffer[128];
        for (int i = 0; i < opened_ && fault_.empty(); ++i) {
            zanvo_conn *conn = conns_[static_cast<std::size_t>(i)];
            state &now = states_[static_cast<std::size_t>(i)];
            if (now == connecting && poll_connects) {
                std::int32_t polled = zanvo_poll_connect(conn);
                if (polled < 0)
                    fail(i, "lost its connect");
                else if (polled == 1)
                    greet(i);
            } else if (now == greeting) {
                std::int32_t got = zanvo_receive_rdm(conn, buffer, sizeof buffer);
                if (got < 0)
                    fail(i, "could not receive");
                else if (got > 0)
                    take_answer(i, std::string(buffer, static_cast<std::size_t>(got)));
            }
            if (now == answered) { // at once after the answer, which its hello's ack came before
                std::int32_t out = -1;
                if (zanvo_conn_stats(conn, nullptr, &out) != 0)
                    fail(i, "has no stats");
                else if (out == 0) {
                    now = settled;
                    ++settled_;
                }
            } else if (now == settled) {
                std::int32_t got = zanvo_receive_rdm(conn, buffer, sizeof buffer);
                if (got != 0)
                    fail(i, "got more than its answer");
            }
        }
        // Last, so that a new peer's first poll comes a pace after its connect.
        while (fault_.empty() && opened_ < count_ && opened_ - answered_ < window_)
            open_next();
        return fault_.empty();
    }

    // Every peer has its answer and the listener has acknowledged its hello.
    bool finished() const { return settled_ == count_; }
    // Grows with each peer that connects, is answered, and has its hello acknowledged.
    std::int64_t progress() const { return connected_ + answered_ + settled_; }
    // What went wrong or is still to do; empty once finished.
    std::string shortfall() const {
        if (!fault_.empty() || finished())
            return fault_;
        return std::to_string(connected_) + " of " + std::to_string(count_) + " connected, " +
               std::to_string(answered_) + " answered, " + std::to_string(settled_) +
               " with their hellos acknowledged";
    }

    // Closes every conn, oldest first; gives how many closes failed.
    int close() { return close_in_order(conns_); }

  private:
    enum state : unsigned char { unopened, connecting, greeting, answered, settled };

    void open_next() {
        int i = opened_++;
        zanvo_conn *conn = zanvo_openconn(crowd_driver, nullptr);
        conns_[static_cast<std::size_t>(i)] = conn;
        if (!conn || zanvo_connect(conn, target_.c_str()) != 0)
            fail(i, "could not start connecting");
        else
            states_[static_cast<std::size_t>(i)] = connecting;
    }

    void greet(int i) {
        ++connected_;
        std::string hello = hello_of(first_ + i);
        if (zanvo_send_rdm(conns_[static_cast<std::size_t>(i)], hello.data(),
                           static_cast<std::int32_t>(hello.size())) != 0)
            fail(i, "could not send its hello");
        else
            states_[static_cast<std::size_t>(i)] = greeting;
    }

    void take_answer(int i, const std::string &answer) {
        if (answer != answer_to(hello_of(first_ + i)))
            return fail(i, "got a wrong answer: " + answer);
        states_[static_cast<std::size_t>(i)] = answered;
        ++answered_;
    }

    void fail(int i, const std::string &what) {
        fault_ = "client " + std::to_string(first_ + i) + " " + what;
    }

    std::string target_;
    int first_, count_, window_;
    std::chrono::milliseconds connect_pace_;
    std::chrono::steady_clock::time_point next_connect_poll_{};
    std::vector<zanvo_conn *> conns_;
    std::vector<state> states_;
    int opened_ = 0, connected_ = 0, answered_ = 0, settled_ = 0;
    std::string fault_;
};

// The listener's side of a crowd of peers: each step is a server's tick, a burst of accepts and
// one reliable call on every accepted conn. A conn's first message must be the hello of a peer
// not yet heard; it is answered on that conn, which is then only pumped until the answer is
// acknowledged.
class listener_crowd {
  public:
    listener_crowd(zanvo_conn *listener, int peers)
        : listener_(listener), peers_(peers), heard_(static_cast<std::size_t>(peers), false) {
        accepted_.reserve(static_cast<std::size_t>(peers));
    }
    listener_crowd(const listener_crowd &) = delete;
    listener_crowd &operator=(const listener_crowd &) = delete;

    bool step() {
        // A known peer's repeated connect packet gives no conn: a few hundred tries a tick.
        for (int i = 0; i < 400 && listener_ && fault_.empty(); ++i) {
            zanvo_conn *conn = zanvo_poll_listen(listener_);
            if (!conn)
                continue;
            if (accepted_.size() == static_cast<std::size_t>(peers_))
                fault_ = "more conns accepted than there are peers";
            accepted_.push_back({conn, false});
        }
        int unsettled = 0;
        char buffer[128];
        for (std::size_t i = 0; i < accepted_.size() && fault_.empty(); ++i) {
            peer &each = accepted_[i];
            if (each.greeted) {
                std::int32_t out = -1;
                zanvo_conn_stats(each.conn, nullptr, &out);
                unsettled += out != 0;
                continue;
            }
            ++unsettled;
            std::int32_t got = zanvo_receive_rdm(each.conn, buffer, sizeof buffer);
            if (got < 0)
                fault_ = "an accepted conn could not receive";
            else if (got > 0)
                take_hello(each, std::string(buffer, static_cast<std::size_t>(got)));
        }
        settled_ = unsettled == 0 && hellos_ == peers_;
        acknowledged_ = static_cast<int>(accepted_.size()) - unsettled;
        return fault_.empty();
    }

    // Every peer accepted and heard, and every answer acknowledged.
    bool finished() const { return settled_; }
    // Grows with each peer that is accepted, heard, and has its answer acknowledged.
    std::int64_t progress() const {
        return static_cast<std::int64_t>(accepted_.size()) + hellos_ + acknowledged_;
    }
    // What went wrong or is still to do; empty once finished.
    std::string shortfall() const {
        if (!fault_.empty() || finished())
            return fault_;
        return std::to_string(accepted_.size()) + " of " + std::to_string(peers_) + " accepted, " +
               std::to_string(hellos_) + " heard, answers unacknowledged";
    }

    // Stops accepting: closes the listener, which the accepted conns outlive.
    int close_listener() {
        int result = zanvo_closeconn(listener_);
        listener_ = nullptr;
        return result;
    }
    // Closes every accepted conn, oldest first; gives how many closes failed.
    int close_accepted() {
        std::vector<zanvo_conn *> conns;
        for (peer &each : accepted_)
            conns.push_back(each.conn);
        accepted_.clear();
        return close_in_order(conns);
    }

  private:
    struct peer {
        zanvo_conn *conn;
        bool greeted;
    };

    void take_hello(peer &each, const std::string &hello) {
        int i = peer_of_hello(hello, peers_);
        if (i < 0) {
            fault_ = "not a hello: " + hello;
            return;
        }
        if (heard_[static_cast<std::size_t>(i)]) {
            fault_ = "heard twice: " + hello;
            return;
        }
        heard_[static_cast<std::size_t>(i)] = true;
        each.greeted = true;
        ++hellos_;
        std::string answer = answer_to(hello);
        if (zanvo_send_rdm(each.conn, answer.data(), static_cast<std::int32_t>(answer.size())) != 0)
            fault_ = "could not answer " + hello;
    }

    zanvo_conn *listener_;
    int peers_;
    std::vector<peer> accepted_;
    std::vector<bool> heard_;
    int hellos_ = 0;
    int acknowledged_ = 0; // accepted conns whose answer is acknowledged, as of the last step
    bool settled_ = false;
    std::string fault_;
};

} // namespace zanvo::test

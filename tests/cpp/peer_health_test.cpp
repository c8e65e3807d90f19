// zanvo::peer_health: the verdicts from a conn's counts over time, as a table of looks, and over
// a Local Host conn whose peer stops answering.
#include "platform/environment.h"
#include "zanvo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace zanvo {
namespace {

using verdict = peer_health::verdict;
using std::chrono::milliseconds;
const peer_health::clock::time_point start{};

// One step: at `at` ms, tell `sent` messages sent, then look at the counts and expect `expected`.
struct look_step {
    int at;
    std::int32_t in, out, sent;
    verdict expected;
};
struct health_case {
    const char *what;
    std::vector<look_step> steps;
};

TEST(PeerHealth, VerdictsFollowTheCountsOverTime) {
    // Lost after 1000 ms without a release while messages are in flight, silent after 3000 ms
    // without anything received.
    const health_case cases[] = {
        {"messages in flight, none released: lost at the limit, not before",
         {{0, 1, 2, 0, verdict::well},
          {999, 1, 2, 0, verdict::well},
          {1000, 1, 2, 0, verdict::lost}}},
        {"a falling out count is a release",
         {{0, 1, 3, 0, verdict::well},
          {900, 1, 2, 0, verdict::well},
          {1800, 1, 2, 0, verdict::well},
          {1900, 1, 2, 0, verdict::lost}}},
        {"an out count of 0 is never lost",
         {{0, 1, 0, 0, verdict::well}, {2500, 1, 0, 0, verdict::well}}},
        {"without sent(), new messages hide the releases",
         {{0, 1, 2, 0, verdict::well},
          {600, 1, 2, 0, verdict::well},
          {1000, 1, 2, 0, verdict::lost}}},
        {"with sent(), a count below the last one plus the sent ones is a release",
         {{0, 1, 2, 0, verdict::well},
          {600, 1, 2, 1, verdict::well},
          {1200, 1, 2, 1, verdict::well},
          {2200, 1, 3, 1, verdict::lost}}},
        {"nothing waiting to be taken for the limit: silent",
         {{0, 0, 0, 0, verdict::well},
          {2999, 0, 0, 0, verdict::well},
          {3000, 0, 0, 0, verdict::silent}}},
        {"a message waiting is something heard",
         {{2000, 1, 0, 0, verdict::well},
          {4999, 0, 0, 0, verdict::well},
          {5000, 0, 0, 0, verdict::silent}}},
        {"lost comes before silent", {{0, 0, 1, 0, verdict::well}, {3000, 0, 1, 0, verdict::lost}}},
    };
    for (const health_case &c : cases) {
        SCOPED_TRACE(c.what);
        peer_health health(milliseconds(1000), milliseconds(3000), start);
        for (const look_step &step : c.steps) {
            health.sent(step.sent);
            EXPECT_EQ(health.look(conn_counts{step.in, step.out}, start + milliseconds(step.at)),
                      step.expected)
                << "at " << step.at << " ms";
        }
    }
}

TEST(PeerHealth, HeardAndResetStartTheClocksAgain) {
    peer_health health(milliseconds(1000), milliseconds(3000), start);
    health.heard(start + milliseconds(2500));
    EXPECT_EQ(health.look(conn_counts{0, 0}, start + milliseconds(5000)), verdict::well);
    EXPECT_EQ(health.silent_for(start + milliseconds(5000)), milliseconds(2500));
    EXPECT_EQ(health.look(conn_counts{0, 4}, start + milliseconds(5400)), verdict::well);
    EXPECT_EQ(health.look(conn_counts{0, 4}, start + milliseconds(6400)), verdict::lost);
    EXPECT_EQ(health.unreleased_for(start + milliseconds(6400)), milliseconds(1400));
    health.reset(start + milliseconds(6400));
    EXPECT_EQ(health.look(conn_counts{0, 4}, start + milliseconds(7000)), verdict::well);
}

// Over real conns: the client's message is never acknowledged because the accepted conn is never
// pumped, and nothing comes back; the accepted conn hears the client's message at once.
TEST(PeerHealth, AConnWhosePeerNeverAnswersIsLostAndSilent) {
    library lib;
    ASSERT_TRUE(lib.init_driver(driver::local_host));
    conn listener = conn::open(driver::local_host, "95");
    conn client = conn::open(driver::local_host);
    ASSERT_TRUE(listener.listen() && client.connect("95"));
    conn accepted = listener.accept();
    ASSERT_TRUE(accepted);
    ASSERT_EQ(client.poll_connect(), connect_status::connected);

    auto now = peer_health::clock::now();
    peer_health client_health(milliseconds(200), milliseconds(400), now);
    peer_health accepted_health(milliseconds(200), milliseconds(400), now);
    ASSERT_TRUE(client.send("hello"));
    client_health.sent();
    // The first second of the library clock holds reliable traffic back: pump until it left.
    auto give_up = now + std::chrono::seconds(5);
    conn_counts heard{0, 0};
    while (heard.in == 0 && peer_health::clock::now() < give_up) {
        client.pump();
        heard = accepted.stats();
    }
    ASSERT_EQ(heard.in, 1) << "the message arrived";
    EXPECT_EQ(accepted_health.look(heard, now + milliseconds(300)), verdict::well);

    EXPECT_EQ(client_health.look(client, now + milliseconds(100)), verdict::well);
    // The accepted conn's stats() above acknowledged the message; a client that looks only now
    // takes the acknowledgement in and sees its out count drain.
    EXPECT_EQ(client.stats().out, 0);
    ASSERT_TRUE(client.send("unanswered"));
    client_health.sent();
    EXPECT_EQ(client_health.look(client, now + milliseconds(150)), verdict::well);
    EXPECT_EQ(client_health.look(client, now + milliseconds(350)), verdict::lost)
        << "nothing pumps the accepted conn, so nothing acknowledges the second message";
    EXPECT_EQ(accepted_health.look(conn_counts{0, 0}, now + milliseconds(700)), verdict::silent);
}

TEST(PeerHealth, TheLibrarysWordIsLostAtOnce) {
    for (std::int32_t lost : {ZANVO_CONN_LOST_SILENT, ZANVO_CONN_LOST_CLOSED}) {
        peer_health health(milliseconds(1000), milliseconds(3000), start);
        EXPECT_EQ(health.look(conn_counts{1, 0, lost}, start + milliseconds(1)), verdict::lost)
            << lost << ": nothing in flight, something heard, and still lost";
    }
}

// With conn_farewell on (from a file named by ZANVO_CONFIG, read at init; it stays for this
// process), a peer that closes is lost at the next look, however long the limits.
TEST(PeerHealth, AFarewellEndsTheConnAtTheNextLook) {
    std::string path = testing::TempDir() + "peer_health_farewell.cfg";
    std::FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("[localhost]\nconn_farewell = yes\n", file);
    std::fclose(file);
    ASSERT_TRUE(platform::set_environment_text("ZANVO_CONFIG", path.c_str()));
    library lib;
    platform::set_environment_text("ZANVO_CONFIG", nullptr);
    ASSERT_TRUE(lib.init_driver(driver::local_host));
    conn listener = conn::open(driver::local_host, "96");
    conn client = conn::open(driver::local_host);
    ASSERT_TRUE(listener.listen() && client.connect("96"));
    conn accepted = listener.accept();
    ASSERT_TRUE(accepted);
    ASSERT_EQ(client.poll_connect(), connect_status::connected);

    peer_health health(std::chrono::hours(1), std::chrono::hours(1));
    EXPECT_EQ(health.look(accepted), verdict::well);
    client.close();
    conn_counts counts = accepted.stats();
    EXPECT_EQ(counts.lost, ZANVO_CONN_LOST_CLOSED);
    EXPECT_EQ(health.look(counts), verdict::lost);
    EXPECT_FALSE(accepted.send("anyone?"));
}

} // namespace
} // namespace zanvo

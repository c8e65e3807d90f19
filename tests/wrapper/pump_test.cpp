// What ends the pump's receive pass: only "nothing waiting". An empty datagram, from a stranger
// or from the peer, uses up one of the ten attempts like any other datagram that does not count.
#include "wrapper_fixture.h"

namespace zanvo::test {
namespace {

class PumpTest : public WrapperTest {
  protected:
    void SetUp() override {
        WrapperTest::SetUp();
        pair = accept_raw();
        stranger = raw("7000", conn_port(pair.conn));
    }
    std::string receive() {
        char buffer[64];
        std::int32_t got = zanvo_receive_rdm(pair.conn, buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }
    raw_peer pair{};
    zanvo_channel *stranger = nullptr;
};

TEST_F(PumpTest, EmptyDatagramsUseUpAttemptsAndDoNotEndThePass) {
    const struct {
        int empties;
        bool from_peer;
        bool taken_by_first_pump;
    } cases[] = {
        {1, false, true}, {9, false, true}, {10, false, false}, {4, true, true}, {10, true, false},
    };
    std::uint32_t number = 0;
    for (const auto &c : cases) {
        for (int i = 0; i < c.empties; ++i)
            put(c.from_peer ? pair.peer : stranger, bytes{});
        put(pair.peer, data_packet(++number, "data"));
        std::string first = receive();
        EXPECT_EQ(first, c.taken_by_first_pump ? "data" : "")
            << c.empties << " empty datagrams from the " << (c.from_peer ? "peer" : "stranger");
        if (first.empty()) {
            EXPECT_EQ(receive(), "data");
        }
        drain(pair.peer); // the acknowledgements
    }
}

} // namespace
} // namespace zanvo::test

// A game's local server inside the game's own process: the server's listener and the player's
// client talk over Local Host (driver 9, no network at all) through zanvo.hpp. The client sends
// three messages, the server echoes each, the client prints the echoes; then the player leaves
// without a word, and the server's zanvo::peer_health tells it so.
#include <zanvo.hpp>

#include <chrono>
#include <cstdio>
#include <string_view>

int main(int argc, char **argv) {
    const std::string_view argument = argc > 1 ? argv[1] : "";
    if (argument == "--help") {
        std::puts("usage: zanvo-local-server [--help | --version]\n"
                  "A listener and a client in one process over Local Host: three echoes, then the\n"
                  "client leaves and the server notices.");
        return 0;
    }
    if (argument == "--version") {
        std::printf("zanvo-local-server %s\n", ZANVO_VERSION_STRING);
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr, "zanvo-local-server: unexpected argument %s (it takes none)\n",
                     argv[1]);
        return 2;
    }

    zanvo::library library; // made first, so it is the last to go
    if (!library || !library.init_driver(zanvo::driver::local_host))
        return 1;
    zanvo::conn server = zanvo::conn::open(zanvo::driver::local_host, "100");
    zanvo::conn client = zanvo::conn::open(zanvo::driver::local_host);
    if (!server.listen() || !client.connect("100"))
        return 1;
    zanvo::conn player = server.accept(); // in one process the connect packet is already there
    if (!player || client.poll_connect() != zanvo::connect_status::connected)
        return 1;

    const std::string_view lines[] = {"hello", "move 3 4", "bye"};
    std::size_t sent = 0, echoed = 0;
    char buffer[zanvo::local_host_max_message];
    // Nothing reliable leaves during the first second of the library clock: this takes a second.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (echoed < 3 && std::chrono::steady_clock::now() < give_up) { // one frame
        if (sent < 3 && client.send(lines[sent]))
            ++sent;
        while (zanvo::received got = player.receive(buffer)) // the server echoes
            if (!player.send(buffer, got.size()))
                return 1;
        while (zanvo::received got = client.receive(buffer)) {
            std::printf("echo: %.*s\n", static_cast<int>(got.size()), buffer);
            ++echoed;
        }
    }

    // The player goes. With conn_farewell on (a [localhost] section of the file ZANVO_CONFIG
    // names) the library says so at once; without it, the server tells by its message that
    // nobody acknowledges.
    client.close();
    zanvo::peer_health health(std::chrono::milliseconds(300), std::chrono::seconds(10));
    if (echoed < 3 || (!player.send("still there?") && player.stats().lost == 0))
        return 1;
    health.sent();
    while (health.look(player) != zanvo::peer_health::verdict::lost) // one frame each
        if (std::chrono::steady_clock::now() > give_up)
            return 1;
    std::printf(player.stats().lost == ZANVO_CONN_LOST_CLOSED ? "server: the player quit\n"
                                                              : "server: the player is lost\n");
    return 0;
}

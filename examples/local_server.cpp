// A game's local server inside the game's own process: the server's listener and the player's
// client talk over Local Host (driver 9, no network at all) through zanvo.hpp. The client sends
// three messages, the server echoes each, the client prints the echoes.
#include <zanvo.hpp>

#include <chrono>
#include <cstdio>
#include <string_view>

int main() {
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
    return echoed == 3 ? 0 : 1;
}

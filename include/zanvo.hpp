// zanvo.hpp: a header-only C++17 face of the C interface in zanvo.h. It adds nothing to the
// library's exports; every call here is one call of zanvo.h.
//
//   zanvo::library lib;                            // zanvo_init; zanvo_shutdown when it goes
//   if (!lib || !lib.init_driver(zanvo::driver::local_host)) return 1;
//   zanvo::conn listener = zanvo::conn::open(zanvo::driver::local_host, "7");
//   listener.listen();
//   ...
//   std::array<unsigned char, 512> buffer;
//   zanvo::received got = conn.receive(buffer);
//   if (got) use(buffer.data(), got.size());     // a message; else got.nothing() or got.error()
//
// Owners. zanvo::library, zanvo::channel and zanvo::conn own what they opened, are move-only and
// close it when they go (or on close()). Make one zanvo::library per process and let it outlive
// every channel and conn: zanvo_init is process-wide, a second owner made while the first lives
// shares the same library, and whichever goes first shuts it down for both. A channel or conn
// that outlives the library holds a dead handle; its destructor then calls a close that compares
// the value with the open ones, so it must not outlive a new init either.
//
// Results. Yes/no calls give bool ([[nodiscard]]); receives give zanvo::received (a size, nothing,
// or an error); connects give zanvo::connect_status. No call throws, except that the std::string
// forms may throw std::bad_alloc as std::string does. A call on an empty owner (failed open,
// moved from, closed) gives its failure result and calls nothing. The rules of zanvo.h hold
// unchanged: texts the library gives (local_address, peer) live until the owner closes, calls on
// one channel or conn must not overlap, and so on.
#ifndef ZANVO_HPP
#define ZANVO_HPP

#include "zanvo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zanvo {

enum class driver : std::int32_t {
    no_network = ZANVO_DRIVER_NO_NETWORK,
    udp = ZANVO_DRIVER_UDP,
    local_host = ZANVO_DRIVER_LOCAL_HOST,
};

inline constexpr std::size_t address_size = ZANVO_ADDRESS_SIZE;
inline constexpr std::size_t max_message = ZANVO_MAX_MESSAGE;
inline constexpr std::size_t local_host_max_message = ZANVO_LOCAL_HOST_MAX_MESSAGE;
inline constexpr std::uint16_t default_port = ZANVO_DEFAULT_PORT;
inline constexpr std::string_view version = ZANVO_VERSION_STRING;

// Holds any address text the library writes, with its terminator.
using address_text = std::array<char, address_size>;

// What a receive gave: data of size() bytes (also 0 bytes: an empty datagram), nothing, or an
// error. For a channel, nothing also stands for a failed receive and, on UDP, for a datagram
// longer than the buffer (which is dropped); an error comes only from an empty owner. For a conn,
// an error means the next message is longer than the buffer (it stays; conn::next_size() tells
// its length), the conn has no reliable transport (No network), or the owner is empty.
class received {
  public:
    enum class kind { data, nothing, error };

    constexpr received(kind what, std::size_t size) noexcept : what_(what), size_(size) {}

    // True when data was received.
    constexpr explicit operator bool() const noexcept { return what_ == kind::data; }
    constexpr kind what() const noexcept { return what_; }
    constexpr bool nothing() const noexcept { return what_ == kind::nothing; }
    constexpr bool error() const noexcept { return what_ == kind::error; }
    // The bytes received; 0 unless data was received.
    constexpr std::size_t size() const noexcept { return size_; }

  private:
    kind what_;
    std::size_t size_;
};

// The state a connect call left the conn in.
enum class connect_status {
    connected,  // the handshake is done
    connecting, // not yet: poll again (conn::poll_connect) or close the conn
    failed,     // refused, or the conn is neither connecting nor connected
};

// Counts of conn::stats().
struct conn_counts {
    std::int32_t in;  // messages received and held, those behind a missing one included
    std::int32_t out; // messages sent and not yet released: the messages in flight
};

namespace detail {

template <typename T>
inline constexpr bool is_byte_v = std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                                  std::is_same_v<T, unsigned char> || std::is_same_v<T, std::byte>;

// A contiguous range of bytes: std::data and std::size apply and the elements are bytes;
// writable when the elements are not const.
template <typename R, typename = void> struct byte_range {
    static constexpr bool readable = false;
    static constexpr bool writable = false;
};
template <typename R>
struct byte_range<R, std::void_t<decltype(std::data(std::declval<R &>())),
                                 decltype(std::size(std::declval<R &>()))>> {
    using element = std::remove_pointer_t<decltype(std::data(std::declval<R &>()))>;
    static constexpr bool readable = is_byte_v<std::remove_cv_t<element>>;
    static constexpr bool writable = readable && !std::is_const_v<element>;
};

// Bytes to read from; texts (anything that is a std::string_view) go by the string_view form.
template <typename R>
inline constexpr bool readable_bytes_v =
    byte_range<const R>::readable && !std::is_convertible_v<const R &, std::string_view>;

// Bytes to write into.
template <typename R> inline constexpr bool writable_bytes_v = byte_range<R>::writable;

// Sizes above what an int32_t holds: a send is refused, a receive offers the first 2^31 - 1 bytes.
constexpr bool fits(std::size_t size) noexcept {
    return size <= static_cast<std::size_t>(INT32_MAX);
}
constexpr std::int32_t clamp(std::size_t size) noexcept {
    return fits(size) ? static_cast<std::int32_t>(size) : INT32_MAX;
}

inline connect_status connect_status_of_wait(std::int32_t result) noexcept {
    if (result == 0)
        return connect_status::connected;
    return result > 0 ? connect_status::connecting : connect_status::failed;
}

// Move-only ownership of one handle, closed by Close when the owner goes.
template <typename Handle, std::int32_t(ZANVO_CALL *Close)(Handle *), std::int32_t Closed>
class owner {
  public:
    owner() noexcept = default;
    explicit owner(Handle *adopted) noexcept : handle_(adopted) {}
    owner(owner &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    owner &operator=(owner &&other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    owner(const owner &) = delete;
    owner &operator=(const owner &) = delete;
    ~owner() { reset(); }

    explicit operator bool() const noexcept { return handle_ != nullptr; }
    Handle *get() const noexcept { return handle_; }
    // Gives the handle up without closing it; the owner is empty afterwards.
    [[nodiscard]] Handle *release() noexcept { return std::exchange(handle_, nullptr); }
    // Closes what it owns; true when the library closed it. The owner is empty afterwards.
    bool close() noexcept { return handle_ && Close(std::exchange(handle_, nullptr)) == Closed; }

  protected:
    void reset() noexcept {
        if (handle_)
            Close(std::exchange(handle_, nullptr));
    }
    Handle *handle_ = nullptr;
};

} // namespace detail

// The library's life: zanvo_init when made, zanvo_shutdown when it goes. One per process (see
// above). Test it before use: false when zanvo_init failed.
class library {
  public:
    library() noexcept : owns_(zanvo_init() == 0) {}
    library(library &&other) noexcept : owns_(std::exchange(other.owns_, false)) {}
    library &operator=(library &&other) noexcept {
        if (this != &other) {
            shutdown();
            owns_ = std::exchange(other.owns_, false);
        }
        return *this;
    }
    library(const library &) = delete;
    library &operator=(const library &) = delete;
    ~library() { shutdown(); }

    explicit operator bool() const noexcept { return owns_; }
    // zanvo_initdriver: true when the driver is initialised.
    [[nodiscard]] bool init_driver(driver which) noexcept {
        return owns_ && zanvo_initdriver(static_cast<std::int32_t>(which)) == 1;
    }
    // Shuts the library down now, closing every channel and conn (their owners then hold dead
    // handles: let them go before a new library is made). True when this owner shut it down.
    bool shutdown() noexcept { return std::exchange(owns_, false) && zanvo_shutdown() == 0; }

  private:
    bool owns_;
};

// An unreliable datagram channel.
class channel : public detail::owner<zanvo_channel, zanvo_closechannel, 0> {
  public:
    using owner::owner;

    // zanvo_openchannel; an empty channel when it failed. binding: the driver's address form, or
    // null for any free address.
    [[nodiscard]] static channel open(driver which, const char *binding = nullptr) noexcept {
        return channel(zanvo_openchannel(static_cast<std::int32_t>(which), binding));
    }
    [[nodiscard]] static channel open(driver which, const std::string &binding) noexcept {
        return open(which, binding.c_str());
    }

    // zanvo_assigntarget: true when the driver took the target.
    [[nodiscard]] bool assign_target(const char *target) noexcept {
        return handle_ && zanvo_assigntarget(handle_, target) == 0;
    }
    [[nodiscard]] bool assign_target(const std::string &target) noexcept {
        return assign_target(target.c_str());
    }

    // The local address text, valid until the channel is closed; empty for an empty channel.
    std::string_view local_address() const noexcept {
        const char *text = handle_ ? zanvo_getlocaladdress(handle_) : nullptr;
        return text ? std::string_view(text) : std::string_view();
    }

    // zanvo_send of one datagram: true when the driver took it (it may still be lost or, on Local
    // Host, dropped at a full or unbound target).
    [[nodiscard]] bool send(const void *data, std::size_t size) noexcept {
        return handle_ && detail::fits(size) &&
               zanvo_send(handle_, data, static_cast<std::int32_t>(size)) == 0;
    }
    [[nodiscard]] bool send(std::string_view text) noexcept {
        return send(text.data(), text.size());
    }
    template <typename R, std::enable_if_t<detail::readable_bytes_v<R>, int> = 0>
    [[nodiscard]] bool send(const R &bytes) noexcept {
        return send(std::data(bytes), std::size(bytes));
    }

    // zanvo_receive of one waiting datagram, without waiting. UDP drops a datagram longer than
    // the buffer (nothing); Local Host copies its first capacity bytes.
    received receive(void *buffer, std::size_t capacity) noexcept {
        return receive_into(buffer, capacity, nullptr);
    }
    received receive(void *buffer, std::size_t capacity, address_text &sender) noexcept {
        sender[0] = '\0';
        return receive_into(buffer, capacity, sender.data());
    }
    received receive(void *buffer, std::size_t capacity, std::string &sender) {
        address_text text;
        received got = receive(buffer, capacity, text);
        if (got)
            sender.assign(text.data());
        return got;
    }
    template <typename R, std::enable_if_t<detail::writable_bytes_v<R>, int> = 0>
    received receive(R &bytes) noexcept {
        return receive(std::data(bytes), std::size(bytes));
    }
    template <typename R, std::enable_if_t<detail::writable_bytes_v<R>, int> = 0>
    received receive(R &bytes, address_text &sender) noexcept {
        return receive(std::data(bytes), std::size(bytes), sender);
    }
    template <typename R, std::enable_if_t<detail::writable_bytes_v<R>, int> = 0>
    received receive(R &bytes, std::string &sender) {
        return receive(std::data(bytes), std::size(bytes), sender);
    }

    // zanvo_query: true when a datagram is waiting.
    [[nodiscard]] bool waiting() const noexcept { return handle_ && zanvo_query(handle_) == 1; }

  private:
    received receive_into(void *buffer, std::size_t capacity, char *sender) noexcept {
        if (!handle_)
            return received(received::kind::error, 0);
        std::int32_t got = zanvo_receive(handle_, buffer, detail::clamp(capacity), sender);
        if (got < 0)
            return received(received::kind::nothing, 0);
        return received(received::kind::data, static_cast<std::size_t>(got));
    }
};

// A reliable, ordered conn. Its work (sending, resending, acknowledging, taking in) runs only in
// send, receive, next_size, skip, stats and pump: call one of them on every conn every frame.
class conn : public detail::owner<zanvo_conn, zanvo_closeconn, 0> {
  public:
    using owner::owner;

    // zanvo_openconn: an idle conn, or an empty one when it failed.
    [[nodiscard]] static conn open(driver which, const char *binding = nullptr) noexcept {
        return conn(zanvo_openconn(static_cast<std::int32_t>(which), binding));
    }
    [[nodiscard]] static conn open(driver which, const std::string &binding) noexcept {
        return open(which, binding.c_str());
    }

    // zanvo_listen: true when the conn now listens.
    [[nodiscard]] bool listen() noexcept { return handle_ && zanvo_listen(handle_) == 0; }
    // zanvo_poll_listen: a new connected conn for a new client, or an empty one. At most one
    // client per call; not from two threads at once.
    [[nodiscard]] conn accept() noexcept {
        return conn(handle_ ? zanvo_poll_listen(handle_) : nullptr);
    }

    // zanvo_connect: true when the conn is now connecting. Then poll_connect at a paced rate:
    // every poll that finds no answer sends the connect packet again.
    [[nodiscard]] bool connect(const char *target) noexcept {
        return handle_ && zanvo_connect(handle_, target) == 0;
    }
    [[nodiscard]] bool connect(const std::string &target) noexcept {
        return connect(target.c_str());
    }
    // zanvo_poll_connect.
    [[nodiscard]] connect_status poll_connect() noexcept {
        std::int32_t polled = handle_ ? zanvo_poll_connect(handle_) : -1;
        if (polled > 0)
            return connect_status::connected;
        return polled == 0 ? connect_status::connecting : connect_status::failed;
    }
    // zanvo_connect_wait_time: busy-waits one second per poll, up to polls + 1 polls.
    [[nodiscard]] connect_status connect_wait(const char *target, std::int32_t polls) noexcept {
        return detail::connect_status_of_wait(
            handle_ ? zanvo_connect_wait_time(handle_, target, polls) : -1);
    }
    // zanvo_connect_wait_cb (no limit) and zanvo_connect_wait_cb_time (at most polls polls):
    // stop is asked before every poll; non-zero stops after that poll.
    [[nodiscard]] connect_status connect_wait_cb(const char *target,
                                                 zanvo_wait_callback stop) noexcept {
        return detail::connect_status_of_wait(handle_ ? zanvo_connect_wait_cb(handle_, target, stop)
                                                      : -1);
    }
    [[nodiscard]] connect_status connect_wait_cb(const char *target, zanvo_wait_callback stop,
                                                 std::int32_t polls) noexcept {
        return detail::connect_status_of_wait(
            handle_ ? zanvo_connect_wait_cb_time(handle_, target, stop, polls) : -1);
    }

    // The peer's address text while connected, valid until the conn is closed; else empty.
    std::string_view peer() const noexcept {
        const char *text = handle_ ? zanvo_getpeer(handle_) : nullptr;
        return text ? std::string_view(text) : std::string_view();
    }
    [[nodiscard]] bool connected() const noexcept { return !peer().empty(); }

    // zanvo_send_rdm: true when the message was queued (and pumped). False for an empty message,
    // one longer than the conn delivers (max_message, local_host_max_message), a full window
    // (pump and try again), no memory, or a No network conn.
    [[nodiscard]] bool send(const void *data, std::size_t size) noexcept {
        return handle_ && detail::fits(size) &&
               zanvo_send_rdm(handle_, data, static_cast<std::int32_t>(size)) == 0;
    }
    [[nodiscard]] bool send(std::string_view text) noexcept {
        return send(text.data(), text.size());
    }
    template <typename R, std::enable_if_t<detail::readable_bytes_v<R>, int> = 0>
    [[nodiscard]] bool send(const R &bytes) noexcept {
        return send(std::data(bytes), std::size(bytes));
    }

    // zanvo_receive_rdm: pumps, then hands over the next message in order. Call it until it gives
    // nothing whenever you poll, so the receiving window keeps moving.
    received receive(void *buffer, std::size_t capacity) noexcept {
        std::int32_t got =
            handle_ ? zanvo_receive_rdm(handle_, buffer, detail::clamp(capacity)) : -1;
        if (got < 0)
            return received(received::kind::error, 0);
        if (got == 0)
            return received(received::kind::nothing, 0);
        return received(received::kind::data, static_cast<std::size_t>(got));
    }
    template <typename R, std::enable_if_t<detail::writable_bytes_v<R>, int> = 0>
    received receive(R &bytes) noexcept {
        return receive(std::data(bytes), std::size(bytes));
    }

    // zanvo_query_rdm: pumps; the length of the next message ready, 0 when none is.
    std::size_t next_size() noexcept {
        std::int32_t size = handle_ ? zanvo_query_rdm(handle_) : 0;
        return size > 0 ? static_cast<std::size_t>(size) : 0;
    }
    // zanvo_ignore_rdm: pumps; true when the next ready message was discarded.
    bool skip() noexcept { return handle_ && zanvo_ignore_rdm(handle_) == 1; }
    // zanvo_conn_stats: pumps, then counts (both 0 for an empty conn).
    conn_counts stats() noexcept {
        conn_counts counts{0, 0};
        if (handle_)
            zanvo_conn_stats(handle_, &counts.in, &counts.out);
        return counts;
    }
    // Just the pump: what a conn that only sends must still be given.
    void pump() noexcept {
        if (handle_)
            zanvo_conn_stats(handle_, nullptr, nullptr);
    }
};

} // namespace zanvo

#endif // ZANVO_HPP

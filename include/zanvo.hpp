// zanvo.hpp: a header-only C++17 face of the C interface in zanvo.h. It adds nothing to the
// library's exports; every call here is one call of zanvo.h.
//
//   zanvo::library lib;                            // zanvo_init; zanvo_shutdown when the last goes
//   if (!lib || !lib.init_driver(zanvo::driver::local_host)) return 1;
//   zanvo::conn listener = zanvo::conn::open(zanvo::driver::local_host, "7");
//   listener.listen();
//   ...
//   std::array<unsigned char, 512> buffer;
//   zanvo::received got = conn.receive(buffer);
//   if (got) use(buffer.data(), got.size());     // a message; else got.nothing() or got.error()
//
// Owners. zanvo::library, zanvo::channel and zanvo::conn own what they opened, are move-only and
// close it when they go (or on close()). zanvo_init is process-wide, so library owners share it:
// the first one made initialises the library (or, when the host called zanvo_init itself, takes
// that library over), every later one made while it lives joins it, and the last of them to go
// shuts it down. Each shutdown through the header (the last library owner, or zanvo::shutdown())
// starts a new generation; a channel or conn owner remembers the generation it was opened in and,
// once that has ended, neither closes nor calls anything: its handle died with the shutdown, and
// the same value may name a channel or conn opened since. The header knows only of the shutdowns
// it makes: a host that calls zanvo_shutdown itself must call zanvo::shutdown() instead (or
// release() every owner first), or an owner from before could close a record made after it. The
// count and the generation live in this header, once per program or shared library that includes
// it: owners in two of them (a DLL and its program) know nothing of each other's.
//
// Results. Yes/no calls give bool ([[nodiscard]]); receives give zanvo::received (a size, nothing,
// or an error); connects give zanvo::connect_status. No call throws, except: the std::string
// forms and the std::string_view forms given a text of more than 255 characters may throw
// std::bad_alloc, as std::string does (shorter texts are copied on the stack, to give the C call
// its terminator); and a connect-and-wait call rethrows what its stop callback threw. A call on an
// empty owner (failed open, moved from, closed, or from an ended generation) gives its failure
// result and calls nothing. The rules of zanvo.h hold unchanged: texts the library gives
// (local_address, peer) live until the owner closes, calls on one channel or conn must not
// overlap, init and shutdown (making and destroying library owners) overlap no other call, and so
// on.
#ifndef ZANVO_HPP
#define ZANVO_HPP

// MSVC keeps __cplusplus at 199711L without /Zc:__cplusplus and tells the standard in _MSVC_LANG.
#if defined(_MSVC_LANG) && _MSVC_LANG > __cplusplus
#define ZANVO_HPP_STANDARD _MSVC_LANG
#else
#define ZANVO_HPP_STANDARD __cplusplus
#endif
#if ZANVO_HPP_STANDARD < 201703L
// Alone, so that an older standard gets this one message and no cascade of others.
#error "zanvo.hpp needs C++17 or later (-std=c++17); C and older C++ hosts include zanvo.h"
#else

#include "zanvo.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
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
inline constexpr long version_number = ZANVO_VERSION;
// The built-in conn settings (a configuration file may change them) and the Local Host queue.
inline constexpr std::int32_t default_window = ZANVO_DEFAULT_WINDOW;
inline constexpr std::chrono::milliseconds default_resend_rate{ZANVO_DEFAULT_RESEND_RATE};
inline constexpr std::int32_t local_host_queue = ZANVO_LOCAL_HOST_QUEUE;
inline constexpr std::int32_t receives_per_call = ZANVO_RECEIVES_PER_CALL;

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

// Counts of conn::stats(), and what it gave.
struct conn_counts {
    std::int32_t in;  // messages received and held, those behind a missing one included
    std::int32_t out; // messages sent and not yet released: the messages in flight
    // 0 while the conn lives; ZANVO_CONN_LOST_SILENT or ZANVO_CONN_LOST_CLOSED once the library
    // has given its peer up, which it does only with conn_timeout or conn_farewell on.
    std::int32_t lost = 0;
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

// The header's shared state (see Owners above). The count of library owners and the generation
// change only while a library owner is made or goes, or in zanvo::shutdown(), which overlap no
// other call of the library; the generation is atomic all the same, so that owners on other
// threads read it without a data race.
struct shared_state {
    std::int32_t library_owners = 0;
    std::atomic<std::uint32_t> generation{0};
};
inline shared_state shared;

inline std::uint32_t current_generation() noexcept {
    return shared.generation.load(std::memory_order_acquire);
}

// Shuts the library down and ends the generation: every owner of before goes empty.
inline bool shut_down() noexcept {
    shared.library_owners = 0;
    shared.generation.fetch_add(1, std::memory_order_acq_rel);
    return zanvo_shutdown() == 0;
}

// A NUL-terminated copy of a text for the C calls: on the stack up to 255 characters, else in a
// std::string (which may throw std::bad_alloc). The C call then sees exactly the text, up to its
// first NUL, as it would see the same characters given as a C string.
class c_text {
  public:
    explicit c_text(std::string_view text) {
        if (text.size() < stack_.size()) {
            if (!text.empty())
                std::memcpy(stack_.data(), text.data(), text.size());
            stack_[text.size()] = '\0';
            text_ = stack_.data();
        } else {
            heap_.assign(text.data(), text.size());
            text_ = heap_.c_str();
        }
    }
    c_text(const c_text &) = delete;
    c_text &operator=(const c_text &) = delete;
    const char *get() const noexcept { return text_; }

  private:
    std::array<char, 256> stack_;
    std::string heap_;
    const char *text_;
};

// The C wait callbacks take no argument, so the callable of a connect-and-wait call reaches the
// trampoline through the calling thread's current wait; what it throws is kept there and
// rethrown once the C call has returned. A callback that itself waits saves and restores it.
struct wait_context {
    void *callable;
    bool (*ask)(void *callable); // true: stop
    std::exception_ptr thrown;
};
inline thread_local wait_context *current_wait = nullptr;

inline std::int32_t ZANVO_CALL wait_trampoline() noexcept {
    wait_context *wait = current_wait;
    try {
        return wait->ask(wait->callable) ? 1 : 0;
    } catch (...) {
        wait->thrown = std::current_exception();
        return 1; // stop: the wait ends after this pass's poll
    }
}

// Runs call(trampoline) with stop as the thread's current wait, then rethrows what stop threw.
template <typename Stop, typename Call> std::int32_t wait_with(Stop &stop, Call call) {
    wait_context wait{const_cast<std::remove_const_t<Stop> *>(std::addressof(stop)),
                      [](void *callable) -> bool {
                          return static_cast<bool>((*static_cast<Stop *>(callable))());
                      },
                      nullptr};
    wait_context *outer = std::exchange(current_wait, &wait);
    std::int32_t result = call(&wait_trampoline);
    current_wait = outer;
    if (wait.thrown)
        std::rethrow_exception(wait.thrown);
    return result;
}

inline connect_status connect_status_of_wait(std::int32_t result) noexcept {
    if (result == 0)
        return connect_status::connected;
    return result > 0 ? connect_status::connecting : connect_status::failed;
}

// Move-only ownership of one handle of one generation, closed by Close when the owner goes. Every
// call first asks live(): a handle of an ended generation died in that shutdown and is dropped
// unclosed, so that a record made since at the same address is never touched.
template <typename Handle, std::int32_t(ZANVO_CALL *Close)(Handle *), std::int32_t Closed>
class owner {
  public:
    owner() noexcept = default;
    // Adopts a handle of the current generation.
    explicit owner(Handle *adopted) noexcept
        : handle_(adopted), generation_(current_generation()) {}
    owner(owner &&other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), generation_(other.generation_) {}
    owner &operator=(owner &&other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
            generation_ = other.generation_;
        }
        return *this;
    }
    owner(const owner &) = delete;
    owner &operator=(const owner &) = delete;
    ~owner() { reset(); }

    // False for an empty owner, and for one whose handle died in a shutdown since.
    explicit operator bool() const noexcept { return live(); }
    // The handle; null when the owner is empty or its generation has ended.
    Handle *get() const noexcept { return live() ? handle_ : nullptr; }
    // Gives the handle up without closing it (null as get() gives); the owner is empty afterwards.
    [[nodiscard]] Handle *release() noexcept {
        Handle *given = get();
        handle_ = nullptr;
        return given;
    }
    // Closes what it owns; true when the library closed it. The owner is empty afterwards.
    bool close() noexcept {
        Handle *closing = release();
        return closing && Close(closing) == Closed;
    }

  protected:
    bool live() const noexcept { return handle_ && generation_ == current_generation(); }
    void reset() noexcept { close(); }
    // The handle for a call, or null when there is none to call with.
    Handle *handle() const noexcept { return get(); }

  private:
    Handle *handle_ = nullptr;
    std::uint32_t generation_ = 0;
};

} // namespace detail

// A share of the library's life (see Owners above): the first owner made calls zanvo_init, later
// ones made while one lives join it, and the last to go calls zanvo_shutdown. Test it before use:
// false when zanvo_init failed, once moved from or shut down, and once a zanvo::shutdown() has
// ended its generation.
class library {
  public:
    library() noexcept {
        if (detail::shared.library_owners == 0 && zanvo_init() != 0)
            return;
        ++detail::shared.library_owners;
        owns_ = true;
        generation_ = detail::current_generation();
    }
    library(library &&other) noexcept
        : owns_(std::exchange(other.owns_, false)), generation_(other.generation_) {}
    library &operator=(library &&other) noexcept {
        if (this != &other) {
            shutdown();
            owns_ = std::exchange(other.owns_, false);
            generation_ = other.generation_;
        }
        return *this;
    }
    library(const library &) = delete;
    library &operator=(const library &) = delete;
    ~library() { shutdown(); }

    explicit operator bool() const noexcept { return live(); }
    // zanvo_initdriver: true when the driver is initialised.
    [[nodiscard]] bool init_driver(driver which) noexcept {
        return live() && zanvo_initdriver(static_cast<std::int32_t>(which)) == 1;
    }
    // Gives this owner's share up now; the last share shuts the library down, closing every
    // channel and conn (whose owners go empty). True when this call shut the library down.
    bool shutdown() noexcept {
        if (!std::exchange(owns_, false) || generation_ != detail::current_generation())
            return false;
        return --detail::shared.library_owners == 0 && detail::shut_down();
    }

  private:
    bool live() const noexcept { return owns_ && generation_ == detail::current_generation(); }
    bool owns_ = false;
    std::uint32_t generation_ = 0;
};

// zanvo_shutdown for a host that shuts down under its owners: every library, channel and conn
// owner goes empty (none closes anything later). True when the library was initialised.
inline bool shutdown() noexcept {
    return detail::shut_down();
}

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
    [[nodiscard]] static channel open(driver which, std::string_view binding) {
        return open(which, detail::c_text(binding).get());
    }

    // zanvo_assigntarget: true when the driver took the target.
    [[nodiscard]] bool assign_target(const char *target) noexcept {
        zanvo_channel *h = handle();
        return h && zanvo_assigntarget(h, target) == 0;
    }
    [[nodiscard]] bool assign_target(const std::string &target) noexcept {
        return assign_target(target.c_str());
    }
    [[nodiscard]] bool assign_target(std::string_view target) {
        return assign_target(detail::c_text(target).get());
    }

    // The local address text, valid until the channel is closed; empty for an empty channel.
    std::string_view local_address() const noexcept {
        zanvo_channel *h = handle();
        const char *text = h ? zanvo_getlocaladdress(h) : nullptr;
        return text ? std::string_view(text) : std::string_view();
    }

    // zanvo_send of one datagram: true when the driver took it (it may still be lost or, on Local
    // Host, dropped at a full or unbound target).
    [[nodiscard]] bool send(const void *data, std::size_t size) noexcept {
        zanvo_channel *h = handle();
        return h && detail::fits(size) && zanvo_send(h, data, static_cast<std::int32_t>(size)) == 0;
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
    [[nodiscard]] bool waiting() const noexcept {
        zanvo_channel *h = handle();
        return h && zanvo_query(h) == 1;
    }

  private:
    received receive_into(void *buffer, std::size_t capacity, char *sender) noexcept {
        zanvo_channel *h = handle();
        if (!h)
            return received(received::kind::error, 0);
        std::int32_t got = zanvo_receive(h, buffer, detail::clamp(capacity), sender);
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
    [[nodiscard]] static conn open(driver which, std::string_view binding) {
        return open(which, detail::c_text(binding).get());
    }

    // zanvo_listen: true when the conn now listens.
    [[nodiscard]] bool listen() noexcept {
        zanvo_conn *h = handle();
        return h && zanvo_listen(h) == 0;
    }
    // zanvo_poll_listen: a new connected conn for a new client, or an empty one. At most one
    // client per call; not from two threads at once.
    [[nodiscard]] conn accept() noexcept {
        zanvo_conn *h = handle();
        return conn(h ? zanvo_poll_listen(h) : nullptr);
    }

    // zanvo_connect: true when the conn is now connecting. Then poll_connect at a paced rate:
    // every poll that finds no answer sends the connect packet again.
    [[nodiscard]] bool connect(const char *target) noexcept {
        zanvo_conn *h = handle();
        return h && zanvo_connect(h, target) == 0;
    }
    [[nodiscard]] bool connect(const std::string &target) noexcept {
        return connect(target.c_str());
    }
    [[nodiscard]] bool connect(std::string_view target) {
        return connect(detail::c_text(target).get());
    }
    // zanvo_poll_connect.
    [[nodiscard]] connect_status poll_connect() noexcept {
        zanvo_conn *h = handle();
        std::int32_t polled = h ? zanvo_poll_connect(h) : -1;
        if (polled > 0)
            return connect_status::connected;
        return polled == 0 ? connect_status::connecting : connect_status::failed;
    }
    // zanvo_connect_wait_time: busy-waits one second per poll, up to polls + 1 polls.
    [[nodiscard]] connect_status connect_wait(const char *target, std::int32_t polls) noexcept {
        zanvo_conn *h = handle();
        return detail::connect_status_of_wait(h ? zanvo_connect_wait_time(h, target, polls) : -1);
    }
    [[nodiscard]] connect_status connect_wait(std::string_view target, std::int32_t polls) {
        return connect_wait(detail::c_text(target).get(), polls);
    }
    // zanvo_connect_wait_cb (no limit) and zanvo_connect_wait_cb_time (at most polls polls): stop
    // is asked before every poll, and true (non-zero) stops the wait after that poll. stop is any
    // callable giving something that tests as bool (a lambda with captures, a function), or a
    // zanvo_wait_callback; a null zanvo_wait_callback waits without limit. What stop throws stops
    // the wait as true would and is rethrown here once the C call has returned: the conn is then
    // connected or still connecting, as poll_connect tells.
    template <typename Stop>
    [[nodiscard]] connect_status connect_wait_cb(const char *target, Stop &&stop) {
        return wait_cb(stop, [&](zanvo_conn *h, zanvo_wait_callback ask) {
            return zanvo_connect_wait_cb(h, target, ask);
        });
    }
    template <typename Stop>
    [[nodiscard]] connect_status connect_wait_cb(const char *target, Stop &&stop,
                                                 std::int32_t polls) {
        return wait_cb(stop, [&](zanvo_conn *h, zanvo_wait_callback ask) {
            return zanvo_connect_wait_cb_time(h, target, ask, polls);
        });
    }
    template <typename Stop>
    [[nodiscard]] connect_status connect_wait_cb(std::string_view target, Stop &&stop) {
        return connect_wait_cb(detail::c_text(target).get(), std::forward<Stop>(stop));
    }
    template <typename Stop>
    [[nodiscard]] connect_status connect_wait_cb(std::string_view target, Stop &&stop,
                                                 std::int32_t polls) {
        return connect_wait_cb(detail::c_text(target).get(), std::forward<Stop>(stop), polls);
    }

    // The peer's address text while connected, valid until the conn is closed; else empty.
    std::string_view peer() const noexcept {
        zanvo_conn *h = handle();
        const char *text = h ? zanvo_getpeer(h) : nullptr;
        return text ? std::string_view(text) : std::string_view();
    }
    [[nodiscard]] bool connected() const noexcept { return !peer().empty(); }

    // zanvo_send_rdm: true when the message was queued (and pumped). False for an empty message,
    // one longer than the conn delivers (max_message, local_host_max_message), a full window
    // (pump and try again), no memory, or a No network conn.
    [[nodiscard]] bool send(const void *data, std::size_t size) noexcept {
        zanvo_conn *h = handle();
        return h && detail::fits(size) &&
               zanvo_send_rdm(h, data, static_cast<std::int32_t>(size)) == 0;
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
        zanvo_conn *h = handle();
        std::int32_t got = h ? zanvo_receive_rdm(h, buffer, detail::clamp(capacity)) : -1;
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
        zanvo_conn *h = handle();
        std::int32_t size = h ? zanvo_query_rdm(h) : 0;
        return size > 0 ? static_cast<std::size_t>(size) : 0;
    }
    // zanvo_ignore_rdm: pumps; true when the next ready message was discarded.
    bool skip() noexcept {
        zanvo_conn *h = handle();
        return h && zanvo_ignore_rdm(h) == 1;
    }
    // zanvo_conn_stats: pumps, then counts (both 0 for an empty conn) and whether it is lost.
    conn_counts stats() noexcept {
        conn_counts counts{0, 0};
        if (zanvo_conn *h = handle())
            counts.lost = zanvo_conn_stats(h, &counts.in, &counts.out);
        return counts;
    }
    // Just the pump: what a conn that only sends must still be given.
    void pump() noexcept {
        if (zanvo_conn *h = handle())
            zanvo_conn_stats(h, nullptr, nullptr);
    }

  private:
    // A null zanvo_wait_callback goes to the C call as it is (no limit); anything else is asked
    // through the trampoline, which keeps what it throws.
    template <typename Stop, typename Call> connect_status wait_cb(Stop &stop, Call call) {
        if constexpr (std::is_function_v<Stop>) {
            Stop *pointer = &stop; // a function is asked through its address
            return wait_cb(pointer, call);
        } else {
            zanvo_conn *h = handle();
            if (!h)
                return connect_status::failed;
            if constexpr (std::is_convertible_v<Stop &, zanvo_wait_callback>) {
                if (static_cast<zanvo_wait_callback>(stop) == nullptr)
                    return detail::connect_status_of_wait(call(h, nullptr));
            }
            return detail::connect_status_of_wait(
                detail::wait_with(stop, [&](zanvo_wait_callback ask) { return call(h, ask); }));
        }
    }
};

// Tells a host when a connected conn's peer seems gone. With conn_timeout or conn_farewell on in
// the configuration file the library says so itself (conn_counts::lost), and the verdict is lost
// at once; without them, and against what they cannot see, it judges by the conn's counts over
// time. Give it the limits, then look() once per frame with the counts of conn::stats() (which
// pumps), before your receive loop:
//
//   zanvo::peer_health health(std::chrono::seconds(10), std::chrono::seconds(30));
//   ...every frame:
//   switch (health.look(conn.stats())) {
//   case zanvo::peer_health::verdict::lost: drop(conn); break;   // nothing acknowledged for 10 s
//   case zanvo::peer_health::verdict::silent: ping(conn); break; // nothing received for 30 s
//   case zanvo::peer_health::verdict::well: break;
//   }
//
// Lost: the library gave the conn up (counts.lost), or messages are in flight (out > 0) and none
// has been released for lost_after. A release
// shows as an out count that falls between two looks, or reaches 0. A host that sends while
// messages are in flight hides releases behind its new messages: tell sent() of each message
// sent, and a release shows as a count below the last one plus those. Silent: nothing arrived
// for silent_after. An arrival shows as an in count above 0 at a look (a message waits to be
// taken), or by heard(), which a host that receives before it looks calls for each message it
// takes. Both clocks start when the helper is made (or reset). Times are the host's: pass now
// from std::chrono::steady_clock, or leave it out.
class peer_health {
  public:
    using clock = std::chrono::steady_clock;
    enum class verdict { well, silent, lost };

    peer_health(clock::duration lost_after, clock::duration silent_after,
                clock::time_point now = clock::now()) noexcept
        : lost_after_(lost_after), silent_after_(silent_after) {
        reset(now);
    }

    // Starts both clocks anew, as for a conn just connected.
    void reset(clock::time_point now = clock::now()) noexcept {
        released_at_ = heard_at_ = now;
        last_out_ = 0;
        sent_ = 0;
    }
    // Counts messages sent since the last look.
    void sent(std::int32_t messages = 1) noexcept { sent_ += messages; }
    // A message arrived (the host took it).
    void heard(clock::time_point now = clock::now()) noexcept { heard_at_ = now; }

    // One look at the conn's counts; lost comes before silent.
    verdict look(conn_counts counts, clock::time_point now = clock::now()) noexcept {
        if (counts.out == 0 || counts.out < last_out_ + sent_)
            released_at_ = now;
        last_out_ = counts.out;
        sent_ = 0;
        if (counts.in > 0)
            heard_at_ = now;
        if (counts.lost != 0 || (counts.out > 0 && now - released_at_ >= lost_after_))
            return verdict::lost;
        if (now - heard_at_ >= silent_after_)
            return verdict::silent;
        return verdict::well;
    }
    // Pumps the conn and looks at its counts.
    verdict look(conn &peer, clock::time_point now = clock::now()) noexcept {
        return look(peer.stats(), now);
    }

    // How long nothing was released while messages were in flight, and since anything arrived.
    clock::duration unreleased_for(clock::time_point now = clock::now()) const noexcept {
        return last_out_ > 0 ? now - released_at_ : clock::duration::zero();
    }
    clock::duration silent_for(clock::time_point now = clock::now()) const noexcept {
        return now - heard_at_;
    }

  private:
    clock::duration lost_after_, silent_after_;
    clock::time_point released_at_, heard_at_;
    std::int32_t last_out_ = 0; // the out count at the last look
    std::int32_t sent_ = 0;     // messages sent since
};

} // namespace zanvo

#endif // C++17
#undef ZANVO_HPP_STANDARD
#endif // ZANVO_HPP

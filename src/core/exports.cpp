// The exported interface: each function forwards to one core operation with the same arguments
// and returns its result unchanged. The one check: outside init..shutdown nothing of the library
// exists (lists, locks, clock, drivers), so every call but init and shutdown gives its failure
// result there and touches nothing, not even its arguments.
#include "zanvo.h"

#include "channels/channels.h"
#include "conns/connect_wait.h"
#include "conns/conns.h"
#include "core/lifecycle.h"

#include <type_traits>

using namespace zanvo;

namespace {

// Params come from the operation's own signature and Args from what the export passes, so each
// argument converts at the call below. The type_identity_t keeps failure out of deduction: Result
// is taken from the operation's return type alone, and a plain nullptr or 0 then converts to it.
// Deduced from both, nullptr would give std::nullptr_t and clash with, say, zanvo_channel *.
template <typename Result, typename... Params, typename... Args>
Result when_initialised(std::type_identity_t<Result> failure, Result (*operation)(Params...),
                        Args... args) {
    // Tested before args are used at all, so a stale or null handle passed outside init..shutdown
    // is never followed.
    if (!library_is_initialised()) [[unlikely]]
        return failure;
    // The flag is read once and nothing here holds off a shutdown, so the host must keep shutdown
    // from overlapping a running operation.
    return operation(args...);
}

} // namespace

extern "C" {

// Not guarded, since this is the call that sets the flag: behind when_initialised it could never
// succeed. A repeated init gives 0 and builds nothing anew.
int32_t ZANVO_CALL zanvo_init(void) {
    return library_init();
}
// library_shutdown reads the flag itself and gives 1 when there is nothing to tear down, so a
// second shutdown in a row gives 1.
int32_t ZANVO_CALL zanvo_shutdown(void) {
    return library_shutdown();
}
// The failure value is 0 because success is 1 here: library_initdriver answers whether the number
// is in the initialised set.
int32_t ZANVO_CALL zanvo_initdriver(int32_t driver) {
    return when_initialised(0, library_initdriver, driver);
}

zanvo_channel *ZANVO_CALL zanvo_openchannel(int32_t driver, const char *binding) {
    return when_initialised(nullptr, channel_open, driver, binding);
}
// Gives 1 outside init..shutdown where zanvo_closeconn gives -1, so a test for a negative result
// alone would miss it.
int32_t ZANVO_CALL zanvo_closechannel(zanvo_channel *channel) {
    return when_initialised(1, channel_close, channel);
}
int32_t ZANVO_CALL zanvo_assigntarget(zanvo_channel *channel, const char *target) {
    return when_initialised(-1, channel_assign_target, channel, target);
}
const char *ZANVO_CALL zanvo_getlocaladdress(zanvo_channel *channel) {
    return when_initialised(nullptr, channel_local_address, channel);
}
int32_t ZANVO_CALL zanvo_send(zanvo_channel *channel, const void *data, int32_t length) {
    return when_initialised(-1, channel_send, channel, data, length);
}
// On the guard's -1 neither buffer nor sender has been written, so the caller must look at the
// result before reading them.
int32_t ZANVO_CALL zanvo_receive(zanvo_channel *channel, void *buffer, int32_t size, char *sender) {
    return when_initialised(-1, channel_receive, channel, buffer, size, sender);
}
int32_t ZANVO_CALL zanvo_query(zanvo_channel *channel) {
    return when_initialised(-1, channel_query, channel);
}

zanvo_conn *ZANVO_CALL zanvo_openconn(int32_t driver, const char *binding) {
    return when_initialised(nullptr, conn_open, driver, binding);
}
int32_t ZANVO_CALL zanvo_closeconn(zanvo_conn *conn) {
    return when_initialised(-1, conn_close, conn);
}
int32_t ZANVO_CALL zanvo_listen(zanvo_conn *conn) {
    return when_initialised(-1, conn_listen, conn);
}
zanvo_conn *ZANVO_CALL zanvo_poll_listen(zanvo_conn *listener) {
    return when_initialised(nullptr, conn_poll_listen, listener);
}
int32_t ZANVO_CALL zanvo_connect(zanvo_conn *conn, const char *target) {
    return when_initialised(-1, conn_connect, conn, target);
}
int32_t ZANVO_CALL zanvo_poll_connect(zanvo_conn *conn) {
    return when_initialised(-1, conn_poll_connect, conn);
}
int32_t ZANVO_CALL zanvo_connect_wait_time(zanvo_conn *conn, const char *target, int32_t polls) {
    return when_initialised(-1, connect_wait_time, conn, target, polls);
}
// The guard covers only the start of the wait; the flag is not asked again here while
// connect_wait_cb runs.
int32_t ZANVO_CALL zanvo_connect_wait_cb(zanvo_conn *conn, const char *target,
                                         zanvo_wait_callback callback) {
    return when_initialised(-1, connect_wait_cb, conn, target, callback);
}
int32_t ZANVO_CALL zanvo_connect_wait_cb_time(zanvo_conn *conn, const char *target,
                                              zanvo_wait_callback callback, int32_t polls) {
    return when_initialised(-1, connect_wait_cb_time, conn, target, callback, polls);
}
const char *ZANVO_CALL zanvo_getpeer(zanvo_conn *conn) {
    return when_initialised(nullptr, conn_peer, conn);
}
int32_t ZANVO_CALL zanvo_send_rdm(zanvo_conn *conn, const void *data, int32_t length) {
    return when_initialised(-1, conn_send_rdm, conn, data, length);
}
int32_t ZANVO_CALL zanvo_receive_rdm(zanvo_conn *conn, void *buffer, int32_t size) {
    return when_initialised(-1, conn_receive_rdm, conn, buffer, size);
}
int32_t ZANVO_CALL zanvo_query_rdm(zanvo_conn *conn) {
    return when_initialised(-1, conn_query_rdm, conn);
}
int32_t ZANVO_CALL zanvo_ignore_rdm(zanvo_conn *conn) {
    return when_initialised(-1, conn_ignore_rdm, conn);
}
// Both counts keep their old values when the guard gives -1.
int32_t ZANVO_CALL zanvo_conn_stats(zanvo_conn *conn, int32_t *in_count, int32_t *out_count) {
    return when_initialised(-1, conn_stats, conn, in_count, out_count);
}

} // extern "C"

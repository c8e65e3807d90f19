/* A host built for the MSVC ABI (clang --target=i686-pc-windows-msvc, lld-link) against an import
 * library made from the installed zanvo.def, without any C runtime: it proves that the module
 * definition names what the DLL exports, in the calling convention of zanvo.h. Exits 0 when the
 * calls give their documented results. */
#include <zanvo.h>

int __cdecl host_main(void) {
    static const char message[] = "msvc";
    char buffer[8];
    char sender[128];
    zanvo_channel *a, *b;
    int ok;

    if (zanvo_init() != 0 || zanvo_initdriver(ZANVO_DRIVER_LOCAL_HOST) != 1)
        return 1;
    a = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, 0);
    b = zanvo_openchannel(ZANVO_DRIVER_LOCAL_HOST, 0);
    ok = a && b && zanvo_assigntarget(a, zanvo_getlocaladdress(b)) == 0 &&
         zanvo_send(a, message, (int32_t)sizeof message) == 0 &&
         zanvo_receive(b, buffer, (int32_t)sizeof buffer, sender) == (int32_t)sizeof message &&
         buffer[0] == 'm' && buffer[3] == 'c';
    if (zanvo_closechannel(a) != 0 || zanvo_closechannel(b) != 0 || zanvo_shutdown() != 0)
        ok = 0;
    return ok ? 0 : 2;
}

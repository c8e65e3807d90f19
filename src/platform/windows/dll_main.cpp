// The module's load and unload entry: success for every reason, nothing else. The library is set
// up by zanvo_init and torn down by zanvo_shutdown only.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

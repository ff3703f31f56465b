// Entry point: everything else lives in the qv_ui library so that the tests
// can drive the same window code.
#include "ui/mainwnd.h"

#include "report/controls.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show)
{
    LoadAppStrings(instance);
    RegisterMainClass(instance);
    if (!CreateMainWindow(instance, show))
        return 0;
    HACCEL accel = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDR_MAINFRAME));
    return RunMessageLoop(accel);
}

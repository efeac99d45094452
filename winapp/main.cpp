// Lumvex.exe: the patcher's one window, run until the player is done with it.
#include <windows.h>

#include "winapp/winapp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    lumvex::CLumvexApp app;
    app.InitInstance();
    return 0;
}

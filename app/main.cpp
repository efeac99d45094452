// Lumvex, the patcher: started from a patch package folder inside a game installation,
// it brings the installed client up to date. It takes no options of its own.
#include "app/app.h"

int main(int argc, char** argv) {
    lumvex::CLumvexApp app(argc, argv);
    app.InitInstance();
    return 0;
}

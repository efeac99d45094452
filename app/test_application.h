// Shared by the app tests: the application object lives for the whole test run (see
// test_application.cpp); HangGuard keeps a modal loop that fails to end from hanging it.
#pragma once

#include <QTimer>

namespace lumvex::testing {

// While it exists: should a modal window still be open 10 seconds on, the running test
// fails and that window is closed, so that its loop ends.
class HangGuard {
public:
    HangGuard();

private:
    QTimer timer_;
};

}  // namespace lumvex::testing

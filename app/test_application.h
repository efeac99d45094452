// Shared by the app tests: the application object lives for the whole test run (see
// test_application.cpp); HangGuard keeps a modal loop that fails to end from hanging it;
// Shown is one message box as a recording presenter saw it.
#pragma once

#include <QString>
#include <QTimer>
#include <ostream>
#include <string>

namespace lumvex::testing {

// While it exists: should a modal window still be open 10 seconds on, the running test
// fails and that window is closed, so that its loop ends.
class HangGuard {
  public:
    HangGuard();

  private:
    QTimer timer_;
};

struct Shown {
    std::u16string caption;
    std::u16string text;
    bool operator==(const Shown&) const = default;
};

inline void PrintTo(const Shown& shown, std::ostream* out) {
    *out << "{" << QString::fromStdU16String(shown.caption).toStdString() << ": "
         << QString::fromStdU16String(shown.text).toStdString() << "}";
}

}  // namespace lumvex::testing

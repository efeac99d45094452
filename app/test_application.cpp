// The one application object of the app tests, alive for the whole run. Tests use Qt's
// offscreen platform unless QT_QPA_PLATFORM names another.
#include "app/test_application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>

#include "app/app.h"

namespace lumvex {
namespace {

class ApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<CLumvexApp>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char program_name_[9] = "app_test";
    char* argv_[2] = {program_name_, nullptr};
    std::unique_ptr<CLumvexApp> app_;
};

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

namespace testing {

namespace {
constexpr int kPatienceMs = 10000;
}  // namespace

HangGuard::HangGuard() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [] {
        ADD_FAILURE() << "a modal window was still open after " << kPatienceMs << " ms";
        if (QWidget* window = QApplication::activeModalWidget()) {
            window->close();
        }
    });
    timer_.start(kPatienceMs);
}

}  // namespace testing
}  // namespace lumvex

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/app.h"
#include "app/test_application.h"

namespace lumvex {
namespace {

using testing::HangGuard;

TEST(MessageBoxTest, TitleIsTheExecutableNameWithoutFolderOrExtension) {
    EXPECT_EQ(ApplicationTitle(), "app_test");
}

// The real box, as a player gets it: modal, the warning icon, only OK, the program's
// title as its caption, the text as it is; ShowMessageBox returns once OK is pressed.
TEST(MessageBoxTest, RealBoxIsAModalWarningWithOneOkButtonAndWaitsForIt) {
    QDialog owner;
    const struct {
        const char* name;
        bool owner_shown;
        QWidget* expected_parent;
    } cases[] = {
        {"owner not on screen yet", false, nullptr},
        {"owner on screen", true, &owner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner.setVisible(c.owner_shown);
        bool closed_by_ok = false;
        QTimer probe;
        probe.setSingleShot(true);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            auto* const box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(box->isModal());
            EXPECT_EQ(box->parentWidget(), c.expected_parent);
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
            EXPECT_EQ(box->windowTitle(), ApplicationTitle());
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->text().toStdU16String(), g_strErrPatchList);
            closed_by_ok = true;
            box->button(QMessageBox::Ok)->click();
        });
        probe.start(0);
        HangGuard guard;
        ShowMessageBox(&owner, g_strErrPatchList);
        EXPECT_TRUE(closed_by_ok);
    }
    owner.hide();
}

}  // namespace
}  // namespace lumvex

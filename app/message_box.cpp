#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <utility>

#include "app/app.h"

namespace lumvex {
namespace {

// The real box: it waits in its own modal loop until the user presses OK or closes it.
void PresentOnScreen(QWidget* owner, const QString& caption, const QString& text) {
    // A box owned by a window that is not on the screen yet (a refusal at start-up comes
    // before the dialog first shows) would be placed against that window's unset
    // position; without an owner it is centred on the screen instead.
    QWidget* const parent = owner != nullptr && owner->isVisible() ? owner : nullptr;
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

MessageBoxPresenter& CurrentPresenter() {
    static MessageBoxPresenter presenter = PresentOnScreen;
    return presenter;
}

}  // namespace

QString ApplicationTitle() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void ShowMessageBox(QWidget* owner, const std::u16string& text) {
    CurrentPresenter()(owner, ApplicationTitle(), QString::fromStdU16String(text));
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    if (!presenter) {
        presenter = PresentOnScreen;
    }
    return std::exchange(CurrentPresenter(), std::move(presenter));
}

}  // namespace lumvex

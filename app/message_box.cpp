#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <utility>

#include "app/app.h"

namespace lumvex {
namespace {

// The real box: it waits in a loop of its own until the user presses OK or closes it.
// A modal box blocks the program's other windows meanwhile; a non-modal one leaves them
// live, their events dispatched by that same loop.
void PresentOnScreen(QWidget* owner, const QString& caption, const QString& text,
                     QMessageBox::Icon icon, Qt::WindowModality modality) {
    // A box owned by a window that is not on the screen yet (a refusal at start-up comes
    // before the dialog first shows) would be placed against that window's unset
    // position; without an owner it is centred on the screen instead.
    QWidget* const parent = owner != nullptr && owner->isVisible() ? owner : nullptr;
    AppendToMessageLog(caption.toStdU16String(), text.toStdU16String());
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    if (modality != Qt::NonModal) {
        box.setWindowModality(modality);
        box.exec();
        return;
    }
    // A message box is modal from birth, and exec() would make it so again: show it and
    // wait for it instead.
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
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
    CurrentPresenter()(owner, ApplicationTitle(), QString::fromStdU16String(text),
                       QMessageBox::Warning, Qt::ApplicationModal);
}

void ShowEngineMessageBox(const QString& caption) {
    CurrentPresenter()(nullptr, caption, QString::fromStdU16String(g_strErrUpdateFail),
                       QMessageBox::NoIcon, Qt::NonModal);
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    if (!presenter) {
        presenter = PresentOnScreen;
    }
    return std::exchange(CurrentPresenter(), std::move(presenter));
}

}  // namespace lumvex

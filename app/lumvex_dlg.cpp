#include <QMetaObject>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>

#include "app/app.h"
#include "patchrun/startup.h"

namespace lumvex {
namespace {

// The window is laid out in dialog units, the font-relative units of a Windows dialog
// template: 4 units across and 8 down are one average character of the dialog font. The
// pixels below are those of the template's 8-point font at 96 dpi (6 x 13 per character),
// so the window keeps its designed proportions: 320 x 29 units, 480 x 47 pixels.
constexpr int kCharWidth = 6;
constexpr int kCharHeight = 13;

int UnitsToPixelsX(int units) {
    return (units * kCharWidth + 2) / 4;
}
int UnitsToPixelsY(int units) {
    return (units * kCharHeight + 4) / 8;
}

QRect UnitsToPixels(int x, int y, int width, int height) {
    return QRect(UnitsToPixelsX(x), UnitsToPixelsY(y), UnitsToPixelsX(width),
                 UnitsToPixelsY(height));
}

}  // namespace

CLumvexDlg::CLumvexDlg()
    : m_hIcon(QPixmap::fromImage(MakeApplicationIconImage())),
      m_ctrlProgress(new QProgressBar(this)),
      m_pPatchButton(new QPushButton(QStringLiteral("Patch"), this)) {
    setWindowTitle(QStringLiteral("Lumvex"));
    // A title bar with the close box, and no minimise, maximise or help button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(UnitsToPixelsX(320), UnitsToPixelsY(29));
    // Modal to its owner, and it has none: running it blocks no other window, so the
    // engine's notice box, which has no owner either, takes keys and clicks while the
    // dialog waits behind it (application-modal, the dialog would block that box).
    setWindowModality(Qt::WindowModal);

    m_pPatchButton->setObjectName(QStringLiteral("IDC_PATCH_BUTTON"));
    m_pPatchButton->setGeometry(UnitsToPixels(3, 6, 33, 19));
    connect(m_pPatchButton, &QPushButton::clicked, this, &CLumvexDlg::OnBnClickedPatch);

    m_ctrlProgress->setObjectName(QStringLiteral("IDC_PATCH_PROGRESS"));
    m_ctrlProgress->setGeometry(UnitsToPixels(42, 10, 269, 11));
    m_ctrlProgress->setTextVisible(false);
    m_ctrlProgress->setRange(0, kBarRange);
    m_ctrlProgress->setValue(0);  // a new bar is in its "reset" state, below its range
}

CLumvexDlg::~CLumvexDlg() = default;

int CLumvexDlg::DoModal() {
    // Ready: the Patch button, the first control in tab order, starts with the focus.
    if (OnInitDialog()) {
        m_pPatchButton->setFocus();
    }
    const int result = exec();
    DestroyWindow();
    return result;
}

bool CLumvexDlg::OnInitDialog() {
    // The window manager draws the icon wherever the window is shown as one (title bar,
    // task bar, a minimised window) from this one image.
    setWindowIcon(m_hIcon);

    Startup startup = StartUp(PatcherPlaces());
    m_pPatchVerInfo = std::move(startup.catalogue);
    if (const std::u16string* refusal = StartupMessage(startup.status)) {
        return Refuse(*refusal);
    }
    m_pPatchButton->setEnabled(true);
    return true;
}

bool CLumvexDlg::Refuse(const std::u16string& message) {
    ShowMessageBox(this, message);
    PostQuitRequest();
    return false;
}

void CLumvexDlg::InitProgress(int32_t total) {
    m_progress.Init(total);
    m_ctrlProgress->setRange(0, kBarRange);
    ShowProgress();
}

void CLumvexDlg::StepProgress() {
    m_progress.Step();
    ShowProgress();
}

void CLumvexDlg::ShowProgress() {
    m_ctrlProgress->setValue(m_progress.BarValue());
}

void CLumvexDlg::PostQuitRequest() {
    // Queued on this dialog: should the dialog go first, the request goes with it.
    QMetaObject::invokeMethod(
        this, [this] { done(kQuitResult); }, Qt::QueuedConnection);
}

void CLumvexDlg::OnCancel() {
    g_bCancelPatch = true;
    QDialog::reject();
}

void CLumvexDlg::reject() {
    OnCancel();
}

void CLumvexDlg::keyPressEvent(QKeyEvent* event) {
    // The run dispatches events while the engine works; a key pressed then must not end
    // the program behind the player's back.
    if (m_bPatching) {
        QWidget::keyPressEvent(event);
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CLumvexDlg::DestroyWindow() {
    m_pPatchVerInfo.reset();
    // The native window goes; the object stays until its owner deletes it.
    destroy();
    return true;
}

}  // namespace lumvex

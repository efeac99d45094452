// The real dialog, made from its template in the test program's own resources, in a
// ready installation: its layout, its progress bar, its cancel command, its icon, and
// how the run's front reaches the player.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "patching/patching.h"
#include "testsupport/message_texts.h"
#include "testsupport/progress_cases.h"
#include "testsupport/testsupport.h"
#include "text/utf.h"
#include "winapp/common_controls.h"
#include "winapp/resource.h"
#include "winapp/testing/patcher_fixture.h"
#include "winapp/winapp.h"

namespace lumvex {
namespace {

using testing::ProgramBox;
using testing::Shown;
using testing::SnapshotTree;

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::wstring TextOf(HWND window) {
    wchar_t text[64] = {};
    GetWindowTextW(window, text, 64);
    return text;
}

// A rectangle of `child` in its parent's client coordinates.
RECT ChildRect(HWND child) {
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

bool Has(LONG_PTR bits, LONG_PTR flags) {
    return (bits & flags) == flags;
}

// A resource of the running program in the dialog's language; null when it has none.
HRSRC FindTaiwanResource(LPCWSTR type, int id) {
    return FindResourceExW(nullptr, type, MAKEINTRESOURCEW(id),
                           MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL));
}

// One control of a DIALOGEX template, as the resource compiler wrote it.
struct TemplateItem {
    DWORD ex_style = 0;
    DWORD style = 0;
    RECT rect{};  // left, top, width, height in dialog units
    DWORD id = 0;
    std::u16string window_class;  // lower case; a predefined class by its name
    std::u16string title;
};

struct DialogTemplate {
    DWORD ex_style = 0;
    DWORD style = 0;
    RECT rect{};  // left, top, width, height in dialog units
    std::u16string title;
    WORD point_size = 0;
    WORD weight = 0;
    BYTE italic = 0;
    BYTE charset = 0;
    std::u16string font;
    std::vector<TemplateItem> items;
};

// Reads the fields of a DIALOGEX template in order.
class TemplateReader {
  public:
    TemplateReader(const BYTE* data, size_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }
    BYTE Byte() { return static_cast<BYTE>(Take(1)); }
    WORD Word() { return static_cast<WORD>(Take(2)); }
    DWORD Dword() { return static_cast<DWORD>(Take(4)); }
    RECT Rect() {
        RECT rect{};
        rect.left = static_cast<short>(Word());
        rect.top = static_cast<short>(Word());
        rect.right = static_cast<short>(Word());
        rect.bottom = static_cast<short>(Word());
        return rect;
    }
    // A zero-terminated UTF-16 text.
    std::u16string Text() {
        std::u16string text;
        for (WORD unit = Word(); ok_ && unit != 0; unit = Word()) {
            text.push_back(static_cast<char16_t>(unit));
        }
        return text;
    }
    // A text or, after 0xFFFF, an ordinal: a predefined class by its name, others as "#".
    std::u16string TextOrOrdinal() {
        if (Peek() != 0xFFFF) {
            return Text();
        }
        Word();
        const WORD ordinal = Word();
        switch (ordinal) {
            case 0x80:
                return u"button";
            case 0x82:
                return u"static";
            default:
                return u"#";
        }
    }
    void AlignToDword() { offset_ = (offset_ + 3) & ~size_t{3}; }

  private:
    WORD Peek() const {
        return offset_ + 2 <= size_ ? static_cast<WORD>(data_[offset_] | data_[offset_ + 1] << 8)
                                    : 0;
    }
    uint32_t Take(size_t count) {
        if (offset_ + count > size_) {
            ok_ = false;
            return 0;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < count; ++i) {
            value |= uint32_t{data_[offset_ + i]} << (8 * i);
        }
        offset_ += count;
        return value;
    }

    const BYTE* data_;
    size_t size_;
    size_t offset_ = 0;
    bool ok_ = true;
};

std::u16string Lower(std::u16string text) {
    for (char16_t& unit : text) {
        if (unit >= u'A' && unit <= u'Z') {
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        }
    }
    return text;
}

// The program's dialog template, read from its resources in the dialog's language.
std::optional<DialogTemplate> ReadDialogTemplate() {
    const HRSRC found = FindTaiwanResource(MAKEINTRESOURCEW(5) /* RT_DIALOG */, IDD_LUMVEX_DIALOG);
    if (found == nullptr) {
        return std::nullopt;
    }
    TemplateReader in(static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found))),
                      SizeofResource(nullptr, found));
    DialogTemplate dialog;
    if (in.Word() != 1 || in.Word() != 0xFFFF) {  // version 1 of DIALOGEX
        return std::nullopt;
    }
    in.Dword();  // help identifier
    dialog.ex_style = in.Dword();
    dialog.style = in.Dword();
    const WORD count = in.Word();
    dialog.rect = in.Rect();
    in.TextOrOrdinal();  // no menu
    in.TextOrOrdinal();  // the dialog class
    dialog.title = in.Text();
    dialog.point_size = in.Word();
    dialog.weight = in.Word();
    dialog.italic = in.Byte();
    dialog.charset = in.Byte();
    dialog.font = in.Text();
    for (WORD i = 0; i < count && in.ok(); ++i) {
        in.AlignToDword();
        TemplateItem item;
        in.Dword();  // help identifier
        item.ex_style = in.Dword();
        item.style = in.Dword();
        item.rect = in.Rect();
        item.id = in.Dword();
        item.window_class = Lower(in.TextOrOrdinal());
        item.title = in.TextOrOrdinal();
        const WORD extra = in.Word();
        for (WORD b = 0; b < extra; ++b) {
            in.Byte();
        }
        dialog.items.push_back(item);
    }
    if (!in.ok()) {
        return std::nullopt;
    }
    return dialog;
}

bool SameRect(const RECT& rect, LONG left, LONG top, LONG width, LONG height) {
    return rect.left == left && rect.top == top && rect.right == width && rect.bottom == height;
}

TEST(WinResourcesTest, TheDialogTemplateIsAsDesigned) {
    const auto dialog = ReadDialogTemplate();
    ASSERT_TRUE(dialog.has_value());
    EXPECT_EQ(dialog->style, 0x90C800C8u);
    EXPECT_EQ(dialog->ex_style, static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_TRUE(SameRect(dialog->rect, 0, 0, 320, 29));
    EXPECT_EQ(dialog->title, u"Lumvex");
    EXPECT_EQ(dialog->point_size, 8);
    EXPECT_EQ(dialog->weight, 0);
    EXPECT_EQ(dialog->italic, 0);
    EXPECT_EQ(dialog->charset, 1);
    EXPECT_EQ(dialog->font, u"MS Shell Dlg");
    ASSERT_EQ(dialog->items.size(), 2u);

    const TemplateItem& bar = dialog->items[0];
    EXPECT_EQ(bar.id, static_cast<DWORD>(IDC_PATCH_PROGRESS));
    EXPECT_EQ(bar.window_class, u"msctls_progress32");
    EXPECT_EQ(bar.title, u"");
    EXPECT_TRUE(SameRect(bar.rect, 42, 10, 269, 11));
    EXPECT_EQ(bar.style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_BORDER));
    EXPECT_EQ(bar.ex_style, static_cast<DWORD>(WS_EX_CLIENTEDGE));

    const TemplateItem& patch = dialog->items[1];
    EXPECT_EQ(patch.id, static_cast<DWORD>(IDC_PATCH_BUTTON));
    EXPECT_EQ(patch.window_class, u"button");
    EXPECT_EQ(patch.title, u"Patch");
    EXPECT_TRUE(SameRect(patch.rect, 3, 6, 33, 19));
    EXPECT_EQ(patch.style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON));
    EXPECT_EQ(patch.ex_style, 0u);
}

// The dialog made in the fixture's ready installation, destroyed with the object.
class WinDialogTest : public testing::PatcherTest {
  protected:
    WinDialogTest() { EXPECT_TRUE(dialog.Create()); }

    HWND Window() const { return dialog.GetSafeHwnd(); }
    HWND Item(int id) const { return GetDlgItem(Window(), id); }
    int BarPosition() const {
        return static_cast<int>(SendMessageW(Item(IDC_PATCH_PROGRESS), PBM_GETPOS, 0, 0));
    }

    CLumvexDlg dialog{testing::App().RunUi()};
};

TEST_F(WinDialogTest, TheWindowIsAsDesigned) {
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(TextOf(Window()), L"Lumvex");
    const LONG_PTR style = GetWindowLongPtrW(Window(), GWL_STYLE);
    EXPECT_TRUE(Has(style, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME));
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_TRUE(Has(GetWindowLongPtrW(Window(), GWL_EXSTYLE), WS_EX_APPWINDOW));

    // The bar first, then the button, in that order among the children.
    const HWND bar = GetWindow(Window(), GW_CHILD);
    ASSERT_EQ(bar, Item(IDC_PATCH_PROGRESS));
    const HWND patch = GetWindow(bar, GW_HWNDNEXT);
    ASSERT_EQ(patch, Item(IDC_PATCH_BUTTON));
    EXPECT_EQ(GetWindow(patch, GW_HWNDNEXT), nullptr);

    // (The bar trades its edge styles for its own when it is made: see the template.)
    EXPECT_EQ(ClassOf(bar), PROGRESS_CLASSW);
    EXPECT_TRUE(Has(GetWindowLongPtrW(bar, GWL_STYLE), WS_CHILD | WS_VISIBLE));
    PBRANGE range{};
    SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 10000);
    EXPECT_EQ(BarPosition(), 0);

    EXPECT_EQ(ClassOf(patch), L"Button");
    EXPECT_EQ(TextOf(patch), L"Patch");
    const LONG_PTR patch_style = GetWindowLongPtrW(patch, GWL_STYLE);
    EXPECT_TRUE(Has(patch_style, WS_CHILD | WS_VISIBLE | WS_TABSTOP));
    EXPECT_EQ(patch_style & BS_TYPEMASK, BS_PUSHBUTTON);

    // Side by side inside the window: the button on the left.
    RECT client{};
    GetClientRect(Window(), &client);
    const RECT bar_rect = ChildRect(bar);
    const RECT patch_rect = ChildRect(patch);
    EXPECT_LT(patch_rect.right, bar_rect.left);
    EXPECT_GE(patch_rect.left, 0);
    EXPECT_LE(bar_rect.right, client.right);
    EXPECT_LE(bar_rect.bottom, client.bottom);
    EXPECT_GT(client.right, 4 * client.bottom);  // a wide, low strip
}

TEST_F(WinDialogTest, IsCentredInTheWorkArea) {
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    RECT window{};
    ASSERT_TRUE(GetWindowRect(Window(), &window));
    EXPECT_NEAR(window.left + window.right, work.left + work.right, 1);
    EXPECT_NEAR(window.top + window.bottom, work.top + work.bottom, 1);
}

// The messages sent to one window while it exists, as a hook on the thread sees them.
class SentMessages {
  public:
    explicit SentMessages(HWND window)
        : hook_(SetWindowsHookExW(WH_CALLWNDPROC, &SentMessages::Record, nullptr,
                                  GetCurrentThreadId())) {
        EXPECT_NE(hook_, nullptr);
        window_ = window;
        seen_.clear();
    }
    ~SentMessages() { UnhookWindowsHookEx(hook_); }
    SentMessages(const SentMessages&) = delete;
    SentMessages& operator=(const SentMessages&) = delete;

    bool Saw(UINT message) const {
        return std::find(seen_.begin(), seen_.end(), message) != seen_.end();
    }

  private:
    static LRESULT CALLBACK Record(int code, WPARAM wparam, LPARAM lparam) {
        const auto* const sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
        if (code == HC_ACTION && sent->hwnd == window_) {
            seen_.push_back(sent->message);
        }
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }

    static inline HWND window_ = nullptr;
    static inline std::vector<UINT> seen_;
    HHOOK hook_;
};

// Minimised, the window paints the icon over its background itself; shown normally, it
// leaves painting to the dialog's default.
TEST_F(WinDialogTest, AMinimisedWindowPaintsItsIconOverItsBackground) {
    const struct {
        const char* name;
        int show;
        bool iconic;
    } cases[] = {
        {"shown", SW_SHOWNORMAL, false},
        {"minimised", SW_MINIMIZE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShowWindow(Window(), c.show);
        ASSERT_EQ(IsIconic(Window()) != FALSE, c.iconic);
        const SentMessages sent(Window());
        SendMessageW(Window(), WM_PAINT, 0, 0);
        EXPECT_EQ(sent.Saw(WM_ICONERASEBKGND), c.iconic);
    }
}

TEST_F(WinDialogTest, CarriesTheApplicationIcon) {
    const HICON icon = dialog.GetIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(Window(), WM_GETICON, ICON_BIG, 0)), icon);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(Window(), WM_GETICON, ICON_SMALL, 0)), icon);
    // Dragging the minimised window shows it too.
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(Window(), WM_QUERYDRAGICON, 0, 0)), icon);
}

// The resources the program is made of, as the resource compiler wrote them.
TEST(WinResourcesTest, DialogAndIconInTaiwanChineseWithOne32By32Image) {
    EXPECT_NE(FindTaiwanResource(MAKEINTRESOURCEW(5) /* RT_DIALOG */, IDD_LUMVEX_DIALOG), nullptr);
    const HRSRC group = FindTaiwanResource(MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, IDR_MAINFRAME);
    ASSERT_NE(group, nullptr);
    // The icon directory: reserved, type 1, the count, then 14-byte entries.
    const auto* const bytes = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, group)));
    ASSERT_NE(bytes, nullptr);
    ASSERT_GE(SizeofResource(nullptr, group), 6u + 14u);
    EXPECT_EQ(bytes[4] | (bytes[5] << 8), 1);           // one image
    EXPECT_EQ(bytes[6], 32);                            // its width
    EXPECT_EQ(bytes[7], 32);                            // its height
    EXPECT_EQ(bytes[6 + 6] | (bytes[6 + 7] << 8), 24);  // bits per pixel
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(6) /* RT_STRING */, MAKEINTRESOURCEW(1)),
              nullptr);

    const HRSRC manifest = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(nullptr, manifest))),
                           SizeofResource(nullptr, manifest));
    EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(text.find("6595b64144ccf1df"), std::string::npos);
    EXPECT_EQ(text.find("activeCodePage"), std::string::npos);
}

TEST_F(WinDialogTest, MapsTheProgressStepsOntoTheBar) {
    for (const testing::ProgressCase& c : testing::ProgressCases()) {
        SCOPED_TRACE(c.name);
        CLumvexDlg fresh(testing::App().RunUi());
        ASSERT_TRUE(fresh.Create());
        const HWND bar = GetDlgItem(fresh.GetSafeHwnd(), IDC_PATCH_PROGRESS);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i].total) {
                fresh.InitProgress(*c.steps[i].total);
            } else {
                fresh.StepProgress();
            }
            EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), c.steps[i].bar)
                << "after operation " << i;
            EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);  // TRUE: the low end
            EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 10000);
        }
    }
}

using WinCancelTest = testing::PatcherTest;

TEST_F(WinCancelTest, EscapeOrTheCloseBoxEndsTheReadyDialogWithNoMessageAndNoFileChanged) {
    const struct {
        const char* name;
        void (*cancel)(HWND dialog);
    } commands[] = {
        // Through the loop's keyboard handling, as a key press arrives.
        {"Escape", [](HWND) { PostMessageW(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0x00010001); }},
        {"close box", [](HWND dialog) { PostMessageW(dialog, WM_CLOSE, 0, 0); }},
        {"system menu Close",
         [](HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    const auto before = SnapshotTree(dir.path());
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        g_bCancelPatch = false;
        RunProgram([&](CLumvexDlg& dialog) { command.cancel(dialog.GetSafeHwnd()); });
        EXPECT_TRUE(g_bCancelPatch);
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(SnapshotTree(dir.path()), before);
    }
}

TEST_F(WinCancelTest, DoModalEndsWithCancelAndLetsTheWindowAndCatalogueGo) {
    CLumvexDlg dialog(testing::App().RunUi());
    bool inside = false;
    const testing::LoopProbe probe([&] {
        inside = true;
        EXPECT_NE(dialog.GetPatchVerInfo(), nullptr);
        PostMessageW(dialog.GetSafeHwnd(), WM_CLOSE, 0, 0);
    });
    testing::HangGuard guard;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(inside);
    EXPECT_TRUE(g_bCancelPatch);
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
    EXPECT_EQ(dialog.GetPatchVerInfo(), nullptr);
}

using WinRunUiTest = testing::PatcherTest;

// What the engine and the run report goes to the dialog that is the main window.
TEST_F(WinRunUiTest, ProgressAndMessagesReachTheMainWindow) {
    IRunUi& ui = testing::App().RunUi();
    EXPECT_EQ(GetPatchUi(), &ui);
    ui.InitProgress(4);  // no main window: nothing to show it, nothing happens
    RunProgram([&](CLumvexDlg& dialog) {
        const HWND bar = GetDlgItem(dialog.GetSafeHwnd(), IDC_PATCH_PROGRESS);
        ui.InitProgress(4);
        ui.StepProgress();
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 2500);
        ui.ShowMessage(testing::kUpdateDoneMessage);
        dialog.OnCancel();
    });
    EXPECT_EQ(shown, (std::vector<Shown>{ProgramBox(testing::kUpdateDoneMessage)}));
}

TEST_F(WinRunUiTest, TheEnginesNoticeHasItsTextAsCaptionNoOwnerAndNoIcon) {
    const struct {
        const char* name;
        const char* caption;
        std::u16string expected;
    } cases[] = {
        {"UTF-8", "無法開啟 data/c.pak", u"無法開啟 data/c.pak"},
        {"a byte that is not UTF-8",
         "a\xff"
         "b",
         u"a\uFFFDb"},
        {"empty", "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        testing::App().RunUi().ShowEngineNotification(c.caption);
        EXPECT_EQ(shown,
                  (std::vector<Shown>{{c.expected, testing::kUpdateFailMessage, MB_OK, false}}));
    }
}

// While the engine works, the window's messages are dispatched, so the close box still
// cancels; a quit message already queued stays there for the modal loop.
TEST_F(WinRunUiTest, PendingMessagesAreDispatchedAndTheQuitMessageKept) {
    RunProgram([&](CLumvexDlg& dialog) {
        PostMessageW(dialog.GetSafeHwnd(), WM_CLOSE, 0, 0);
        PostMessageW(nullptr, WM_QUIT, 0, 0);
        testing::App().RunUi().ProcessPendingEvents();
        EXPECT_TRUE(g_bCancelPatch);
        MSG message;
        EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    });
    EXPECT_TRUE(shown.empty());
}

TEST(WinApplicationTitleTest, IsTheProgramsNameWithoutFolderOrExtension) {
    EXPECT_EQ(ApplicationTitle(), u"winapp_test");
}

// Every box leaves its line in the message log before it shows.
TEST_F(WinRunUiTest, EveryBoxIsLoggedWhenTheLogIsAskedFor) {
    const std::filesystem::path log = dir / "messages.log";
    ASSERT_EQ(_wputenv_s(L"LUMVEX_MESSAGE_LOG", log.wstring().c_str()), 0);
    ShowMessageBox(nullptr, u"一\n二");
    ShowEngineMessageBox(u"notice");
    ASSERT_EQ(_wputenv_s(L"LUMVEX_MESSAGE_LOG", L""), 0);
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(testing::ReadFile(log),
              "winapp_test\t一\\n二\nnotice\t" + *text::ToUtf8(testing::kUpdateFailMessage) + "\n");
}

}  // namespace
}  // namespace lumvex

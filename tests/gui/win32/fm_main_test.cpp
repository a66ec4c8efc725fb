// SPDX-License-Identifier: GPL-3.0-or-later
// The native Windows window, driven through its real controls under Wine: controls found by
// their IDs, keys pressed through the message loop, every modal box answered from a timer.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dpi.h"
#include "fm_main.h"
#include "form_layout.h"
#include "test_support.h"
#include "wide_text_win32.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::MakeImage;
using testing::ReadFile;
using testing::Utf8;
using testing::WriteFile;

// The form's component called `name`, as the tests name them; a name it lacks stops the test.
const form::Component& ComponentCalled(std::string_view name)
{
    for (const form::Component& component : form::Components)
        if (component.name == name)
            return component;
    ADD_FAILURE() << "the form has no " << name;
    throw std::invalid_argument(std::string(name));
}

std::wstring TextOf(HWND window)
{
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

// The window's rectangle in its parent's client pixels.
RECT PlaceOf(HWND control)
{
    RECT place{};
    ::GetWindowRect(control, &place);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// A modal box as the test found it, before it answered it.
struct ShownBox {
    std::wstring caption;
    std::wstring text;  // its static texts, one after another
    std::vector<std::wstring> buttons;
    RECT place{};
    bool found = false;
};

// The one thread's answerer: a timer that finds the next window `owner` disabled itself for,
// records it and presses `key` on its focused control through its own message loop.
class ModalAnswer {
public:
    // `inspect`, when given, sees the box as it is shown, before it is answered.
    explicit ModalAnswer(HWND owner, WPARAM key = VK_RETURN, std::function<void(HWND box)> inspect = {})
        : owner_(owner), key_(key), inspect_(std::move(inspect))
    {
        current_ = this;
        timer_ = ::SetTimer(nullptr, 0, 20, &ModalAnswer::Tick);
    }
    ~ModalAnswer()
    {
        ::KillTimer(nullptr, timer_);
        current_ = nullptr;
    }
    const ShownBox& Shown() const { return shown_; }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        if (current_ && !current_->shown_.found)
            current_->Answer();
    }

    void Answer()
    {
        HWND box = ::GetLastActivePopup(owner_);
        if (!box || box == owner_ || !::IsWindowVisible(box))
            return;
        shown_.found = true;
        shown_.caption = TextOf(box);
        ::GetWindowRect(box, &shown_.place);
        for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
            if (ClassOf(child) == L"Static")
                shown_.text += TextOf(child);
            else if (ClassOf(child) == L"Button")
                shown_.buttons.push_back(TextOf(child));
        }
        if (inspect_)
            inspect_(box);
        HWND focus = ::GetFocus();
        HWND target = focus && (focus == box || ::IsChild(box, focus)) ? focus : box;
        ::PostMessageW(target, WM_KEYDOWN, key_, 0);
        ::PostMessageW(target, WM_KEYUP, key_, 0xC0000000);
    }

    static inline ModalAnswer* current_ = nullptr;
    HWND owner_;
    WPARAM key_;
    std::function<void(HWND box)> inspect_;
    UINT_PTR timer_ = 0;
    ShownBox shown_;
};

class Win32WindowTest : public ::testing::Test, protected testing::ConversionFolder {
protected:
    std::vector<OPENFILENAMEW> dialogRequests;  // its strings are the picker's, gone once it returns
    std::wstring dialogTitle;
    std::wstring dialogFilter;  // with its NULs, up to the empty pair that ends it
    std::vector<std::wstring> dialogPresets;
    std::wstring dialogInitialFolder;
    std::optional<std::wstring> dialogAnswer;  // what the next dialog "chooses"; none: cancelled
    OutcomePresenter presenter = ShowOutcomeBox;
    ConversionCommand command = RunConversion;
    std::unique_ptr<TfmMain> fmMain;

    // MORVANE_TEST_DPI_CALLS=8.1 or 7: the window may use only that Windows' DPI calls, as it
    // would there.
    void SetUp() override
    {
        wchar_t asked[8] = {};
        ::GetEnvironmentVariableW(L"MORVANE_TEST_DPI_CALLS", asked, 8);
        const std::wstring system = asked;
        UseDpiCallsOf(system == L"7" ? DpiCalls::Windows7 : system == L"8.1" ? DpiCalls::Windows81 : DpiCalls::Windows10);
    }

    void Open(OpenFileDialog dialog = {})
    {
        if (!dialog) {
            dialog = [this](OPENFILENAMEW& request) {
                dialogRequests.push_back(request);
                dialogTitle = request.lpstrTitle ? request.lpstrTitle : L"";
                dialogFilter.clear();
                for (const wchar_t* at = request.lpstrFilter; at && *at; at += std::wcslen(at) + 1)
                    dialogFilter.append(at).push_back(L'\0');
                dialogPresets.emplace_back(request.lpstrFile);
                dialogInitialFolder = request.lpstrInitialDir ? request.lpstrInitialDir : L"";
                if (!dialogAnswer)
                    return false;
                dialogAnswer->copy(request.lpstrFile, request.nMaxFile - 1);
                request.lpstrFile[dialogAnswer->size()] = L'\0';
                return true;
            };
        }
        fmMain = std::make_unique<TfmMain>(::GetModuleHandleW(nullptr), presenter, dialog, command);
        fmMain->Show();
        Pump();
    }

    void TearDown() override
    {
        fmMain.reset();
        Pump();
    }

    HWND Window() const { return fmMain->Handle(); }
    HWND Control(std::string_view name) const { return ::GetDlgItem(Window(), ControlId(ComponentCalled(name))); }
    HWND BrowseButton(std::string_view picker) const
    {
        return ::GetDlgItem(Window(), BrowseButtonId(ControlId(ComponentCalled(picker))));
    }

    // Runs the message loop as the program does, for a moment.
    void Pump(int milliseconds = 60)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (Clock::now() < until) {
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT)
                    continue;
                if (fmMain && ::IsWindow(Window()) && ::IsDialogMessageW(Window(), &message))
                    continue;
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
            ::Sleep(5);
        }
    }

    // A key pressed where the focus is, through the message loop; `shift` as if held down.
    void Press(WPARAM key, bool shift = false, bool alt = false)
    {
        BYTE keys[256] = {};
        ::GetKeyboardState(keys);
        keys[VK_SHIFT] = shift ? 0x80 : 0;
        ::SetKeyboardState(keys);
        HWND focus = ::GetFocus();
        ::PostMessageW(focus, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, alt ? 0x20000000 : 0);
        ::PostMessageW(focus, alt ? WM_SYSKEYUP : WM_KEYUP, key, (alt ? 0x20000000 : 0) | 0xC0000000);
        Pump();
        keys[VK_SHIFT] = 0;
        ::SetKeyboardState(keys);
    }

    void Type(std::string_view picker, const std::wstring& text)
    {
        ::SetWindowTextW(Control(picker), text.c_str());
    }

    // Presses `button` with Enter and answers the box it shows with `key`.
    ShownBox PressAndAnswer(std::string_view button, WPARAM key = VK_RETURN)
    {
        ::SetFocus(Control(button));
        ModalAnswer answer(Window(), key);
        Press(VK_RETURN);
        // However slowly a busy machine closes the box and hands the focus back.
        PumpUntil([&] {
            return ::IsWindowEnabled(Window()) && ::GetLastActivePopup(Window()) == Window() &&
                   ::GetFocus() == Control(button);
        });
        Pump(60);
        return answer.Shown();
    }

    // Runs the message loop until `done` holds, for up to half a minute.
    void PumpUntil(const std::function<bool()>& done)
    {
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (!done() && Clock::now() < until)
            Pump(20);
    }

    void WriteInputs()
    {
        WriteFile(plusPath, MakeImage(0x80001, 101));
        WriteFile(path72, MakeImage(0x10000, 102));
    }
};

TEST_F(Win32WindowTest, WindowIsTheDescribedDialogFrame)
{
    Open();
    EXPECT_EQ(TextOf(Window()), L"Morvane");
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(Window(), GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(::GetWindowLongPtrW(Window(), GWL_EXSTYLE));
    EXPECT_TRUE((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU));
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
    EXPECT_TRUE(exStyle & WS_EX_DLGMODALFRAME);
    EXPECT_FALSE(exStyle & WS_EX_CONTEXTHELP);

    // The form's 96-dpi pixels, at the window's DPI.
    const UINT dpi = DpiOfWindow(Window());
    RECT client{};
    ::GetClientRect(Window(), &client);
    EXPECT_EQ(client.right, Scale(295, dpi));
    EXPECT_EQ(client.bottom, Scale(213, dpi));

    // Centred on the primary monitor's work area.
    RECT frame{};
    ::GetWindowRect(Window(), &frame);
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_LE(std::abs((frame.left + frame.right) / 2 - (work.left + work.right) / 2), 1);
    EXPECT_LE(std::abs((frame.top + frame.bottom) / 2 - (work.top + work.bottom) / 2), 1);
    EXPECT_EQ(::GetFocus(), Control("Button1"));
}

TEST_F(Win32WindowTest, ControlsFollowTheFormInOrderPlaceAndText)
{
    Open();
    const UINT dpi = DpiOfWindow(Window());
    const auto scaled = [dpi](int value) { return Scale(value, dpi); };
    for (const form::Component& component : form::Components) {
        SCOPED_TRACE(std::string(component.name));
        HWND control = Control(component.name);
        ASSERT_NE(control, nullptr);
        const RECT place = PlaceOf(control);
        EXPECT_EQ(place.left, scaled(component.rectangle.left));
        EXPECT_EQ(place.top, scaled(component.rectangle.top));
        EXPECT_EQ(Narrow(TextOf(control)), component.text);
        switch (component.kind) {
        case form::ComponentKind::Label:
            EXPECT_EQ(ClassOf(control), L"Static");
            EXPECT_FALSE(::GetWindowLongPtrW(control, GWL_STYLE) & WS_TABSTOP);
            break;
        case form::ComponentKind::Button:
            EXPECT_EQ(ClassOf(control), L"Button");
            EXPECT_EQ(place.right - place.left, scaled(component.rectangle.width));
            EXPECT_EQ(place.bottom - place.top, scaled(component.rectangle.height));
            // No default button: Enter presses only the focused one.
            EXPECT_FALSE(::GetWindowLongPtrW(control, GWL_STYLE) & BS_DEFPUSHBUTTON);
            break;
        case form::ComponentKind::FilePicker: {
            EXPECT_EQ(ClassOf(control), L"Edit");
            EXPECT_EQ(place.right - place.left, scaled(component.rectangle.width));
            EXPECT_EQ(place.bottom - place.top, scaled(component.rectangle.height));
            const RECT button = PlaceOf(BrowseButton(component.name));
            EXPECT_EQ(button.right - button.left, scaled(21));
            EXPECT_LE(button.right, place.right);
            EXPECT_GE(button.right, place.right - scaled(3)) << "at the box's right end";
            EXPECT_FALSE(::GetWindowLongPtrW(BrowseButton(component.name), GWL_STYLE) & WS_TABSTOP);
            break;
        }
        }
    }
    // Stacked in the form's order, top first, as a dialog stacks its controls; each browse
    // button lies just above its box.
    std::vector<int> stacking;
    for (HWND child = ::GetWindow(Window(), GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        stacking.push_back(::GetDlgCtrlID(child));
    std::vector<int> expected;
    for (const form::Component& component : form::Components) {
        if (component.kind == form::ComponentKind::FilePicker)
            expected.push_back(BrowseButtonId(ControlId(component)));
        expected.push_back(ControlId(component));
    }
    EXPECT_EQ(stacking, expected);
}

TEST_F(Win32WindowTest, CaptionsFitTheirControlsInTheFontChosen)
{
    Open();
    const UINT dpi = DpiOfWindow(Window());
    for (const form::Component& component : form::Components) {
        if (component.kind == form::ComponentKind::FilePicker)
            continue;
        SCOPED_TRACE(std::string(component.name));
        HWND control = Control(component.name);
        HDC dc = ::GetDC(control);
        const HGDIOBJ previous =
            ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
        const std::wstring text = TextOf(control);
        SIZE extent{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        ::SelectObject(dc, previous);
        ::ReleaseDC(control, dc);
        const RECT place = PlaceOf(control);
        EXPECT_LE(extent.cx, place.right - place.left);
        EXPECT_LE(place.right, Scale(295, dpi)) << "inside the window";
        if (component.kind == form::ComponentKind::Button) {
            EXPECT_LE(extent.cx + Scale(8, dpi), place.right - place.left) << "with room for the button's edges";
        }
    }
    // The address stays clear of "Выход" beside it.
    EXPECT_LE(PlaceOf(Control("URLLabel1")).right, PlaceOf(Control("Button1")).left);
}

TEST_F(Win32WindowTest, TextsTakeTheFormsFontColourAndCursor)
{
    Open();
    const UINT dpi = DpiOfWindow(Window());
    HDC probe = ::CreateCompatibleDC(nullptr);
    for (const form::Component& component : form::Components) {
        SCOPED_TRACE(std::string(component.name));
        const form::TextStyle& style = component.style;
        HWND control = Control(component.name);
        LOGFONTW font{};
        ASSERT_TRUE(
            ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font));
        if (component.kind != form::ComponentKind::Label) {
            EXPECT_EQ(std::abs(font.lfHeight), Scale(style.fontHeight, dpi));
            continue;
        }
        // A label keeps the form's height unless its text would then not fit its room (a face
        // that runs wider than the form's, as Wine 10's MS Sans Serif does).
        LOGFONTW designed = font;
        designed.lfHeight = -Scale(style.fontHeight, dpi);
        const HFONT designFont = ::CreateFontIndirectW(&designed);
        const HGDIOBJ previous = ::SelectObject(probe, designFont);
        const std::wstring text = TextOf(control);
        SIZE extent{};
        ::GetTextExtentPoint32W(probe, text.c_str(), static_cast<int>(text.size()), &extent);
        ::SelectObject(probe, previous);
        ::DeleteObject(designFont);
        if (Scale(component.rectangle.left, dpi) + extent.cx <= Scale(form::LabelRoomEnd(component), dpi))
            EXPECT_EQ(std::abs(font.lfHeight), Scale(style.fontHeight, dpi));
        else
            EXPECT_LT(std::abs(font.lfHeight), Scale(style.fontHeight, dpi));
        // The colour the window gives the label when it is drawn, and the cursor over it.
        ::SendMessageW(Window(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(probe), reinterpret_cast<LPARAM>(control));
        const COLORREF expected = style.colour ? RGB(style.colour->red, style.colour->green, style.colour->blue)
                                               : ::GetSysColor(COLOR_WINDOWTEXT);
        EXPECT_EQ(::GetTextColor(probe), expected);
        ::SetCursor(nullptr);
        ::SendMessageW(control, WM_SETCURSOR, reinterpret_cast<WPARAM>(control), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        const HCURSOR hand = ::LoadCursorW(nullptr, IDC_HAND);
        EXPECT_EQ(::GetCursor() == hand, style.cursor == form::Cursor::PointingHand);
    }
    ::DeleteDC(probe);
}

TEST_F(Win32WindowTest, TabAndShiftTabCycleThroughTheTabOrder)
{
    Open();
    const std::vector<std::string_view> order = {"Button1", "FilenameEdit1", "Button2", "FilenameEdit2", "Button3"};
    for (std::size_t i = 1; i <= order.size(); ++i) {
        Press(VK_TAB);
        EXPECT_EQ(::GetFocus(), Control(order[i % order.size()])) << "Tab " << i;
    }
    for (std::size_t i = order.size(); i-- > 0;) {
        Press(VK_TAB, true);
        EXPECT_EQ(::GetFocus(), Control(order[i])) << "Shift+Tab to " << order[i];
    }
}

TEST_F(Win32WindowTest, EnterOrSpaceAtStartCloses)
{
    for (const WPARAM key : {VK_RETURN, VK_SPACE}) {
        SCOPED_TRACE(key);
        Open();
        Press(key);
        EXPECT_FALSE(::IsWindow(Window()));
    }
}

TEST_F(Win32WindowTest, EscDoesNothingAnywhereNorEnterInABox)
{
    Open();
    Type("FilenameEdit1", L"abc");
    for (const std::string_view name : {"Button1", "FilenameEdit1", "Button2", "FilenameEdit2", "Button3"}) {
        SCOPED_TRACE(std::string(name));
        ::SetFocus(Control(name));
        Press(VK_ESCAPE);
        ASSERT_TRUE(::IsWindow(Window()));
    }
    ::SetFocus(Control("FilenameEdit1"));
    ::PostMessageW(Control("FilenameEdit1"), WM_CHAR, L'\r', 0);
    Press(VK_RETURN);
    EXPECT_TRUE(::IsWindow(Window()));
    EXPECT_EQ(TextOf(Control("FilenameEdit1")), L"abc");
}

TEST_F(Win32WindowTest, BothConversionsEndToEndShowTheirInformation)
{
    WriteInputs();
    Open();
    Type("FilenameEdit1", plusPath.native());
    Type("FilenameEdit2", path72.native());
    const struct {
        const char* button;
        std::string text;
        std::size_t length;
    } cases[] = {
        {"Button2",
         "Результирующий файл сохранен как " + Utf8(outputPath) +
             "\r\nТеперь открываем его для просмотра как ЭБУ Январь-7.2\r\nи видим калибровки Январь-7.2+",
         0x10000},
        {"Button3",
         "Калибровки перенесены из Январь-7.2 в Январь-7.2+. Результирующий файл сохранен как " + Utf8(outputPath) +
             "\r\nТеперь загружаем его загрузчиком в ЭБУ",
         0x80001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const ShownBox box = PressAndAnswer(c.button);
        ASSERT_TRUE(box.found);
        EXPECT_EQ(box.caption, L"Информация");
        EXPECT_EQ(Narrow(box.text), c.text);
        EXPECT_EQ(box.buttons, std::vector<std::wstring>{L"OK"});
        EXPECT_EQ(ReadFile(outputPath).size(), c.length);
        // The box is gone, the window takes input again, the focus is back on the button.
        EXPECT_TRUE(::IsWindowEnabled(Window()));
        EXPECT_EQ(::GetFocus(), Control(c.button));
    }
}

// Busy while converting: the wait cursor, and no input, so that a press meanwhile cannot
// queue a second conversion; given back before the box, the focus on the button pressed.
TEST_F(Win32WindowTest, WindowIsBusyWhileAConversionRuns)
{
    WriteInputs();
    std::optional<bool> enabledDuring;
    std::optional<bool> waitCursorDuring;
    std::optional<bool> givenBackBeforeTheBox;
    const HCURSOR wait = ::LoadCursorW(nullptr, IDC_WAIT);
    command = [&](const fs::path& plus, const fs::path& template72, TransferDirection direction) {
        enabledDuring = ::IsWindowEnabled(Window()) != FALSE;
        waitCursorDuring = ::GetCursor() == wait;
        return RunConversion(plus, template72, direction);
    };
    presenter = [&](HWND owner, const ConversionOutcome& outcome) {
        givenBackBeforeTheBox = ::GetCursor() != wait && ::IsWindowEnabled(Window());
        ShowOutcomeBox(owner, outcome);
    };
    Open();
    Type("FilenameEdit1", plusPath.native());
    Type("FilenameEdit2", path72.native());

    ASSERT_TRUE(PressAndAnswer("Button3").found);

    EXPECT_EQ(enabledDuring, std::optional<bool>(false));
    EXPECT_EQ(waitCursorDuring, std::optional<bool>(true));
    EXPECT_EQ(givenBackBeforeTheBox, std::optional<bool>(true));
    EXPECT_TRUE(::IsWindowEnabled(Window()));
    EXPECT_NE(::GetCursor(), wait);
    EXPECT_EQ(::GetFocus(), Control("Button3"));
}

TEST_F(Win32WindowTest, EmptyOrBlankPickerShowsTheErrorBox)
{
    WriteInputs();
    Open();
    for (const std::wstring& plus : {std::wstring(), std::wstring(L"   ")}) {
        Type("FilenameEdit1", plus);
        Type("FilenameEdit2", path72.native());
        const ShownBox box = PressAndAnswer("Button3", VK_ESCAPE);
        ASSERT_TRUE(box.found);
        EXPECT_EQ(box.caption, L"Ошибка");
        EXPECT_EQ(Narrow(box.text), "Не задан один из файлов для конвертации");
        EXPECT_EQ(TextOf(Control("FilenameEdit1")), plus);
        EXPECT_EQ(TextOf(Control("FilenameEdit2")), path72.native());
    }
    EXPECT_FALSE(fs::exists(outputPath));
}

TEST_F(Win32WindowTest, TypedPathWithABlankIsWholeOnlyWhenItNamesAFile)
{
    const fs::path spaced = folder / "my files";
    fs::create_directory(spaced);
    WriteFile(spaced / "fw.img", MakeImage(0x80001, 103));
    WriteFile(path72, MakeImage(0x10000, 104));
    Open();
    Type("FilenameEdit2", path72.native());

    Type("FilenameEdit1", (spaced / "fw.img").native());
    const ShownBox whole = PressAndAnswer("Button2");
    EXPECT_EQ(whole.caption, L"Информация");
    EXPECT_TRUE(fs::exists(spaced / "fw.img.bin"));

    Type("FilenameEdit1", (spaced / "gone.img").native());
    const ShownBox firstWord = PressAndAnswer("Button2");
    EXPECT_EQ(firstWord.caption, L"Ошибка");
    EXPECT_EQ(Narrow(firstWord.text), "Не могу открыть файл " + Utf8(folder / "my"));
}

TEST_F(Win32WindowTest, DialogIsAskedAsDescribedAndItsChoiceQuoted)
{
    WriteInputs();
    Open();
    Type("FilenameEdit1", plusPath.native());
    const std::wstring chosen = (folder / "with blank.img").native();
    dialogAnswer = chosen;
    ::SetFocus(Control("FilenameEdit1"));
    Press(VK_DOWN, false, true);  // Alt+Down

    ASSERT_EQ(dialogRequests.size(), 1u);
    const OPENFILENAMEW& request = dialogRequests.front();
    EXPECT_EQ(dialogTitle, L"Список");
    EXPECT_EQ(dialogFilter, std::wstring(L"Все файлы (*.*)\0*.*\0", 20));
    EXPECT_EQ(request.nFilterIndex, 1u);
    EXPECT_TRUE(request.Flags & OFN_HIDEREADONLY);
    EXPECT_FALSE(request.Flags & (OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST));
    EXPECT_EQ(request.lpstrDefExt, nullptr);
    // It starts where the current name lies, with that name in its field.
    EXPECT_EQ(dialogInitialFolder, folder.Path().native());
    EXPECT_EQ(dialogPresets.front(), L"fw72plus.img");

    EXPECT_EQ(TextOf(Control("FilenameEdit1")), L"\"" + chosen + L"\"");
    EXPECT_EQ(::GetFocus(), Control("FilenameEdit1"));

    // The browse button, on a picker with no name yet: it starts where this picker's own last
    // choice left it, and a cancel leaves the text alone.
    dialogAnswer.reset();
    Type("FilenameEdit2", L"");
    ::SendMessageW(BrowseButton("FilenameEdit2"), BM_CLICK, 0, 0);
    Pump();
    ASSERT_EQ(dialogRequests.size(), 2u);
    EXPECT_EQ(dialogInitialFolder, L"");
    EXPECT_EQ(TextOf(Control("FilenameEdit2")), L"");
    EXPECT_EQ(::GetFocus(), Control("FilenameEdit2"));

    Type("FilenameEdit1", L"");
    ::SendMessageW(BrowseButton("FilenameEdit1"), BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(dialogInitialFolder, folder.Path().native());
}

TEST_F(Win32WindowTest, RealDialogOpensWithItsTitleAndCancels)
{
    Open(ShowOpenFileDialog);
    Type("FilenameEdit1", L"kept");
    ModalAnswer answer(Window(), VK_ESCAPE);
    ::SendMessageW(BrowseButton("FilenameEdit1"), BM_CLICK, 0, 0);
    Pump();

    EXPECT_TRUE(answer.Shown().found);
    EXPECT_EQ(answer.Shown().caption, L"Список");
    EXPECT_EQ(TextOf(Control("FilenameEdit1")), L"kept");
    EXPECT_EQ(::GetFocus(), Control("FilenameEdit1"));
}

// The system's dialog cannot start in a folder whose path is MAX_PATH long or longer (Wine's
// faults in it): from a picker that names a file there, it opens where the system chooses, and
// the window and what the pickers hold live on.
TEST_F(Win32WindowTest, DialogFromAPathBeyondMaxPathOpensAndTheWindowLives)
{
    const fs::path deep = testing::MakeFolderBeyondMaxPath(folder.Path());
    const std::wstring typed = (deep / "plus.img").native();

    Open();
    Type("FilenameEdit1", typed);
    ::SendMessageW(BrowseButton("FilenameEdit1"), BM_CLICK, 0, 0);
    Pump();
    ASSERT_EQ(dialogRequests.size(), 1u);
    EXPECT_LT(dialogInitialFolder.size(), static_cast<std::size_t>(MAX_PATH));
    fmMain.reset();

    Open(ShowOpenFileDialog);
    Type("FilenameEdit1", typed);
    Type("FilenameEdit2", L"kept");
    ModalAnswer answer(Window(), VK_ESCAPE);
    ::SendMessageW(BrowseButton("FilenameEdit1"), BM_CLICK, 0, 0);
    Pump();

    EXPECT_TRUE(answer.Shown().found);
    ASSERT_TRUE(::IsWindow(Window()));
    EXPECT_EQ(TextOf(Control("FilenameEdit1")), typed);
    EXPECT_EQ(TextOf(Control("FilenameEdit2")), L"kept");
}

TEST_F(Win32WindowTest, ErrorEscapingAHandlerShowsTheDefaultErrorBoxAndTheProgramCarriesOn)
{
    const auto escaping = [](auto&&...) -> ConversionOutcome { throw std::runtime_error("нет ресурсов"); };
    struct Case {
        const char* where;
        bool inTheCommand;
    };
    for (const Case& c : {Case{"the outcome box", false}, Case{"the conversion", true}}) {
        SCOPED_TRACE(c.where);
        presenter = ShowOutcomeBox;
        command = RunConversion;
        if (c.inTheCommand)
            command = escaping;
        else
            presenter = escaping;
        Open();
        const ShownBox box = PressAndAnswer("Button2");

        ASSERT_TRUE(box.found);
        wchar_t program[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, program, MAX_PATH);
        EXPECT_EQ(box.caption, fs::path(program).stem().native());
        EXPECT_EQ(Narrow(box.text), "Непредвиденная ошибка: нет ресурсов");
        EXPECT_TRUE(::IsWindow(Window()));
        EXPECT_EQ(::GetFocus(), Control("Button2"));
        TearDown();
    }
}

TEST_F(Win32WindowTest, OutcomeBoxWrapsALongPathWithinTheScreen)
{
    Open();
    const auto shownBox = [&](const std::string& text) {
        ModalAnswer answer(Window(), VK_SPACE);
        ShowOutcomeBox(Window(), {OutcomeKind::Information, text});
        return answer.Shown();
    };
    const ShownBox oneLine = shownBox("Результирующий файл сохранен как C:\\fw.img.bin");
    const std::string text = "Результирующий файл сохранен как C:\\" + std::string(400, 'x') + ".img.bin";
    const ShownBox wrapped = shownBox(text);

    ASSERT_TRUE(oneLine.found && wrapped.found);
    EXPECT_EQ(Narrow(wrapped.text), text);
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const RECT& box = wrapped.place;
    EXPECT_LE(box.right - box.left, work.right - work.left);
    EXPECT_GE(box.left, work.left);
    // Several lines more than the one-line box: the path was wrapped, not cut.
    EXPECT_GT(box.bottom - box.top, oneLine.place.bottom - oneLine.place.top + 20);
    EXPECT_TRUE(::IsWindowEnabled(Window()));
}

TEST_F(Win32WindowTest, OutcomeBoxLaysItselfOutAnewWhenMovedToAMonitorOfAnotherDpi)
{
    Open();
    struct Measure {
        SIZE client{};
        LONG fontHeight = 0;
        RECT label{};
        RECT ok{};
    };
    const auto measure = [](HWND box) {
        Measure seen;
        RECT client{};
        ::GetClientRect(box, &client);
        seen.client = {client.right, client.bottom};
        for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
            if (ClassOf(child) == L"Button")
                seen.ok = PlaceOf(child);
            if (ClassOf(child) != L"Static" || TextOf(child).empty())
                continue;
            LOGFONTW font{};
            EXPECT_TRUE(::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(child, WM_GETFONT, 0, 0)), sizeof font, &font));
            seen.fontHeight = std::abs(font.lfHeight);
            seen.label = PlaceOf(child);
        }
        return seen;
    };
    Measure before;
    Measure after;
    RECT placed{};
    const RECT suggested{40, 30, 640, 330};
    // Half as much again as 96 dpi: the box then stays narrower than the half of the screen that
    // it may take at most, so it grows with the DPI alone. (Not smaller: the frame the system
    // draws would stay at the larger DPI and leave the box too little room inside.)
    UINT from = 0;
    UINT to = 0;
    ModalAnswer answer(Window(), VK_SPACE, [&](HWND box) {
        before = measure(box);
        from = DpiOfWindow(box);
        to = from + 48;
        ::SendMessageW(box, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
        after = measure(box);
        ::GetWindowRect(box, &placed);
    });
    ShowOutcomeBox(Window(), {OutcomeKind::Information, "Результирующий файл сохранен как C:\\fw.img.bin"});

    ASSERT_TRUE(answer.Shown().found);
    ASSERT_GT(before.fontHeight, 0);
    // A font as many times as tall as the DPI, the text and the button laid out as many times
    // as large, the box where the system suggested, and all of it inside. (The message is sent
    // here, not brought by a move to another monitor: the frame the system draws stays at the
    // old DPI, so the box's outer size, made for a frame at the new one, tells less.)
    const auto times = [&](LONG value) { return static_cast<double>(value) * to / from; };
    EXPECT_NEAR(after.fontHeight, times(before.fontHeight), 2);
    EXPECT_NEAR(after.client.cx, times(before.client.cx), times(before.client.cx) / 5);
    EXPECT_NEAR(after.ok.bottom, times(before.ok.bottom), times(before.ok.bottom) / 5);
    EXPECT_NEAR(after.ok.right - after.ok.left, times(before.ok.right - before.ok.left), 2);
    EXPECT_EQ(placed.left, suggested.left);
    EXPECT_EQ(placed.top, suggested.top);
    EXPECT_LE(after.label.right, after.client.cx);
    EXPECT_LE(after.ok.bottom, after.client.cy);
}

// The DPI the system reports to programs started from now on, for as long as this lives.
class DpiSetting {
public:
    explicit DpiSetting(DWORD dpi)
    {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                          nullptr, &key_, nullptr);
        DWORD size = sizeof previous_;
        hadValue_ = ::RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&previous_),
                                       &size) == ERROR_SUCCESS;
        ::RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    }
    DpiSetting(const DpiSetting&) = delete;
    DpiSetting& operator=(const DpiSetting&) = delete;
    ~DpiSetting()
    {
        if (hadValue_)
            ::RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&previous_),
                             sizeof previous_);
        else
            ::RegDeleteValueW(key_, L"LogPixels");
        ::RegCloseKey(key_);
    }

private:
    HKEY key_ = nullptr;
    DWORD previous_ = 0;
    bool hadValue_ = false;
};

constexpr wchar_t DpiVariable[] = L"MORVANE_TEST_DPI";

// Runs the current test again in a new process of this program, which reads the DPI at its
// start, with DpiVariable telling it which DPI to expect. Returns its exit code.
DWORD RunCurrentTestAt(DWORD dpi)
{
    const DpiSetting setting(dpi);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring program(MAX_PATH, L'\0');
    program.resize(::GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
    std::wstring commandLine = L"\"" + program + L"\" --gtest_filter=" +
                               Widen(std::string(test->test_suite_name()) + "." + test->name());
    ::SetEnvironmentVariableW(DpiVariable, std::to_wstring(dpi).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                          &startup, &process);
    ::SetEnvironmentVariableW(DpiVariable, nullptr);
    if (!started)
        return 255;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 255;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return exitCode;
}

// Whether every pixel of the rightmost column of `control`, drawn as it shows, is `background`.
bool RightmostColumnIs(HWND control, COLORREF background)
{
    RECT client{};
    ::GetClientRect(control, &client);
    BITMAPINFO format{};
    format.bmiHeader = {sizeof(BITMAPINFOHEADER), client.right, -client.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ::PrintWindow(control, memory, PW_CLIENTONLY);
    bool clear = bits != nullptr;
    for (int y = 0; clear && y < client.bottom; ++y) {
        const auto pixel = static_cast<const std::uint32_t*>(bits)[y * client.right + client.right - 1];
        clear = RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF) == background;
    }
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return clear;
}

TEST_F(Win32WindowTest, EveryControlAndEveryTextIsWholeAtEveryDpi)
{
    wchar_t asked[16] = {};
    if (::GetEnvironmentVariableW(DpiVariable, asked, 16) == 0) {
        for (const DWORD dpi : {96u, 120u, 144u, 192u}) {
            SCOPED_TRACE("at " + std::to_string(dpi) + " dpi");
            EXPECT_EQ(RunCurrentTestAt(dpi), 0u);
        }
        return;
    }

    // In the process started at that DPI.
    const UINT dpi = static_cast<UINT>(std::stoul(asked));
    Open();
    // The DPI the system itself gives the window (Windows 10 and Wine say), whichever of the
    // systems' ways the window uses.
    using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
    const auto systemsDpi = reinterpret_cast<GetDpiForWindowCall>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (systemsDpi && systemsDpi(Window()) != dpi)
        GTEST_SKIP() << "this system takes a new DPI setting only when it starts (Wine 10: its server)";
    ASSERT_EQ(DpiOfWindow(Window()), dpi);
    RECT client{};
    ::GetClientRect(Window(), &client);
    for (HWND child = ::GetWindow(Window(), GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        SCOPED_TRACE(Narrow(TextOf(child)) + " (" + std::to_string(::GetDlgCtrlID(child)) + ")");
        const RECT place = PlaceOf(child);
        EXPECT_GE(place.left, 0);
        EXPECT_GE(place.top, 0);
        EXPECT_LE(place.right, client.right);
        EXPECT_LE(place.bottom, client.bottom);
    }

    const COLORREF background = ::GetSysColor(COLOR_BTNFACE);
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"an ASCII path", "Результирующий файл сохранен как C:\\fw\\plus.img.bin"},
        {"a Cyrillic path ending in a soft sign", "Не могу открыть файл C:\\Пользователи\\Пользователь"},
        {"the last line widest", "Готово.\r\nРезультирующий файл сохранен как C:\\прошивки\\январь.img.bin"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        bool rightColumnClear = false;
        int iconMiddle = 0;
        int textMiddle = 0;
        ModalAnswer answer(Window(), VK_RETURN, [&](HWND box) {
            HWND icon = nullptr;
            HWND text = nullptr;
            for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
                if (ClassOf(child) == L"Static")
                    (::GetWindowLongPtrW(child, GWL_STYLE) & SS_ICON ? icon : text) = child;
            }
            if (!icon || !text)
                return;
            rightColumnClear = RightmostColumnIs(text, background);
            const RECT iconPlace = PlaceOf(icon);
            const RECT textPlace = PlaceOf(text);
            iconMiddle = (iconPlace.top + iconPlace.bottom) / 2;
            textMiddle = (textPlace.top + textPlace.bottom) / 2;
        });
        ShowOutcomeBox(Window(), {OutcomeKind::Information, t.text});

        ASSERT_TRUE(answer.Shown().found);
        EXPECT_TRUE(rightColumnClear) << "the widest line is cut at the label's right edge";
        if (t.text.find('\n') == std::string::npos) {
            EXPECT_NEAR(textMiddle, iconMiddle, 1) << "a one-line text beside the middle of the icon";
        }
    }
}

}  // namespace
}  // namespace morvane

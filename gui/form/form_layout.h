// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace morvane::form {

// The main window's form, described once for every toolkit that draws it: each front end walks
// this table to create its controls. Coordinates are client pixels at 96 dots per inch; texts
// are UTF-8.

enum class ComponentKind { Label, Button, FilePicker };

struct Rectangle {
    int left;
    int top;
    int width;
    int height;
};

struct Colour {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
};

enum class Cursor { Arrow, PointingHand };

// How a component's text is drawn: the font's height in pixels at 96 dpi, its colour (none: the
// system's window-text colour) and the mouse cursor over it.
struct TextStyle {
    int fontHeight;
    std::optional<Colour> colour;
    Cursor cursor;
};

inline constexpr std::string_view Caption = "Morvane";
inline constexpr int ClientWidth = 295;
inline constexpr int ClientHeight = 213;
// The form's face first, then the first of these the system has: faces as narrow, so that every
// caption stays inside the window (DejaVu Sans, Debian's default, is too wide).
inline constexpr std::array<std::string_view, 5> FontFaces = {"MS Sans Serif", "Microsoft Sans Serif", "Tahoma",
                                                              "Liberation Sans", "Arial"};
// The window's text, 8 pt; the web address's, 10 pt and blue.
inline constexpr TextStyle WindowText = {11, std::nullopt, Cursor::Arrow};
inline constexpr TextStyle AddressText = {13, Colour{0, 0, 255}, Cursor::PointingHand};
// The browse button at the right end of each file picker.
inline constexpr int BrowseButtonWidth = 21;

// What a click on a button does: each names the form's handler it runs, a member function of
// each toolkit's window of that name, which HandlerOf finds.
enum class Click { None, Button1Click, Button2Click, Button3Click };

// The window's handlers, one for each Click, given by the window itself (they are its own).
template <typename Handler>
struct ClickHandlers {
    Handler button1Click;
    Handler button2Click;
    Handler button3Click;
};

// The handler `click` runs; none for Click::None.
template <typename Handler>
constexpr Handler HandlerOf(Click click, const ClickHandlers<Handler>& handlers)
{
    switch (click) {
    case Click::Button1Click:
        return handlers.button1Click;
    case Click::Button2Click:
        return handlers.button2Click;
    case Click::Button3Click:
        return handlers.button3Click;
    case Click::None:
        break;
    }
    return nullptr;
}

struct Component {
    std::string_view name;
    ComponentKind kind;
    Rectangle rectangle;  // for a label, its size at design time: labels size themselves to their text
    std::string_view text;
    std::optional<int> tabOrder;  // labels take no focus
    TextStyle style = WindowText;
    Click click = Click::None;  // buttons only
};

#ifndef MORVANE_HOMEPAGE_URL
#error "MORVANE_HOMEPAGE_URL comes from the build (gui/CMakeLists.txt)"
#endif

// In creation order, which is also the stacking order.
inline constexpr std::array<Component, 8> Components = {{
    {"URLLabel1", ComponentKind::Label, {16, 184, 126, 16}, MORVANE_HOMEPAGE_URL, std::nullopt, AddressText},
    {"Label1", ComponentKind::Label, {8, 8, 236, 13}, "Файл с оригинальной прошивкой Январь-7.2+", std::nullopt},
    {"Label2", ComponentKind::Label, {8, 48, 277, 13}, "Файл с оригинальной прошивкой Январь-7.2 (шаблон)",
     std::nullopt},
    {"Button1", ComponentKind::Button, {168, 176, 121, 25}, "Выход", 0, WindowText, Click::Button1Click},
    {"FilenameEdit1", ComponentKind::FilePicker, {8, 24, 281, 21}, "", 1},
    {"Button2", ComponentKind::Button, {8, 96, 281, 25}, "Конвертировать из Я-7.2+ в Я-7.2", 2, WindowText,
     Click::Button2Click},
    {"FilenameEdit2", ComponentKind::FilePicker, {8, 64, 281, 21}, "", 3},
    {"Button3", ComponentKind::Button, {6, 136, 281, 25}, "Конвертировать из Я-7.2 в Я-7.2+", 4, WindowText,
     Click::Button3Click},
}};

// The row of the component called `name`, found while compiling: a wrong name fails the build.
consteval const Component& ComponentNamed(std::string_view name)
{
    for (const Component& component : Components)
        if (component.name == name)
            return component;
    throw "no component of that name";
}

// The row's place in the table, which is its place in creation order.
constexpr std::size_t IndexOf(const Component& component)
{
    return static_cast<std::size_t>(&component - Components.data());
}

// The focus moves in creation order: a window system that takes its tab order from the
// creation order needs nothing more, and a toolkit that is told the order is told the same.
consteval bool TabOrderIsCreationOrder()
{
    int next = 0;
    for (const Component& component : Components)
        if (component.tabOrder && *component.tabOrder != next++)
            return false;
    return true;
}
static_assert(TabOrderIsCreationOrder(), "tab order must follow creation order");

consteval bool EveryButtonAndOnlyButtonsHaveAClick()
{
    for (const Component& component : Components)
        if ((component.kind == ComponentKind::Button) != (component.click != Click::None))
            return false;
    return true;
}
static_assert(EveryButtonAndOnlyButtonsHaveAClick(), "each button runs a handler, and nothing else does");

// Where a label's text must end, at 96 dpi: at the nearest component to its right that shares
// any of its rows (the address before "Выход"), else at the window's edge. A face that runs
// wider than the form's takes a smaller font for that label rather than run under its neighbour.
constexpr int LabelRoomEnd(const Component& label)
{
    const Rectangle& own = label.rectangle;
    int end = ClientWidth;
    for (const Component& other : Components) {
        const Rectangle& place = other.rectangle;
        const bool sharesRows = place.top < own.top + own.height && own.top < place.top + place.height;
        if (&other != &label && sharesRows && place.left > own.left && place.left < end)
            end = place.left;
    }
    return end;
}

// The components that take the focus, in tab order.
constexpr std::array<const Component*, 5> TabOrder()
{
    std::array<const Component*, 5> order{};
    std::size_t next = 0;
    for (const Component& component : Components)
        if (component.tabOrder)
            order.at(next++) = &component;
    return order;
}

}  // namespace morvane::form

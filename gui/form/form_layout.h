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

struct Component {
    std::string_view name;
    ComponentKind kind;
    Rectangle rectangle;  // for a label, its size at design time: labels size themselves to their text
    std::string_view text;
    std::optional<int> tabOrder;  // labels take no focus
};

inline constexpr std::string_view Caption = "Morvane";
inline constexpr int ClientWidth = 295;
inline constexpr int ClientHeight = 213;
// The window's font, and the web address's own, by height in pixels at 96 dpi (8 pt and 10 pt).
inline constexpr std::string_view FontFace = "MS Sans Serif";
inline constexpr int FontHeight = 11;
inline constexpr int AddressFontHeight = 13;
// The web address's colour, pure blue, as red, green and blue.
inline constexpr unsigned char AddressColour[3] = {0, 0, 255};
// The browse button at the right end of each file picker.
inline constexpr int BrowseButtonWidth = 21;

#ifndef MORVANE_HOMEPAGE_URL
#error "MORVANE_HOMEPAGE_URL comes from the build (gui/CMakeLists.txt)"
#endif

// In creation order, which is also the stacking order.
inline constexpr std::array<Component, 8> Components = {{
    {"URLLabel1", ComponentKind::Label, {16, 184, 126, 16}, MORVANE_HOMEPAGE_URL, std::nullopt},
    {"Label1", ComponentKind::Label, {8, 8, 236, 13}, "Файл с оригинальной прошивкой Январь-7.2+", std::nullopt},
    {"Label2", ComponentKind::Label, {8, 48, 277, 13}, "Файл с оригинальной прошивкой Январь-7.2 (шаблон)",
     std::nullopt},
    {"Button1", ComponentKind::Button, {168, 176, 121, 25}, "Выход", 0},
    {"FilenameEdit1", ComponentKind::FilePicker, {8, 24, 281, 21}, "", 1},
    {"Button2", ComponentKind::Button, {8, 96, 281, 25}, "Конвертировать из Я-7.2+ в Я-7.2", 2},
    {"FilenameEdit2", ComponentKind::FilePicker, {8, 64, 281, 21}, "", 3},
    {"Button3", ComponentKind::Button, {6, 136, 281, 25}, "Конвертировать из Я-7.2 в Я-7.2+", 4},
}};

// The row of the component called `name`; the names are fixed, so a wrong one fails to compile
// where it is used in a constant expression.
constexpr const Component& ComponentNamed(std::string_view name)
{
    for (const Component& component : Components)
        if (component.name == name)
            return component;
    throw "no component of that name";
}

// The components that take the focus, in tab order.
constexpr std::array<const Component*, 5> TabOrder()
{
    std::array<const Component*, 5> order{};
    for (const Component& component : Components)
        if (component.tabOrder)
            order[static_cast<std::size_t>(*component.tabOrder)] = &component;
    return order;
}

}  // namespace morvane::form

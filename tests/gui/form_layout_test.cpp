// SPDX-License-Identifier: GPL-3.0-or-later
#include "form_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace morvane {
namespace {

using form::ComponentKind;

// The window as it is meant to be, written out here on its own: the one place where the form's
// table is checked against those numbers and texts. The windows' own tests then check their
// controls against the table.
TEST(FormLayout, IsTheMainWindowAsDesigned)
{
    EXPECT_EQ(form::Caption, "Morvane");
    EXPECT_EQ(form::ClientWidth, 295);
    EXPECT_EQ(form::ClientHeight, 213);
    EXPECT_EQ(form::FontFaces.front(), "MS Sans Serif");
    EXPECT_EQ(form::BrowseButtonWidth, 21);

    const struct Row {
        std::string_view name;
        ComponentKind kind;
        int left, top, width, height;
        std::string_view text;
        std::optional<int> tabOrder;
    } expected[] = {
        {"URLLabel1", ComponentKind::Label, 16, 184, 126, 16, MORVANE_HOMEPAGE_URL, std::nullopt},
        {"Label1", ComponentKind::Label, 8, 8, 236, 13, "Файл с оригинальной прошивкой Январь-7.2+", std::nullopt},
        {"Label2", ComponentKind::Label, 8, 48, 277, 13, "Файл с оригинальной прошивкой Январь-7.2 (шаблон)",
         std::nullopt},
        {"Button1", ComponentKind::Button, 168, 176, 121, 25, "Выход", 0},
        {"FilenameEdit1", ComponentKind::FilePicker, 8, 24, 281, 21, "", 1},
        {"Button2", ComponentKind::Button, 8, 96, 281, 25, "Конвертировать из Я-7.2+ в Я-7.2", 2},
        {"FilenameEdit2", ComponentKind::FilePicker, 8, 64, 281, 21, "", 3},
        {"Button3", ComponentKind::Button, 6, 136, 281, 25, "Конвертировать из Я-7.2 в Я-7.2+", 4},
    };
    ASSERT_EQ(form::Components.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Row& row = expected[i];
        const form::Component& component = form::Components[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(component.name, row.name);
        EXPECT_EQ(component.kind, row.kind);
        EXPECT_EQ(component.rectangle.left, row.left);
        EXPECT_EQ(component.rectangle.top, row.top);
        EXPECT_EQ(component.rectangle.width, row.width);
        EXPECT_EQ(component.rectangle.height, row.height);
        EXPECT_EQ(component.text, row.text);
        EXPECT_EQ(component.tabOrder, row.tabOrder);
        EXPECT_EQ(form::IndexOf(component), i);
    }
}

TEST(FormLayout, TextsAreTheWindowsButTheAddresssOwn)
{
    // 8 pt in the window's colour with the usual cursor; the address 10 pt, blue, a hand.
    for (const form::Component& component : form::Components) {
        SCOPED_TRACE(component.name);
        const form::TextStyle& style = component.style;
        const bool address = component.name == "URLLabel1";
        EXPECT_EQ(style.fontHeight, address ? 13 : 11);
        EXPECT_EQ(style.colour.has_value(), address);
        if (style.colour) {
            EXPECT_EQ(style.colour->red, 0);
            EXPECT_EQ(style.colour->green, 0);
            EXPECT_EQ(style.colour->blue, 255);
        }
        EXPECT_EQ(style.cursor, address ? form::Cursor::PointingHand : form::Cursor::Arrow);
    }
}

TEST(FormLayout, TabOrderRunsFromExitThroughBothPickersAndButtons)
{
    std::vector<std::string_view> names;
    for (const form::Component* component : form::TabOrder())
        names.push_back(component->name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"Button1", "FilenameEdit1", "Button2", "FilenameEdit2", "Button3"}));
    static_assert(form::ComponentNamed("Label2").kind == ComponentKind::Label);
}

// A label whose face runs wide may reach the control beside it on its row, never past it: the
// address ends where "Выход" begins, the two pickers' captions at the window's edge.
TEST(FormLayout, LabelsEndBeforeTheirNeighbourOrTheWindowsEdge)
{
    EXPECT_EQ(form::LabelRoomEnd(form::ComponentNamed("URLLabel1")), 168);
    EXPECT_EQ(form::LabelRoomEnd(form::ComponentNamed("Label1")), 295);
    EXPECT_EQ(form::LabelRoomEnd(form::ComponentNamed("Label2")), 295);
}

}  // namespace
}  // namespace morvane

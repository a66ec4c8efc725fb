// SPDX-License-Identifier: GPL-3.0-or-later
// The picker's file-name rule against a small model of it written as a state machine, plus the
// promises users rely on: a quoted name and a plain one come back as they were, and so does a
// path chosen in the dialog as the picker shows it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "picker_dialog.h"
#include "picker_file_name.h"

namespace {

bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }

std::string ModelFirstToken(std::string_view text)
{
    enum class State { Leading, Plain, Quoted } state = State::Leading;
    std::string token;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (state) {
        case State::Leading:
            if (IsBlank(c))
                continue;
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                ++i;
                continue;
            }
            state = State::Plain;
            [[fallthrough]];
        case State::Plain:
            if (IsBlank(c))
                return token;
            if (c == '"')
                state = State::Quoted;
            else
                token += static_cast<char>(c);
            break;
        case State::Quoted:
            if (c == '"')
                state = State::Plain;
            else
                token += static_cast<char>(c);
            break;
        }
    }
    return token;
}

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string token = morvane::form::FirstToken(text);
    Check(token == ModelFirstToken(text));

    std::string name(text);
    std::erase(name, '"');
    // Quoted, any name without a quote comes back whole, blanks and all. (An empty pair of
    // quotes in front is skipped like a blank, so the empty name is not one of them.)
    if (!name.empty())
        Check(morvane::form::FirstToken("\"" + name + "\" and the rest") == name);
    // Unquoted, a name without blanks comes back whole after leading blanks.
    std::erase_if(name, [](char c) { return IsBlank(static_cast<unsigned char>(c)); });
    if (!name.empty())
        Check(morvane::form::FirstToken(" \t" + name + " and the rest") == name);

    // A file system's path holds no quote and no control character; blanks it may hold.
    const bool couldBeChosen = !text.empty() && std::ranges::none_of(text, [](char c) {
        return c == '"' || (static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) < 32);
    });
    if (couldBeChosen)
        Check(morvane::form::FirstToken(morvane::form::ShownChosenPath(text)) == text);

    (void)morvane::form::PickerFileName(text);
    return 0;
}

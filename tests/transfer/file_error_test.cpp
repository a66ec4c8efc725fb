// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace morvane {
namespace {

// Throws different things through one catch-all and compares the Russian text made of each, from
// the file layer's own error to a plain int.
std::string TextOfEscaped(const std::function<void()>& fail)
{
    try {
        fail();
    } catch (...) {
        // The call passes no exception, so it has to happen inside the handler, while the caught
        // one is still current.
        return EscapedErrorText();
    }
    // Matches no expected text below, so a case that fails to throw fails the test.
    return "nothing thrown";
}

TEST(EscapedErrorText, IsRussianWhateverEscaped)
{
    const struct {
        const char* name;
        std::function<void()> fail;
        std::string text;
    } cases[] = {
        {"the file layer's error", [] { ThrowFileError("Ошибка записи потока"); }, "Ошибка записи потока"},
        {"exhausted memory", [] { throw std::bad_alloc(); }, "Не хватает памяти"},
        {"another library's error", [] { throw std::length_error("basic_string::_M_create"); },
         "Непредвиденная ошибка: basic_string::_M_create"},
        {"not an exception at all", [] { throw 42; }, "Непредвиденная ошибка"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextOfEscaped(c.fail), c.text);
    }
}

}  // namespace
}  // namespace morvane

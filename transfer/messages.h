// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane::messages {

// The texts the user reads; "%s" stands for a path.
inline constexpr std::string_view FileNotGiven = "Не задан один из файлов для конвертации";
inline constexpr std::string_view WrongLength = "Неверная длина одного из файлов";
inline constexpr std::string_view CannotOpen = "Не могу открыть файл %s";
inline constexpr std::string_view CannotCreate = "Не могу создать файл %s";
inline constexpr std::string_view ReadFailed = "Ошибка чтения потока";
inline constexpr std::string_view WriteFailed = "Ошибка записи потока";
// Written over in place, the result failed and so did putting the old contents back: the file
// that now holds them.
inline constexpr std::string_view OldContentsKeptAs =
    "Ошибка записи потока. Прежнее содержимое файла результата сохранено как %s";
inline constexpr std::string_view OutOfMemory = "Не хватает памяти";
// What the last-resort boxes and morvane-cli say of an error that is none of the above.
inline constexpr std::string_view Unexpected = "Непредвиденная ошибка";
inline constexpr std::string_view WindowNotCreated = "Не могу создать окно программы";
// The outcome box's captions, for each kind of outcome.
inline constexpr std::string_view InformationCaption = "Информация";
inline constexpr std::string_view ErrorCaption = "Ошибка";
inline constexpr std::string_view Converted72PlusTo72 =
    "Результирующий файл сохранен как %s\r\n"
    "Теперь открываем его для просмотра как ЭБУ Январь-7.2\r\n"
    "и видим калибровки Январь-7.2+";
inline constexpr std::string_view Converted72To72Plus =
    "Калибровки перенесены из Январь-7.2 в Январь-7.2+. Результирующий файл сохранен как %s\r\n"
    "Теперь загружаем его загрузчиком в ЭБУ";

// The path as UTF-8 text, exactly as the caller spelled it. Never throws for the name itself:
// what is not a character on Windows shows as U+FFFD.
std::string PathText(const std::filesystem::path& path);

// `pattern` with its "%s" replaced by the path's text.
std::string WithPath(std::string_view pattern, const std::filesystem::path& path);

}  // namespace morvane::messages

// SPDX-License-Identifier: GPL-3.0-or-later
#include "system_calls.h"

namespace morvane::save {
namespace {

// Keeps a constant table of the Windows calls and a changeable copy, which Calls() hands out by
// reference. The entries are matched to the fields of SystemCalls by position, so both orders must
// change together.
constexpr SystemCalls System{::CreateFileW,      ::ReadFile,         ::WriteFile,
                             ::SetEndOfFile,     ::SetFilePointerEx, ::FlushFileBuffers,
                             ::SetFileInformationByHandle,           ::SetSecurityInfo,
                             ::DeleteFileW,      ::GetFileInformationByHandle,
                             ::GetFileInformationByHandleEx,         ::GetFileSizeEx,
                             ::GetFileType,      ::GetFinalPathNameByHandleW,
                             ::GetFileAttributesW, ::GetVolumeInformationByHandleW,
                             ::GetDiskFreeSpaceExW, ::GetSecurityInfo,
                             ::FindFirstFileW,   ::FindNextFileW,
                             ::GetTempPathW,     ::GetFullPathNameW,
                             ::CloseHandle,      ::FindClose};
// One table for the whole process, without a lock: an entry replaced here affects each later call
// made through Calls().
SystemCalls current = System;

}  // namespace

SystemCalls& Calls() { return current; }
const SystemCalls& RealCalls() { return System; }

}  // namespace morvane::save

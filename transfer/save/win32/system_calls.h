// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>
#include <aclapi.h>

namespace morvane::save {

// The calls through which the Windows file layer changes files, in one table, so that a test
// can make any of them fail (as SQLite's platform layer does). Each entry has the Windows
// call's own signature and meaning; the table starts out as the system's. The rename by
// handle and the deletion marks are SetFileInformationByHandle's.
struct SystemCalls {
    HANDLE(WINAPI* createFile)
    (LPCWSTR path, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
     HANDLE templateFile);
    BOOL(WINAPI* readFile)(HANDLE file, LPVOID into, DWORD length, LPDWORD got, LPOVERLAPPED at);
    BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID bytes, DWORD length, LPDWORD written, LPOVERLAPPED at);
    BOOL(WINAPI* setEndOfFile)(HANDLE file);
    BOOL(WINAPI* setFilePointerEx)(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method);
    BOOL(WINAPI* flushFileBuffers)(HANDLE file);
    BOOL(WINAPI* setFileInformationByHandle)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                             DWORD size);
    DWORD(WINAPI* setSecurityInfo)
    (HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl, PACL sacl);
    BOOL(WINAPI* deleteFile)(LPCWSTR path);
};

// The table the file layer calls through; tests change it and put it back.
SystemCalls& Calls();
// The system's own calls.
const SystemCalls& RealCalls();

}  // namespace morvane::save

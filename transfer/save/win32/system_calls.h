// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <windows.h>
#include <aclapi.h>

namespace morvane::save {

// The calls through which the Windows file layer changes, reads and looks at files, in one
// table, so that a test can make any of them fail (as SQLite's platform layer does). Each entry has the Windows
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
    // What the save looks at: files, folders, volumes, access lists and paths.
    BOOL(WINAPI* getFileInformationByHandle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
    BOOL(WINAPI* getFileInformationByHandleEx)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID into, DWORD size);
    BOOL(WINAPI* getFileSizeEx)(HANDLE file, PLARGE_INTEGER size);
    DWORD(WINAPI* getFileType)(HANDLE file);
    DWORD(WINAPI* getFinalPathNameByHandle)(HANDLE file, LPWSTR into, DWORD length, DWORD flags);
    DWORD(WINAPI* getFileAttributes)(LPCWSTR path);
    BOOL(WINAPI* getVolumeInformationByHandle)
    (HANDLE file, LPWSTR name, DWORD nameLength, LPDWORD serial, LPDWORD longestName, LPDWORD flags,
     LPWSTR systemName, DWORD systemNameLength);
    BOOL(WINAPI* getDiskFreeSpaceEx)(LPCWSTR folder, PULARGE_INTEGER available, PULARGE_INTEGER total,
                                     PULARGE_INTEGER free);
    DWORD(WINAPI* getSecurityInfo)
    (HANDLE file, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
     PSECURITY_DESCRIPTOR* descriptor);
    HANDLE(WINAPI* findFirstFile)(LPCWSTR pattern, LPWIN32_FIND_DATAW found);
    BOOL(WINAPI* findNextFile)(HANDLE search, LPWIN32_FIND_DATAW found);
    DWORD(WINAPI* getTempPath)(DWORD length, LPWSTR into);
    DWORD(WINAPI* getFullPathName)(LPCWSTR given, DWORD length, LPWSTR into, LPWSTR* name);
    // Letting go: a network share may report a late failure only at the close.
    BOOL(WINAPI* closeHandle)(HANDLE handle);
    BOOL(WINAPI* findClose)(HANDLE search);
};

// The table the file layer calls through; tests change it and put it back.
SystemCalls& Calls();
// The system's own calls.
const SystemCalls& RealCalls();

}  // namespace morvane::save

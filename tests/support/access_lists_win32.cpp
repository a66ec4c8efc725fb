// SPDX-License-Identifier: GPL-3.0-or-later
#include "access_lists_win32.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace morvane::testing {
namespace {

// A security descriptor made from its text form, freed with this; none where the text is not one.
class TextDescriptor {
public:
    explicit TextDescriptor(const wchar_t* sddl)
    {
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor_, nullptr))
            descriptor_ = nullptr;
    }
    // A copy would free the same block twice.
    TextDescriptor(const TextDescriptor&) = delete;
    TextDescriptor& operator=(const TextDescriptor&) = delete;
    // LocalFree accepts null, so a failed parse needs no separate case.
    ~TextDescriptor() { ::LocalFree(descriptor_); }
    PSECURITY_DESCRIPTOR Get() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace

std::wstring AccessListOf(const std::filesystem::path& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS)
        return L"(unreadable)";
    LPWSTR text = nullptr;
    // Remains the result if the conversion fails; the descriptor is freed either way.
    std::wstring sddl = L"(no text)";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                               &text, nullptr)) {
        sddl = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return sddl;
}

bool SetAccessList(const std::filesystem::path& path, const wchar_t* sddl)
{
    const TextDescriptor descriptor(sddl);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    // The list points into the descriptor, which must stay alive until the write is done. The
    // protected flag keeps the parent's inheritable entries from being merged in.
    return descriptor.Get() && ::GetSecurityDescriptorDacl(descriptor.Get(), &present, &list, &defaulted) &&
           ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   list, nullptr) == ERROR_SUCCESS;
}

bool SetAccessListAsGiven(const std::filesystem::path& path, const wchar_t* sddl)
{
    const TextDescriptor descriptor(sddl);
    // Unlike SetNamedSecurityInfoW, this call does not propagate inheritable entries to a
    // directory's existing children.
    return descriptor.Get() &&
           ::SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.Get()) != FALSE;
}

}  // namespace morvane::testing

// SPDX-License-Identifier: GPL-3.0-or-later
// Whether others may change a folder: the rule over its facts, then the facts as Linux gives them.
#include "shared_folder.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "extended_attributes.h"
#include "test_support.h"

namespace morvane::save {
namespace {

TEST(SharedFolder, OthersMayChangeByOwnerModeAndWhoIsInTheGroup)
{
    const struct {
        const char* name;
        FolderFacts facts;  // owner is this user or root, group may write, others may, access list, group has others
        bool othersMayChange;
    } cases[] = {
        {"this user's 0755 folder", {true, false, false, false, true}, false},
        {"this user's 0775 folder of their private group", {true, true, false, false, false}, false},
        {"this user's 0775 folder of a group with others", {true, true, false, false, true}, true},
        {"a private group's folder whose access list lets others write", {true, true, false, true, false}, true},
        {"a private group's 0777 folder", {true, true, true, false, false}, true},
        {"this user's 0757 folder", {true, false, true, false, false}, true},
        {"another user's 0755 folder", {false, false, false, false, false}, true},
        {"another user's 0775 folder of this user's private group", {false, true, false, false, false}, true},
        {"an access list whose mask lets no one write", {true, false, false, true, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OthersMayChange(c.facts), c.othersMayChange);
    }
}

// A group no user has: what cannot be looked up counts as others.
constexpr gid_t unknownGroup = 0x7FFF'FFF0;

struct stat StatusOf(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status;
}

TEST(SharedFolder, FactsOfAGroupWritableFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder a group no one has";
    if (::getgrgid(unknownGroup) != nullptr)
        GTEST_SKIP() << "group " << unknownGroup << " exists here";
    testing::TempFolder folder;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0775), 0);
    ASSERT_EQ(::chown(folder.Path().c_str(), 0, unknownGroup), 0);
    FolderFacts facts = FactsOfFolder(StatusOf(folder.Path()), folder.Path().c_str());
    EXPECT_TRUE(facts.ownerIsThisUserOrRoot);
    EXPECT_TRUE(facts.groupMayWrite);
    EXPECT_TRUE(facts.groupHasOthers) << "an unknown group";
    EXPECT_TRUE(OthersMayChange(facts));

    // Root's own group: on Debian no one else is in it.
    ASSERT_EQ(::chown(folder.Path().c_str(), 0, 0), 0);
    facts = FactsOfFolder(StatusOf(folder.Path()), folder.Path().c_str());
    const struct group* root = ::getgrgid(0);
    ASSERT_NE(root, nullptr);
    bool othersInRootsGroup = root->gr_mem[0] != nullptr;
    ::setpwent();
    while (const struct passwd* user = ::getpwent())
        othersInRootsGroup = othersInRootsGroup || (user->pw_gid == 0 && user->pw_uid != 0);
    ::endpwent();
    EXPECT_EQ(facts.groupHasOthers, othersInRootsGroup);

    // An access list whose named user may write, behind a mask shown as the group's bits.
    using testing::AccessList;
    const std::string list = AccessList({{testing::UserObj, 7, testing::NoId},
                                         {testing::User, 7, 12345},
                                         {testing::GroupObj, 5, testing::NoId},
                                         {testing::Mask, 7, testing::NoId},
                                         {testing::Other, 5, testing::NoId}});
    if (::setxattr(folder.Path().c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no access lists";
    facts = FactsOfFolder(StatusOf(folder.Path()), folder.Path().c_str());
    EXPECT_TRUE(facts.hasAccessList);
    EXPECT_TRUE(OthersMayChange(facts));
}

}  // namespace
}  // namespace morvane::save

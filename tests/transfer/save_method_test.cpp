// SPDX-License-Identifier: GPL-3.0-or-later
// How an output is saved, on Linux and on Windows, for every reason there is, without needing
// root. Windows asks with every folder counted as one that others may change.
#include "save_method.h"

#include <gtest/gtest.h>

namespace morvane::save {
namespace {

using Made = NewFileFacts::Made;

// Only these two facts are set; the others, renameReplaces among them, keep their defaults.
// Without a second argument the CarriedOver flags do too, which the "all kept" rows below take to
// mean that nothing was lost.
NewFileFacts Tried(Made made, CarriedOver kept = {}) { return {made, kept}; }

// Made and all kept, but the file system would not rename it over the output.
NewFileFacts NotRenamedOver()
{
    NewFileFacts tried;
    // The one fact changed from the defaults, so its rows show what a missing rename does by
    // itself: InPlace for a plain output, Refuse for a planted name.
    tried.renameReplaces = false;
    return tried;
}

// The pointer to member picks the flag to clear: AllBut(&CarriedOver::mode) returns mode false and
// the other flags at their defaults.
CarriedOver AllBut(bool CarriedOver::*lost)
{
    CarriedOver kept;
    kept.*lost = false;
    return kept;
}

// By default an output with a single name in a folder others may not change. Facts not set here,
// such as userMayWrite and newFile, keep their defaults, so a case changes just what it is about.
SaveFacts Output(unsigned long linkCount = 1, bool othersMayWriteFolder = false)
{
    SaveFacts facts;
    facts.exists = true;
    facts.linkCount = linkCount;
    facts.othersMayWriteFolder = othersMayWriteFolder;
    return facts;
}

TEST(SaveMethod, EveryReasonGivesItsMethod)
{
    const SaveFacts existing = Output();
    const SaveFacts secondName = Output(2);
    // The same two links, but where another user could have made the name. Its rows expect Atomic
    // or Refuse, never InPlace, since writing in place would reach whatever file the name stands
    // for.
    const SaveFacts plantedName = Output(2, true);
    SaveFacts othersFile = Output(1, true);
    othersFile.ownedByAnother = true;
    // Differs from othersFile in the folder alone: when the owner is not kept, othersFile is still
    // Atomic, while this one is InPlace.
    SaveFacts othersFileAtHome = Output();
    othersFileAtHome.ownedByAnother = true;
    SaveFacts secondNameCopiedUp = secondName;
    // Writing in place would leave the other name behind, so the InPlace expected for secondName
    // becomes Refuse. The planted name below stays Atomic, as it was not to be written in place
    // anyway.
    secondNameCopiedUp.writeBreaksLinks = true;
    SaveFacts plantedNameCopiedUp = plantedName;
    plantedNameCopiedUp.writeBreaksLinks = true;
    SaveFacts notWritable = Output();
    notWritable.userMayWrite = false;
    // Takes the facts by value, so one set of facts serves many rows, each with its own result of
    // the try.
    const auto with = [](SaveFacts facts, NewFileFacts tried) {
        facts.newFile = tried;
        return facts;
    };
    const auto appendOnly = [](SaveFacts facts) {
        facts.folderIsAppendOnly = true;
        return facts;
    };
    // A row without with() asks before a new file has been tried, and Atomic there means to try
    // one; a row using with() asks again with the result. For an existing output FolderRefused
    // gives InPlace but Failed gives Refuse: on a full disk, writing over the old contents could
    // fail halfway too.
    const struct {
        const char* name;
        SaveFacts facts;
        SaveMethod method;
    } cases[] = {
        {"a new output: try a new file", {}, SaveMethod::Atomic},
        {"a new output, made", with({}, Tried(Made::Yes)), SaveMethod::Atomic},
        {"a new output, the folder refuses it", with({}, Tried(Made::FolderRefused)), SaveMethod::Refuse},
        {"a new output, a full disk", with({}, Tried(Made::Failed)), SaveMethod::Refuse},
        {"a new output in an append-only folder", appendOnly({}), SaveMethod::Refuse},
        {"an output: try a new file", existing, SaveMethod::Atomic},
        {"an output, all kept", with(existing, Tried(Made::Yes)), SaveMethod::Atomic},
        {"an output the user may not write", notWritable, SaveMethod::Refuse},
        {"an output, the folder refuses a new name", with(existing, Tried(Made::FolderRefused)),
         SaveMethod::InPlace},
        {"an output, a full disk", with(existing, Tried(Made::Failed)), SaveMethod::Refuse},
        {"an output, owner not kept", with(existing, Tried(Made::Yes, AllBut(&CarriedOver::ownerAndGroup))),
         SaveMethod::InPlace},
        {"an output, mode not kept", with(existing, Tried(Made::Yes, AllBut(&CarriedOver::mode))), SaveMethod::InPlace},
        {"an output, access list not kept", with(existing, Tried(Made::Yes, AllBut(&CarriedOver::accessList))),
         SaveMethod::InPlace},
        {"an output in an append-only folder", appendOnly(existing), SaveMethod::InPlace},
        {"a second name in the user's own folder", secondName, SaveMethod::InPlace},
        {"a second name in an append-only folder", appendOnly(secondName), SaveMethod::InPlace},
        {"a second name that a write would leave behind", secondNameCopiedUp, SaveMethod::Refuse},
        {"a planted name that a write would leave behind: try a new file", plantedNameCopiedUp, SaveMethod::Atomic},
        {"a name others may have planted: try a new file", plantedName, SaveMethod::Atomic},
        {"a planted name, all kept", with(plantedName, Tried(Made::Yes)), SaveMethod::Atomic},
        {"a planted name, owner not kept", with(plantedName, Tried(Made::Yes, AllBut(&CarriedOver::ownerAndGroup))),
         SaveMethod::Atomic},
        {"a planted name, mode not kept", with(plantedName, Tried(Made::Yes, AllBut(&CarriedOver::mode))),
         SaveMethod::Refuse},
        {"a planted name, access list not kept", with(plantedName, Tried(Made::Yes, AllBut(&CarriedOver::accessList))),
         SaveMethod::Refuse},
        {"a planted name, the folder refuses a new name", with(plantedName, Tried(Made::FolderRefused)),
         SaveMethod::Refuse},
        {"a planted name in an append-only folder", appendOnly(plantedName), SaveMethod::Refuse},
        {"one name in a folder others may change, access list not kept",
         with(Output(1, true), Tried(Made::Yes, AllBut(&CarriedOver::accessList))), SaveMethod::InPlace},
        {"one name in a folder others may change, all kept", with(Output(1, true), Tried(Made::Yes)),
         SaveMethod::Atomic},
        {"another's file in a folder others may change, owner not kept",
         with(othersFile, Tried(Made::Yes, AllBut(&CarriedOver::ownerAndGroup))), SaveMethod::Atomic},
        {"another's file in a folder others may change, mode not kept",
         with(othersFile, Tried(Made::Yes, AllBut(&CarriedOver::mode))), SaveMethod::Refuse},
        {"another's file in the user's own folder, owner not kept",
         with(othersFileAtHome, Tried(Made::Yes, AllBut(&CarriedOver::ownerAndGroup))), SaveMethod::InPlace},
        {"an output no file can be renamed over", with(existing, NotRenamedOver()), SaveMethod::InPlace},
        {"one name in a folder others may change, no rename over it", with(Output(1, true), NotRenamedOver()),
         SaveMethod::InPlace},
        {"a planted name, no rename over it", with(plantedName, NotRenamedOver()), SaveMethod::Refuse},
        {"another's file in a folder others may change, no rename over it", with(othersFile, NotRenamedOver()),
         SaveMethod::Refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A mismatch does not stop the loop, so the remaining rows are still checked.
        EXPECT_EQ(DecideSave(c.facts), c.method);
    }
}

}  // namespace
}  // namespace morvane::save

// SPDX-License-Identifier: GPL-3.0-or-later
#include "save_method.h"

namespace morvane::save {

SaveMethod DecideSave(const SaveFacts& facts)
{
    using Made = NewFileFacts::Made;
    if (!facts.exists) {
        // A folder that never gives a name up would keep every run's temporary.
        if (facts.folderIsAppendOnly)
            return SaveMethod::Refuse;
        return !facts.newFile || facts.newFile->made == Made::Yes ? SaveMethod::Atomic : SaveMethod::Refuse;
    }
    // A file the user may not write is not replaced behind their back by a rename.
    if (!facts.userMayWrite)
        return SaveMethod::Refuse;
    // Where another user may have left the name, a file's other names are never written
    // through: the link may have been planted to make this run overwrite something else. Nor
    // is another user's file there, which they may have left for this run to fill (the
    // kernel's rule for sticky folders, applied to every such folder).
    const bool mayRewrite = !facts.othersMayWriteFolder || (facts.linkCount <= 1 && !facts.ownedByAnother);
    // Other names see the result only if the file itself is written: refused where even that
    // would leave them the old contents.
    if (mayRewrite && facts.linkCount > 1 && facts.writeBreaksLinks)
        return SaveMethod::Refuse;
    if (mayRewrite && (facts.linkCount > 1 || facts.folderIsAppendOnly))
        return SaveMethod::InPlace;
    if (facts.folderIsAppendOnly)
        return SaveMethod::Refuse;
    if (!facts.newFile)
        return SaveMethod::Atomic;
    const NewFileFacts& newFile = *facts.newFile;
    if (newFile.made == Made::Failed)
        return SaveMethod::Refuse;  // a full disk or a broken stick is never a reason to write in place
    if (newFile.made == Made::Yes && !newFile.renameReplaces)
        return mayRewrite ? SaveMethod::InPlace : SaveMethod::Refuse;
    if (newFile.made == Made::Yes && newFile.kept.All())
        return SaveMethod::Atomic;
    // The file written over keeps all it had by itself.
    if (mayRewrite)
        return SaveMethod::InPlace;
    // A planted name is replaced all the same by a file of this user's, but never by one that
    // would give anyone more access than the old one did.
    const bool onlyOwnerLost = newFile.made == Made::Yes && newFile.kept.mode && newFile.kept.accessList;
    return onlyOwnerLost ? SaveMethod::Atomic : SaveMethod::Refuse;
}

}  // namespace morvane::save

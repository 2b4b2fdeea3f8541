#pragma once

#include <QString>

// What was said in a meeting is for its user only, as browsers and password managers keep their
// profiles: the data folder is made readable by its owner only (0700), and the transcripts and
// the single-instance lock in it too (0600). Files and folders of another user are never
// changed, nor is what a symbolic link points to. On Windows, where the user's application data
// folder is private already, they only create.
namespace PrivateFiles {

// Creates the folder (and its missing parents, each readable by its owner only) or, when it is
// there already and belongs to the user, takes away what its group and others may do. False when
// it is not there afterwards.
bool makeFolder(const QString &path);

// Creates an empty file readable by its owner only, unless one is there already.
bool createFile(const QString &path);

// Takes away what the group and others may do with a file or folder of the user's (0644 becomes
// 0600, 0755 0700); whether it did. Nothing when it is missing, is not the user's, or is a
// symbolic link.
bool restrictToOwner(const QString &path);

// The same, and says so in the log (for what an earlier version left readable by others).
void mend(const QString &path);

} // namespace PrivateFiles

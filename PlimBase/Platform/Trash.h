#pragma once
// The freedesktop.org Trash. An item on the file system of the home trash
// ($XDG_DATA_HOME/Trash, default ~/.local/share/Trash) goes to its files/ folder, with
// info/<name>.trashinfo telling its original path and the deletion date; an item on another file
// system goes to $topdir/.Trash/$uid (when that folder is a sticky, non-link folder) or
// $topdir/.Trash-$uid of its mount. The name in the trash is reserved by creating the info file
// with O_EXCL ("name", then "name 2", "name 3", ... before the extension); a name too long for
// its info file loses the end of its stem, and of its extension when the stem has no room left.
// An info file that names the item's own path while its name is free in files/ is what a move
// stopped before the item went left: the move is finished under that name.

#include <string>
#include <vector>

namespace plim
{

// Moves the file, link or folder to the trash; outTrashedPath (when given) receives its new
// path. 0 or the errno of the failure (the item is then where it was). A read-only folder of the
// caller's goes too (it has the owner's write right for the move) and keeps its mode.
int MoveToTrash(const char* inPath, std::string* outTrashedPath);

// Removes what moves of the item at inPath into the trash left when they were stopped before the
// item went, once no move is to finish them (the item is to stay, or is gone): each info file of
// the caller's, in the trash the item would go to, that names the item's path while no item of
// its name is in files/. The item need not exist; no trash folder is made. 0 or the errno of the
// failure; outRemoved (when given) receives the paths of the info files removed.
int RemoveStoppedMoveInfo(const char* inPath, std::vector<std::string>* outRemoved);

// The home trash folder ($XDG_DATA_HOME/Trash or ~/.local/share/Trash); empty without a home.
std::string GetHomeTrashPath();

}  // namespace plim

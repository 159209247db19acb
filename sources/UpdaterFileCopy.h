#pragma once
// Copies of files and folder contents that add the updater's error, with the paths, on top of
// the file layer's own, and the search of a folder's files by extension.

#include "VFilePath.h"
#include "VFolder.h"
#include "VString.h"

// Copies a file, first creating the destination's folder and its missing parents.
plim::VError RobustCopyFile(const plim::VFilePath& inSource, const plim::VFilePath& inDestination, unsigned int inOptions);
// Copies every item of the source folder into the destination, created when missing.
bool RobustCopyFolderContent(const plim::VFolder& inSource, plim::VFolder& ioDestination, unsigned int inOptions);
bool RobustCopyFolderContent(const plim::VFilePath& inSource, const plim::VFilePath& inDestination, unsigned int inOptions);

// The first visible file directly in the folder whose extension equals inExtension (ignoring case
// and diacritics). Returns codes without raising them: 3 for a path that is not a folder path,
// 600 when nothing matches.
plim::VError FindFileByExt(const plim::VFilePath& inFolder, const plim::VString& inExtension, plim::VFilePath& outPath);
plim::VError FindFileByExt(const plim::VFolder& inFolder, const plim::VString& inExtension, plim::VFilePath& outPath);

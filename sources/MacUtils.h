#pragma once
// An application bundle's information property list, read and written. A list is handed around
// as an opaque reference that the caller releases with CloseInfoPList. Every value of a list is
// kept, so a list read, changed and saved loses nothing else. Loading only reads: a missing list
// is never created. File names are matched ignoring case, as the file layer does.

#include "VFilePath.h"
#include "VFolder.h"
#include "VString.h"

namespace MacUtils
{

// The list of a property-list file, or null when it is missing or not a property list whose
// root is a dictionary.
const void* LoadInfoPlist(const plim::VFilePath& inPath);
// The list of a bundle: "Contents/info.plist".
const void* LoadInfoPlist(const plim::VFolder& inBundle);
// A list that can be changed: a copy of the given one, or an empty dictionary for null. The
// caller releases it with CloseInfoPList.
void* CopyMutableInfoPlist(const void* inList);
// Writes the list in XML form to the bundle's "Contents/info.plist" (the existing file of that
// name, whatever its case). Errors are ignored: a failed write leaves the old file as it was.
void SaveInfoPlist(const plim::VFolder& inBundle, const void* inList);
void CloseInfoPList(const void* inList);

// A top-level string value; empty when the list, the key or a string value is missing.
void GetKeyValueFromBundle(const void* inList, const plim::VString& inKey, plim::VString& outValue);

// Sets a top-level string value of a list that can be changed (null is ignored). The key may be
// given as a platform string (UTF-8, as the toolbox hands CoreFoundation strings around); the
// int form writes the number's decimal text. Keys and values are kept whole.
void SetKeyValueFromBundle(void* ioList, const plim::VString& inKey, const plim::VString& inValue);
void SetKeyValueFromBundle(void* ioList, const char* inKey, const plim::VString& inValue);
void SetKeyValueFromBundle(void* ioList, const plim::VString& inKey, int inValue);

// Each UTF-16 unit decomposed alone (form D), keeping the first unit of the result.
void GetNameWithoutAccent(const plim::VString& inText, plim::VString& outText);

// A debugging aid of the platform that has nothing to show here: does nothing.
void myCFShow(const char* inText);

} // namespace MacUtils

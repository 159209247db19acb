#pragma once
// Reading an application bundle's information property list. A loaded list is handed around as
// an opaque reference that the caller releases with CloseInfoPList. Loading only reads: a
// missing list is never created.

#include "VFilePath.h"
#include "VFolder.h"
#include "VString.h"

namespace MacUtils
{

// The list of a property-list file, or null when it is missing or not a property list.
const void* LoadInfoPlist(const plim::VFilePath& inPath);
// The list of a bundle: "Contents/info.plist" (the name matched ignoring case).
const void* LoadInfoPlist(const plim::VFolder& inBundle);
void CloseInfoPList(const void* inList);

// A top-level string value; empty when the list, the key or a string value is missing.
void GetKeyValueFromBundle(const void* inList, const plim::VString& inKey, plim::VString& outValue);

// Each UTF-16 unit decomposed alone (form D), keeping the first unit of the result.
void GetNameWithoutAccent(const plim::VString& inText, plim::VString& outText);

} // namespace MacUtils

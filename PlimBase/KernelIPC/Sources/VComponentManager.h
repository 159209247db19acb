#pragma once
// The component registry: objects of the interface `CComponent`, named by a four-character type,
// are created on demand by a creator function registered in the process or by a component
// library (a shared library exporting "Main", "GetNthComponentType" and "CreateComponent"). The
// registry hands out shared instances or new ones, selects components by family and refuses a
// new component whose required components are missing or too old. It also tells which
// localisation folder of a component folder fits the user's language.

#include "PlimTypes.h"
#include "VError.h"

namespace plim
{

class VFolder;

class VComponentManager
{
public:
	// The localisation of a folder that fits a dialect: the folder itself, or its
	// "Contents/Resources" subfolder for a bundle, is searched for "<language>.lproj" folders.
	// Dialect 0 asks for the main bundle's localisation the user prefers (US English without
	// one). The answer is the dialect when a folder of it exists, else 1033 when an English
	// folder exists, else the dialect of the last localisation folder walked, and 0xFFFFFFFE
	// (-2) when that one is no known language, when there is none, or for a null or missing
	// folder.
	static DialectCode GetLocalizationLanguage(VFolder* inFolder, bool inIsBundle, DialectCode inDialect);
};

} // namespace plim

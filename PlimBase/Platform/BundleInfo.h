#pragma once
// Reads the information property list (Info.plist) of an application bundle: the main bundle,
// found from the running executable, or any bundle folder or property-list file given by path.
// It depends on nothing else of the toolbox, so the memory manager can consult it before any
// other part exists. Only the top-level string values of the list are kept.
//
// A bundle is a folder "Name.app/Contents/{Info.plist, MacOS/<exe>, Resources/, ...}". A program
// whose executable does not lie in "<bundle>/Contents/MacOS/" has no main bundle: its bundle path
// is empty and every key is absent.

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace plim {

class BundleInfo
{
public:
	// Property-list files larger than this are refused (an Info.plist is a few KiB).
	static constexpr std::size_t kMaxPlistFileSize = 4 * 1024 * 1024;
	// Arrays and dictionaries nested deeper than this are refused before parsing.
	static constexpr int kMaxPlistDepth = 64;
	// A binary list whose shared objects would expand, once copied at each reference, into a
	// tree larger than this (64 bytes a node plus the bytes of strings and data) is refused.
	static constexpr std::size_t kMaxPlistExpandedSize = 64 * 1024 * 1024;

	BundleInfo() = default;

	// The main bundle's information, read once per process and never changed afterwards.
	static const BundleInfo& GetMain();

	// The bundle folder of an executable path: "/A/X.app" for "/A/X.app/Contents/MacOS/x";
	// empty when the executable is not laid out inside a bundle.
	static std::string BundlePathOfExecutable(const std::string& inExecutablePath);

	// The running executable's path (from /proc/self/exe); empty when it cannot be read.
	static std::string GetExecutablePath();

	// The information of the bundle folder at the given path: its "Contents/Info.plist" (the
	// name matched ignoring case when the exact spelling is missing). False when there is no
	// readable, well-formed list; the object then holds no key but keeps the bundle path.
	bool LoadBundle(const std::string& inBundlePath);

	// The top-level string values of a property-list file, XML or binary. False when the file
	// is missing, too large, too deep, holds a dictionary key or a string with U+0000 (binary
	// form) or is not a property list whose root is a dictionary.
	bool LoadPlistFile(const std::string& inPlistPath);

	// The same from bytes in memory.
	bool LoadPlistData(const char* inData, std::size_t inSize);

	// The tree libplist builds from the bytes of a property list, XML or binary, once they pass
	// the bounds above: a plist_t the caller frees with plist_free; null when they do not pass or
	// the root is no dictionary. In the XML form a CR LF and a lone CR are read as LF, as XML has
	// every reader do (a CR in a text comes only from "&#13;").
	static void* ParseDictionary(const char* inData, std::size_t inSize);

	// The value of a top-level string key; empty when the key is absent or not a string.
	std::optional<std::string> GetString(const std::string& inKey) const;
	bool HasKey(const std::string& inKey) const { return fStrings.count(inKey) != 0; }

	const std::map<std::string, std::string>& GetStrings() const { return fStrings; }

	// The bundle folder ("/A/X.app"), empty when not a bundle (or read from a plain file).
	const std::string& GetBundlePath() const { return fBundlePath; }
	// The path of the property list that was read, empty when none was found.
	const std::string& GetPlistPath() const { return fPlistPath; }

private:
	std::string fBundlePath;
	std::string fPlistPath;
	std::map<std::string, std::string> fStrings;
};

}  // namespace plim

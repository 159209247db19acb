#pragma once
// A property list held whole, every kind of value kept, so that a list read, changed and written
// back loses nothing it did not change. The root is a dictionary. Files are read within the
// bounds of BundleInfo (size, nesting depth, binary expansion) and written in the XML form
// through a temporary file renamed over the old one, so a failed write leaves the old file
// whole. A list whose keys or strings hold what XML 1.0 cannot carry, or whose values XML would
// read back otherwise, is not written at all. Reading never writes.

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace plim {

class PropertyList
{
public:
	// An empty dictionary.
	PropertyList();
	~PropertyList();
	PropertyList(const PropertyList&) = delete;
	PropertyList& operator=(const PropertyList&) = delete;

	// Replaces the content by the list of an XML or binary property-list file whose root is a
	// dictionary. False (the content unchanged) when the file is missing, too large, too deep or
	// not such a list, or when a binary list holds U+0000 or a surrogate outside a pair in a key
	// or string (the text would not be held as it is).
	bool LoadFile(const std::string& inPath);
	// The same from bytes in memory.
	bool LoadData(const char* inData, std::size_t inSize);
	// Replaces the content by a copy of another list's, every value kept.
	void CopyFrom(const PropertyList& inList);

	// A top-level string value; absent when the key is missing or its value is no string.
	std::optional<std::string> GetString(const std::string& inKey) const;
	// Sets a top-level string value, replacing any value of the key. A key or value holding
	// U+0000 is kept whole (it reads back as it was set), and the list then has no XML form.
	void SetString(const std::string& inKey, const std::string& inValue);

	// The XML form, which XML readers read back as it is held (a CR is written "&#13;", a zero
	// keeps its sign, a date its second); empty when a key or string holds what XML 1.0 cannot
	// carry (a control character other than TAB, LF and CR, U+0000 among them, U+FFFE, U+FFFF,
	// a surrogate or bytes that are not UTF-8), when a dictionary holds one key twice, when a
	// binary list's UID is held (XML has none: it would read back as a dictionary), or when a
	// date read from a binary list is not a number or lies outside the years 1000 to 9999.
	std::string ToXML() const;
	// Writes the XML form to the file: 0, or the errno of the failure (the old file then stays
	// as it was). EILSEQ when the list has no XML form; nothing is written then. A new file gets
	// mode 0644 less the umask; an existing one keeps its mode. A link or another kind of item at
	// the path is refused (ELOOP, EINVAL) and left as it is.
	int SaveXMLFile(const std::string& inPath) const;

private:
	void* fRoot;  // plist_t, a dictionary
	// The top-level entries whose key or value holds U+0000, by key: libplist takes C strings and
	// would keep the text before the NUL alone (and a key cut there would stand for another).
	// The tree holds no entry of such a key.
	std::map<std::string, std::string> fNulEntries;
};

}  // namespace plim

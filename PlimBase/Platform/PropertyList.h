#pragma once
// A property list held whole, every kind of value kept, so that a list read, changed and written
// back loses nothing it did not change. The root is a dictionary. Files are read within the
// bounds of BundleInfo (size, nesting depth, binary expansion) and written in the XML form
// through a temporary file renamed over the old one, so a failed write leaves the old file
// whole. Reading never writes.

#include <cstddef>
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
	// not such a list.
	bool LoadFile(const std::string& inPath);
	// The same from bytes in memory.
	bool LoadData(const char* inData, std::size_t inSize);

	// A top-level string value; absent when the key is missing or its value is no string.
	std::optional<std::string> GetString(const std::string& inKey) const;
	// Sets a top-level string value, replacing any value of the key.
	void SetString(const std::string& inKey, const std::string& inValue);

	// The XML form.
	std::string ToXML() const;
	// Writes the XML form to the file: 0, or the errno of the failure (the old file then stays
	// as it was). A new file gets mode 0644 less the umask; an existing one keeps its mode. A link
	// or another kind of item at the path is refused (ELOOP, EINVAL) and left as it is.
	int SaveXMLFile(const std::string& inPath) const;

private:
	void* fRoot;  // plist_t, a dictionary
};

}  // namespace plim

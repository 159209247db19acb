#include "PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <plist/plist.h>

#include "BundleInfo.h"
#include "ContainedPath.h"
#include "FileSystemOps.h"

namespace plim {

namespace {

// Reads at most inLimit bytes; false when the file cannot be read or is larger.
bool ReadBoundedFile(const std::string& inPath, std::size_t inLimit, std::vector<char>& outBytes)
{
	const int fd = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	outBytes.clear();
	bool ok = true;
	char chunk[16384];
	for (;;)
	{
		const ssize_t got = ::read(fd, chunk, sizeof(chunk));
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
		{
			ok = false;
			break;
		}
		if (got == 0)
			break;
		if (outBytes.size() + std::size_t(got) > inLimit)
		{
			ok = false;
			break;
		}
		outBytes.insert(outBytes.end(), chunk, chunk + got);
	}
	::close(fd);
	return ok;
}

}  // namespace

PropertyList::PropertyList() : fRoot(plist_new_dict()) {}

PropertyList::~PropertyList()
{
	if (fRoot != nullptr)
		plist_free(static_cast<plist_t>(fRoot));
}

bool PropertyList::LoadFile(const std::string& inPath)
{
	std::vector<char> bytes;
	if (!ReadBoundedFile(inPath, BundleInfo::kMaxPlistFileSize, bytes))
		return false;
	return LoadData(bytes.data(), bytes.size());
}

bool PropertyList::LoadData(const char* inData, std::size_t inSize)
{
	// The bundle reader checks the bounds (size, depth, expansion, keys) and the dictionary root
	// before the tree is built here.
	BundleInfo check;
	if (!check.LoadPlistData(inData, inSize))
		return false;
	plist_t root = nullptr;
	plist_from_memory(inData, uint32_t(inSize), &root);
	if (root == nullptr)
		return false;
	if (plist_get_node_type(root) != PLIST_DICT)
	{
		plist_free(root);
		return false;
	}
	plist_free(static_cast<plist_t>(fRoot));
	fRoot = root;
	return true;
}

std::optional<std::string> PropertyList::GetString(const std::string& inKey) const
{
	plist_t value = plist_dict_get_item(static_cast<plist_t>(fRoot), inKey.c_str());
	if (value == nullptr || plist_get_node_type(value) != PLIST_STRING)
		return std::nullopt;
	uint64_t length = 0;
	const char* text = plist_get_string_ptr(value, &length);
	if (text == nullptr)
		return std::string();
	return std::string(text, std::size_t(length));
}

void PropertyList::SetString(const std::string& inKey, const std::string& inValue)
{
	plist_dict_set_item(static_cast<plist_t>(fRoot), inKey.c_str(), plist_new_string(inValue.c_str()));
}

std::string PropertyList::ToXML() const
{
	char* xml = nullptr;
	uint32_t length = 0;
	plist_to_xml(static_cast<plist_t>(fRoot), &xml, &length);
	std::string text = xml != nullptr ? std::string(xml, length) : std::string();
	if (xml != nullptr)
		plist_to_xml_free(xml);
	return text;
}

int PropertyList::SaveXMLFile(const std::string& inPath) const
{
	const std::string xml = ToXML();
	if (xml.empty())
		return EINVAL;
	// Written as any replaced file is: beside it under a temporary name, then renamed over it.
	const size_t slash = inPath.rfind('/');
	const std::string folderPath = slash == std::string::npos ? std::string(".") : inPath.substr(0, slash + 1);
	const std::string name = slash == std::string::npos ? inPath : inPath.substr(slash + 1);
	int folder = -1;
	int error = OpenWalkFolder(folderPath, folder);
	if (error != 0)
		return error;
	error = WriteFileAt(folder, name, inPath, xml.data(), xml.size());
	CloseWalkFolder(folder);
	return error;
}

}  // namespace plim

#include "BundleInfo.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <plist/plist.h>

namespace plim {

namespace {

std::string _LastComponent(const std::string& inPath)
{
	const std::size_t slash = inPath.find_last_of('/');
	return slash == std::string::npos ? inPath : inPath.substr(slash + 1);
}

std::string _Parent(const std::string& inPath)
{
	const std::size_t slash = inPath.find_last_of('/');
	if (slash == std::string::npos)
		return std::string();
	return inPath.substr(0, slash);
}

// Reads at most inLimit bytes; false when the file cannot be read or is larger than the limit.
bool _ReadBoundedFile(const std::string& inPath, std::size_t inLimit, std::vector<char>& outBytes)
{
	std::FILE* file = std::fopen(inPath.c_str(), "rb");
	if (file == nullptr)
		return false;
	outBytes.clear();
	bool ok = true;
	char chunk[16384];
	for (;;)
	{
		const std::size_t got = std::fread(chunk, 1, sizeof(chunk), file);
		if (got > 0)
		{
			if (outBytes.size() + got > inLimit)
			{
				ok = false;
				break;
			}
			outBytes.insert(outBytes.end(), chunk, chunk + got);
		}
		if (got < sizeof(chunk))
		{
			ok = std::ferror(file) == 0;
			break;
		}
	}
	std::fclose(file);
	return ok;
}

// The deepest nesting of arrays and dictionaries in XML text, counted from their tags. A tag
// name inside a comment counts too, which can only make the check stricter.
int _XMLNestingDepth(const char* inData, std::size_t inSize)
{
	int depth = 0;
	int deepest = 0;
	for (std::size_t i = 0; i + 1 < inSize; ++i)
	{
		if (inData[i] != '<')
			continue;
		const bool closing = inData[i + 1] == '/';
		const std::size_t nameStart = i + (closing ? 2 : 1);
		std::size_t nameLength = 0;
		if (inSize - nameStart >= 4 && std::memcmp(inData + nameStart, "dict", 4) == 0)
			nameLength = 4;
		else if (inSize - nameStart >= 5 && std::memcmp(inData + nameStart, "array", 5) == 0)
			nameLength = 5;
		if (nameLength == 0)
			continue;
		std::size_t end = nameStart + nameLength;
		while (end < inSize && inData[end] != '>')
			++end;
		const bool selfClosed = end > 0 && end < inSize && inData[end - 1] == '/';
		if (closing)
			--depth;
		else if (!selfClosed && ++depth > deepest)
			deepest = depth;
	}
	return deepest;
}

uint64_t _ReadBigEndian(const unsigned char* inBytes, std::size_t inCount)
{
	uint64_t value = 0;
	for (std::size_t i = 0; i < inCount; ++i)
		value = (value << 8) | inBytes[i];
	return value;
}

// The deepest nesting of containers in a binary property list, or -1 when its object table is
// malformed or has a cycle. Walks the object graph without recursion and visits each object once.
int _BinaryNestingDepth(const unsigned char* inData, std::size_t inSize)
{
	constexpr std::size_t kHeaderSize = 8;
	constexpr std::size_t kTrailerSize = 32;
	if (inSize < kHeaderSize + kTrailerSize)
		return -1;
	const unsigned char* trailer = inData + inSize - kTrailerSize;
	const std::size_t offsetSize = trailer[6];
	const std::size_t refSize = trailer[7];
	const uint64_t objectCount = _ReadBigEndian(trailer + 8, 8);
	const uint64_t topObject = _ReadBigEndian(trailer + 16, 8);
	const uint64_t tableOffset = _ReadBigEndian(trailer + 24, 8);
	const std::size_t tableLimit = inSize - kTrailerSize;
	if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objectCount == 0 ||
		objectCount > tableLimit || topObject >= objectCount || tableOffset < kHeaderSize ||
		tableOffset > tableLimit || (tableLimit - tableOffset) / offsetSize < objectCount)
		return -1;

	// The references held by one container object (none for a scalar); false when malformed.
	auto references = [&](uint64_t inObject, std::vector<uint64_t>& outRefs) -> bool {
		outRefs.clear();
		const uint64_t offset = _ReadBigEndian(inData + tableOffset + inObject * offsetSize, offsetSize);
		if (offset < kHeaderSize || offset >= tableOffset)
			return false;
		const unsigned char marker = inData[offset];
		const unsigned kind = marker >> 4;
		if (kind != 0xA && kind != 0xC && kind != 0xD)
			return true;
		uint64_t count = marker & 0x0F;
		uint64_t position = offset + 1;
		if (count == 0x0F)
		{
			if (position >= tableOffset || (inData[position] >> 4) != 0x1)
				return false;
			const std::size_t width = std::size_t(1) << (inData[position] & 0x0F);
			if (width > 8 || tableOffset - position - 1 < width)
				return false;
			count = _ReadBigEndian(inData + position + 1, width);
			position += 1 + width;
		}
		const uint64_t refCount = kind == 0xD ? count * 2 : count;
		if (count > tableOffset || (tableOffset - position) / refSize < refCount)
			return false;
		outRefs.reserve(refCount);
		for (uint64_t i = 0; i < refCount; ++i)
		{
			const uint64_t ref = _ReadBigEndian(inData + position + i * refSize, refSize);
			if (ref >= objectCount)
				return false;
			outRefs.push_back(ref);
		}
		return true;
	};

	// Depth-first over the graph: 0 unvisited, 1 on the current path, 2 done (height known).
	std::vector<uint8_t> state(objectCount, 0);
	std::vector<int> height(objectCount, 0);
	struct Frame
	{
		uint64_t object;
		std::vector<uint64_t> refs;
		std::size_t next;
	};
	std::vector<Frame> stack;
	std::vector<uint64_t> refs;
	if (!references(topObject, refs))
		return -1;
	stack.push_back({topObject, refs, 0});
	state[topObject] = 1;
	while (!stack.empty())
	{
		Frame& frame = stack.back();
		if (frame.next < frame.refs.size())
		{
			const uint64_t child = frame.refs[frame.next++];
			if (state[child] == 1)
				return -1;
			if (state[child] == 0)
			{
				if (!references(child, refs))
					return -1;
				state[child] = 1;
				stack.push_back({child, refs, 0});
			}
			continue;
		}
		int deepest = 0;
		for (uint64_t child : frame.refs)
			deepest = std::max(deepest, height[child]);
		const bool container = !frame.refs.empty() || [&] {
			const uint64_t offset = _ReadBigEndian(inData + tableOffset + frame.object * offsetSize, offsetSize);
			const unsigned kind = inData[offset] >> 4;
			return kind == 0xA || kind == 0xC || kind == 0xD;
		}();
		height[frame.object] = deepest + (container ? 1 : 0);
		state[frame.object] = 2;
		stack.pop_back();
	}
	return height[topObject];
}

// Case-insensitive lookup of one name in a folder, for "info.plist" spelled differently on disk.
std::string _FindIgnoringCase(const std::string& inFolder, const char* inName)
{
	std::string exact = inFolder + "/" + inName;
	if (::access(exact.c_str(), F_OK) == 0)
		return exact;
	std::string found;
	if (DIR* dir = ::opendir(inFolder.c_str()))
	{
		while (const dirent* entry = ::readdir(dir))
		{
			if (::strcasecmp(entry->d_name, inName) == 0)
			{
				found = inFolder + "/" + entry->d_name;
				break;
			}
		}
		::closedir(dir);
	}
	return found;
}

}  // namespace

const BundleInfo& BundleInfo::GetMain()
{
	// Built on first use, so it is ready whichever static initialiser asks first.
	static const BundleInfo sMain = [] {
		BundleInfo info;
		const std::string bundle = BundlePathOfExecutable(GetExecutablePath());
		if (!bundle.empty())
			info.LoadBundle(bundle);
		return info;
	}();
	return sMain;
}

std::string BundleInfo::GetExecutablePath()
{
	std::vector<char> buffer(4096);
	for (;;)
	{
		const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
		if (length < 0)
			return std::string();
		if (std::size_t(length) < buffer.size())
			return std::string(buffer.data(), std::size_t(length));
		if (buffer.size() >= 65536)
			return std::string();
		buffer.resize(buffer.size() * 2);
	}
}

std::string BundleInfo::BundlePathOfExecutable(const std::string& inExecutablePath)
{
	const std::string macOS = _Parent(inExecutablePath);
	const std::string contents = _Parent(macOS);
	const std::string bundle = _Parent(contents);
	if (bundle.empty() || _LastComponent(macOS) != "MacOS" || _LastComponent(contents) != "Contents" ||
		_LastComponent(bundle).empty())
		return std::string();
	return bundle;
}

bool BundleInfo::LoadBundle(const std::string& inBundlePath)
{
	std::string bundle = inBundlePath;
	while (bundle.size() > 1 && bundle.back() == '/')
		bundle.pop_back();
	fStrings.clear();
	fPlistPath.clear();
	fBundlePath = bundle;
	const std::string contents = _FindIgnoringCase(bundle, "Contents");
	if (contents.empty())
		return false;
	const std::string plist = _FindIgnoringCase(contents, "Info.plist");
	if (plist.empty())
		return false;
	const bool ok = LoadPlistFile(plist);
	fBundlePath = bundle;
	return ok;
}

bool BundleInfo::LoadPlistFile(const std::string& inPlistPath)
{
	fStrings.clear();
	fBundlePath.clear();
	fPlistPath.clear();
	std::vector<char> bytes;
	if (!_ReadBoundedFile(inPlistPath, kMaxPlistFileSize, bytes))
		return false;
	if (!LoadPlistData(bytes.data(), bytes.size()))
		return false;
	fPlistPath = inPlistPath;
	return true;
}

bool BundleInfo::LoadPlistData(const char* inData, std::size_t inSize)
{
	fStrings.clear();
	if (inData == nullptr || inSize == 0 || inSize > kMaxPlistFileSize)
		return false;

	const bool binary = inSize >= 8 && std::memcmp(inData, "bplist00", 8) == 0;
	const int depth = binary ? _BinaryNestingDepth(reinterpret_cast<const unsigned char*>(inData), inSize)
							 : _XMLNestingDepth(inData, inSize);
	if (depth < 0 || depth > kMaxPlistDepth)
		return false;

	plist_t root = nullptr;
	plist_from_memory(inData, uint32_t(inSize), &root);
	if (root == nullptr)
		return false;
	const bool isDict = plist_get_node_type(root) == PLIST_DICT;
	if (isDict)
	{
		plist_dict_iter iter = nullptr;
		plist_dict_new_iter(root, &iter);
		for (;;)
		{
			char* key = nullptr;
			plist_t value = nullptr;
			plist_dict_next_item(root, iter, &key, &value);
			if (key == nullptr)
				break;
			if (value != nullptr && plist_get_node_type(value) == PLIST_STRING)
			{
				uint64_t length = 0;
				const char* text = plist_get_string_ptr(value, &length);
				if (text != nullptr)
					fStrings[key] = std::string(text, std::size_t(length));
			}
			std::free(key);
		}
		std::free(iter);
	}
	plist_free(root);
	return isDict;
}

std::optional<std::string> BundleInfo::GetString(const std::string& inKey) const
{
	const auto found = fStrings.find(inKey);
	if (found == fStrings.end())
		return std::nullopt;
	return found->second;
}

}  // namespace plim

#include "BundleInfo.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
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

// The position of inNeedle at or after inFrom, or inSize when it does not occur.
std::size_t _Find(const char* inData, std::size_t inSize, std::size_t inFrom, const char* inNeedle)
{
	const std::string_view text(inData, inSize);
	const std::size_t found = inFrom <= inSize ? text.find(inNeedle, inFrom) : std::string_view::npos;
	return found == std::string_view::npos ? inSize : found;
}

bool _StartsWith(const char* inData, std::size_t inSize, std::size_t inAt, const char* inPrefix)
{
	const std::size_t length = std::strlen(inPrefix);
	return inSize - inAt >= length && std::memcmp(inData + inAt, inPrefix, length) == 0;
}

// The position of inNeedle at or after inFrom outside double-quoted texts, or inSize when it
// does not occur. libplist skips quoted texts so inside tags, processing instructions and
// declarations (not in comments or CDATA sections): the scan must end each one where it does.
std::size_t _FindUnquoted(const char* inData, std::size_t inSize, std::size_t inFrom, const char* inNeedle)
{
	const std::size_t length = std::strlen(inNeedle);
	bool quoted = false;
	for (std::size_t i = inFrom; i < inSize; ++i)
	{
		if (inData[i] == '"')
			quoted = !quoted;
		else if (!quoted && inSize - i >= length && std::memcmp(inData + i, inNeedle, length) == 0)
			return i;
	}
	return inSize;
}

// The deepest nesting of arrays and dictionaries in XML text, or -1 when the markup does not
// end, closes more than it opened, or holds a declaration libplist does not read. One pass over
// the text: comments, CDATA sections, processing instructions and the document type are skipped
// whole (a tag inside them is no tag), and so are quoted attribute values. It stops as soon as
// the nesting passes the bound.
int _XMLNestingDepth(const char* inData, std::size_t inSize)
{
	int depth = 0;
	int deepest = 0;
	std::size_t i = 0;
	while (i < inSize)
	{
		const void* open = std::memchr(inData + i, '<', inSize - i);
		if (open == nullptr)
			break;
		i = std::size_t(static_cast<const char*>(open) - inData);
		std::size_t end;
		if (_StartsWith(inData, inSize, i, "<!--"))
		{
			end = _Find(inData, inSize, i + 4, "-->");
			if (end == inSize)
				return -1;
			i = end + 3;
			continue;
		}
		if (_StartsWith(inData, inSize, i, "<![CDATA["))
		{
			end = _Find(inData, inSize, i + 9, "]]>");
			if (end == inSize)
				return -1;
			i = end + 3;
			continue;
		}
		if (_StartsWith(inData, inSize, i, "<?"))
		{
			end = _FindUnquoted(inData, inSize, i + 2, "?>");
			if (end == inSize)
				return -1;
			i = end + 2;
			continue;
		}
		if (_StartsWith(inData, inSize, i, "<!DOCTYPE"))
		{
			// Up to the first '>', or, when an internal subset opens first, up to "]>".
			const std::size_t bracket = _FindUnquoted(inData, inSize, i + 9, "[");
			end = _FindUnquoted(inData, inSize, i + 9, ">");
			if (bracket < end)
			{
				end = _FindUnquoted(inData, inSize, bracket + 1, "]>");
				if (end == inSize)
					return -1;
				++end;
			}
			if (end == inSize)
				return -1;
			i = end + 1;
			continue;
		}
		if (_StartsWith(inData, inSize, i, "<!"))
			return -1;

		const bool closing = i + 1 < inSize && inData[i + 1] == '/';
		const std::size_t nameStart = i + (closing ? 2 : 1);
		std::size_t nameEnd = nameStart;
		while (nameEnd < inSize && inData[nameEnd] != '>' && inData[nameEnd] != '/' && inData[nameEnd] != ' ' &&
			   inData[nameEnd] != '\t' && inData[nameEnd] != '\n' && inData[nameEnd] != '\r')
			++nameEnd;
		end = _FindUnquoted(inData, inSize, nameEnd, ">");
		if (end == inSize)
			return -1;
		const std::string_view name(inData + nameStart, nameEnd - nameStart);
		if (name == "dict" || name == "array")
		{
			const bool selfClosed = inData[end - 1] == '/';
			if (closing)
			{
				if (--depth < 0)
					return -1;
			}
			else if (!selfClosed && ++depth > deepest)
			{
				deepest = depth;
				if (deepest > BundleInfo::kMaxPlistDepth)
					return deepest;
			}
		}
		i = end + 1;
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

// The deepest nesting of containers in a binary property list, or -1 when the list is one that
// must not reach libplist: a malformed object table, a cycle, a dictionary key that is not a
// string or holds U+0000 (libplist aborts on it), a string value that holds U+0000 (libplist
// would keep the text before it alone, and a save would drop the rest), a key or string that
// holds a surrogate outside a pair (libplist would drop it, and a key could then stand for
// another), or objects shared so
// often that the tree libplist builds (it copies a shared object at each reference) would pass
// the expansion bound.
// Walks the object graph without recursion and visits each object once.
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

	// One object's kind, element or byte count and where its contents start; false when its
	// offset or count lies outside the objects.
	struct Object
	{
		unsigned kind;
		uint64_t count;
		uint64_t contents;
	};
	auto objectAt = [&](uint64_t inObject, Object& outObject) -> bool {
		const uint64_t offset = _ReadBigEndian(inData + tableOffset + inObject * offsetSize, offsetSize);
		if (offset < kHeaderSize || offset >= tableOffset)
			return false;
		const unsigned char marker = inData[offset];
		outObject.kind = marker >> 4;
		outObject.count = marker & 0x0F;
		outObject.contents = offset + 1;
		const bool counted = outObject.kind == 0x4 || outObject.kind == 0x5 || outObject.kind == 0x6 ||
							 outObject.kind == 0xA || outObject.kind == 0xC || outObject.kind == 0xD;
		if (counted && outObject.count == 0x0F)
		{
			const uint64_t position = offset + 1;
			if (position >= tableOffset || (inData[position] >> 4) != 0x1)
				return false;
			const std::size_t width = std::size_t(1) << (inData[position] & 0x0F);
			if (width > 8 || tableOffset - position - 1 < width)
				return false;
			outObject.count = _ReadBigEndian(inData + position + 1, width);
			outObject.contents = position + 1 + width;
		}
		return true;
	};
	auto isContainer = [](const Object& inObject) {
		return inObject.kind == 0xA || inObject.kind == 0xC || inObject.kind == 0xD;
	};
	// The bytes of a string or data object's contents (0 for the other kinds).
	auto contentBytes = [](const Object& inObject) -> uint64_t {
		if (inObject.kind == 0x4 || inObject.kind == 0x5)
			return inObject.count;
		if (inObject.kind == 0x6)
			return inObject.count > UINT64_MAX / 2 ? UINT64_MAX : inObject.count * 2;
		return 0;
	};

	// Whether an ASCII or UTF-16 string lies within the objects and holds no U+0000, which
	// libplist would end the text at, nor a surrogate outside a pair in its order, which
	// libplist would drop (true for the other kinds).
	auto textIsWhole = [&](const Object& inObject) -> bool {
		if (inObject.kind != 0x5 && inObject.kind != 0x6)
			return true;
		const uint64_t bytes = contentBytes(inObject);
		if (inObject.contents > tableOffset || tableOffset - inObject.contents < bytes)
			return false;
		const unsigned char* text = inData + inObject.contents;
		if (inObject.kind == 0x5)
			return std::memchr(text, 0, std::size_t(bytes)) == nullptr;
		bool highBefore = false;
		for (uint64_t i = 0; i < bytes; i += 2)
		{
			const unsigned unit = (unsigned(text[i]) << 8) | text[i + 1];
			if (unit == 0)
				return false;
			const bool high = unit >= 0xD800 && unit <= 0xDBFF;
			const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
			if (low != highBefore)
				return false;
			highBefore = high;
		}
		return !highBefore;
	};

	// A dictionary key: an ASCII or UTF-16 string, within the objects, without U+0000. Each key
	// object is checked once however many dictionaries use it.
	std::vector<uint8_t> keyChecked(objectCount, 0);
	auto keyIsSound = [&](uint64_t inObject) -> bool {
		if (keyChecked[inObject] != 0)
			return true;
		Object key{};
		if (!objectAt(inObject, key) || (key.kind != 0x5 && key.kind != 0x6) || !textIsWhole(key))
			return false;
		keyChecked[inObject] = 1;
		return true;
	};

	// The references held by one container object (none for a scalar); false when malformed.
	auto references = [&](uint64_t inObject, std::vector<uint64_t>& outRefs) -> bool {
		outRefs.clear();
		Object object{};
		if (!objectAt(inObject, object))
			return false;
		if (!isContainer(object))
			return true;
		const uint64_t count = object.count;
		const uint64_t position = object.contents;
		const uint64_t refCount = object.kind == 0xD ? count * 2 : count;
		if (count > tableOffset || position > tableOffset || (tableOffset - position) / refSize < refCount)
			return false;
		outRefs.reserve(refCount);
		for (uint64_t i = 0; i < refCount; ++i)
		{
			const uint64_t ref = _ReadBigEndian(inData + position + i * refSize, refSize);
			if (ref >= objectCount)
				return false;
			if (object.kind == 0xD && i < count && !keyIsSound(ref))
				return false;
			outRefs.push_back(ref);
		}
		return true;
	};

	// Depth-first over the graph: 0 unvisited, 1 on the current path, 2 done (height and
	// expanded size known). The expanded size counts every node of the tree libplist makes,
	// with each shared object counted at each reference, saturated just past the bound.
	constexpr uint64_t kNodeCost = 64;
	const uint64_t expansionLimit = BundleInfo::kMaxPlistExpandedSize;
	std::vector<uint8_t> state(objectCount, 0);
	std::vector<int> height(objectCount, 0);
	std::vector<uint64_t> expanded(objectCount, 0);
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
		Object object{};
		if (!objectAt(frame.object, object) || !textIsWhole(object))
			return -1;
		int deepest = 0;
		uint64_t size = kNodeCost + std::min(contentBytes(object), expansionLimit);
		for (uint64_t child : frame.refs)
		{
			deepest = std::max(deepest, height[child]);
			size = std::min(size + expanded[child], expansionLimit + 1);
		}
		height[frame.object] = deepest + (isContainer(object) ? 1 : 0);
		expanded[frame.object] = std::min(size, expansionLimit + 1);
		state[frame.object] = 2;
		stack.pop_back();
	}
	if (expanded[topObject] > expansionLimit)
		return -1;
	return height[topObject];
}

// The XML text with each CR LF and each lone CR made one LF, the end-of-line handling XML has its
// readers apply before parsing, which libplist leaves out. In UTF-8 (the one encoding libplist
// reads) a CR byte is always a CR.
std::string _WithXMLLineEnds(const char* inData, std::size_t inSize)
{
	std::string text;
	text.reserve(inSize);
	for (std::size_t i = 0; i < inSize; ++i)
	{
		if (inData[i] != '\r')
			text.push_back(inData[i]);
		else if (i + 1 == inSize || inData[i + 1] != '\n')
			text.push_back('\n');
	}
	return text;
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

void* BundleInfo::ParseDictionary(const char* inData, std::size_t inSize)
{
	if (inData == nullptr || inSize == 0 || inSize > kMaxPlistFileSize)
		return nullptr;

	const bool binary = inSize >= 8 && std::memcmp(inData, "bplist00", 8) == 0;
	const int depth = binary ? _BinaryNestingDepth(reinterpret_cast<const unsigned char*>(inData), inSize)
							 : _XMLNestingDepth(inData, inSize);
	if (depth < 0 || depth > kMaxPlistDepth)
		return nullptr;

	std::string lineEnds;
	if (!binary && std::memchr(inData, '\r', inSize) != nullptr)
	{
		lineEnds = _WithXMLLineEnds(inData, inSize);
		inData = lineEnds.data();
		inSize = lineEnds.size();
	}
	plist_t root = nullptr;
	plist_from_memory(inData, uint32_t(inSize), &root);
	if (root != nullptr && plist_get_node_type(root) != PLIST_DICT)
	{
		plist_free(root);
		root = nullptr;
	}
	return root;
}

bool BundleInfo::LoadPlistData(const char* inData, std::size_t inSize)
{
	fStrings.clear();
	plist_t root = static_cast<plist_t>(ParseDictionary(inData, inSize));
	if (root == nullptr)
		return false;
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
	plist_free(root);
	return true;
}

std::optional<std::string> BundleInfo::GetString(const std::string& inKey) const
{
	const auto found = fStrings.find(inKey);
	if (found == fStrings.end())
		return std::nullopt;
	return found->second;
}

}  // namespace plim

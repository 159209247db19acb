#include "PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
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

// Whether the UTF-8 text is one XML 1.0 can carry: well-formed (shortest forms, no surrogate,
// nothing past U+10FFFF) and only characters XML allows (TAB, LF, CR, U+0020 to U+D7FF, U+E000
// to U+FFFD, U+10000 and above).
bool IsXMLText(const char* inText, std::size_t inSize)
{
	const auto* bytes = reinterpret_cast<const unsigned char*>(inText);
	for (std::size_t i = 0; i < inSize;)
	{
		const unsigned lead = bytes[i];
		if (lead < 0x80)
		{
			if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r')
				return false;
			++i;
			continue;
		}
		std::size_t length = 0;
		if (lead >= 0xC2 && lead <= 0xDF)
			length = 2;
		else if (lead >= 0xE0 && lead <= 0xEF)
			length = 3;
		else if (lead >= 0xF0 && lead <= 0xF4)
			length = 4;
		if (length == 0 || inSize - i < length)
			return false;
		char32_t c = lead & (0x7Fu >> length);
		for (std::size_t k = 1; k < length; ++k)
		{
			if ((bytes[i + k] & 0xC0) != 0x80)
				return false;
			c = (c << 6) | (bytes[i + k] & 0x3F);
		}
		constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
		if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF)
			return false;
		i += length;
	}
	return true;
}

// Whether libplist's text of a date element's content is one that reads back as the same
// second: "YYYY-MM-DDTHH:MM:SSZ" with a year of four digits from 1000 on. libplist writes a date
// it cannot place (not a number, too far) as an empty element and a year past 9999 or before
// 1000 in more or fewer digits, which readers take for another date or refuse.
bool IsReadableDateText(std::string_view inText)
{
	constexpr std::string_view kForm = "0000-00-00T00:00:00Z";
	if (inText.size() != kForm.size() || inText[0] == '0')
		return false;
	for (std::size_t i = 0; i < kForm.size(); ++i)
	{
		const bool digit = inText[i] >= '0' && inText[i] <= '9';
		if (kForm[i] == '0' ? !digit : inText[i] != kForm[i])
			return false;
	}
	return true;
}

// Walks the tree in the order the XML writer writes it: false when a key or string holds what
// XML 1.0 cannot carry, a dictionary holds one key twice (XML readers keep one entry) or the
// tree holds a UID;
// otherwise ioNegativeZeros gets, for each real in turn, whether it is a negative zero. The
// depth is that of a list read within the reader's bounds.
bool CheckTextsAndZeros(plist_t inNode, std::vector<bool>& ioNegativeZeros)
{
	switch (plist_get_node_type(inNode))
	{
		case PLIST_STRING:
		{
			uint64_t length = 0;
			const char* text = plist_get_string_ptr(inNode, &length);
			return text == nullptr || IsXMLText(text, std::size_t(length));
		}
		case PLIST_UID:
			// The XML form has no UID: written as the dictionary {"CF$UID": n}, it would read
			// back as that dictionary.
			return false;
		case PLIST_REAL:
		{
			double value = 0;
			plist_get_real_val(inNode, &value);
			ioNegativeZeros.push_back(value == 0 && std::signbit(value));
			return true;
		}
		case PLIST_ARRAY:
		{
			plist_array_iter iter = nullptr;
			plist_array_new_iter(inNode, &iter);
			bool carried = true;
			for (;;)
			{
				plist_t item = nullptr;
				plist_array_next_item(inNode, iter, &item);
				if (item == nullptr || !(carried = CheckTextsAndZeros(item, ioNegativeZeros)))
					break;
			}
			std::free(iter);
			return carried;
		}
		case PLIST_DICT:
		{
			plist_dict_iter iter = nullptr;
			plist_dict_new_iter(inNode, &iter);
			bool carried = true;
			std::set<std::string> keys;
			for (;;)
			{
				char* key = nullptr;
				plist_t value = nullptr;
				plist_dict_next_item(inNode, iter, &key, &value);
				if (key == nullptr)
					break;
				const std::size_t length = std::strlen(key);
				carried = IsXMLText(key, length) && keys.emplace(key, length).second &&
						  (value == nullptr || CheckTextsAndZeros(value, ioNegativeZeros));
				std::free(key);
				if (!carried)
					break;
			}
			std::free(iter);
			return carried;
		}
		default:
			return true;
	}
}

// The XML form of the tree: 0, EILSEQ when a key or string holds what XML 1.0 cannot carry, a
// dictionary holds a key twice, the tree holds a UID or a date has no text that reads back as
// it, or EINVAL when
// libplist writes nothing. libplist writes a CR raw, which XML readers read as LF, and a negative
// zero as "0.0"; both are mended in its text. A CR there can only come from a key or string (its
// own layout is LF and TAB), and is written as a character reference. The real elements come one
// per real of the tree in the order of the walk, and each date element stands for a date (a "<"
// in a text is always written "&lt;"); were the reals to differ in number, nothing is written
// rather than a wrong sign.
int XMLForm(plist_t inRoot, std::string& outXML)
{
	outXML.clear();
	std::vector<bool> negativeZeros;
	if (!CheckTextsAndZeros(inRoot, negativeZeros))
		return EILSEQ;
	char* xml = nullptr;
	uint32_t length = 0;
	plist_to_xml(inRoot, &xml, &length);
	if (xml == nullptr)
		return EINVAL;
	constexpr std::string_view kReal = "<real>";
	constexpr std::string_view kZero = "<real>0.0</real>";
	constexpr std::string_view kDate = "<date";
	constexpr std::string_view kDateOpen = "<date>";
	constexpr std::string_view kDateClose = "</date>";
	const std::string_view text(xml, length);
	outXML.reserve(text.size());
	std::size_t reals = 0;
	std::size_t copied = 0;
	for (std::size_t at = text.find_first_of("\r<"); at != std::string_view::npos;
		 at = text.find_first_of("\r<", copied))
	{
		outXML.append(text.substr(copied, at - copied));
		if (text[at] == '\r')
		{
			outXML.append("&#13;");
			copied = at + 1;
		}
		else if (text.compare(at, kReal.size(), kReal) == 0)
		{
			const bool negativeZero = reals < negativeZeros.size() && negativeZeros[reals];
			++reals;
			if (negativeZero && text.compare(at, kZero.size(), kZero) == 0)
			{
				outXML.append("<real>-0.0</real>");
				copied = at + kZero.size();
			}
			else
			{
				outXML.append(kReal);
				copied = at + kReal.size();
			}
		}
		else
		{
			if (text.compare(at, kDate.size(), kDate) == 0)
			{
				const std::size_t content = at + kDateOpen.size();
				const std::size_t close = text.find(kDateClose, content);
				if (text.compare(at, kDateOpen.size(), kDateOpen) != 0 || close == std::string_view::npos ||
					!IsReadableDateText(text.substr(content, close - content)))
				{
					outXML.clear();
					plist_to_xml_free(xml);
					return EILSEQ;
				}
			}
			outXML.push_back('<');
			copied = at + 1;
		}
	}
	outXML.append(text.substr(copied));
	plist_to_xml_free(xml);
	if (reals != negativeZeros.size())
	{
		outXML.clear();
		return EINVAL;
	}
	return 0;
}

// The XML form of a list (XMLForm), EILSEQ when it holds a text with U+0000, which XML cannot
// carry either.
int ListXMLForm(plist_t inRoot, bool inHoldsNul, std::string& outXML)
{
	outXML.clear();
	return inHoldsNul ? EILSEQ : XMLForm(inRoot, outXML);
}

inline bool HoldsNul(const std::string& inText) { return inText.find('\0') != std::string::npos; }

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
	// as it builds the tree.
	plist_t root = static_cast<plist_t>(BundleInfo::ParseDictionary(inData, inSize));
	if (root == nullptr)
		return false;
	plist_free(static_cast<plist_t>(fRoot));
	fRoot = root;
	fNulEntries.clear();
	return true;
}

void PropertyList::CopyFrom(const PropertyList& inList)
{
	if (&inList == this)
		return;
	plist_free(static_cast<plist_t>(fRoot));
	fRoot = plist_copy(static_cast<plist_t>(inList.fRoot));
	fNulEntries = inList.fNulEntries;
}

std::optional<std::string> PropertyList::GetString(const std::string& inKey) const
{
	if (const auto held = fNulEntries.find(inKey); held != fNulEntries.end())
		return held->second;
	if (HoldsNul(inKey))
		return std::nullopt;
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
	plist_t root = static_cast<plist_t>(fRoot);
	if (HoldsNul(inKey) || HoldsNul(inValue))
	{
		fNulEntries.insert_or_assign(inKey, inValue);
		if (!HoldsNul(inKey))
			plist_dict_remove_item(root, inKey.c_str());
		return;
	}
	fNulEntries.erase(inKey);
	plist_dict_set_item(root, inKey.c_str(), plist_new_string(inValue.c_str()));
}

std::string PropertyList::ToXML() const
{
	std::string xml;
	ListXMLForm(static_cast<plist_t>(fRoot), !fNulEntries.empty(), xml);
	return xml;
}

int PropertyList::SaveXMLFile(const std::string& inPath) const
{
	std::string xml;
	if (const int error = ListXMLForm(static_cast<plist_t>(fRoot), !fNulEntries.empty(), xml))
		return error;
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

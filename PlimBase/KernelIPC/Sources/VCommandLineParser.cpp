/*
 * Parses a program's arguments into the options registered with it, and writes those options out
 * as help, JSON or manual-page text. Parse walks the list once, sends each dash argument to
 * ParseLongOption or ParseShortOptions and the others to the remaining-arguments option; values
 * pass through TakeValue to the option's AppendArgument. The Argument specialisations convert text
 * to typed targets. All steps share one ParserContext, whose fNextIndex tells which arguments are
 * already used as values. Results are 0 to go on, 1 after a printed error and 2 for a help
 * request. Options must be registered before Parse, and the argument list must outlive the parser.
 */
#include "VCommandLineParser.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "PathResolution.h"
#include "StandardStreams.h"
#include "VFile.h"
#include "VFilePath.h"
#include "VFolder.h"
#include "VTextConverter.h"

namespace plim {

using Private::CommandLineParser::StOptionsInfos;
using Private::CommandLineParser::VOptionBase;

namespace {

void WriteText(EStandardStream inStream, const VString& inText, bool inNewline)
{
	// The line feed joins the same buffer, so text and line end go out in one write call.
	std::string bytes = inText.MAC_RetainCFStringCopy();
	if (inNewline)
		bytes += '\n';
	WriteStandardStream(inStream, bytes);
}

VString Text(const char* inASCII)
{
	return VString(inASCII);
}

bool BeginsWithDash(const VString& inText)
{
	// GetUniChar counts from 1, and the empty test must come first because an empty text has no
	// first character.
	return !inText.IsEmpty() && inText.GetUniChar(1) == '-';
}

bool IsDoubleDash(const VString& inText)
{
	// True for "--name" as well as for "--"; callers that mean the bare separator also check for a
	// length of 2.
	return inText.GetLength() >= 2 && inText.GetUniChar(1) == '-' && inText.GetUniChar(2) == '-';
}

// The index of the first argument that is exactly "--" (entry 0, the program path, is not
// one); the size of the list when there is none. No value search takes a "--" before the
// options end (a value there never begins with '-'), so the first one ends them.
size_t EndOfOptionsIndex(const std::vector<VString>& inArguments)
{
	for (size_t i = 1; i < inArguments.size(); ++i)
		if (inArguments[i].GetLength() == 2 && IsDoubleDash(inArguments[i]))
			return i;
	return inArguments.size();
}

// The state of one Parse.
class ParserContext
{
public:
	// Value searches start at index 1, behind the program path. The position of "--" is worked out
	// up front because a search may run past it before the main loop gets there.
	ParserContext(VCommandLineParser& ioParser, const std::vector<VString>& inArguments)
		: fNextIndex(1), fEndOfOptions(false), fOptionsEnd(EndOfOptionsIndex(inArguments)), fArguments(inArguments),
		  fParser(ioParser), fStdinRead(false)
	{
	}

	// The next argument that can be a value. Dash arguments before "--" are passed over and
	// left to the main loop, which parses each of them as an option, so a value found there
	// never begins with '-'; "--" itself is passed over, and any argument after it can be the
	// value. The search does not end the options: the main loop does, on reaching "--".
	bool FindNextParameter(VString* outValue)
	{
		for (size_t i = fNextIndex; i < fArguments.size(); ++i)
		{
			const VString& argument = fArguments[i];
			// Index fOptionsEnd is "--" itself, hence <=. With "prog --out -v file", the search
			// for --out passes over -v at 2 and takes "file" at 3, leaving fNextIndex at 4. The
			// main loop still parses -v, then skips "file" because 3 < 4.
			if (i <= fOptionsEnd && BeginsWithDash(argument))
			{
				fNextIndex = uint32(i + 1);
				continue;
			}
			// A null outValue uses up the argument without keeping it.
			if (outValue != nullptr)
				outValue->FromString(argument);
			fNextIndex = uint32(i + 1);
			return true;
		}
		return false;
	}

	// "-" stands for the whole standard input when the parser is asked to; read once.
	bool ConvertSpecialArgumentValue(const VString& inOptionText, VString& ioValue)
	{
		// A value other than "-" passes through unchanged. A lone "-" arrives here from "--name=-"
		// or from behind "--"; before that it counts as an option.
		if (!fParser.GetOptionsInfos().fDashReadsStdin || !(ioValue.GetLength() == 1 && ioValue.GetUniChar(1) == '-'))
			return true;
		if (!fStdinRead)
		{
			std::string bytes;
			if (!ReadStandardInput(bytes, 1024))
			{
				VCommandLineParser::PrintArgumentError(Text("error: failed to read from stdin for option `") + inOptionText + VString("`"));
				return false;
			}
			// The text is kept because the input can be consumed only once: a second option given
			// "-" receives the same text. After a failed read fStdinRead stays false.
			fStdin.FromBlock(bytes.data(), bytes.size(), VTC_UTF_8);
			fStdinRead = true;
		}
		ioValue.FromString(fStdin);
		return true;
	}

	// The first index a value search may look at. It only moves forward; everything below it has
	// been handled, taken as a value, or is a dash argument left to the main loop.
	uint32 fNextIndex;
	// Set when the main loop reaches "--", unlike fOptionsEnd, which is known from the start.
	bool fEndOfOptions;
	// The index of the first "--", where the options end; the size of the list when none.
	size_t fOptionsEnd;
	// Both references are borrowed, so a context must not outlive the Parse call that made it.
	const std::vector<VString>& fArguments;
	VCommandLineParser& fParser;
	VString fStdin;
	bool fStdinRead;
};

// Hands on the 1 from PrintArgumentError, so a caller can return it directly and so end the parse.
int RaiseUnknownOption(const VString& inName)
{
	return VCommandLineParser::PrintArgumentError(Text("error: unknown option `") + inName + VString("`"));
}

int RaiseMissingValue(const VOptionBase& inOption)
{
	// The option is named in full, whichever form the user typed, for example "-o, --output".
	VString message("error: missing value for option ");
	inOption.AppendFullName(message);
	return VCommandLineParser::PrintArgumentError(message);
}

// Gives the value to the option; 0 on success, 1 after a printed error.
int TakeValue(ParserContext& ioContext, VOptionBase& ioOption, const VString& inOptionText, VString& ioValue)
{
	if (!ioContext.ConvertSpecialArgumentValue(inOptionText, ioValue))
		return 1;
	// Any nonzero answer becomes 1, so that an option's own code cannot be taken for 2, the help
	// request.
	return ioOption.AppendArgument(ioContext.fParser, ioValue) == 0 ? 0 : 1;
}

int ParseLongOption(ParserContext& ioContext, StOptionsInfos& ioInfos, uint32 inIndex, const VString& inArgument)
{
	// An earlier value search may already have gone beyond this option. Moving back would hand out
	// the same value twice, so the index is only raised.
	if (inIndex >= ioContext.fNextIndex)
		ioContext.fNextIndex = inIndex + 1;
	// Drops the two dashes. "--size=10" leaves "size=10", where the sign is at position 5, so the
	// name is "size" and the value "10".
	VString text = inArgument.After(2);
	int32 equal = text.FindUniChar('=');
	if (equal > 0)
	{
		VString name = text.Before(equal);
		VString value = text.After(equal);
		auto found = ioInfos.fLongNames.find(name);
		if (found == ioInfos.fLongNames.end())
		{
			// Help is built in only while no option is registered under that name, and it takes no
			// value.
			if (name.EqualToUSASCIICString("help"))
				return VCommandLineParser::PrintArgumentError(Text("error: invalid value for option  `") + name + VString("`"));
			return RaiseUnknownOption(name);
		}
		if (!found->second.second)
			return VCommandLineParser::PrintArgumentError(Text("error: a value for option `") + name + VString("` is not required"));
		// With "=" the value comes from this argument itself, so no other argument is used up. It
		// may be empty, as in "--size=", and it may begin with a dash.
		return TakeValue(ioContext, *found->second.first, text, value);
	}

	auto found = ioInfos.fLongNames.find(text);
	if (found == ioInfos.fLongNames.end())
	{
		// A registered "help" option was found above and wins; only without one does the name ask
		// for the usage text.
		if (text.EqualToUSASCIICString("help"))
			return 2;
		return RaiseUnknownOption(text);
	}
	// The registered entry, not the look of the argument, decides whether a value is searched for.
	if (!found->second.second)
	{
		found->second.first->SetFlag();
		return 0;
	}
	VString value;
	if (!ioContext.FindNextParameter(&value))
		return RaiseMissingValue(*found->second.first);
	return TakeValue(ioContext, *found->second.first, text, value);
}

int ParseShortOptions(ParserContext& ioContext, StOptionsInfos& ioInfos, uint32 inIndex, const VString& inArgument)
{
	if (inIndex >= ioContext.fNextIndex)
		ioContext.fNextIndex = inIndex + 1;
	// Arguments that the system adds to the programs it starts, each with a value.
	if (inArgument.EqualToUSASCIICString("-ApplePersistenceIgnoreState") || inArgument.EqualToUSASCIICString("-NSDocumentRevisionsDebugMode"))
	{
		// The value is used up unread, or the main loop would treat it as a positional argument.
		// It makes no difference if there is none.
		ioContext.FindNextParameter(nullptr);
		return 0;
	}
	if (inArgument.GetLength() == 1)
		return VCommandLineParser::PrintArgumentError(Text("error: missing short option `") + inArgument + VString("`"));
	// The group is read by character: a surrogate pair is one character, never a short name
	// (those are ASCII), and is named whole in the message.
	const int32 length = inArgument.GetLength();
	// Position 1 is the dash. In "-vo out" the flag v is set first, then o takes "out". With two
	// value options, "-ab x y" gives x to a and y to b, since each search raises fNextIndex.
	for (int32 position = 2; position <= length; ++position)
	{
		UniChar c = inArgument.GetUniChar(position);
		// A surrogate without its partner falls through to the lookup and is reported alone.
		if (c >= 0xD800 && c <= 0xDBFF && position < length)
		{
			const UniChar low = inArgument.GetUniChar(position + 1);
			if (low >= 0xDC00 && low <= 0xDFFF)
			{
				VString character(c);
				character.AppendUniChar(low);
				return RaiseUnknownOption(character);
			}
		}
		auto found = ioInfos.fShortNames.find(c);
		if (found == ioInfos.fShortNames.end())
		{
			// As with "--help", these letters ask for help only when no option has claimed them.
			if (c == '?' || c == 'h')
				return 2;
			return RaiseUnknownOption(VString(c));
		}
		if (!found->second.second)
		{
			// Flags act as they are read; a later error in the group does not undo them.
			found->second.first->SetFlag();
			continue;
		}
		// A short option's value is the next free argument, never the rest of its group.
		VString value;
		if (!ioContext.FindNextParameter(&value))
			return RaiseMissingValue(*found->second.first);
		if (TakeValue(ioContext, *found->second.first, VString(c), value) != 0)
			return 1;
	}
	return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Options and the registry

namespace Private::CommandLineParser {

VOptionBase::VOptionBase(UniChar inShortName, const VString& inLongName, const VString& inDescription, bool inTakesValue)
	: fShortName(inShortName), fLongName(inLongName), fDescription(inDescription), fTakesValue(inTakesValue), fHidden(false)
{
}

// The base version refuses every value. The 1 ends the parse through TakeValue, and no message is
// printed here.
int VOptionBase::AppendArgument(VCommandLineParser&, const VString&)
{
	return 1;
}

// Returns false and adds nothing when the option has no name at all, which lets the caller put in
// a placeholder.
bool VOptionBase::AppendFullName(VString& ioText) const
{
	if (HasShortName())
	{
		ioText.AppendUniChar('-').AppendUniChar(fShortName);
		if (HasLongName())
			ioText.AppendCString(", --").AppendString(fLongName);
		return true;
	}
	if (HasLongName())
	{
		ioText.AppendCString("--").AppendString(fLongName);
		return true;
	}
	return false;
}

void VOptionBase::PrintErrorWhenAppendingInvalidValue(const VString& inReason, const VString& inValue) const
{
	VString message("invalid value for argument '");
	if (!AppendFullName(message))
		message.AppendCString("<anonymous>");
	message.AppendCString("' got ");
	// A long value is cut after 80 characters, a surrogate pair counting as one, so that the cut
	// never splits a character.
	const UniChar* units = inValue.GetCPointer();
	const int32 length = inValue.GetLength();
	// cut counts UTF-16 units and characters counts code points: 80 surrogate pairs give a cut of
	// 160. Testing cut + 1 < length first keeps the look at the second half inside the text.
	int32 cut = 0;
	for (int32 characters = 0; cut < length && characters < 80; ++characters)
	{
		const bool pair = units[cut] >= 0xD800 && units[cut] <= 0xDBFF && cut + 1 < length &&
						  units[cut + 1] >= 0xDC00 && units[cut + 1] <= 0xDFFF;
		cut += pair ? 2 : 1;
	}
	// Empty input gets words instead of a bare pair of quotes. Exactly 80 characters are shown
	// whole; with 81, the first 80 are followed by dots.
	if (inValue.IsEmpty())
		message.AppendCString("empty value ");
	else if (cut < length)
		message.AppendUniChar('"').AppendUniChars(units, cut).AppendCString("...\" ");
	else
		message.AppendUniChar('"').AppendString(inValue).AppendCString("\" ");
	message.AppendString(inReason);
	VCommandLineParser::PrintArgumentError(message);
}

// Keeps the address of the list, not a copy. Entry 0 is the program path, so there are real
// arguments only from two entries on.
StOptionsInfos::StOptionsInfos(const std::vector<VString>& inArguments)
	: fArguments(&inArguments), fHasArguments(inArguments.size() >= 2), fWithHelpParagraphs(true), fDashReadsStdin(false)
{
}

StOptionsInfos::~StOptionsInfos() = default;

// Takes ownership through fItems, while the name maps hold plain pointers to the same object. When
// a name is registered twice, the later option receives the arguments, but both stay in the list
// and in the help.
void StOptionsInfos::RegisterOption(bool inTakesValue, VOptionBase* inOption)
{
	if (inOption == nullptr)
		return;
	if (inOption->HasShortName())
		fShortNames[inOption->fShortName] = Entry(inOption, inTakesValue);
	if (inOption->HasLongName())
		fLongNames[inOption->fLongName] = Entry(inOption, inTakesValue);
	fItems.emplace_back(inOption);
}

void StOptionsInfos::SetRemainingArguments(VOptionBase* inOption)
{
	// This option is kept apart from fItems, so it is not listed in the output; help shows it only
	// as "[FILE]..." in the usage line. Setting another one destroys the first.
	fRemainingArguments.reset(inOption);
}

void StOptionsInfos::Clear()
{
	fRemainingArguments.reset();
	// The maps point into fItems, so they are emptied before the options are destroyed. The
	// argument list and the settings stay.
	fShortNames.clear();
	fLongNames.clear();
	fItems.clear();
}

}  // namespace Private::CommandLineParser

// ---------------------------------------------------------------------------------------------
// Conversions

namespace Extension::CommandLineParser {

namespace {

// The ASCII white space of the C library and the Unicode space separators.
bool IsWhiteSpace(UniChar inUnit)
{
	switch (inUnit)
	{
		case ' ':
		case '\t':
		case '\n':
		case '\v':
		case '\f':
		case '\r':
		case 0x85:
		case 0xA0:
		case 0x1680:
		case 0x2028:
		case 0x2029:
		case 0x202F:
		case 0x205F:
		case 0x3000:
			return true;
		default:
			// U+200B, the zero width space, lies just outside the range and is not trimmed.
			return inUnit >= 0x2000 && inUnit <= 0x200A;
	}
}

// The number's text without surrounding white space, when it is 1 to 30 digits and signs.
bool NumberText(const VString& inText, std::string& outText)
{
	// Both ends are 1-based and inclusive. For "  42 " they become 3 and 4, a length of 2. For
	// blank text first passes last, the length is 0 and the text is refused.
	int32 first = 1;
	int32 last = inText.GetLength();
	while (first <= last && IsWhiteSpace(inText.GetUniChar(first)))
		++first;
	while (last >= first && IsWhiteSpace(inText.GetUniChar(last)))
		--last;
	int32 length = last - first + 1;
	if (length < 1 || length > 30)
		return false;
	outText.clear();
	for (int32 i = first; i <= last; ++i)
	{
		UniChar c = inText.GetUniChar(i);
		// This also refuses letters and inner spaces, so "0x1F" fails here although base 0 would
		// read it.
		if (!((c >= '0' && c <= '9') || c == '+' || c == '-'))
			return false;
		outText += char(c);
	}
	return true;
}

// Converts with the C library function in base 0; the whole text must be read, in range.
template <class N, class F>
bool Convert(const VString& inText, F inConvert, N& outValue)
{
	std::string text;
	if (!NumberText(inText, text))
		return false;
	char* end = nullptr;
	// The C functions set errno on overflow but do not reset it, so a stale ERANGE would refuse a
	// good number.
	errno = 0;
	N value = inConvert(text.c_str(), &end, 0);
	// Comparing end with the end of the text refuses partial reads: "1-2" stops at the minus, and
	// a lone "-" is not read at all. Base 0 takes a leading zero as octal, so "010" gives 8 and
	// "09" is refused.
	if (errno == ERANGE || end != text.c_str() + text.size())
		return false;
	// The target is written only after all checks, so a refused text leaves it as it was.
	outValue = value;
	return true;
}

// Whether the text of an unsigned kind's value is a negative number: the C library's unsigned
// conversions negate it in unsigned arithmetic ("-1" gives the largest value), so a minus is
// refused unless the number is zero.
bool IsNegative(const VString& inText, unsigned long long inConverted)
{
	return inConverted != 0 && inText.FindUniChar('-') > 0;
}

}  // namespace

// Other words return false and leave the target untouched.
bool Argument<bool>::Append(VCommandLineParser&, bool& ioTarget, const VString& inText)
{
	if (inText.EqualToString(VString("1"), false) || inText.EqualToString(VString("true"), false))
		ioTarget = true;
	else if (inText.EqualToString(VString("0"), false) || inText.EqualToString(VString("false"), false))
		ioTarget = false;
	else
		return false;
	return true;
}

bool Argument<int>::Append(VCommandLineParser&, int& ioTarget, const VString& inText)
{
	long value = 0;
	if (!Convert<long>(inText, &std::strtol, value))
		return false;
	// The value must fit: the low 32 bits of a larger number would be a different number.
	if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
		return false;
	ioTarget = int(value);
	return true;
}

bool Argument<unsigned int>::Append(VCommandLineParser&, unsigned int& ioTarget, const VString& inText)
{
	unsigned long value = 0;
	// The range check alone would not catch every negative number: where long has 64 bits,
	// "-18446744073709551615" wraps round to 1, which fits.
	if (!Convert<unsigned long>(inText, &std::strtoul, value) || IsNegative(inText, value))
		return false;
	if (value > std::numeric_limits<unsigned int>::max())
		return false;
	ioTarget = (unsigned int)value;
	return true;
}

bool Argument<long long>::Append(VCommandLineParser&, long long& ioTarget, const VString& inText)
{
	// The conversion already has the target's type, so the ERANGE test in Convert is the only
	// range check needed.
	return Convert<long long>(inText, &std::strtoll, ioTarget);
}

bool Argument<unsigned long long>::Append(VCommandLineParser&, unsigned long long& ioTarget, const VString& inText)
{
	unsigned long long value = 0;
	if (!Convert<unsigned long long>(inText, &std::strtoull, value) || IsNegative(inText, value))
		return false;
	ioTarget = value;
	return true;
}

bool Argument<long>::Append(VCommandLineParser&, long& ioTarget, const VString& inText)
{
	return Convert<long>(inText, &std::strtol, ioTarget);
}

bool Argument<unsigned long>::Append(VCommandLineParser&, unsigned long& ioTarget, const VString& inText)
{
	unsigned long value = 0;
	if (!Convert<unsigned long>(inText, &std::strtoul, value) || IsNegative(inText, value))
		return false;
	ioTarget = value;
	return true;
}

bool Argument<VJSONValue>::Append(VCommandLineParser&, VJSONValue& ioTarget, const VString& inText)
{
	// The type the target holds now decides how the text is read, so the initial value set by the
	// caller acts as the option's type.
	switch (ioTarget.GetType())
	{
		case kJSONTypeFalse:
		case kJSONTypeTrue:
			// Accepts "on" and "off" too, which the plain bool target does not.
			if (inText.EqualToString(VString("1"), false) || inText.EqualToString(VString("true"), false) || inText.EqualToString(VString("on"), false))
				ioTarget.SetBool(true);
			else if (inText.EqualToString(VString("0"), false) || inText.EqualToString(VString("false"), false) || inText.EqualToString(VString("off"), false))
				ioTarget.SetBool(false);
			else
				return false;
			return true;
		case kJSONTypeString:
			ioTarget.SetString(inText);
			return true;
		case kJSONTypeObject:
		case kJSONTypeUndefined:
		{
			VJSONValue parsed;
			if (parsed.ParseFromString(inText) != 0)
				return false;
			// The parsed value replaces the target whatever its type, and that new type then
			// governs the next value given to the same target.
			ioTarget = parsed;
			return true;
		}
		default:
			return false;
	}
}


// False does not mean that outPath is unusable: text that resolves to nothing existing is still
// turned into a path as written. Only null or empty text clears it.
bool NormalizePathAccordingToFileSystem(const VString& inText, VFilePath& outPath)
{
	if (inText.IsNull() || inText.IsEmpty())
	{
		outPath.Clear();
		return false;
	}
	std::string resolved;
	bool isFolder = false;
	if (!ResolveExistingPath(inText.MAC_RetainCFStringCopy(), resolved, isFolder))
	{
		outPath.FromFullPath(inText, FilePathStyle_Posix);
		return false;
	}
	// A resolved folder gets a closing slash before VFilePath reads it, "/tmp" becoming "/tmp/";
	// the root already ends in one and is left alone.
	if (isFolder && (resolved.empty() || resolved.back() != '/'))
		resolved += '/';
	VString text;
	text.MAC_FromCFString(resolved);
	outPath.FromFullPath(text, FilePathStyle_Posix);
	return true;
}

bool Argument<VFilePath>::Append(VFilePath& ioTarget, const VString& inText)
{
	// The result is ignored on purpose of the return value below: a path need not exist, so an
	// output file can be named. Empty text clears the target and still counts as success.
	NormalizePathAccordingToFileSystem(inText, ioTarget);
	return true;
}

bool Argument<VRefPtr<VFile>>::Append(VRefPtr<VFile>& ioTarget, const VString& inText)
{
	VFilePath path;
	// The text must lead to something that exists and is a file; a folder is refused here.
	if (NormalizePathAccordingToFileSystem(inText, path) && path.IsFile())
	{
		VRefPtr<VFile> file(new VFile(path), true);
		if (file->IsAliasFile() || file->MAC_IsSymbolicLink())
		{
			// resolved shares its object with file at first, so after a failed attempt a new VFile
			// is built from the path instead of going on with the shared one.
			VRefPtr<VFile> resolved(file);
			if (VFile::ResolveAliasFile(resolved, false) == VE_OK && resolved)
				file = resolved;
			else
				file.Adopt(new VFile(path));
		}
		if (file->Exists())
		{
			ioTarget = file;
			return true;
		}
	}
	// Unlike the number conversions, a refused text empties the target instead of leaving the
	// earlier value.
	ioTarget = VRefPtr<VFile>();
	return false;
}

bool Argument<VRefPtr<VFolder>>::Append(VCommandLineParser&, VRefPtr<VFolder>& ioTarget, const VString& inText)
{
	VFilePath path;
	// The mirror of the file case: an existing file is refused, and the target is emptied as well.
	if (NormalizePathAccordingToFileSystem(inText, path) && path.IsFolder())
	{
		ioTarget.Adopt(new VFolder(path));
		return true;
	}
	ioTarget = VRefPtr<VFolder>();
	return false;
}

}  // namespace Extension::CommandLineParser

// ---------------------------------------------------------------------------------------------
// Help, JSON and manual-page output

namespace {

// Descriptions begin after 29 units and are wrapped at 50, so a wrapped line that is cut at a
// break stays within 79.
constexpr int32 kNameColumn = 29;
constexpr int32 kDescriptionWidth = 50;
constexpr int32 kParagraphWidth = 80;

bool IsBreak(UniChar inUnit)
{
	return inUnit == ' ' || inUnit == '.' || inUnit == '\r' || inUnit == '\n' || inUnit == '\t';
}

// Cuts the text into lines shorter than the width at break characters (the break character at a
// cut is dropped); a line feed always cuts; every new line starts with the indentation. Text
// without a break character left is written as it is.
void AppendWrapped(VString& ioOut, const VString& inText, int32 inWidth, int32 inIndent)
{
	// lineStart is the first unit not yet written, lastCut the latest break that still fits and
	// position the place to search from. With width 10, "alpha beta gamma" has breaks at 5 and 10;
	// the second is too far, so the line is cut at 5. The rest, "beta gamma", is written as the
	// tail without being measured.
	const UniChar* units = inText.GetCPointer();
	int32 length = inText.GetLength();
	int32 lineStart = 0;
	int32 lastCut = -1;
	int32 position = 0;
	auto cut = [&](int32 inAt) {
		ioOut.AppendUniChars(units + lineStart, inAt - lineStart);
		ioOut.AppendUniChar('\n');
		for (int32 i = 0; i < inIndent; ++i)
			ioOut.AppendUniChar(' ');
		lineStart = inAt + 1;
		// Breaks noted before the cut belong to the line just written. Searching starts again at
		// the new line, so a break that was too far is measured afresh.
		lastCut = -1;
		position = lineStart;
	};
	while (true)
	{
		int32 next = position;
		while (next < length && !IsBreak(units[next]))
			++next;
		if (next >= length)
		{
			ioOut.AppendUniChars(units + lineStart, length - lineStart);
			return;
		}
		if (next - lineStart < inWidth)
		{
			if (units[next] == '\n')
				cut(next);
			else
			{
				lastCut = next;
				position = next + 1;
			}
		}
		else
		{
			// A word longer than the width has no earlier break, so it is kept whole and cut at
			// the break behind it. Each cut moves lineStart forward, which ends the loop.
			cut(lastCut >= 0 ? lastCut : next);
		}
	}
}

// Drops both units wherever they occur; a caller with only one to drop passes it twice.
VString WithoutUnits(const VString& inText, UniChar inFirst, UniChar inSecond)
{
	VString out;
	for (int32 i = 0; i < inText.GetLength(); ++i)
	{
		UniChar c = inText.GetCPointer()[i];
		if (c != inFirst && c != inSecond)
			out.AppendUniChar(c);
	}
	return out;
}

void AppendSpaces(VString& ioOut, int32 inCount)
{
	for (int32 i = 0; i < inCount; ++i)
		ioOut.AppendUniChar(' ');
}

void ExportOptionHelpUsage(VString& ioOut, bool inColour, UniChar inShortName, const VString& inLongName,
						   const VString& inDescription, bool inTakesValue)
{
	if (inColour)
		ioOut.AppendCString("\033[0;32m");
	// Both a space and zero mean that there is no short name.
	bool hasShort = inShortName != ' ' && inShortName != 0;
	if (!inLongName.IsEmpty())
	{
		// Built apart from ioOut so that its length leaves out the colour sequence. "  -o,
		// --output=VALUE" has 20 units and gets 9 spaces; without a short name, six spaces keep
		// the long names aligned.
		VString column;
		if (hasShort)
			column.AppendCString("  -").AppendUniChar(inShortName).AppendCString(", ");
		else
			AppendSpaces(column, 6);
		column.AppendCString("--").AppendString(inLongName);
		if (inTakesValue)
			column.AppendCString("=VALUE");
		ioOut.AppendString(column);
		// At 28 units one space still separates name and description. From 29 on nothing would, so
		// the description moves to its own line.
		if (column.GetLength() >= kNameColumn)
		{
			ioOut.AppendUniChar('\n');
			AppendSpaces(ioOut, kNameColumn);
		}
		else
		{
			AppendSpaces(ioOut, kNameColumn - column.GetLength());
		}
	}
	else
	{
		ioOut.AppendCString("  -").AppendUniChar(inShortName);
		if (inTakesValue)
		{
			ioOut.AppendCString(" VALUE");
			AppendSpaces(ioOut, 14);
		}
		else
		{
			AppendSpaces(ioOut, 20);
		}
	}
	if (inColour)
		ioOut.AppendCString("\033[0m");
	if (inDescription.GetLength() <= kDescriptionWidth)
		ioOut.AppendString(inDescription);
	else
		AppendWrapped(ioOut, inDescription, kDescriptionWidth, kNameColumn);
	ioOut.AppendUniChar('\n');
}

VString JSONText(const VString& inText)
{
	// Escapes only; the surrounding quotes are added by Quoted, or by the manual page around its
	// section titles.
	VString escaped;
	inText.GetJSONString(escaped, 0);
	return escaped;
}

void AppendLine(VString& ioOut, int32 inTabs, const VString& inLine)
{
	for (int32 i = 0; i < inTabs; ++i)
		ioOut.AppendUniChar('\t');
	ioOut.AppendString(inLine);
	ioOut.AppendUniChar('\n');
}

VString Quoted(const VString& inText)
{
	return VString("\"") + JSONText(inText) + VString("\"");
}

}  // namespace

namespace Private::CommandLineParser {

void StOptionsInfos::BuildHelpUsage(const VString& inProgramPath, bool inColour, VString& outText) const
{
	outText.Clear();
	outText.AppendCString("Usage: ").AppendString(inProgramPath).AppendCString(" [OPTION]...");
	if (fRemainingArguments != nullptr)
		outText.AppendCString(" [FILE]...");
	outText.AppendUniChar('\n');

	const VOptionBase* firstShown = nullptr;
	for (const auto& item : fItems)
	{
		if (!item->fHidden)
		{
			firstShown = item.get();
			break;
		}
	}
	// An empty line parts the usage line from the options, except when the list opens with a
	// paragraph. Both the first item and the first visible one are checked, since the first may be
	// hidden.
	if (!fItems.empty() && !fItems.front()->IsParagraph() && firstShown != nullptr && !firstShown->IsParagraph())
		outText.AppendUniChar('\n');

	for (const auto& item : fItems)
	{
		if (item->fHidden)
			continue;
		// Only tabs are removed, because AppendWrapped needs the line feeds to break lines.
		VString description = WithoutUnits(item->fDescription, '\t', '\t');
		if (!item->IsParagraph())
		{
			ExportOptionHelpUsage(outText, inColour, item->fShortName, item->fLongName, description, item->fTakesValue);
		}
		else if (!description.IsEmpty())
		{
			if (inColour)
				outText.AppendCString("\033[0;33m");
			if (description.GetLength() <= 79)
				outText.AppendString(description);
			else
				AppendWrapped(outText, description, kParagraphWidth, 0);
			if (inColour)
				outText.AppendCString("\033[0m");
			outText.AppendUniChar('\n');
		}
	}

	// Lists the built-in help that the parser answers when no "help" option is registered. If
	// another option owns h, the entry is shown without a short name, just as the parser then
	// gives -h to that option.
	if (fLongNames.find(VString("help")) == fLongNames.end())
	{
		UniChar shortName = fShortNames.count(UniChar('h')) != 0 ? UniChar(' ') : UniChar('h');
		ExportOptionHelpUsage(outText, inColour, shortName, VString("help"), VString("Display the help and exit"), false);
	}
}

void StOptionsInfos::HelpUsage(const VString& inProgramPath) const
{
	VString text;
	// Colour is used only on a terminal, so text sent to a file or pipe stays free of escape
	// sequences.
	BuildHelpUsage(inProgramPath, IsStandardStreamTerminal(eStandardOutput), text);
	WriteText(eStandardOutput, text, false);
}

}  // namespace Private::CommandLineParser

void VCommandLineParser::ExportAsJSON(VString* outText) const
{
	if (outText == nullptr)
		return;
	VString& out = *outText;
	// Earlier content is discarded, unlike in ExportAsManPage, which appends.
	out.Clear();
	const std::vector<VString>& arguments = *fInfos.fArguments;
	AppendLine(out, 0, VString("{"));
	AppendLine(out, 1, VString("\"arguments\": {"));
	AppendLine(out, 2, VString("\"count\": ") + VString().AppendULong8(arguments.size()) + VString(","));
	AppendLine(out, 2, VString("\"values\": ["));
	for (size_t i = 0; i < arguments.size(); ++i)
		AppendLine(out, 3, Quoted(arguments[i]) + VString(i + 1 < arguments.size() ? "," : ""));
	AppendLine(out, 2, VString("]"));
	AppendLine(out, 1, VString("},"));
	AppendLine(out, 1, VString("\"options\": {"));
	AppendLine(out, 2, VString("\"count\": ") + VString().AppendULong8(fInfos.fItems.size()) + VString(","));
	AppendLine(out, 2, VString("\"values\": ["));
	// Hidden items are written too, which keeps the entries in step with the count above.
	for (size_t i = 0; i < fInfos.fItems.size(); ++i)
	{
		const VOptionBase& item = *fInfos.fItems[i];
		AppendLine(out, 3, VString("{"));
		// The optional members are collected first, because only then is it known which one is
		// last and takes no comma.
		std::vector<VString> members;
		if (item.IsParagraph())
		{
			members.push_back(VString("\"paragraph\": ") + Quoted(item.fDescription));
		}
		else
		{
			if (item.HasShortName())
				members.push_back(VString("\"shortName\": ") + Quoted(VString(item.fShortName)));
			if (item.HasLongName())
				members.push_back(VString("\"longName\": ") + Quoted(item.fLongName));
			if (item.fTakesValue)
				members.push_back(VString("\"requiresValue\": true"));
			members.push_back(VString("\"description\": ") + Quoted(item.fDescription));
		}
		for (size_t m = 0; m < members.size(); ++m)
			AppendLine(out, 4, members[m] + VString(m + 1 < members.size() ? "," : ""));
		AppendLine(out, 3, VString(i + 1 < fInfos.fItems.size() ? "}," : "}"));
	}
	AppendLine(out, 2, VString("]"));
	AppendLine(out, 1, VString("}"));
	AppendLine(out, 0, VString("}"));
}

void VCommandLineParser::ExportAsManPage(VString* outText) const
{
	if (outText == nullptr)
		return;
	VString& out = *outText;
	// Appends to what the caller already has in the text, so a page header can be written before
	// this call.
	out.AppendCString(".SH OPTIONS\n");
	bool optionWritten = false;
	for (const auto& itemHolder : fInfos.fItems)
	{
		const VOptionBase& item = *itemHolder;
		if (item.fHidden)
			continue;
		if (item.IsParagraph())
		{
			// Section titles only make sense once the list has begun.
			if (optionWritten)
				out.AppendCString(".SS \"").AppendString(JSONText(WithoutUnits(item.fDescription, '\n', '\t'))).AppendCString("\"\n");
			continue;
		}
		// The .BR request alternates bold and roman, so an option with both names gives bold -o, a
		// roman comma and bold --output. The value is then shown once, after the long name.
		out.AppendCString(".TP\n.BR ");
		if (item.HasShortName())
		{
			out.AppendCString("\\-").AppendUniChar(item.fShortName);
			if (item.HasLongName())
				out.AppendCString(" \", \" ");
			else if (item.fTakesValue)
				out.AppendCString(" \\fIVALUE\\fR");
		}
		if (item.HasLongName())
		{
			out.AppendCString("\\-\\-").AppendString(item.fLongName);
			if (item.fTakesValue)
				out.AppendCString("=\\fIVALUE\\fR");
		}
		out.AppendUniChar('\n');
		// Line feeds go as well as tabs, so the description stays on a single input line of the
		// page.
		out.AppendString(WithoutUnits(item.fDescription, '\n', '\t'));
		out.AppendUniChar('\n');
		optionWritten = true;
	}
}

void VCommandLineParser::PrintAllArguments(bool inToStandardError) const
{
	VString text;
	ExportAsJSON(&text);
	WriteText(inToStandardError ? eStandardError : eStandardOutput, text, true);
}

// ---------------------------------------------------------------------------------------------
// The parser

VCommandLineParser::VCommandLineParser(const std::vector<VString>& inArguments) : fInfos(inArguments)
{
}

VCommandLineParser::~VCommandLineParser() = default;

void VCommandLineParser::AddRemainingArguments(std::vector<VString>& ioTarget)
{
	// The option has no names, so no argument can address it; Parse passes it the positional ones.
	// A second call replaces the first target.
	fInfos.SetRemainingArguments(new Private::CommandLineParser::VArgOption<std::vector<VString>>(ioTarget, ' ', VString(), VString(), true));
}

void VCommandLineParser::AddHelpParagraph(const VString& inText)
{
	// Goes into fItems alone and not into the name maps, so no argument matches it. Its place in
	// the list is its place in the help.
	fInfos.fItems.emplace_back(new VOptionBase(' ', VString(), inText, false));
}

VOptionBase* VCommandLineParser::GetLastItem() const
{
	// The registry keeps ownership, so the pointer is good only until Clear. The
	// remaining-arguments option is not in this list and is not returned.
	return fInfos.fItems.empty() ? nullptr : fInfos.fItems.back().get();
}

void VCommandLineParser::Clear()
{
	fInfos.Clear();
}

int VCommandLineParser::Parse()
{
	const std::vector<VString>& arguments = *fInfos.fArguments;
	if (arguments.size() < 2)
		return 0;

	// A new context for each call means that fNextIndex and the text read from standard input are
	// not carried over.
	ParserContext context(*this, arguments);
	int result = 0;
	for (uint32 i = 1; i < arguments.size() && result == 0; ++i)
	{
		const VString& argument = arguments[i];
		// The double dash must be tested first, because such an argument also begins with a single
		// one. After "--" both tests are off and every argument goes to the last branch.
		if (!context.fEndOfOptions && IsDoubleDash(argument))
		{
			if (argument.GetLength() == 2)
				context.fEndOfOptions = true;
			else
				result = ParseLongOption(context, fInfos, i, argument);
		}
		else if (!context.fEndOfOptions && BeginsWithDash(argument))
		{
			result = ParseShortOptions(context, fInfos, i, argument);
		}
		else if (i >= context.fNextIndex)
		{
			// A positional argument; one already taken as a value is passed over.
			context.fNextIndex = i;
			// Without a target for them, stray arguments are an error and not silently dropped.
			if (fInfos.fRemainingArguments == nullptr)
			{
				result = RaiseUnknownOption(argument);
			}
			else
			{
				// TakeValue may replace the value with the standard input, so it works on a copy
				// and the argument list stays as given.
				VString value(argument);
				result = TakeValue(context, *fInfos.fRemainingArguments, VString(), value);
			}
		}
	}
	// Options read before the help request have already been applied. The 2 is also returned, so
	// the caller can tell help from an error.
	if (result == 2 && !arguments.empty())
		fInfos.HelpUsage(arguments[0]);
	return result;
}

int VCommandLineParser::PrintArgumentError(const VString& inMessage)
{
	WriteText(eStandardError, inMessage, true);
	// The constant 1 lets error paths print and return in one statement.
	return 1;
}

void VCommandLineParser::Print(const VString& inMessage)
{
	WriteText(eStandardOutput, inMessage, true);
}

bool VCommandLineParser::ValidateLongOptionName(const VString& inName)
{
	// An empty name is valid and means that the option has none. One character is refused;
	// "dry-run" passes, while "Dry" and "run-" do not.
	int32 length = inName.GetLength();
	if (length == 0)
		return true;
	if (length == 1)
		return false;
	for (int32 i = 1; i <= length; ++i)
	{
		UniChar c = inName.GetUniChar(i);
		if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
			return false;
	}
	return inName.GetUniChar(1) != '-' && inName.GetUniChar(length) != '-';
}

bool VCommandLineParser::ValidateShortOptionName(unsigned short inName)
{
	// Space and zero pass as the marks for no short name. "?" is not allowed, so "-?" stays free
	// for help.
	return inName == ' ' || inName == 0 || (inName >= 'a' && inName <= 'z') || (inName >= 'A' && inName <= 'Z') ||
		   (inName >= '0' && inName <= '9');
}

CharSet VCommandLineParser::DebugDump(char* outBuffer, int& ioSize) const
{
	std::string text = "VCommandLineParser: " + std::to_string(fInfos.fItems.size()) + " items";
	// ioSize is the buffer's capacity on entry and the bytes written on return. Longer text is
	// cut, a negative capacity counts as 0 and no closing zero is added.
	size_t size = std::min<size_t>(text.size(), ioSize > 0 ? size_t(ioSize) : 0);
	std::memcpy(outBuffer, text.data(), size);
	ioSize = int(size);
	return VTC_UTF_8;
}

}  // namespace plim

/*
 * Reads JSON text in a single pass and builds either a tree of values or a value bag. For values,
 * _ReadToken finds the next token, _ParseStartedValue chooses by its kind, and _ParseObject and
 * _ParseArray recurse, collecting members on two stacks shared by all levels before moving them
 * into a container and linking it through VJSONGraph::AdoptChildren. For bags, _ObjectToBag runs
 * its own loop over GetNextJSONToken. The first failure is kept in fError, which ends the loops at
 * each level on the way out. The cursor, line count and token fields are shared by all these
 * methods, so one importer serves one text, read forward.
 */
#include "VJSONImporter.h"

#include <charconv>
#include <cstring>

#include "IFileSystemObject.h"
#include "VError.h"
#include "VJSONBinaryWriter.h"
#include "VJSONGraph.h"
#include "VJSONWriter.h"
#include "VLong.h"
#include "VMemoryBuffer.h"
#include "VStorageLocker.h"
#include "VTime.h"
#include "VValueBag.h"

namespace plim {

// This and the next are the property names of the entries that _RecordPath stores.
const VString sLineAttribute("line");
const VString sOffsetAttribute("offset");
const VString FakeArrayObj("____FakeArrayElement");
const VString VJSONImporter::sNameOfThePropertyWithPathsAndLines("__symbols");

namespace {

// These texts go into the "expected" parameter of the token errors.
const char kExpectedValue[] = "\" 0-9 null true false { [";
// Adds the closing bracket, which is allowed only where the array may still be empty.
const char kExpectedFirstElement[] = "\" 0-9 null true false { [ ]";
const char kExpectedNumber[] = "+- 0-9 eE";
const char kExpectedBagName[] = "a name of at most 255 UTF-8 bytes";

const VString sCDataName("__CDATA");
constinit const StPackedDictionaryKey sFoundKey("found");
constinit const StPackedDictionaryKey sExpectedKey("expected");
constinit const StPackedDictionaryKey sTokenKey("token");
constinit const StPackedDictionaryKey sSourceKey("source");
constinit const StPackedDictionaryKey sLineKey("line");
constinit const StPackedDictionaryKey sPositionKey("position");

// Accepted only as the sign of an exponent; NumberValue turns it into an ASCII minus.
constexpr UniChar kMinusSign = 0x2212;

// Quoted strings up to this length share the buffer of an equal one read shortly before.
constexpr int32 kShortString = 16;


bool IsDigit(UniChar inUnit) { return inUnit >= u'0' && inUnit <= u'9'; }

// Compares whole texts: a prefix such as "tru" fails on the length before any unit is read.
bool EqualsASCII(const UniChar* inUnits, int32 inLength, const char* inASCII)
{
	const size_t length = std::strlen(inASCII);
	if (size_t(inLength) != length)
		return false;
	for (size_t i = 0; i < length; ++i)
	{
		if (inUnits[i] != UniChar(uint8(inASCII[i])))
			return false;
	}
	return true;
}

bool EqualsASCII(const VString& inText, const char* inASCII)
{
	return EqualsASCII(inText.GetCPointer(), inText.GetLength(), inASCII);
}

VString UnitsText(const UniChar* inUnits, int32 inLength)
{
	VString text;
	text.FromUniString(inUnits, inLength);
	return text;
}

// One number: an optional '-', then "0" alone or digits (none needed after '-'), an optional
// fraction with at least one digit, an optional exponent with an optional sign ('+', '-' or
// U+2212) and at least one digit, and nothing more.
bool IsNumberText(const UniChar* inUnits, int32 inLength)
{
	const UniChar* p = inUnits;
	const UniChar* end = inUnits + inLength;
	if (p < end && *p == u'-')
		++p;
	// A leading zero must stand alone: "0", "0.5" and "0e1" go on, "01" is refused.
	if (p < end && *p == u'0')
	{
		++p;
		if (p < end && IsDigit(*p))
			return false;
	}
	else
	{
		// May match nothing, which is how "-" and "-.5" get through. An empty text passes as well,
		// so _StringToValue tests the length before calling.
		while (p < end && IsDigit(*p))
			++p;
	}
	if (p < end && *p == u'.')
	{
		++p;
		if (p == end || !IsDigit(*p))
			return false;
		while (p < end && IsDigit(*p))
			++p;
	}
	if (p < end && (*p == u'e' || *p == u'E'))
	{
		++p;
		if (p < end && (*p == u'+' || *p == u'-' || *p == kMinusSign))
			++p;
		if (p == end || !IsDigit(*p))
			return false;
		while (p < end && IsDigit(*p))
			++p;
	}
	// Whatever is left over makes the text invalid, as the "x" in "12x".
	return p == end;
}

// The value of a text that IsNumberText accepted.
double NumberValue(const UniChar* inUnits, int32 inLength)
{
	char small[64];
	std::vector<char> large;
	char* ascii = small;
	// The terminating zero needs a place too, so 63 units still fit the small buffer and 64 go to
	// the vector.
	if (inLength >= int32(sizeof(small)))
	{
		large.resize(size_t(inLength) + 1);
		ascii = large.data();
	}
	// The narrowing loses nothing: besides U+2212, an accepted text holds only ASCII units.
	for (int32 i = 0; i < inLength; ++i)
		ascii[i] = inUnits[i] == kMinusSign ? '-' : char(inUnits[i]);
	ascii[inLength] = 0;
	double value = 0;
	// Does not depend on the locale, unlike the C conversions; the test below also requires that
	// the whole text was used.
	const std::from_chars_result result = std::from_chars(ascii, ascii + inLength, value);
	if (result.ec == std::errc() && result.ptr == ascii + inLength)
		return value;
	// Out of range, or a lenient form ("-", "-.5"): the string's own conversion decides.
	return VString(ascii).GetReal();
}

double NumberValue(const VString& inToken) { return NumberValue(inToken.GetCPointer(), inToken.GetLength()); }

// The value of a text that IsNumberText accepted: an integer of at most 15 digits, which a
// double holds exactly, summed from its digits; any other text through NumberValue.
double IntegerValue(const UniChar* inUnits, int32 inLength)
{
	const bool negative = inLength > 0 && inUnits[0] == u'-';
	const int32 first = negative ? 1 : 0;
	// A lone "-" has no digit and leaves here, as do 16 digits or more, which might not fit a
	// double exactly.
	if (inLength - first < 1 || inLength - first > 15)
		return NumberValue(inUnits, inLength);
	int64 value = 0;
	for (int32 i = first; i < inLength; ++i)
	{
		// A point or an exponent ends the shortcut: "1.5" stops at its second unit and is
		// converted as a whole. "-42" runs through, giving 4, then 42, then -42.
		if (!IsDigit(inUnits[i]))
			return NumberValue(inUnits, inLength);
		value = value * 10 + int64(inUnits[i] - u'0');
	}
	// "-0" is the negative zero.
	return negative ? -double(value) : double(value);
}

// Whether a number text without a decimal point stands for a real rather than a 64-bit integer:
// it has an exponent, is a negative zero, or its digits do not fit 64 bits. These are what the
// writer of reals writes without a point ("1E+20", "-0").
bool IsRealWithoutPoint(const UniChar* inUnits, int32 inLength)
{
	if (!IsNumberText(inUnits, inLength))
		return false;
	for (int32 i = 0; i < inLength; ++i)
	{
		if (inUnits[i] == u'e' || inUnits[i] == u'E')
			return true;
	}
	if (inLength == 2 && inUnits[0] == u'-' && inUnits[1] == u'0')
		return true;
	// Only digits and a sign are left; 20 units already pass the 64-bit range.
	if (inLength > 20)
		return true;
	// Twenty units are enough for the longest 64-bit integer, "-9223372036854775808".
	char ascii[21];
	for (int32 i = 0; i < inLength; ++i)
		ascii[i] = char(inUnits[i]);
	int64 value = 0;
	// "9223372036854775807" fits and stays an integer; "9223372036854775808" is out of range and
	// becomes a real.
	return std::from_chars(ascii, ascii + inLength, value).ec == std::errc::result_out_of_range;
}

void SetBagParam(VErrorBase* ioError, const StPackedDictionaryKey& inName, const VString& inValue)
{
	ioError->GetBag()->SetValue(inName, inValue);
}

}  // namespace

// Gives -1 for a unit that is no hexadecimal digit, which callers must test before using the
// result.
int JSONHexDigit(UniChar inUnit)
{
	if (inUnit >= u'0' && inUnit <= u'9')
		return inUnit - u'0';
	if (inUnit >= u'a' && inUnit <= u'f')
		return inUnit - u'a' + 10;
	if (inUnit >= u'A' && inUnit <= u'F')
		return inUnit - u'A' + 10;
	return -1;
}

// ---------------------------------------------------------------------------------------------
// Construction

VJSONImporter::VJSONImporter(const VString& inText, unsigned int inOptions)
	: VJSONImporter(inText, inOptions, Borrow())
{
	// A private buffer is copied by the string: the importer reads its own copy.
	fText = inText;
	// The delegated constructor pointed the cursor into the caller's buffer; it has to be pointed
	// again at the copy that the importer keeps.
	_SetText(fText);
}

// Keeps plain pointers into inText and copies nothing, so the string must stay alive and unchanged
// until parsing ends.
VJSONImporter::VJSONImporter(const VString& inText, unsigned int inOptions, Borrow)
	: fOptions(inOptions),
	  fLength(0),
	  fCursor(nullptr),
	  fTextStart(nullptr),
	  fTextEnd(nullptr),
	  fTokenStart(nullptr),
	  fNestingLevel(0),
	  fPathsLines(nullptr),
	  fLine(1),
	  fLineStart(nullptr),
	  fLocker(nullptr),
	  fNonAmbiguousDates((inOptions & kJSONImportNonAmbiguousDates) != 0),
	  fError(VE_OK),
	  fGraph(nullptr)
{
	_SetText(inText);
	// The pointer doubles as the switch: wherever it is null, no paths are built or recorded.
	if ((inOptions & kJSONImportRecordPathsLines) != 0)
		fPathsLines = new VJSONObject();
}

// Sets together all the pointers derived from the text's buffer; leaving one behind would give
// wrong offsets or a pointer into another buffer.
void VJSONImporter::_SetText(const VString& inText)
{
	fLength = inText.GetLength();
	fTextStart = inText.GetCPointer();
	fTextEnd = fTextStart + fLength;
	fCursor = fTextStart;
	fTokenStart = fTextStart;
	fLineStart = fTextStart;
}

VJSONImporter::~VJSONImporter()
{
	// The containers read keep the graph alive through their own fields; this drops only the
	// reference that AdoptChildren left in fGraph.
	ReleaseRefCountable(&fGraph);
	ReleaseRefCountable(&fPathsLines);
	ReleaseRefCountable(&fLocker);
}

void VJSONImporter::_AttachLocker(VJSONValue& ioValue)
{
	if ((fOptions & kJSONImportSharedContainers) == 0)
		return;
	// Made for the first container and then given to the others, so all the containers of one
	// document share one locker.
	if (fLocker == nullptr)
	{
		fLocker = new VStorageLocker(false, true);
		fLocker->SetAdoptable(false);
	}
	if (VJSONObject* object = ioValue.GetObject())
	{
		if (object->GetLocker() != fLocker)
			object->SetLocker(fLocker);
	}
	else if (VJSONArray* array = ioValue.GetArray())
	{
		if (array->GetLocker() != fLocker)
			array->SetLocker(fLocker);
	}
}

// ---------------------------------------------------------------------------------------------
// Entry points

VError VJSONImporter::ParseString(const VString& inText, VJSONValue& outValue, unsigned int inOptions)
{
	// Borrowing is enough here, since inText outlives this call.
	VJSONImporter importer(inText, inOptions, Borrow());
	return importer.Parse(outValue);
}

VError VJSONImporter::ParseFile(IFile* inFile, VJSONValue& outValue, unsigned int inOptions)
{
	// No file is not an error: the value becomes undefined.
	if (inFile == nullptr)
	{
		outValue.SetUndefined();
		return VE_OK;
	}
	VString path;
	inFile->GetPlatformPath(path, FilePathStyle_Posix);
	VString text;
	// When reading fails, outValue is left as it was.
	const VError error = inFile->GetContentAsString(text, VTC_UTF_8, eCRM_NONE);
	if (error != VE_OK)
		return error;
	VJSONImporter importer(text, inOptions, Borrow());
	// The path is used only to name the source in the errors of _ThrowErrorMalformed.
	importer.SetSource(path);
	return importer.Parse(outValue);
}

VError VJSONValue::LoadFromFile(IFile* inFile, bool inDates)
{
	return VJSONImporter::ParseFile(inFile, *this, inDates ? (kJSONImportMarkedDates | kJSONImportISODates) : 0);
}

VError VJSONImporter::Parse(VJSONValue& outValue)
{
	// Reads one value and leaves the cursor after it. On an error outValue still holds the members
	// read so far, unless the options ask for an undefined value.
	const VError error = _ParseValue(outValue);
	if (outValue.IsObject())
		SetPathLineForEncompasingObject(outValue);
	return error;
}

// ---------------------------------------------------------------------------------------------
// Tokenizers

void VJSONImporter::_CountLineBreak(UniChar inUnit)
{
	// The cursor stands after the unit. A CR followed by an LF leaves the count to the LF.
	if (inUnit == u'\n' || (inUnit == u'\r' && (fCursor >= fTextEnd || *fCursor != u'\n')))
	{
		++fLine;
		fLineStart = fCursor;
	}
}

void VJSONImporter::_SkipWhitespace()
{
	// Every unit up to the space counts as white space, control characters and zero units
	// included.
	while (fCursor < fTextEnd && *fCursor <= 0x20)
	{
		const UniChar unit = *fCursor++;
		if (unit == u'\n' || unit == u'\r')
			_CountLineBreak(unit);
	}
}

VJSONImporter::JsonToken VJSONImporter::_BeginToken()
{
	// Set before the white space is skipped; _ThrowErrorMalformed and _GetStartTokenFirstChar skip
	// it again themselves.
	fTokenStart = fCursor;
	_SkipWhitespace();
	if (fCursor >= fTextEnd)
		return jsonNone;
	JsonToken punctuation = jsonNone;
	switch (*fCursor)
	{
		case u'{':
			punctuation = jsonBeginObject;
			break;
		case u'}':
			punctuation = jsonEndObject;
			break;
		case u'[':
			punctuation = jsonBeginArray;
			break;
		case u']':
			punctuation = jsonEndArray;
			break;
		case u',':
			punctuation = jsonSeparator;
			break;
		case u':':
			punctuation = jsonAssigment;
			break;
		default:
			// A quoted string or a bare word starts at the cursor.
			return jsonString;
	}
	// Punctuation is consumed here, whereas for a string or word the cursor stays on its first
	// unit for the caller to scan.
	++fCursor;
	return punctuation;
}

const UniChar* VJSONImporter::_ScanBareWord()
{
	while (fCursor < fTextEnd)
	{
		const UniChar unit = *fCursor;
		if (unit == u'"' || unit == u',' || unit == u':' || unit == u'[' || unit == u']' || unit == u'{' ||
			unit == u'}')
			break;
		if (unit <= 0x20)
		{
			// One white-space unit is consumed with the word, so the returned end, not the cursor,
			// marks where the word stops: for "true }" the end is at the space and the cursor at
			// the brace. Before a comma or bracket the two are the same.
			const UniChar* end = fCursor++;
			if (unit == u'\n' || unit == u'\r')
				_CountLineBreak(unit);
			return end;
		}
		++fCursor;
	}
	return fCursor;
}

VJSONImporter::JsonToken VJSONImporter::_Unterminated(VError* outError)
{
	// Outside strict mode the end of the text closes the string, and what was read so far is its
	// value.
	if ((fOptions & kJSONImportStrict) == 0)
		return jsonString;
	if (outError != nullptr)
		*outError = _ThrowErrorUnterminated();
	return jsonNone;
}

VJSONImporter::JsonToken VJSONImporter::GetNextJSONToken(VString& outToken, bool* outIsQuoted, VError* outError)
{
	// Cleared for every kind of token, so after punctuation or at the end of the text outToken is
	// empty.
	outToken.Clear();
	if (outIsQuoted != nullptr)
		*outIsQuoted = false;
	const JsonToken kind = _BeginToken();
	if (kind != jsonString)
		return kind;

	if (*fCursor != u'"')
	{
		const UniChar* word = fCursor;
		const UniChar* end = _ScanBareWord();
		outToken.AppendUniChars(word, int32(end - word));
		return jsonString;
	}

	if (outIsQuoted != nullptr)
		*outIsQuoted = true;
	return _DecodeString(outToken, outError);
}

VJSONImporter::JsonToken VJSONImporter::_DecodeString(VString& outToken, VError* outError)
{
	// Steps over the opening quote, on which the caller left the cursor.
	++fCursor;
	// Plain units are appended in runs.
	const UniChar* run = fCursor;
	// The units from run to the cursor are scanned but not yet appended. Each branch that leaves
	// something out appends them first and then restarts the run after what it skipped.
	while (fCursor < fTextEnd)
	{
		const UniChar unit = *fCursor;
		if (unit == u'"')
		{
			outToken.AppendUniChars(run, int32(fCursor - run));
			++fCursor;
			return jsonString;
		}
		// Zero units are dropped from the string.
		if (unit == 0)
		{
			outToken.AppendUniChars(run, int32(fCursor - run));
			run = ++fCursor;
			continue;
		}
		// A raw line break stays in the string as part of the run; it is only counted.
		if (unit == u'\n' || unit == u'\r')
		{
			++fCursor;
			_CountLineBreak(unit);
			continue;
		}
		if (unit != u'\\')
		{
			++fCursor;
			continue;
		}
		outToken.AppendUniChars(run, int32(fCursor - run));
		++fCursor;
		// The text ends on a lone backslash: the run is made empty, so that the append after the
		// loop does not add the backslash.
		if (fCursor >= fTextEnd)
		{
			run = fCursor;
			break;
		}
		const UniChar escape = *fCursor++;
		// An escape without its own case stands for itself, which covers the quote, the backslash
		// and the slash.
		UniChar decoded = escape;
		switch (escape)
		{
			case u'b':
				decoded = 0x08;
				break;
			case u'f':
				decoded = 0x0C;
				break;
			case u'n':
				decoded = 0x0A;
				break;
			case u'r':
				decoded = 0x0D;
				break;
			case u't':
				decoded = 0x09;
				break;
			case u'u':
			{
				if (fTextEnd - fCursor < 4)
				{
					// Fewer than four units left: the text runs out inside the string.
					fCursor = fTextEnd;
					return _Unterminated(outError);
				}
				uint32 value = 0;
				for (int i = 0; i < 4; ++i)
				{
					const int digit = JSONHexDigit(*fCursor++);
					if (digit >= 0)
						value = (value << 4) | uint32(digit);
				}
				decoded = UniChar(value);
				break;
			}
			// An escaped line break is kept in the string and must still be counted as a line.
			case u'\n':
			case u'\r':
				_CountLineBreak(escape);
				break;
			default:
				break;
		}
		if (decoded != 0)
			outToken.AppendUniChar(decoded);
		run = fCursor;
	}
	outToken.AppendUniChars(run, int32(fCursor - run));
	return _Unterminated(outError);
}

// Like GetNextJSONToken, but leaves the text in fTokenUnits and fTokenLength, pointing into the
// source or into fToken. It holds only until the next _ReadToken, so a name is stored before its
// value is read.
VJSONImporter::JsonToken VJSONImporter::_ReadToken(bool& outIsQuoted)
{
	outIsQuoted = false;
	fTokenUnits = fCursor;
	fTokenLength = 0;
	const JsonToken kind = _BeginToken();
	if (kind != jsonString)
		return kind;
	if (*fCursor != u'"')
	{
		const UniChar* word = fCursor;
		const UniChar* end = _ScanBareWord();
		fTokenUnits = word;
		fTokenLength = int32(end - word);
		return jsonString;
	}
	outIsQuoted = true;
	// A string without escapes, zero units or line breaks is read where it stands.
	const UniChar* start = fCursor + 1;
	for (const UniChar* p = start; p < fTextEnd; ++p)
	{
		const UniChar unit = *p;
		if (unit == u'"')
		{
			// The cursor moves only when the closing quote is found; after a break it is still on
			// the opening quote, where _DecodeString expects it.
			fCursor = p + 1;
			fTokenUnits = start;
			fTokenLength = int32(p - start);
			return jsonString;
		}
		if (unit == u'\\' || unit == 0 || unit == u'\n' || unit == u'\r')
			break;
	}
	fToken.Clear();
	const JsonToken decoded = _DecodeString(fToken, &fError);
	// Taken after decoding, because growing fToken may have moved its buffer.
	fTokenUnits = fToken.GetCPointer();
	fTokenLength = fToken.GetLength();
	return decoded;
}

// Reads a token for its kind alone, without building its text; the parsers use it where a colon,
// comma or closing bracket is due.
VJSONImporter::JsonToken VJSONImporter::GetNextJSONToken(VError* outError)
{
	const JsonToken kind = _BeginToken();
	if (kind != jsonString)
		return kind;
	if (*fCursor != u'"')
	{
		_ScanBareWord();
		return jsonString;
	}
	++fCursor;
	while (fCursor < fTextEnd)
	{
		UniChar unit = *fCursor++;
		if (unit == u'"')
			return jsonString;
		if (unit == u'\\')
		{
			if (fCursor >= fTextEnd)
				break;
			// The unit after a backslash is consumed with it, so an escaped quote does not end the
			// string.
			unit = *fCursor++;
		}
		if (unit == u'\n' || unit == u'\r')
			_CountLineBreak(unit);
	}
	return _Unterminated(outError);
}

VString VJSONImporter::_TokenToString(JsonToken inToken)
{
	// By token number; the end of the text (jsonNone) has no text.
	static const char* const kTexts[] = {"", "{", "}", "[", "]", ",", ":", "\"", "!"};
	// The table must keep the order of the token numbers. The empty text for jsonNone is what
	// makes _ThrowErrorInvalidToken report an unexpected end.
	return (inToken > jsonNone && inToken <= jsonExclamation) ? VString(kTexts[inToken]) : VString();
}

// Stands in for the token's text after the GetNextJSONToken that keeps none; empty when only white
// space is left.
VString VJSONImporter::_GetStartTokenFirstChar() const
{
	for (const UniChar* p = fTokenStart; p < fTextEnd; ++p)
	{
		if (*p > 0x20)
			return VString(*p);
	}
	return VString();
}

// ---------------------------------------------------------------------------------------------
// Errors

VError VJSONImporter::_ThrowErrorMalformed()
{
	// The line is counted again from the start of the text, because the cursor and fLine may
	// already be past the token at fault.
	const UniChar* position = fTokenStart;
	while (position < fTextEnd && *position <= 0x20)
		++position;
	int32 lineFeeds = 0;
	int32 returns = 0;
	const UniChar* afterLastLF = fTextStart;
	const UniChar* afterLastCR = fTextStart;
	for (const UniChar* p = fTextStart; p < position; ++p)
	{
		if (*p == u'\n')
		{
			++lineFeeds;
			afterLastLF = p + 1;
		}
		else if (*p == u'\r')
		{
			++returns;
			afterLastCR = p + 1;
		}
	}
	// In a text with CR LF endings both counts grow together, so taking the larger one counts each
	// line end once; a text with only one of the two works the same way.
	const int32 line = std::max(lineFeeds, returns) + 1;
	const int32 column = int32(position - (lineFeeds > returns ? afterLastLF : afterLastCR)) + 1;

	VErrorBase* error = new VErrorBase(kJSONErrMalformed);
	VString source(fSource);
	if (!source.IsEmpty())
		source.AppendCString(", ");
	SetBagParam(error, sSourceKey, source);
	error->GetBag()->SetValue(sLineKey, VLong(line));
	error->GetBag()->SetValue(sPositionKey, VLong(column));
	_PushRetainedError(error, 0);
	fError = kJSONErrMalformed;
	return kJSONErrMalformed;
}

VError VJSONImporter::_ThrowErrorInvalidToken(const VString& inFound, const char* inExpected)
{
	// The option keeps the errors from being pushed, but parsing still stops: fError is set either
	// way.
	if ((fOptions & kJSONImportSilentTokenErrors) == 0)
	{
		// An empty found text means that the text ran out, which has its own error code.
		VErrorBase* error = new VErrorBase(inFound.IsEmpty() ? kJSONErrUnexpectedEnd : kJSONErrInvalidToken);
		SetBagParam(error, sFoundKey, inFound);
		SetBagParam(error, sExpectedKey, VString(inExpected));
		_PushRetainedError(error, 0);
		_ThrowErrorMalformed();
	}
	fError = kJSONErrMalformed;
	return kJSONErrMalformed;
}

VError VJSONImporter::_ThrowErrorUnterminated()
{
	VErrorBase* error = new VErrorBase(kJSONErrUnterminated);
	SetBagParam(error, sTokenKey, VString("\""));
	_PushRetainedError(error, 0);
	return _ThrowErrorMalformed();
}

VError VJSONImporter::_ThrowErrorExtraComma(const char* inToken)
{
	VErrorBase* error = new VErrorBase(kJSONErrExtraComma);
	SetBagParam(error, sTokenKey, VString(inToken));
	_PushRetainedError(error, 0);
	return _ThrowErrorMalformed();
}

// The parsers recurse once per nested container, so each level asks whether the stack still has
// room before it goes deeper; a very deep text ends in an error instead of an overflow.
VError VJSONImporter::_CheckNesting()
{
	if (!JSONWalkStackIsLow())
		return VE_OK;
	_ThrowError(kJSONErrStackExhausted);
	fError = kJSONErrStackExhausted;
	return kJSONErrStackExhausted;
}

// ---------------------------------------------------------------------------------------------
// Parser

// inSlot gives the value being read: the caller's, or a place in one of the member stacks,
// asked for again after a nested container was read (the stack may have grown meanwhile).
template <class Slot>
VError VJSONImporter::_ParseValueInto(const Slot& inSlot)
{
	bool quoted = false;
	const JsonToken kind = _ReadToken(quoted);
	VError error = VE_OK;
	// False means that the token cannot start a value. If reading the token has already failed, as
	// for an unterminated string in strict mode, that error is kept and not covered by a second
	// one.
	if (!_ParseStartedValue(kind, quoted, inSlot, kExpectedValue, error))
		error = (fError == VE_OK) ? _ThrowErrorInvalidToken(_TokenToString(kind), kExpectedValue) : fError;
	if (error != VE_OK && fError == VE_OK)
		fError = error;
	// The error passes through every enclosing level, so with this option a failure deep inside
	// leaves the outermost value undefined too.
	if (error != VE_OK && (fOptions & kJSONImportUndefinedOnError) != 0)
		inSlot().SetUndefined();
	return error;
}

VError VJSONImporter::_ParseValue(VJSONValue& outValue)
{
	outValue.SetUndefined();
	return _ParseValueInto([&outValue]() -> VJSONValue& { return outValue; });
}

template <class Slot>
bool VJSONImporter::_ParseStartedValue(JsonToken inKind, bool inIsQuoted, const Slot& inSlot, const char* inExpected,
                                       VError& outError)
{
	switch (inKind)
	{
		case jsonBeginObject:
		{
			// An object comes back even after a failure, holding the members read before it; the
			// failure itself is in fError.
			VJSONObject* object = _ParseObject();
			outError = fError;
			VJSONValue& value = inSlot();
			value._AdoptObject(object);
			_AttachLocker(value);
			const VError binaryError = _ReplaceBinaryObject(value);
			if (binaryError != VE_OK)
				outError = binaryError;
			return true;
		}
		case jsonBeginArray:
		{
			VJSONArray* array = _ParseArray();
			outError = fError;
			VJSONValue& value = inSlot();
			value._AdoptArray(array);
			_AttachLocker(value);
			return true;
		}
		case jsonString:
			outError = _StringToValue(fTokenUnits, fTokenLength, inIsQuoted, inSlot(), inExpected);
			return true;
		default:
			return false;
	}
}

VError VJSONImporter::_ReplaceBinaryObject(VJSONValue& ioValue)
{
	VJSONObject* object = ioValue.GetObject();
	if (object == nullptr)
		return VE_OK;
	// Looked up by hash in the new object, which nothing else sees yet.
	const VString& name = VJSONWriter::BinaryObjectPropertyName();
	// Computed once for the whole program, on the first object read.
	static const uint32 sNameHash = VJSONObject::_Hash(name);
	const ptrdiff_t index = object->_Find(name.GetCPointer(), name.GetLength(), sNameHash);
	// A property of that name holding anything but a string leaves the object an ordinary one.
	if (index < 0 || !object->fEntries[size_t(index)].fValue.IsString())
		return VE_OK;
	VString text;
	object->fEntries[size_t(index)].fValue.GetString(text);
	VJSONValue decoded;
	const VError error = VJSONBinaryImporter::DecodeBase64Document(text, decoded);
	// Replaces the object by the decoded value; if decoding fails, the object stays and the error
	// goes up.
	if (error == VE_OK)
		ioValue = std::move(decoded);
	return error;
}

bool VJSONImporter::_UnitsToDate(const UniChar* inUnits, int32 inLength, VJSONValue& outValue)
{
	const VString token(UnitsText(inUnits, inLength));
	VTime time;
	if ((fOptions & kJSONImportMarkedDates) != 0)
	{
		if (!fNonAmbiguousDates)
		{
			// Four units at least, so that the opening and closing marks cannot overlap: "!!!" is
			// plain text.
			if (inLength >= 4 && inUnits[0] == u'!' && inUnits[1] == u'!' && inUnits[inLength - 2] == u'!' &&
				inUnits[inLength - 1] == u'!')
			{
				time.FromXMLString(UnitsText(inUnits + 2, inLength - 4));
				// A marked text that is no date keeps its string.
				if (!time.IsNull())
				{
					outValue.SetTime(time);
					return true;
				}
			}
		}
		else if (token.IsNonAmbigousDate())
		{
			time.FromXMLString(token);
			if (!time.IsNull())
			{
				outValue.SetTime(time);
				return true;
			}
		}
	}
	// Also reached by a text that the marked form above did not turn into a time.
	if ((fOptions & kJSONImportISODates) != 0 && token.IsISODate())
	{
		time.FromXMLString(token);
		if (!time.IsNull())
		{
			outValue.SetTime(time);
			return true;
		}
	}
	return false;
}

VError VJSONImporter::_StringToValue(const UniChar* inUnits, int32 inLength, bool inIsQuoted, VJSONValue& outValue,
                                     const char* inExpected)
{
	if (inIsQuoted)
	{
		// A date option is tried first; a text that gives no time falls through and becomes a
		// string.
		if ((fOptions & (kJSONImportMarkedDates | kJSONImportISODates)) != 0 && _UnitsToDate(inUnits, inLength, outValue))
			return VE_OK;
		// Short strings often repeat, and the cache finds an equal one by its hash; longer ones
		// get their own text.
		if (inLength <= kShortString)
			outValue = fShortStrings.Get(inUnits, inLength, VJSONObject::_Hash(inUnits, inLength));
		else
			outValue._SetUnits(inUnits, inLength);
		return VE_OK;
	}

	if (EqualsASCII(inUnits, inLength, "null"))
	{
		outValue.SetNull();
		return VE_OK;
	}
	if (EqualsASCII(inUnits, inLength, "true"))
	{
		outValue.SetBool(true);
		return VE_OK;
	}
	if (EqualsASCII(inUnits, inLength, "false"))
	{
		outValue.SetBool(false);
		return VE_OK;
	}
	// Only a minus or a digit opens a number, so ".5" and "+5" are treated as bare words below.
	if (inLength > 0 && (inUnits[0] == u'-' || IsDigit(inUnits[0])))
	{
		// An error even outside strict mode: "12ab" does not fall back to a string.
		if (!IsNumberText(inUnits, inLength))
			return _ThrowErrorInvalidToken(UnitsText(inUnits, inLength), kExpectedNumber);
		outValue.SetNumber(IntegerValue(inUnits, inLength));
		return VE_OK;
	}
	if ((fOptions & kJSONImportStrict) != 0)
		return _ThrowErrorInvalidToken(UnitsText(inUnits, inLength), inExpected);
	// Outside strict mode an unknown bare word becomes a string.
	outValue._SetUnits(inUnits, inLength);
	return VE_OK;
}

VJSONObject* VJSONImporter::_ParseObject()
{
	if (fEntryStack.capacity() == 0)
		fEntryStack.reserve(64);
	// Entries from here on belong to this object, those below to the objects around it. In
	// {"a":1,"b":{"c":2}} the inner object starts at 2, because "b" is pushed before its value is
	// read, and takes one entry.
	const size_t first = fEntryStack.size();
	// When the stack is low the loop is skipped and an empty object is returned, with fError set.
	if (_CheckNesting() == VE_OK)
	{
		const StJSONDepth depth;
		bool hasMember = false;
		VString savedPath;
		while (fError == VE_OK)
		{
			bool quoted = false;
			const JsonToken kind = _ReadToken(quoted);
			if (kind == jsonEndObject)
			{
				// After a first member, the loop comes back here only past a comma, so a closing
				// brace now means that the comma was one too many.
				if (hasMember)
					_ThrowErrorExtraComma("}");
				break;
			}
			if (kind != jsonString)
			{
				if (fError == VE_OK)
					_ThrowErrorInvalidToken(_TokenToString(kind), hasMember ? "\"" : "\" }");
				break;
			}
			if (!quoted && (fOptions & kJSONImportStrict) != 0)
			{
				_ThrowErrorInvalidToken(UnitsText(fTokenUnits, fTokenLength), "\"");
				break;
			}
			// One hash serves both the lookup among the names already seen and the new entry.
			const uint32 hash = VJSONObject::_Hash(fTokenUnits, fTokenLength);
			const VJSONValue& name = fNames.Get(fTokenUnits, fTokenLength, hash);
			if (fPathsLines != nullptr)
			{
				savedPath = fCurrentPath;
				if (fTokenLength > 0)
				{
					// Inside "a", the name "b" gives the path "a.b"; at the top, or for a name
					// that begins with a bracket, no dot is put in.
					if (!fCurrentPath.IsEmpty() && fTokenUnits[0] != u'[')
						fCurrentPath.AppendUniChar(u'.');
					fCurrentPath.AppendUniChars(fTokenUnits, fTokenLength);
				}
				// Goes back over the name and its two quotes: in {"ab":1} the cursor is at 5 after
				// the name, and 5 - 2 - 2 gives 1, the place of the opening quote.
				_RecordPath(int32(fCursor - fLineStart) - fTokenLength - 2);
			}
			const JsonToken colon = GetNextJSONToken(&fError);
			if (colon != jsonAssigment)
			{
				if (fError == VE_OK)
					_ThrowErrorInvalidToken(_GetStartTokenFirstChar(), ":");
				break;
			}
			// An index and not a reference, since nested objects push onto the same stack and may
			// move it.
			const size_t slot = fEntryStack.size();
			fEntryStack.emplace_back(name, hash);
			if (_ParseValueInto([this, slot]() -> VJSONValue& { return fEntryStack[slot].fValue; }) != VE_OK)
			{
				// The member whose value failed is dropped; those before it stay.
				fEntryStack.pop_back();
				break;
			}
			hasMember = true;
			const JsonToken next = GetNextJSONToken(&fError);
			if (fPathsLines != nullptr)
				fCurrentPath = savedPath;
			if (next == jsonEndObject)
				break;
			if (next != jsonSeparator)
			{
				if (fError == VE_OK)
					_ThrowErrorInvalidToken(_TokenToString(next), "} ,");
				break;
			}
		}
	}
	VJSONObject* object = VJSONObject::_NewWithRoom(fEntryStack.size() - first);
	object->_AdoptEntries(fEntryStack, first);
	// Called once the entries are in place, because it finds the links by going through them.
	// Inner containers are finished first, so the graph grows from the leaves up.
	VJSONGraph::AdoptChildren(fGraph, object, nullptr);
	return object;
}

VJSONArray* VJSONImporter::_ParseArray()
{
	if (fValueStack.capacity() == 0)
		fValueStack.reserve(64);
	// Works as in _ParseObject: the values from here on are this array's own, those below belong
	// to the arrays around it.
	const size_t first = fValueStack.size();
	if (_CheckNesting() == VE_OK)
	{
		const StJSONDepth depth;
		int32 counter = 0;
		bool hasElement = false;
		VString savedPath;
		while (fError == VE_OK)
		{
			if (fPathsLines != nullptr)
			{
				savedPath = fCurrentPath;
				// The second element of "a" gets the path "a[1]"; the path is put back after each
				// element, so the indexes do not pile up.
				fCurrentPath.AppendUniChar(u'[');
				fCurrentPath.AppendLong(counter++);
				fCurrentPath.AppendUniChar(u']');
			}
			bool quoted = false;
			const JsonToken kind = _ReadToken(quoted);
			if (fPathsLines != nullptr)
			{
				const int32 column = int32(fCursor - fLineStart);
				// In ["ab"] the cursor is at 5 after the string, and 5 - 2 - 2 gives 1, its
				// opening quote; a bare word has no quotes to take off.
				if (kind == jsonString)
					_RecordPath(column - fTokenLength - ((fCursor > fTextStart && fCursor[-1] == u'"') ? 2 : 0));
				else if (kind == jsonBeginObject || kind == jsonBeginArray)
					_RecordPath(column - 1);
			}
			const size_t slot = fValueStack.size();
			// Pushed before it is known whether a value follows; a closing bracket or an error
			// takes it off again below.
			fValueStack.emplace_back();
			VError error = VE_OK;
			bool done = false;
			if (!_ParseStartedValue(kind, quoted, [this, slot]() -> VJSONValue& { return fValueStack[slot]; },
			                        kExpectedFirstElement, error))
			{
				// Allowed as the first token, for an empty array; after an element it can only
				// follow a comma, which is then one too many.
				if (kind == jsonEndArray)
				{
					if (hasElement)
						error = _ThrowErrorExtraComma("]");
					done = true;
				}
				else
				{
					error = (fError == VE_OK)
					            ? _ThrowErrorInvalidToken(_TokenToString(kind),
					                                      hasElement ? kExpectedValue : kExpectedFirstElement)
					            : fError;
				}
			}
			if (error != VE_OK && fError == VE_OK)
				fError = error;
			if (done || fError != VE_OK)
			{
				fValueStack.pop_back();
				if (fPathsLines != nullptr)
					fCurrentPath = savedPath;
				break;
			}
			hasElement = true;
			const JsonToken next = GetNextJSONToken(&fError);
			if (fPathsLines != nullptr)
				fCurrentPath = savedPath;
			if (next == jsonEndArray)
				break;
			if (next != jsonSeparator)
			{
				if (fError == VE_OK)
					_ThrowErrorInvalidToken(_GetStartTokenFirstChar(), "] ,");
				break;
			}
		}
	}
	// Made even after a failure, with the elements read before it, so the stack entries find an
	// owner.
	VJSONArray* array = VJSONArray::_NewWithRoom(fValueStack.size() - first);
	array->_AdoptValues(fValueStack, first);
	VJSONGraph::AdoptChildren(fGraph, nullptr, array);
	return array;
}

// ---------------------------------------------------------------------------------------------
// Paths and lines

void VJSONImporter::_RecordPath(int32 inOffset)
{
	if (fPathsLines == nullptr)
		return;
	VJSONObject* entry = new VJSONObject();
	entry->SetProperty(sLineAttribute, VJSONValue(double(fLine)));
	entry->SetProperty(sOffsetAttribute, VJSONValue(double(inOffset)));
	fPathsLines->SetProperty(fCurrentPath, VJSONValue(entry));
	// Gives up the creation reference; from here the entry belongs to fPathsLines.
	entry->Release();
}

void VJSONImporter::SetPathLineForEncompasingObject(const VJSONValue&)
{
	if (fPathsLines == nullptr)
		return;
	const VString saved(fCurrentPath);
	// The key "}" marks the end of the outermost object: the cursor is just past its brace, hence
	// the 1 taken off the offset.
	fCurrentPath.FromCString("}");
	_RecordPath(int32(fCursor - fLineStart) - 1);
	fCurrentPath = saved;
}

// ---------------------------------------------------------------------------------------------
// JSON text to value bag

VError VJSONImporter::JSONObjectToBag(VValueBag& ioBag)
{
	// Level 0 tells _ObjectToBag to read the opening brace itself; in nested calls the caller has
	// already consumed it.
	fNestingLevel = 0;
	return _ObjectToBag(ioBag);
}

void VJSONImporter::_ScalarToBagValue(const VString& inToken, bool inIsQuoted, bool inTestDates, VValueBag& ioBag,
                                      const StPackedDictionaryKey& inKey)
{
	const StPackedDictionaryKey& key = inKey;
	if (inIsQuoted)
	{
		// Array elements are passed without the date test, so a date text in an array stays a
		// string.
		if (inTestDates && (fNonAmbiguousDates ? inToken.IsNonAmbigousDate() : inToken.IsISODate()))
		{
			VTime time;
			time.FromXMLString(inToken);
			// A date text that gives no time stays a string.
			if (!time.IsNull())
			{
				ioBag.SetValue(key, time);
				return;
			}
		}
		ioBag.SetValue(key, inToken);
		return;
	}
	if (EqualsASCII(inToken, "null"))
	{
		// A null is stored as a string value that is itself null, so the key is still present in
		// the bag.
		VString null;
		null.SetNull(true);
		ioBag.SetValue(key, null);
		return;
	}
	if (EqualsASCII(inToken, "true") || EqualsASCII(inToken, "false"))
	{
		ioBag.SetValue(key, VBoolean(EqualsASCII(inToken, "true")));
		return;
	}
	// The form of the text picks the type: "1.5" becomes a real by its point, "1E+20" and "-0" by
	// IsRealWithoutPoint, and "42" a 64-bit integer.
	if (inToken.FindUniChar(u'.') != 0)
		ioBag.SetValue(key, VReal(inToken.GetReal()));
	else if (IsRealWithoutPoint(inToken.GetCPointer(), inToken.GetLength()))
		ioBag.SetValue(key, VReal(NumberValue(inToken)));
	else
		ioBag.SetValue(key, VLong8(inToken.GetLong8()));
}

VError VJSONImporter::_ObjectToBag(VValueBag& ioBag)
{
	VString token;
	bool quoted = false;
	if (fNestingLevel == 0)
	{
		const JsonToken first = GetNextJSONToken(token, &quoted, &fError);
		if (first != jsonBeginObject)
		{
			if (fError == VE_OK)
				_ThrowErrorInvalidToken(_TokenToString(first), "{");
			return fError;
		}
	}
	if (_CheckNesting() != VE_OK)
		return fError;

	VString key;
	bool keyQuoted = false;
	JsonToken kind = GetNextJSONToken(key, &keyQuoted, &fError);
	// An empty object ends here, before any depth is counted.
	if (kind == jsonNone || kind == jsonEndObject)
		return fError;
	const StJSONDepth depth;
	bool first = true;
	while (fError == VE_OK)
	{
		if (kind != jsonString)
		{
			_ThrowErrorInvalidToken(_TokenToString(kind), first ? "\" }" : "\"");
			break;
		}
		// A name the bag cannot hold is refused: stored, it would become the empty name.
		const StPackedDictionaryKey memberKey(key);
		if (!memberKey.IsValid())
		{
			_ThrowErrorInvalidToken(key, kExpectedBagName);
			break;
		}
		const JsonToken colon = GetNextJSONToken(&fError);
		if (colon != jsonAssigment)
		{
			if (fError == VE_OK)
				_ThrowErrorInvalidToken(_GetStartTokenFirstChar(), ":");
			break;
		}
		const JsonToken valueKind = GetNextJSONToken(token, &quoted, &fError);
		if (fError != VE_OK)
			break;
		switch (valueKind)
		{
			case jsonBeginObject:
			{
				VValueBag* child = new VValueBag();
				// Marks the child as a JSON object. Array elements are also added as child bags
				// but without this mark, so the two can be told apart.
				child->SetValue(VValueBag::sObjectUnicKey, VBoolean(true));
				++fNestingLevel;
				const VError error = _ObjectToBag(*child);
				--fNestingLevel;
				// A child that failed half-way is not added; the creation reference is released in
				// either case.
				if (error == VE_OK)
					ioBag.AddElement(memberKey, child);
				child->Release();
				break;
			}
			case jsonBeginArray:
			{
				// Each element becomes a child bag under the array's own name: "a":[1,2] adds two
				// elements "a", each holding its number under sFakeArrayElementKey.
				const StPackedDictionaryKey& elementKey = memberKey;
				VString item;
				bool itemQuoted = false;
				JsonToken itemKind = GetNextJSONToken(item, &itemQuoted, &fError);
				while (fError == VE_OK && itemKind != jsonEndArray && itemKind != jsonNone)
				{
					VValueBag* child = new VValueBag();
					if (itemKind == jsonBeginObject)
					{
						++fNestingLevel;
						const VError error = _ObjectToBag(*child);
						--fNestingLevel;
						if (error == VE_OK)
							ioBag.AddElement(elementKey, child);
					}
					else
					{
						// Punctuation has an empty text, which gives the integer 0.
						_ScalarToBagValue(item, itemQuoted, false, *child, VValueBag::sFakeArrayElementKey);
						ioBag.AddElement(elementKey, child);
					}
					child->Release();
					if (fError != VE_OK)
						break;
					itemKind = GetNextJSONToken(item, &itemQuoted, &fError);
					if (itemKind == jsonSeparator)
						itemKind = GetNextJSONToken(item, &itemQuoted, &fError);
				}
				break;
			}
			case jsonString:
				// The decoded document is read into this same bag and not stored as a member.
				if (key.EqualToStringRaw(VJSONWriter::BinaryObjectPropertyName()))
				{
					VJSONValue decoded;
					VError error = VJSONBinaryImporter::DecodeBase64Document(token, decoded);
					if (error == VE_OK)
						error = ioBag.FromJSONValue(decoded);
					if (error != VE_OK)
						fError = error;
				}
				else if (key.EqualToStringRaw(sCDataName))
				{
					// Goes to the bag's character data attribute as plain text, with no test for
					// dates or numbers.
					ioBag.SetValue(VValueBag::CDataAttributeName(), token);
				}
				else
				{
					_ScalarToBagValue(token, quoted, true, ioBag, memberKey);
				}
				break;
			default:
				_ThrowErrorInvalidToken(_TokenToString(valueKind), kExpectedValue);
				break;
		}
		if (fError != VE_OK)
			break;
		kind = GetNextJSONToken(key, &keyQuoted, &fError);
		if (kind == jsonSeparator)
			kind = GetNextJSONToken(key, &keyQuoted, &fError);
		if (kind == jsonNone || kind == jsonEndObject)
			break;
		first = false;
	}
	return fError;
}

VError VJSONValue::ParseFromString(const VString& inText, bool inDates, bool inNonAmbiguousDates)
{
	JSONImportOptions options = 0;
	// inNonAmbiguousDates has an effect only together with inDates; it then takes the place of the
	// ISO test.
	if (inDates)
		options = inNonAmbiguousDates ? (kJSONImportMarkedDates | kJSONImportNonAmbiguousDates)
		                              : (kJSONImportMarkedDates | kJSONImportISODates);
	return VJSONImporter::ParseString(inText, *this, options);
}

}  // namespace plim

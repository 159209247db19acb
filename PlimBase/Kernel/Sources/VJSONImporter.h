#pragma once
// `VJSONImporter` turns JSON text (UTF-16) into a `VJSONValue`: a hand-written tokenizer under a
// recursive-descent parser. Under every option the grammar is more lenient than JSON's: raw
// control characters (a TAB, U+0001) may stand in strings, text after the first value is not
// read, a "\u0000" escape reads as nothing (so a string written with U+0000 does not read back
// whole), and "-", "-e5" and "-.5" are numbers (0, 0 and -0.5); without kJSONImportStrict bare
// words are strings too. Quoted dates can become date values, paths can be mapped to lines, and
// a syntax error is pushed with the line and column of the offending token. Nesting is bounded: a
// container opened when the stack is nearly used up (JSONStackIsLow) fails with 'plim' 108
// instead of overflowing the stack.
// The same tokenizer reads the value bag's JSON form straight into a bag (`JSONObjectToBag`).

#include <vector>

#include "PlimTypes.h"
#include "VJSONValue.h"
#include "VJSONWriter.h"
#include "VObject.h"
#include "VString.h"

namespace plim {

class VValueBag;
class StPackedDictionaryKey;
class IFile;
class VStorageLocker;
class VJSONGraph;

// Options of the importer (JSONImportOptions, declared with the value).
constexpr JSONImportOptions kJSONImportUndefinedOnError = 0x001;
// Adds three refusals to those of every option (malformed numbers and structure): an
// unterminated string ('plim' 552), an unquoted member name and a bare word other than a number,
// null, true or false (551).
constexpr JSONImportOptions kJSONImportStrict = 0x002;
constexpr JSONImportOptions kJSONImportSilentTokenErrors = 0x004;
constexpr JSONImportOptions kJSONImportRecordPathsLines = 0x008;
constexpr JSONImportOptions kJSONImportSharedContainers = 0x100;

// Errors of the importer.
constexpr VError kJSONErrMalformed = MakeKernelError(550);
constexpr VError kJSONErrInvalidToken = MakeKernelError(551);
constexpr VError kJSONErrUnterminated = MakeKernelError(552);
constexpr VError kJSONErrExtraComma = MakeKernelError(553);
constexpr VError kJSONErrUnexpectedEnd = MakeKernelError(554);

// The value of a hexadecimal digit, -1 for any other unit.
int JSONHexDigit(UniChar inUnit);

// The statics of the text form.
extern const VString sLineAttribute;     // "line"
extern const VString sOffsetAttribute;   // "offset"
extern const VString FakeArrayObj;       // "____FakeArrayElement"

class VJSONImporter : public VObject
{
public:
	enum JsonToken
	{
		jsonNone = 0,
		jsonBeginObject = 1,
		jsonEndObject = 2,
		jsonBeginArray = 3,
		jsonEndArray = 4,
		jsonSeparator = 5,
		jsonAssigment = 6,
		jsonString = 7,
		jsonExclamation = 8
	};

	VJSONImporter(const VString& inText, unsigned int inOptions = 0);
	~VJSONImporter() override;
	VJSONImporter(const VJSONImporter&) = delete;
	VJSONImporter& operator=(const VJSONImporter&) = delete;

	static VError ParseString(const VString& inText, VJSONValue& outValue, unsigned int inOptions = 0);
	// A null file gives undefined and 0. The file is read as UTF-8, its path prefixes errors.
	static VError ParseFile(IFile* inFile, VJSONValue& outValue, unsigned int inOptions = 0);
	VError Parse(VJSONValue& outValue);

	// Reads one object of the text into the bag (the value bag's JSON form). A member name longer
	// than a bag key holds (255 UTF-8 bytes) is an invalid token: it is never stored under "".
	VError JSONObjectToBag(VValueBag& ioBag);

	// The map from JSON paths to {"line", "offset"}; null without kJSONImportRecordPathsLines.
	const VJSONObject* GetPathsLines() const { return fPathsLines; }

	// The path of the file read, put before error positions.
	void SetSource(const VString& inSource) { fSource = inSource; }

	// The full tokenizer: for jsonString the token holds the unescaped string or the bare word.
	// With a null error pointer the strict unterminated-string error is neither pushed nor stored.
	JsonToken GetNextJSONToken(VString& outToken, bool* outIsQuoted, VError* outError);
	// The skipping tokenizer: the same boundaries, without collecting text.
	JsonToken GetNextJSONToken(VError* outError);

	static VString _TokenToString(JsonToken inToken);
	VString _GetStartTokenFirstChar() const;

	static const VString sNameOfThePropertyWithPathsAndLines;  // "__symbols"


private:
	// Reads the caller's text in place, without a copy: for the entry points, whose text lives
	// through the whole parse.
	struct Borrow
	{
	};
	VJSONImporter(const VString& inText, unsigned int inOptions, Borrow);
	void _SetText(const VString& inText);

	VError _ParseValue(VJSONValue& outValue);
	// Reads one value into the value that inSlot() gives (a callable, asked again after each
	// nested container, since the member stacks may have moved meanwhile).
	template <class Slot>
	VError _ParseValueInto(const Slot& inSlot);
	// The value whose first token was just read (its text in the token view): a container,
	// parsed to its end, or a string, word or number; false for any other token.
	template <class Slot>
	bool _ParseStartedValue(JsonToken inKind, bool inIsQuoted, const Slot& inSlot, const char* inExpected,
	                        VError& outError);
	// A new container holding what was read up to its end or to the first error.
	VJSONObject* _ParseObject();
	VJSONArray* _ParseArray();
	VError _StringToValue(const UniChar* inUnits, int32 inLength, bool inIsQuoted, VJSONValue& outValue,
	                      const char* inExpected);
	// With the date options: the date value of a quoted text that has the form asked for.
	bool _UnitsToDate(const UniChar* inUnits, int32 inLength, VJSONValue& outValue);
	VError _ReplaceBinaryObject(VJSONValue& ioValue);
	void SetPathLineForEncompasingObject(const VJSONValue& inValue);
	void _RecordPath(int32 inOffset);
	// With kJSONImportSharedContainers: puts the container into the import's one group.
	void _AttachLocker(VJSONValue& ioValue);

	// Bag reading.
	VError _ObjectToBag(VValueBag& ioBag);
	void _ScalarToBagValue(const VString& inToken, bool inIsQuoted, bool inTestDates, VValueBag& ioBag,
	                       const StPackedDictionaryKey& inKey);

	// Error reports: each pushes its error then the malformed-text error, and returns 550.
	VError _ThrowErrorMalformed();
	VError _ThrowErrorInvalidToken(const VString& inFound, const char* inExpected);
	VError _ThrowErrorUnterminated();
	VError _ThrowErrorExtraComma(const char* inToken);
	// 'plim' 108 when one more container would go too deep; 0 otherwise.
	VError _CheckNesting();

	void _SkipWhitespace();
	void _CountLineBreak(UniChar inUnit);
	// The start shared by the tokenizers: skips whitespace and takes a punctuation unit; jsonNone
	// at the end, jsonString when a quoted string or a bare word starts at the cursor.
	JsonToken _BeginToken();
	// Moves over a bare word (and the whitespace unit that ends it); the end of the word.
	const UniChar* _ScanBareWord();
	// A string that runs to the end of the text: an error only when strict.
	JsonToken _Unterminated(VError* outError);
	// The full tokenizer's reading of a quoted string, from its opening quote.
	JsonToken _DecodeString(VString& outToken, VError* outError);
	// The parser's tokenizer: the full one's tokens, with the text of a string or bare word in
	// the token view: where it stands in the text, or, for a string with escapes, zero units
	// or line breaks, decoded into fToken.
	JsonToken _ReadToken(bool& outIsQuoted);

	// The text read, when the importer keeps its own reference to it (a borrowed text is empty).
	VString fText;
	unsigned int fOptions;
	int32 fLength;
	const UniChar* fCursor;
	const UniChar* fTextStart;
	const UniChar* fTextEnd;
	const UniChar* fTokenStart;
	VString fSource;
	int32 fNestingLevel;
	VString fCurrentPath;
	VJSONObject* fPathsLines;
	uint32 fLine;
	const UniChar* fLineStart;
	VStorageLocker* fLocker;
	bool fNonAmbiguousDates;
	VError fError;
	// The parser's decoded token, reused for every token: short ones never touch the heap.
	VStr<255> fToken;
	// The token view: the text of the last string or bare word read by _ReadToken.
	const UniChar* fTokenUnits = nullptr;
	int32 fTokenLength = 0;
	// The members of the containers being read, stored into each container at once when it
	// closes (the innermost on top).
	std::vector<VJSONObject::Entry> fEntryStack;
	std::vector<VJSONValue> fValueStack;
	// Recent property names and short string values.
	VJSONStringCache fNames;
	VJSONStringCache fShortStrings;
	// The graph of the containers read, linked as each one closes (VJSONGraph::AdoptChildren).
	VJSONGraph* fGraph;
};

}  // namespace plim

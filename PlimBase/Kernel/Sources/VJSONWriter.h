#pragma once
// `VJSONWriter` writes a `VJSONValue`, with the objects and arrays it reaches, as JSON text. One
// options word (`JSONStringifyOptions`) drives it: pretty printing with tabs, local dates, the
// refusal of native objects and the marking of objects met again inside themselves are its own
// bits; the whole word also goes to the JSON forms of strings, numbers and dates. Objects write
// their properties in insertion order. A container that nests in itself fails with 'plim' 900
// (objects may be written "[circular]" instead); nesting deeper than the stack allows fails
// with 'plim' 108 (JSONStackIsLow).

#include <vector>

#include "PlimTypes.h"
#include "VJSONValue.h"
#include "VObject.h"
#include "VString.h"

namespace plim {

class IFile;

// The depth rule of the text and binary readers and writers: JSONStackIsLow, or less free stack
// than a reserve for the calls a reader makes below its own frames (allocation, error reports).
// Sanitized builds, whose frames and allocations take far more stack, keep a larger one.
bool JSONWalkStackIsLow();

// The JSON form of a number, into at least 32 bytes; its length. The shortest digits that read
// back as the same double: an integer below 1e14 as its digits, the negative zero "-0.0", a
// larger integer with an exponent ("1E+14"), other numbers in the shorter of the fixed and
// exponent forms ("0.30000000000000004", "5E-324"); "null" for NaN and the infinities.
int32 FormatJSONNumber(double inNumber, char* outText);

class VJSONWriter : public VObject
{
public:
	explicit VJSONWriter(uint32 inOptions = 0);
	~VJSONWriter() override;

	// The one property of the object that a blob is written as, its base64 text.
	static const VString& BinaryObjectPropertyName();

	VError StringifyValue(const VJSONValue& inValue, VString& outText);
	VError StringifyObject(const VJSONObject* inObject, VString& outText);
	VError StringifyArray(const VJSONArray* inArray, VString& outText);

	// Indentation, for delegates that write their own text; they act only when pretty.
	void IncrementLevel();
	void DecrementLevel();
	void InsertIndentString(VString& ioText) const;
	void AppendIndentString(VString& ioText) const;

	uint32 GetOptions() const { return fOptions; }

	// The text being written (one growing buffer).
	class Output;

	// Writes the value's text to the file as UTF-8 with a byte-order mark; on failure the file
	// keeps its content. A null file gives 0.
	static VError StringifyValueToFile(IFile* inFile, const VJSONValue& inValue, uint32 inOptions);

private:
	bool _IsOpen(const void* inContainer) const;
	// Runs the writing into a new text, given to outText when it succeeds.
	template <class Writing>
	VError _WriteInto(VString& outText, Writing&& inWriting);
	VError _WriteValue(const VJSONValue& inValue, Output& ioOut);
	VError _WriteMember(const VJSONValue& inValue, Output& ioOut);
	VError _WriteDate(const VJSONValue& inValue, Output& ioOut);
	static void _Prefetch(const VJSONValue& inValue);
	VError _WriteObject(const VJSONObject* inObject, Output& ioOut);
	VError _WriteObjectContents(const VJSONObject* inObject, Output& ioOut);
	VError _WriteArray(const VJSONArray* inArray, Output& ioOut);

	uint32 fOptions;
	int32 fLevel;
	VString fIndentUnit;
	VString fCurrentIndent;
	std::vector<const void*> fOpenContainers;
};

// The text of a value as VJSONValue::Stringify gives it: with kJSONStringifyBinaryFallback, a
// value the writer refuses (a native object) or finds circular is written as the object
// {"__PRIVATE_BINARY_OBJECT": Base64 of its binary form}, which the importer reads back.
VError JSONStringifyValue(const VJSONValue& inValue, VString& outText, JSONStringifyOptions inOptions);

}  // namespace plim

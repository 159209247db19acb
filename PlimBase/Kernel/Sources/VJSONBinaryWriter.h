#pragma once
// Binary JSON: the compact byte form of one `VJSONValue`. It keeps what text cannot: dates,
// undefined, containers held by several parents or by themselves (each is written once, later
// occurrences become JSON-pointer references to the first place) and native objects' payloads.
// All numbers are little-endian, strings UTF-16 code units without terminator:
//   value  = tag (the JSONType number, or 0xFF for a reference) and what it calls for;
//   string = int32 count, then the units; number = double; date = int64 ms at UTC midnight;
//   object = { int16 name length, name units, value }, ended by -1, or by -3 and a native
//            payload (uint32 signature, int64 byte count, the bytes);
//   array  = int32 count, then the values;
//   unknown tag = uint32 length counted from its own first byte, skipped.
// The reader bounds every count by the bytes left, so a short or forged document fails with
// 'plim' 200 (the end of data) instead of reading or reserving past its end.

#include <map>

#include "PlimTypes.h"
#include "VJSONValue.h"
#include "VMemoryBuffer.h"
#include "VObject.h"
#include "VString.h"

namespace plim {

class VJSONPointerResolver;

constexpr uint8 kJSONBinaryReferenceTag = 0xFF;
constexpr int16 kJSONBinaryEndOfProperties = -1;
constexpr int16 kJSONBinaryUndefinedMarker = -2;
constexpr int16 kJSONBinaryNativePayload = -3;

// A property name longer than the binary form's 16-bit length can hold.
constexpr VError kJSONBinaryErrNameTooLong = VE_INVALID_PARAMETER;

class VJSONBinaryWriter : public VObject
{
public:
	explicit VJSONBinaryWriter(uint32 inOptions = 0);
	~VJSONBinaryWriter() override;

	VError StreamValue(const VJSONValue& inValue, VMemoryBuffer<>& ioBuffer);
	VError StreamObject(const VJSONObject* inObject, VMemoryBuffer<>& ioBuffer);
	VError StreamArray(const VJSONArray* inArray, VMemoryBuffer<>& ioBuffer);

	// One step of the path of the value being written.
	struct PathPart
	{
		const PathPart* fParent;
		const VString* fName;  // null for an array element
		uint64 fIndex;
	};
	// "#", then "/name" (with '~' as "~0" and '/' as "~1") or "/index" per step.
	static void BuildPathPointerString(const PathPart* inPart, VString& outPointer);

private:
	VError _StreamValue(const VJSONValue& inValue, VMemoryBuffer<>& ioBuffer, const PathPart* inPath);
	// True when the container was written before (a reference was appended); otherwise the
	// place is recorded for later occurrences.
	bool _StreamReference(const void* inContainer, VMemoryBuffer<>& ioBuffer, const PathPart* inPath,
	                      VError& outError);
	VError _StreamObject(const VJSONObject* inObject, VMemoryBuffer<>& ioBuffer, const PathPart* inPath);
	VError _StreamArray(const VJSONArray* inArray, VMemoryBuffer<>& ioBuffer, const PathPart* inPath);

	uint32 fOptions;
	std::map<const void*, VString> fWritten;
};

class VJSONBinaryImporter : public VObject
{
public:
	// The bytes stay the caller's and must outlive the reader.
	VJSONBinaryImporter(const void* inBytes, size_t inSize);
	~VJSONBinaryImporter() override;
	VJSONBinaryImporter(const VJSONBinaryImporter&) = delete;
	VJSONBinaryImporter& operator=(const VJSONBinaryImporter&) = delete;

	// Reads one document; no bytes give undefined and 0.
	VError GetValue(VJSONValue& outValue);

	// Decodes the Base64 text of the "__PRIVATE_BINARY_OBJECT" wrapper and reads its document.
	static VError DecodeBase64Document(const VString& inBase64, VJSONValue& outValue);

private:
	// For an array, outCount receives its element count, bounded by the bytes left.
	VError _GetValue(VJSONValue& outValue, bool* outIsContainer, int32* outCount);
	VError _GetValueContents(VJSONValue& ioValue, int32 inCount);
	VError _GetObjectContents(VJSONObject* ioObject);
	VError _GetArrayContents(VJSONArray* ioArray, int32 inCount);

	// Reads raw bytes, or fails with the end-of-data error (pushed).
	VError _Read(void* outBytes, size_t inCount);
	VError _ReadUnits(int32 inCount, VString& outText);
	size_t _Left() const { return size_t(fEnd - fCursor); }
	VError _EndOfData();

	const uint8* fCursor;
	const uint8* fBegin;
	const uint8* fEnd;
	VJSONPointerResolver* fResolver;
};

}  // namespace plim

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
// 'plim' 200 (the end of data) instead of reading or reserving past its end; a date count that
// gives no calendar date a time can hold fails with 'plim' 550.

#include <map>
#include <vector>

#include "PlimTypes.h"
#include "VCriticalSection.h"
#include "VJSONValue.h"
#include "VMemoryBuffer.h"
#include "VObject.h"
#include "VString.h"

namespace plim {

class VJSONPointerResolver;
class VJSONStamp;
class IJSONObject;

constexpr uint8 kJSONBinaryReferenceTag = 0xFF;
constexpr int16 kJSONBinaryEndOfProperties = -1;
constexpr int16 kJSONBinaryUndefinedMarker = -2;
constexpr int16 kJSONBinaryNativePayload = -3;

// A property name longer than the binary form's 16-bit length can hold.
constexpr VError kJSONBinaryErrNameTooLong = VE_INVALID_PARAMETER;
// A date value that gives no time (a day before year 0, or fields that make no date): refused
// by the writer instead of being written as the null time. The reader refuses a count that gives
// no such date with the malformed-JSON error.
constexpr VError kJSONBinaryErrDateOutOfRange = VE_INVALID_PARAMETER;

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
	// The place where a container was first written: its parent's place and the step from it.
	// Reference texts are built from these only when a container is met again, so a deep tree
	// costs no text per level.
	struct Place
	{
		int32 fParent;  // -1 at the root
		VString fName;
		bool fIsName;
		uint64 fIndex;
	};

	VError _StreamValue(const VJSONValue& inValue, VMemoryBuffer<>& ioBuffer, int32 inParent, const VString* inName,
	                    uint64 inIndex);
	// True when the container was written before (a reference was appended); otherwise its place
	// is recorded in outPlace for later occurrences.
	bool _StreamReference(const void* inContainer, VMemoryBuffer<>& ioBuffer, int32 inParent, const VString* inName,
	                      uint64 inIndex, int32& outPlace, VError& outError);
	VError _StreamObject(const VJSONObject* inObject, VMemoryBuffer<>& ioBuffer, int32 inPlace);
	VError _StreamArray(const VJSONArray* inArray, VMemoryBuffer<>& ioBuffer, int32 inPlace);
	VError _StreamContainer(const VJSONObject* inObject, VMemoryBuffer<>& ioBuffer, int32 inPlace)
	{
		return _StreamObject(inObject, ioBuffer, inPlace);
	}
	VError _StreamContainer(const VJSONArray* inArray, VMemoryBuffer<>& ioBuffer, int32 inPlace)
	{
		return _StreamArray(inArray, ioBuffer, inPlace);
	}
	// A container written as the document's root.
	template <class Container>
	VError _StreamRoot(const Container* inContainer, VMemoryBuffer<>& ioBuffer);
	void _BuildPointer(int32 inPlace, VString& outPointer) const;

	// Kept from the constructor and not read.
	[[maybe_unused]] uint32 fOptions;
	std::vector<Place> fPlaces;
	std::map<const void*, int32> fWritten;
};

class VJSONBinaryImporter : public VObject
{
public:
	// The bytes stay the caller's and must outlive the reader. Every container read gets the
	// stamp when one is given.
	VJSONBinaryImporter(const void* inBytes, size_t inSize, VJSONStamp* inStamp = nullptr);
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
	// Fills the container (one of the two) just read; the value stays held by its parent.
	VError _GetValueContents(VJSONObject* ioObject, VJSONArray* ioArray, int32 inCount);
	VError _GetObjectContents(VJSONObject* ioObject);
	VError _GetArrayContents(VJSONArray* ioArray, int32 inCount);

	// Reads raw bytes, or fails with the end-of-data error (pushed).
	VError _Read(void* outBytes, size_t inCount);
	VError _ReadUnits(int32 inCount, VString& outText);
	size_t _Left() const { return size_t(fEnd - fCursor); }
	VError _EndOfData();

	void _GiveStamp(VJSONValue& ioValue) const;

	VJSONStamp* fStamp;
	const uint8* fCursor;
	const uint8* fBegin;
	const uint8* fEnd;
	VJSONPointerResolver* fResolver;
	// The units of the last name or string read (short ones never touch the heap), and the
	// recent names and short strings.
	VStr<255> fUnits;
	VJSONStringCache fNames;
	VJSONStringCache fShortStrings;
};

// The registry of creators of native objects read from binary JSON, by binary signature. A
// creator gets the new object, the signature and the payload, and returns the delegate of the
// object (or null), storing a failure in its error slot.
using JSONObjectCreator = IJSONObject* (*)(VJSONObject* inObject, uint32 inSignature, const void* inData, uint64 inLength,
                                           VError* outError);

class VJSONObjectFactory : public VObject
{
public:
	VJSONObjectFactory();
	~VJSONObjectFactory() override;

	// Replaces a creator already registered for the signature.
	void RegisterSignature(uint32 inSignature, JSONObjectCreator inCreator);
	void UnRegisterSignature(uint32 inSignature);
	bool IsSignatureSupported(uint32 inSignature) const;
	// Calls the creator outside the lock; null when none is registered.
	IJSONObject* CreateForSignature(VJSONObject* inObject, uint32 inSignature, const void* inData, size_t inLength,
	                                VError* outError);

	static VJSONObjectFactory sFactory;

private:
	mutable VCriticalSection fLock;
	std::map<uint32, JSONObjectCreator> fCreators;
};

}  // namespace plim

/*
 * Turns a tree of JSON values into tagged bytes and rebuilds the tree from such bytes. The writer
 * walks the tree depth first and records each container's place just before its contents, so a
 * container met again is written as a pointer to that place. Those records last as long as the
 * writer, so a separate document needs a new writer. The importer moves one cursor forward: it
 * reads a value's tag, stores a new empty container in its parent, and only then fills it, which
 * lets pointers resolve against the part already built. Native objects add a signature and payload
 * after their properties, and the factory at the end maps that signature back to a creator
 * function.
 */
#include "VJSONBinaryWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "IJSONObject.h"
#include "VError.h"
#include "VJSONGraph.h"
#include "VJSONImporter.h"
#include "VJSONPointerResolver.h"
#include "VJSONWriter.h"
#include "VTime.h"

namespace plim {

namespace {

// Appends bytes, growing the buffer by doubling: its own policy adds at most a fixed step, which
// copies a long document over and over.
bool Put(VMemoryBuffer<>& ioBuffer, const void* inData, size_t inCount)
{
	// Below 65536 allocated bytes the buffer's own growth is kept. Above that, with 65536
	// allocated, 65530 used and 100 to add, only 6 bytes are free, so 131072 are asked for. The
	// result of _Enlarge is not looked at, because PutData below reports whether the bytes went
	// in.
	const size_t allocated = ioBuffer.GetAllocatedSize();
	if (allocated - ioBuffer.GetDataSize() < inCount && allocated >= 65536 &&
		ioBuffer.GetDataSize() + inCount <= ~size_t(0) / 2)
		ioBuffer._Enlarge(std::max(allocated * 2, ioBuffer.GetDataSize() + inCount));
	return ioBuffer.PutData(inData, inCount);
}

template <class T> bool PutLittleEndian(VMemoryBuffer<>& ioBuffer, T inValue)
{
	// The toolbox runs on little-endian machines only; the bytes are the value's own.
	static_assert(std::endian::native == std::endian::little);
	return Put(ioBuffer, &inValue, sizeof(T));
}

bool PutUnits(VMemoryBuffer<>& ioBuffer, const UniChar* inUnits, int32 inLength)
{
	// The count is in UTF-16 units, not bytes: "ab" becomes 02 00 00 00 61 00 62 00. An empty text
	// is its four count bytes alone, and its pointer is not touched.
	if (!PutLittleEndian<int32>(ioBuffer, inLength))
		return false;
	return inLength == 0 || Put(ioBuffer, inUnits, size_t(inLength) * 2);
}

bool PutUnits(VMemoryBuffer<>& ioBuffer, const VString& inText)
{
	return PutUnits(ioBuffer, inText.GetCPointer(), inText.GetLength());
}

VError MemoryFull() { return ThrowPlainError(VE_MEMORY_FULL); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writer

VJSONBinaryWriter::VJSONBinaryWriter(uint32 inOptions) : fOptions(inOptions) {}

VJSONBinaryWriter::~VJSONBinaryWriter() = default;

// Parent -1 marks the value as the root, which is where _BuildPointer stops climbing.
VError VJSONBinaryWriter::StreamValue(const VJSONValue& inValue, VMemoryBuffer<>& ioBuffer)
{
	return _StreamValue(inValue, ioBuffer, -1, nullptr, 0);
}

template <class Container>
VError VJSONBinaryWriter::_StreamRoot(const Container* inContainer, VMemoryBuffer<>& ioBuffer)
{
	// A null container still gives a complete document, the single byte 0, and no place is
	// recorded for it.
	if (inContainer == nullptr)
		return ioBuffer.PutData("\0", 1) ? VE_OK : MemoryFull();
	VError error = VE_OK;
	int32 place = -1;
	// Recording the root here gives its contents a parent place and lets a descendant that holds
	// the root refer to it as "#".
	if (_StreamReference(inContainer, ioBuffer, -1, nullptr, 0, place, error))
		return error;
	return _StreamContainer(inContainer, ioBuffer, place);
}

VError VJSONBinaryWriter::StreamObject(const VJSONObject* inObject, VMemoryBuffer<>& ioBuffer)
{
	return _StreamRoot(inObject, ioBuffer);
}

VError VJSONBinaryWriter::StreamArray(const VJSONArray* inArray, VMemoryBuffer<>& ioBuffer)
{
	return _StreamRoot(inArray, ioBuffer);
}

namespace {

// Appends one step to a pointer text; a null name means an array index. Escaping keeps a '/'
// inside a name from reading as a new step: the name "a/b~" is appended as "/a~1b~0".
void AppendPointerStep(VString& ioPointer, const VString* inName, uint64 inIndex)
{
	ioPointer.AppendUniChar(u'/');
	if (inName == nullptr)
	{
		ioPointer.AppendLong8(int64(inIndex));
		return;
	}
	for (int32 i = 0; i < inName->GetLength(); ++i)
	{
		const UniChar unit = inName->GetCPointer()[i];
		if (unit == u'~')
			ioPointer.AppendCString("~0");
		else if (unit == u'/')
			ioPointer.AppendCString("~1");
		else
			ioPointer.AppendUniChar(unit);
	}
}

}  // namespace

// Climbs from the place to the root by parent numbers, then writes the steps in reverse. If place
// 0 is the root, place 1 is its member "a" and place 2 is element 2 of that, the chain is 2, 1 and
// the text is "#/a/2". The root itself gives "#".
void VJSONBinaryWriter::_BuildPointer(int32 inPlace, VString& outPointer) const
{
	// The root (no parent) adds no step.
	std::vector<int32> chain;
	for (int32 place = inPlace; place >= 0 && fPlaces[size_t(place)].fParent >= 0; place = fPlaces[size_t(place)].fParent)
		chain.push_back(place);
	outPointer.FromCString("#");
	for (auto step = chain.rbegin(); step != chain.rend(); ++step)
	{
		const Place& place = fPlaces[size_t(*step)];
		AppendPointerStep(outPointer, place.fIsName ? &place.fName : nullptr, place.fIndex);
	}
}

// Builds the same text as _BuildPointer, but from a linked chain held by the caller instead of the
// writer's recorded places. A null part gives "#".
void VJSONBinaryWriter::BuildPathPointerString(const PathPart* inPart, VString& outPointer)
{
	std::vector<const PathPart*> steps;
	for (const PathPart* part = inPart; part != nullptr; part = part->fParent)
		steps.push_back(part);
	outPointer.FromCString("#");
	for (auto step = steps.rbegin(); step != steps.rend(); ++step)
		AppendPointerStep(outPointer, (*step)->fName, (*step)->fIndex);
}

// True means the value is finished, even when appending the reference failed, so callers return
// outError at once. On false nothing has been appended, outPlace is set, and the caller must write
// the contents. Containers are recognised by address, so two equal but distinct containers are
// both written in full.
bool VJSONBinaryWriter::_StreamReference(const void* inContainer, VMemoryBuffer<>& ioBuffer, int32 inParent,
                                         const VString* inName, uint64 inIndex, int32& outPlace, VError& outError)
{
	outError = VE_OK;
	auto found = fWritten.find(inContainer);
	if (found != fWritten.end())
	{
		VString pointer;
		_BuildPointer(found->second, pointer);
		if (!PutLittleEndian<uint8>(ioBuffer, kJSONBinaryReferenceTag) || !PutUnits(ioBuffer, pointer))
			outError = MemoryFull();
		return true;
	}
	// Recorded before the contents, so that the container met inside itself is a reference.
	Place place;
	place.fParent = inParent;
	place.fIsName = inName != nullptr;
	// The name is copied because the place outlives the property iteration that the pointer comes
	// from.
	if (inName != nullptr)
		place.fName = *inName;
	place.fIndex = inIndex;
	outPlace = int32(fPlaces.size());
	fPlaces.push_back(std::move(place));
	fWritten.emplace(inContainer, outPlace);
	return false;
}

// Appends one value. The parent place and the name or index matter only for containers, which are
// recorded under them; scalars ignore them.
VError VJSONBinaryWriter::_StreamValue(const VJSONValue& inValue, VMemoryBuffer<>& ioBuffer, int32 inParent,
                                       const VString* inName, uint64 inIndex)
{
	bool ok = true;
	switch (inValue.GetType())
	{
		case kJSONTypeNull:
		case kJSONTypeFalse:
		case kJSONTypeTrue:
		case kJSONTypeUndefined:
			ok = PutLittleEndian<uint8>(ioBuffer, uint8(inValue.GetType()));
			break;
		case kJSONTypeString:
			ok = PutLittleEndian<uint8>(ioBuffer, kJSONTypeString) &&
			     PutUnits(ioBuffer, inValue.fString.fString, inValue.fString.fLength);
			break;
		case kJSONTypeNumber:
			ok = PutLittleEndian<uint8>(ioBuffer, kJSONTypeNumber) &&
			     PutLittleEndian<double>(ioBuffer, inValue.GetNumber());
			break;
		case kJSONTypeDate:
		{
			VTime time;
			inValue.GetTime(time);
			// A stored date that gives no time would be written as the null time (-1).
			if (time.IsNull())
				return ThrowPlainError(kJSONBinaryErrDateOutOfRange);
			ok = PutLittleEndian<uint8>(ioBuffer, kJSONTypeDate) &&
			     PutLittleEndian<int64>(ioBuffer, time.GetMilliseconds());
			break;
		}
		case kJSONTypeObject:
		case kJSONTypeArray:
		{
			const void* container = inValue.IsObject() ? static_cast<const void*>(inValue.GetObject())
			                                           : static_cast<const void*>(inValue.GetArray());
			// A container type without a container is written as null before _StreamReference is
			// reached, so a null address is not recorded as a place.
			if (container == nullptr)
				return PutLittleEndian<uint8>(ioBuffer, kJSONTypeNull) ? VE_OK : MemoryFull();
			VError error = VE_OK;
			int32 place = -1;
			if (_StreamReference(container, ioBuffer, inParent, inName, inIndex, place, error))
				return error;
			return inValue.IsObject() ? _StreamObject(inValue.GetObject(), ioBuffer, place)
			                          : _StreamArray(inValue.GetArray(), ioBuffer, place);
		}
		default:
			// A type not listed above still yields one value, null, so the element count or
			// property name already written keeps its value.
			ok = PutLittleEndian<uint8>(ioBuffer, kJSONTypeNull);
			break;
	}
	return ok ? VE_OK : MemoryFull();
}

// Writes the properties, then either the end marker or a native payload. inPlace is the object's
// own record, made by _StreamReference, and becomes the parent place of its members.
VError VJSONBinaryWriter::_StreamObject(const VJSONObject* inObject, VMemoryBuffer<>& ioBuffer, int32 inPlace)
{
	if (inObject == nullptr)
		return PutLittleEndian<uint8>(ioBuffer, kJSONTypeNull) ? VE_OK : MemoryFull();
	IJSONObject* delegate = inObject->GetDelegate();
	if (delegate != nullptr)
	{
		// The native object may stand for another value in binary form.
		VJSONValue replacement(const_cast<VJSONObject*>(inObject));
		delegate->IJSON_GetValueToWriteToBuffer(replacement);
		if (replacement.GetObject() != inObject)
		{
			// Written at the same place: the object's own record gives way to the replacement.
			const Place place = fPlaces[size_t(inPlace)];
			// The place is copied above because the call below can append to fPlaces and move its
			// storage, which would leave a reference or name pointer into it dangling. With the
			// record erased, later pointers do not lead to an object that was not written here; a
			// replacement that is a container gets its own record in that call.
			fWritten.erase(inObject);
			return _StreamValue(replacement, ioBuffer, place.fParent, place.fIsName ? &place.fName : nullptr, place.fIndex);
		}
	}
	// Tested before descending, since objects and arrays recurse through _StreamValue: a tree
	// nested too deeply ends with an error instead of running out of stack.
	if (JSONWalkStackIsLow())
		return ThrowPlainError(kJSONErrStackExhausted);
	const StJSONDepth depth;
	if (!PutLittleEndian<uint8>(ioBuffer, kJSONTypeObject))
		return MemoryFull();
	const uint32 signature = delegate != nullptr ? delegate->IJSON_GetBinarySignature() : 0;
	VError error = VE_OK;
	for (VJSONPropertyConstOrderedIterator property(inObject, signature == 0); property.IsValid() && error == VE_OK;
	     ++property)
	{
		// The length field is signed and its negative values are markers. A length of 40000 would
		// be stored as -25536, which the reader would not take for a name.
		const VString& name = property.GetName();
		// The 16-bit length cannot hold a longer name: refused rather than cut.
		if (name.GetLength() > 32767)
		{
			error = ThrowPlainError(kJSONBinaryErrNameTooLong);
			break;
		}
		if (!PutLittleEndian<int16>(ioBuffer, int16(name.GetLength())) ||
			(name.GetLength() > 0 && !Put(ioBuffer, name.GetCPointer(), size_t(name.GetLength()) * 2)))
		{
			error = MemoryFull();
			break;
		}
		error = _StreamValue(property.GetValue(), ioBuffer, inPlace, &name, 0);
	}
	if (error != VE_OK)
		return error;
	// Signature 0 means there is no native payload, so the object ends with the plain end marker.
	if (signature == 0)
		return PutLittleEndian<int16>(ioBuffer, kJSONBinaryEndOfProperties) ? VE_OK : MemoryFull();
	if (!PutLittleEndian<int16>(ioBuffer, kJSONBinaryNativePayload) || !PutLittleEndian<uint32>(ioBuffer, signature))
		return MemoryFull();
	// The delegate appends the payload's int64 byte count as well as its bytes: nothing more is
	// written here when it succeeds, and a delegate that does not handle the call gets a count of
	// 0 in their place.
	VError delegateError = VE_OK;
	switch (delegate->IJSON_WriteToBuffer(ioBuffer, &delegateError))
	{
		case kJSONStatusFailed:
			return delegateError;
		case kJSONStatusNotHandled:
			// No payload.
			return PutLittleEndian<int64>(ioBuffer, 0) ? VE_OK : MemoryFull();
		default:
			return VE_OK;
	}
}

VError VJSONBinaryWriter::_StreamArray(const VJSONArray* inArray, VMemoryBuffer<>& ioBuffer, int32 inPlace)
{
	if (inArray == nullptr)
		return PutLittleEndian<uint8>(ioBuffer, kJSONTypeNull) ? VE_OK : MemoryFull();
	if (JSONWalkStackIsLow())
		return ThrowPlainError(kJSONErrStackExhausted);
	const StJSONDepth depth;
	// The count goes out ahead of the elements and is not read again. The loop writes one value
	// for each index below it, going through GetNth if the array has become shorter meanwhile, so
	// the number of values still matches the count.
	const size_t count = inArray->GetCount();
	if (count > size_t(INT32_MAX))
		return ThrowPlainError(VE_INVALID_PARAMETER);
	if (!PutLittleEndian<uint8>(ioBuffer, kJSONTypeArray) || !PutLittleEndian<int32>(ioBuffer, int32(count)))
		return MemoryFull();
	VError error = VE_OK;
	for (size_t i = 0; i < count && error == VE_OK; ++i)
	{
		if (inArray->IsShared() || i >= inArray->fValues.size() || inArray->fValues[i].IsObject() ||
			inArray->fValues[i].IsArray())
		{
			// Read under the lock of a shared array, and containers held while written.
			error = _StreamValue(inArray->GetNth(i), ioBuffer, inPlace, nullptr, uint64(i));
		}
		else
		{
			// Scalars of an unshared array are read in place, without the detour through GetNth.
			error = _StreamValue(inArray->fValues[i], ioBuffer, inPlace, nullptr, uint64(i));
		}
	}
	return error;
}

// ---------------------------------------------------------------------------------------------
// Reader

VJSONBinaryImporter::VJSONBinaryImporter(const void* inBytes, size_t inSize, VJSONStamp* inStamp)
	: fStamp(RetainRefCountable(inStamp)),
	  fCursor(static_cast<const uint8*>(inBytes)),
	  fBegin(static_cast<const uint8*>(inBytes)),
	  fEnd(static_cast<const uint8*>(inBytes) + (inBytes != nullptr ? inSize : 0)),
	  fResolver(nullptr)
{
}

VJSONBinaryImporter::~VJSONBinaryImporter()
{
	ReleaseRefCountable(&fResolver);
	ReleaseRefCountable(&fStamp);
}

// Does nothing without a stamp or for a value that is not a container. It runs while the new
// container is still empty, before its contents are read.
void VJSONBinaryImporter::_GiveStamp(VJSONValue& ioValue) const
{
	if (fStamp == nullptr)
		return;
	if (VJSONObject* object = ioValue.GetObject())
		object->SetJSONStamp(fStamp);
	else if (VJSONArray* array = ioValue.GetArray())
		array->SetJSONStamp(fStamp);
}

VError VJSONBinaryImporter::DecodeBase64Document(const VString& inBase64, VJSONValue& outValue)
{
	VMemoryBuffer<> bytes;
	// Empty text is not an error: decoding is skipped, and GetValue turns the zero bytes into
	// undefined.
	if (!inBase64.IsEmpty() && !inBase64.DecodeBase64(bytes))
		return ThrowPlainError(VE_INVALID_PARAMETER);
	VJSONBinaryImporter reader(bytes.GetDataPtr(), bytes.GetDataSize());
	return reader.GetValue(outValue);
}

VError VJSONBinaryImporter::_EndOfData() { return ThrowPlainError(VE_STREAM_EOF); }

// Reads all the bytes asked for or none: on failure the cursor and outBytes stay as they were.
// Copying with memcpy lets numbers start at any address, since the format has no padding.
VError VJSONBinaryImporter::_Read(void* outBytes, size_t inCount)
{
	if (_Left() < inCount)
		return _EndOfData();
	std::memcpy(outBytes, fCursor, inCount);
	fCursor += inCount;
	return VE_OK;
}

VError VJSONBinaryImporter::_ReadUnits(int32 inCount, VString& outText)
{
	// Halving the bytes left avoids doubling an unchecked count. With 5 bytes left there is room
	// for 2 units, so a count of 3 fails. The test comes before outText is cleared or grown, so a
	// huge count reserves nothing.
	if (inCount < 0 || _Left() / 2 < size_t(inCount))
		return _EndOfData();
	outText.Clear();
	if (inCount > 0)
	{
		UniChar* units = outText.GetCPointerForWrite(inCount);
		if (units == nullptr)
			return MemoryFull();
		std::memcpy(units, fCursor, size_t(inCount) * 2);
		outText.Validate(inCount);
	}
	fCursor += size_t(inCount) * 2;
	return VE_OK;
}

VError VJSONBinaryImporter::GetValue(VJSONValue& outValue)
{
	if (fBegin == fEnd)
	{
		outValue.SetUndefined();
		return VE_OK;
	}
	bool isContainer = false;
	int32 count = 0;
	VError error = _GetValue(outValue, &isContainer, &count);
	if (error != VE_OK)
		return error;
	// The resolver is made from the root value before the contents are read, because references
	// inside them are resolved while the tree is still being filled. The writer only points back
	// to containers it has already begun, so a partial tree is enough.
	if (fResolver == nullptr)
		fResolver = new VJSONPointerResolver(outValue);
	if (isContainer)
		error = _GetValueContents(outValue.GetObject(), outValue.GetArray(), count);
	// The containers were filled without links; the tree is connected once, whole.
	VJSONGraph::ConnectTree(outValue);
	// An error in the contents also arrives here, after the connection: outValue then keeps the
	// containers read up to that point.
	return error;
}

// Reads a tag and, for a scalar, its whole value. A container comes back empty with outIsContainer
// set, and the caller must store it in its parent and then call _GetValueContents. Filling it here
// instead would hide it from references in its own contents.
VError VJSONBinaryImporter::_GetValue(VJSONValue& outValue, bool* outIsContainer, int32* outCount)
{
	if (outIsContainer != nullptr)
		*outIsContainer = false;
	uint8 tag = 0;
	VError error = _Read(&tag, 1);
	if (error != VE_OK)
		return error;
	switch (tag)
	{
		case kJSONTypeNull:
			outValue.SetNull();
			return VE_OK;
		case kJSONTypeFalse:
			outValue.SetBool(false);
			return VE_OK;
		case kJSONTypeTrue:
			outValue.SetBool(true);
			return VE_OK;
		case kJSONTypeUndefined:
			outValue.SetUndefined();
			return VE_OK;
		case kJSONTypeString:
		{
			int32 length = 0;
			if ((error = _Read(&length, 4)) != VE_OK || (error = _ReadUnits(length, fUnits)) != VE_OK)
				return error;
			// Strings of up to 16 units go through a cache so that repeated short texts can share
			// a value; longer ones are set directly from the scratch text.
			if (length <= 16)
				outValue = fShortStrings.Get(fUnits.GetCPointer(), fUnits.GetLength(), VJSONObject::_Hash(fUnits));
			else
				outValue.SetString(fUnits);
			return VE_OK;
		}
		case kJSONTypeNumber:
		{
			double number = 0;
			if ((error = _Read(&number, 8)) != VE_OK)
				return error;
			outValue.SetNumber(number);
			return VE_OK;
		}
		case kJSONTypeDate:
		{
			int64 milliseconds = 0;
			if ((error = _Read(&milliseconds, 8)) != VE_OK)
				return error;
			VTime time;
			time.FromMilliseconds(milliseconds);
			outValue.SetTime(time);
			// -1 is the null time. Any other count must give a date that turns back into the
			// same day: a day before year 0 or past 32767, or a negative count, would be kept as a
			// date that is written back as something else.
			if (milliseconds != -1)
			{
				VTime back;
				outValue.GetTime(back);
				// Whole days are compared by integer division, so losing the time of day is no
				// error: 90,000,000 ms and 86,400,000 ms are both day 1.
				if (milliseconds < 0 || back.IsNull() || back.GetMilliseconds() / kMsPerDay != milliseconds / kMsPerDay)
				{
					// Clears the date already stored, so the refused value does not stay in the
					// result.
					outValue.SetUndefined();
					return ThrowPlainError(kJSONErrMalformed);
				}
			}
			return VE_OK;
		}
		case kJSONTypeObject:
		{
			int16 marker = 0;
			// Even an empty object has a two-byte end marker after its tag. For an ordinary object
			// the bytes examined here are its first name length, which _GetObjectContents has yet
			// to read.
			if (_Left() < 2)
				return _EndOfData();
			std::memcpy(&marker, fCursor, 2);  // looked at, not consumed
			if (marker == kJSONBinaryUndefinedMarker)
			{
				outValue.SetUndefined();
				return VE_OK;
			}
			outValue._AdoptObject(new VJSONObject());
			_GiveStamp(outValue);
			if (outIsContainer != nullptr)
				*outIsContainer = true;
			return VE_OK;
		}
		case kJSONTypeArray:
		{
			int32 count = 0;
			if ((error = _Read(&count, 4)) != VE_OK)
				return error;
			// Here -2 is the whole count field and has been consumed. It must be tested before
			// negative counts are refused below.
			if (count == -2)
			{
				outValue.SetUndefined();
				return VE_OK;
			}
			// Every element takes at least one byte: a count beyond the bytes left is forged.
			if (count < 0 || size_t(count) > _Left())
				return _EndOfData();
			outValue._AdoptArray(new VJSONArray(false));
			_GiveStamp(outValue);
			if (outIsContainer != nullptr)
				*outIsContainer = true;
			if (outCount != nullptr)
				*outCount = count;
			return VE_OK;
		}
		case kJSONBinaryReferenceTag:
		{
			int32 length = 0;
			VString pointer;
			if ((error = _Read(&length, 4)) != VE_OK || (error = _ReadUnits(length, pointer)) != VE_OK)
				return error;
			// The resolver takes a reference in object form, so a temporary object with the
			// pointer as its reference property is built and released again. outIsContainer stays
			// false even when the target is a container; otherwise the caller would try to fill
			// the target a second time from the bytes that follow.
			if (fResolver != nullptr)
			{
				VJSONObject* reference = new VJSONObject();
				reference->SetProperty(VJSONPointerResolver::sRefPropertyName, VJSONValue(pointer));
				fResolver->ResolveOnePointer(reference, false, outValue);
				reference->Release();
			}
			return VE_OK;
		}
		default:
		{
			// An unknown tag: its length counts from the length field's first byte, and the
			// skip must land past the field and inside the bytes.
			const uint8* field = fCursor;
			uint32 length = 0;
			if ((error = _Read(&length, 4)) != VE_OK)
				return error;
			if (length < 4 || size_t(fEnd - field) < length)
				return _EndOfData();
			// A length of 10 passes over the 4 bytes of the field and 6 more. outValue is left as
			// the caller supplied it, and reading goes on with the next value.
			fCursor = field + length;
			return VE_OK;
		}
	}
}

// Expects one of the two pointers to be set. Nested containers come back through here, so the
// stack test covers each level of the recursion; inCount is used for arrays only.
VError VJSONBinaryImporter::_GetValueContents(VJSONObject* ioObject, VJSONArray* ioArray, int32 inCount)
{
	if (JSONWalkStackIsLow())
		return ThrowPlainError(kJSONErrStackExhausted);
	const StJSONDepth depth;
	VError error = VE_OK;
	if (ioObject != nullptr)
		error = _GetObjectContents(ioObject);
	else if (ioArray != nullptr)
		error = _GetArrayContents(ioArray, inCount);
	return error;
}

// Reads name and value pairs until an end marker, a native payload or an error. Entries stored
// before an error stay in the object.
VError VJSONBinaryImporter::_GetObjectContents(VJSONObject* ioObject)
{
	VError error = VE_OK;
	while (error == VE_OK)
	{
		int16 length = 0;
		if ((error = _Read(&length, 2)) != VE_OK)
			break;
		if (length == kJSONBinaryEndOfProperties)
			break;
		if (length == kJSONBinaryNativePayload)
		{
			if (_Left() < 4)
				break;
			uint32 signature = 0;
			int64 size = 0;
			if ((error = _Read(&signature, 4)) != VE_OK || (error = _Read(&size, 8)) != VE_OK)
				break;
			// Checked before the cursor moves: a negative size would move it backwards and too
			// large a one past the end.
			if (size < 0 || uint64(size) > _Left())
			{
				error = _EndOfData();
				break;
			}
			const uint8* payload = fCursor;
			// The cursor passes the payload before the creator runs, so reading continues at the
			// right byte whatever the creator makes of it. With no creator for the signature, the
			// object keeps its plain properties and no error is raised.
			fCursor += size;
			VError creatorError = VE_OK;
			// A creator may set properties through the object: what was read so far is
			// connected first, as it would be had every property been stored one by one.
			VJSONGraph::ConnectTree(VJSONValue(ioObject));
			IJSONObject* delegate =
			    VJSONObjectFactory::sFactory.CreateForSignature(ioObject, signature, payload, size_t(size), &creatorError);
			if (delegate != nullptr)
			{
				ioObject->SetDelegate(delegate);
				delegate->Release();
			}
			// The creator's failure becomes the result of the read. The payload takes the place of
			// the end marker, so the object is complete here.
			error = creatorError;
			break;
		}
		// Other negative lengths carry no name and are passed over. This also consumes the -2
		// marker that _GetValue examined but left unread for an undefined member.
		if (length < 0)
			continue;
		if ((error = _ReadUnits(length, fUnits)) != VE_OK)
			break;
		// The hash and the name must be taken before the value is read, because _GetValue reuses
		// fUnits for a string value and would overwrite the name.
		const uint32 hash = VJSONObject::_Hash(fUnits);
		VJSONValue name(fNames.Get(fUnits.GetCPointer(), fUnits.GetLength(), hash));
		VJSONValue value;
		bool isContainer = false;
		int32 count = 0;
		if ((error = _GetValue(value, &isContainer, &count)) != VE_OK)
			break;
		// Stored first (the container is filled in place, where references into it find it).
		VJSONObject* childObject = value.GetObject();
		// Both pointers are fetched before the value is moved into the entry, as it can no longer
		// be asked for them afterwards. They stay usable because the entry now holds the
		// container.
		VJSONArray* childArray = value.GetArray();
		ioObject->_AdoptEntry(VJSONObject::Entry(std::move(name), hash, std::move(value)));
		if (isContainer)
			error = _GetValueContents(childObject, childArray, count);
	}
	return error;
}

// Reads exactly inCount values unless one fails; the format has no end marker for arrays. Elements
// read before a failure stay in the array.
VError VJSONBinaryImporter::_GetArrayContents(VJSONArray* ioArray, int32 inCount)
{
	if (ioArray == nullptr)
		return _EndOfData();
	VError error = VE_OK;
	// The count is bounded by the bytes left, not by what memory a forged one would claim.
	ioArray->fValues.reserve(std::min<size_t>(size_t(inCount), 4096));
	for (int32 i = 0; i < inCount && error == VE_OK; ++i)
	{
		VJSONValue value;
		bool isContainer = false;
		int32 count = 0;
		if ((error = _GetValue(value, &isContainer, &count)) != VE_OK)
			break;
		VJSONObject* childObject = value.GetObject();
		VJSONArray* childArray = value.GetArray();
		// Growing fValues may move the stored values but not the containers they point to, so the
		// two pointers taken above remain good for filling.
		ioArray->fValues.push_back(std::move(value));
		if (isContainer)
			error = _GetValueContents(childObject, childArray, count);
	}
	return error;
}

// ---------------------------------------------------------------------------------------------
// Object factory

VJSONObjectFactory VJSONObjectFactory::sFactory;

VJSONObjectFactory::VJSONObjectFactory() = default;

VJSONObjectFactory::~VJSONObjectFactory() = default;

void VJSONObjectFactory::RegisterSignature(uint32 inSignature, JSONObjectCreator inCreator)
{
	StLocker lock(&fLock);
	fCreators[inSignature] = inCreator;
}

void VJSONObjectFactory::UnRegisterSignature(uint32 inSignature)
{
	StLocker lock(&fLock);
	fCreators.erase(inSignature);
}

// The answer holds only for the moment of the call, since another thread may register or remove
// the signature once the lock is released.
bool VJSONObjectFactory::IsSignatureSupported(uint32 inSignature) const
{
	StLocker lock(&fLock);
	return fCreators.count(inSignature) != 0;
}

// Only the lookup is locked, so a creator may itself use the factory or take long without holding
// up other threads. The function pointer is copied out, so a creator can still be called just
// after it was unregistered and must remain callable. When none is registered, outError is left
// untouched.
IJSONObject* VJSONObjectFactory::CreateForSignature(VJSONObject* inObject, uint32 inSignature, const void* inData,
                                                    size_t inLength, VError* outError)
{
	JSONObjectCreator creator = nullptr;
	{
		StLocker lock(&fLock);
		auto found = fCreators.find(inSignature);
		if (found != fCreators.end())
			creator = found->second;
	}
	return creator != nullptr ? creator(inObject, inSignature, inData, uint64(inLength), outError) : nullptr;
}

}  // namespace plim

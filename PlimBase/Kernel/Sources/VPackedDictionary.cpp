#include "VPackedDictionary.h"

#include <algorithm>
#include <new>
#include <utility>

#include "VBlob.h"
#include "VError.h"
#include "VStream.h"
#include "VString.h"
#include "VTextConverter.h"
#include "VValueBag.h"
#include "VValueSingle.h"

namespace plim {

// ---------------------------------------------------------------------------------------------
// Keys

StPackedDictionaryKey::StPackedDictionaryKey(const char* inBytes, size_t inLength)
	: fKey(""), fKeyLength(0), fOwnedKey(nullptr), fHash(0), fValid(true)
{
	// A length byte holds at most 255: a longer source would be stored with a wrong length, so
	// it gives the empty key instead.
	if (inBytes != nullptr && inLength <= kMaxKeyLength)
		_SetOwnedCopy(inBytes, inLength);
	else if (inBytes != nullptr)
		fValid = false;
}

namespace {

bool IsSurrogate(UniChar inUnit) { return inUnit >= 0xD800 && inUnit <= 0xDFFF; }

// The text with each surrogate half that is not part of a pair replaced by U+FFFD.
VString WithoutLoneSurrogates(const UniChar* inUnits, int32 inLength)
{
	VString repaired;
	for (int32 i = 0; i < inLength; ++i)
	{
		const UniChar unit = inUnits[i];
		if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < inLength && inUnits[i + 1] >= 0xDC00 && inUnits[i + 1] <= 0xDFFF)
		{
			repaired.AppendUniChar(unit);
			repaired.AppendUniChar(inUnits[++i]);
		}
		else
			repaired.AppendUniChar(IsSurrogate(unit) ? UniChar(0xFFFD) : unit);
	}
	return repaired;
}

}  // namespace

StPackedDictionaryKey::StPackedDictionaryKey(const VString& inName)
	: fKey(""), fKeyLength(0), fOwnedKey(nullptr), fHash(0), fValid(false)
{
	// The UTF-8 converter writes a lone half as its own 3-byte form, which reads back as three
	// U+FFFD: the name would grow at every round trip.
	const UniChar* units = inName.GetCPointer();
	const int32 length = inName.GetLength();
	VString repaired;
	const VString* source = &inName;
	for (int32 i = 0; i < length; ++i)
	{
		if (IsSurrogate(units[i]))
		{
			repaired = WithoutLoneSurrogates(units, length);
			source = &repaired;
			break;
		}
	}
	char buffer[kMaxKeyLength + 1];
	int32 consumed = 0;
	uint64 produced = 0;
	const bool done =
		VTextConverters::Get()->ConvertFromVString(*source, consumed, buffer, kMaxKeyLength, produced, VTC_UTF_8);
	if (done && consumed == source->GetLength() && produced <= kMaxKeyLength)
	{
		_SetOwnedCopy(buffer, size_t(produced));
		fValid = true;
	}
}

StPackedDictionaryKey::StPackedDictionaryKey(const wchar_t* inName)
	: fKey(""), fKeyLength(0), fOwnedKey(nullptr), fHash(0), fValid(true)
{
	if (inName == nullptr)
		return;
	fValid = false;
	size_t units = 0;
	while (units <= kMaxKeyLength && inName[units] != 0)
		++units;
	// Every character takes at least one byte: more than 255 of them cannot fit.
	if (units > kMaxKeyLength)
		return;
	char buffer[kMaxKeyLength + 1];
	int32 consumed = 0;
	uint64 produced = 0;
	auto* converter = dynamic_cast<VFromUnicodeConverter_UTF8*>(VTextConverters::Get()->GetStdLibFromUnicodeConverter());
	if (converter == nullptr)
		return;
	const bool done = converter->ConvertFrom_wchar(inName, int32(units), consumed, buffer, kMaxKeyLength, produced);
	if (done && size_t(consumed) == units && produced <= kMaxKeyLength)
	{
		_SetOwnedCopy(buffer, size_t(produced));
		fValid = true;
	}
}

StPackedDictionaryKey& StPackedDictionaryKey::operator=(const StPackedDictionaryKey& inOther)
{
	if (this != &inOther)
		_CopyFrom(inOther);
	return *this;
}

void StPackedDictionaryKey::_CopyFrom(const StPackedDictionaryKey& inOther)
{
	char* previous = fOwnedKey;
	fOwnedKey = nullptr;
	fValid = inOther.fValid;
	if (inOther.fOwnedKey != nullptr)
	{
		_SetOwnedCopy(inOther.fKey, inOther.fKeyLength);
		fHash = inOther.fHash;
	}
	else
	{
		fKey = inOther.fKey;
		fKeyLength = inOther.fKeyLength;
		fHash = inOther.fHash;
	}
	delete[] previous;
}

void StPackedDictionaryKey::_SetOwnedCopy(const char* inBytes, size_t inLength)
{
	char* owned = new char[inLength + 1];
	if (inLength > 0)
		std::memcpy(owned, inBytes, inLength);
	owned[inLength] = 0;
	fOwnedKey = owned;
	fKey = owned;
	fKeyLength = inLength;
	fHash = GetHashCode(owned, inLength);
}

// ---------------------------------------------------------------------------------------------
// Index

namespace {

// What the first append reserves: the key bytes, slots and record units of a few small entries.
constexpr size_t kFirstKeyBytes = 64;
constexpr size_t kFirstSlots = 4;
constexpr size_t kFirstBackStoreUnits = 32;

struct HashBucketsRow
{
	uint64 fBound;
	uint64 fSize;
};

// Past the fourth row each bound is one more than a Lucas number and each size a prime at or
// near the next Lucas number, so tables grow by about the golden ratio.
constexpr HashBucketsRow sVHashKeyMap_Buckets[] = {
	{5, 5},
	{9, 11},
	{18, 23},
	{30, 41},
	{48, 67},
	{77, 113},
	{124, 199},
	{200, 317},
	{323, 521},
	{522, 839},
	{844, 1361},
	{1365, 2207},
	{2208, 3571},
	{3572, 5779},
	{5779, 9349},
	{9350, 15121},
	{15128, 24473},
	{24477, 39607},
	{39604, 64081},
	{64080, 103681},
	{103683, 167759},
	{167762, 271429},
	{271444, 439199},
	{439205, 710641},
	{710648, 1149857},
	{1149852, 1860503},
	{1860499, 3010349},
	{3010350, 4870843},
	{4870848, 7881193},
	{7881197, 12752029},
	{12752044, 20633237},
	{20633240, 33385273},
	{33385283, 54018521},
	{54018522, 87403763},
	{87403804, 141422317},
	{141422325, 228826121},
	{228826128, 370248451},
	{370248452, 599074561},
	{599074579, 969323023},
	{969323030, 1568397599},
	{1568397608, 2537720629},
	{2537720637, 4106118251},
};

}  // namespace

size_t _VHashKeyMap::_ComputeHashVectorSize(size_t inCount)
{
	for (const HashBucketsRow& row : sVHashKeyMap_Buckets)
	{
		if (row.fBound > inCount)
			return size_t(row.fSize);
	}
	return 0;
}

bool _VHashKeyMap::Rebuild(size_t inCount)
{
	const size_t size = _ComputeHashVectorSize(inCount);
	try
	{
		if (size == 0)
		{
			Clear();
			return false;
		}
		std::vector<int32> buckets(size, tag_empty);
		fBuckets.swap(buckets);
		return true;
	}
	catch (const std::bad_alloc&)
	{
		Clear();
		return false;
	}
}

bool _VHashKeyMap::Put(size_t inHash, size_t inSlotIndex)
{
	const size_t size = fBuckets.size();
	if (size == 0)
		return false;
	const size_t start = inHash % size;
	size_t i = start;
	while (fBuckets[i] != tag_empty)
	{
		i = (i + 1 == size) ? 0 : i + 1;
		if (i == start)
			return false;
	}
	fBuckets[i] = int32(inSlotIndex);
	return true;
}

// ---------------------------------------------------------------------------------------------
// Keys and slots

template <class Slot>
bool VPackedDictionary_base<Slot>::BuildHashKeyMapIfNecessary() const
{
	if (fHashMap.IsEmpty() && fSlots.size() > kMaxKeysWithoutIndex)
	{
		if (fHashMap.Rebuild(fSlots.size()))
			_FillHashKeyMap();
	}
	return !fHashMap.IsEmpty();
}

template <class Slot>
void VPackedDictionary_base<Slot>::_FillHashKeyMap() const
{
	for (size_t i = 0; i < fSlots.size(); ++i)
	{
		const Slot& slot = fSlots[i];
		if (!fHashMap.Put(StPackedDictionaryKey::GetHashCode(GetKeyBytes(slot), GetKeyLength(slot)), i))
		{
			// A table sized for the count always has room; should it not, lookups scan.
			fHashMap.Clear();
			return;
		}
	}
}

template <class Slot>
typename VPackedDictionary_base<Slot>::const_iterator
VPackedDictionary_base<Slot>::_FindWithMap(const StPackedDictionaryKey& inKey) const
{
	const int32 home = fHashMap.GetHome(inKey.GetHash());
	if (home == _VHashKeyMap::tag_empty || size_t(home) >= fSlots.size())
		return fSlots.end();
	// The bucket only says where the scan starts; the scan still covers every slot. Each slot's
	// length byte is tested before its bytes.
	const size_t count = fSlots.size();
	const Slot* const slots = fSlots.data();
	const uint8* const keys = fKeys.data();
	const size_t length = inKey.GetKeyLength();
	const char* const bytes = inKey.GetKey();
	for (size_t n = 0, i = size_t(home); n < count; ++n)
	{
		const uint8* const entry = keys + slots[i].fKeyOffset;
		if (entry[0] == length &&
			StPackedDictionaryKey::SameBytes(reinterpret_cast<const char*>(entry + 1), bytes, length))
			return fSlots.begin() + i;
		if (++i == count)
			i = 0;
	}
	return fSlots.end();
}

template <class Slot>
typename VPackedDictionary_base<Slot>::const_iterator
VPackedDictionary_base<Slot>::_Find(const StPackedDictionaryKey& inKey) const
{
	if (BuildHashKeyMapIfNecessary())
		return _FindWithMap(inKey);
	for (const_iterator i = fSlots.begin(); i != fSlots.end(); ++i)
	{
		if (inKey.Equals(GetKeyBytes(*i), GetKeyLength(*i)))
			return i;
	}
	return fSlots.end();
}

template <class Slot>
typename VPackedDictionary_base<Slot>::iterator VPackedDictionary_base<Slot>::_Find(const StPackedDictionaryKey& inKey)
{
	const const_iterator found = static_cast<const VPackedDictionary_base*>(this)->_Find(inKey);
	return fSlots.begin() + (found - fSlots.cbegin());
}

template <class Slot>
typename VPackedDictionary_base<Slot>::const_iterator VPackedDictionary_base<Slot>::_FindNth(int inIndex,
																							 VString* outName) const
{
	if (inIndex < 1 || size_t(inIndex) > fSlots.size())
	{
		if (outName != nullptr)
			outName->Clear();
		return fSlots.end();
	}
	const const_iterator slot = fSlots.begin() + (inIndex - 1);
	if (outName != nullptr)
		outName->FromBlock(GetKeyBytes(*slot), GetKeyLength(*slot), VTC_UTF_8);
	return slot;
}

template <class Slot>
typename VPackedDictionary_base<Slot>::iterator VPackedDictionary_base<Slot>::_FindNth(int inIndex, VString* outName)
{
	const const_iterator found = static_cast<const VPackedDictionary_base*>(this)->_FindNth(inIndex, outName);
	return fSlots.begin() + (found - fSlots.cbegin());
}

template <class Slot>
typename VPackedDictionary_base<Slot>::iterator
VPackedDictionary_base<Slot>::_AppendKeyAndSlot(const StPackedDictionaryKey& inKey, const Slot& inSlot)
{
	const size_t formerKeysSize = fKeys.size();
	try
	{
		// A first key gets room for a few: most dictionaries hold a handful of keys, which then
		// cost one block each for the key bytes and the slots instead of a doubling series.
		if (fKeys.capacity() == 0)
			fKeys.reserve(kFirstKeyBytes);
		if (fSlots.capacity() == 0)
			fSlots.reserve(kFirstSlots);
		const size_t length = inKey.GetKeyLength();
		fKeys.push_back(uint8(length));
		fKeys.insert(fKeys.end(), reinterpret_cast<const uint8*>(inKey.GetKey()),
					 reinterpret_cast<const uint8*>(inKey.GetKey()) + length);
		fSlots.push_back(inSlot);
	}
	catch (const std::bad_alloc&)
	{
		// The key bytes must keep one entry per slot.
		fKeys.resize(formerKeysSize);
		return fSlots.end();
	}

	const size_t newIndex = fSlots.size() - 1;
	if (!fHashMap.IsEmpty() && !fHashMap.Put(inKey.GetHash(), newIndex))
	{
		// The table is full: grow it for the new count and put every slot again.
		if (fHashMap.Rebuild(fSlots.size()))
			_FillHashKeyMap();
	}
	return fSlots.begin() + newIndex;
}

template <class Slot>
void VPackedDictionary_base<Slot>::_Clear(iterator inSlot)
{
	if (inSlot == fSlots.end())
		return;
	const size_t keyOffset = inSlot->fKeyOffset;
	const size_t entrySize = 1 + size_t(fKeys[keyOffset]);
	fKeys.erase(fKeys.begin() + keyOffset, fKeys.begin() + keyOffset + entrySize);
	for (iterator i = inSlot + 1; i != fSlots.end(); ++i)
		i->fKeyOffset -= entrySize;
	fSlots.erase(inSlot);
	// Slot indices moved: the next lookup rebuilds the index when the rule asks for one.
	fHashMap.Clear();
}

template <class Slot>
void VPackedDictionary_base<Slot>::_ClearKeys()
{
	std::vector<uint8>().swap(fKeys);
	SlotVector().swap(fSlots);
	fHashMap.Clear();
}

// ---------------------------------------------------------------------------------------------
// Stream helpers

namespace {

// Past what the stream says it holds, a reader asks for at most this much more at a time, so
// that a length taken from the data costs memory only as the data actually arrives.
constexpr size_t kStreamReadChunk = 0x10000;

VError DamagedStream()
{
	_ThrowError(VE_BAG_STREAM_DAMAGED);
	return VE_BAG_STREAM_DAMAGED;
}

VError GetInt32(VStream* ioStream, int32& outValue)
{
	outValue = 0;
	const VError error = ioStream->GetData(&outValue, sizeof(outValue));
	if (error == VE_OK && ioStream->NeedSwap())
		VStream::SwapBytes(&outValue, sizeof(outValue));
	return error;
}

// Reads inCount elements of raw bytes (no byte swap) into outData, growing it only as the data
// arrives. Throws std::bad_alloc.
template <class T>
VError GetRawElements(VStream* ioStream, size_t inCount, std::vector<T>& outData)
{
	outData.clear();
	const size_t held = size_t(std::max<int64>(ioStream->GetRemainingSize(), 0)) / sizeof(T);
	size_t step = std::min(inCount, std::max(held, kStreamReadChunk));
	while (outData.size() < inCount)
	{
		const size_t start = outData.size();
		outData.resize(start + step);
		size_t got = 0;
		const VError error = ioStream->GetData(outData.data() + start, step * sizeof(T), &got);
		if (error != VE_OK)
		{
			outData.resize(start + got / sizeof(T));
			return error;
		}
		step = std::min(inCount - outData.size(), kStreamReadChunk);
	}
	return ioStream->GetLastError();
}

}  // namespace

VError _VHashKeyMap::WriteToStream(VStream* ioStream) const
{
	ioStream->Put(int32(fBuckets.size()));
	if (!fBuckets.empty())
		ioStream->PutLongs(fBuckets.data(), int32(fBuckets.size()));
	return ioStream->GetLastError();
}

VError _VHashKeyMap::_RebuildFromStream(VStream* ioStream)
{
	Clear();
	int32 count = 0;
	VError error = GetInt32(ioStream, count);
	if (error != VE_OK)
		return error;
	if (count < 0)
		return DamagedStream();
	try
	{
		std::vector<int32> buckets;
		error = GetRawElements(ioStream, size_t(count), buckets);
		if (error != VE_OK)
			return error;
		if (ioStream->NeedSwap())
		{
			for (int32& bucket : buckets)
				VStream::SwapBytes(&bucket, sizeof(bucket));
		}
		fBuckets.swap(buckets);
	}
	catch (const std::bad_alloc&)
	{
		_ThrowError(VE_MEMORY_FULL);
		return VE_MEMORY_FULL;
	}
	return VE_OK;
}

template <class Slot>
bool VPackedDictionary_base<Slot>::_IsHashKeyMapSound() const
{
	// An empty table is no index at all.
	if (fHashMap.IsEmpty())
		return true;
	for (const int32 bucket : fHashMap.GetBuckets())
	{
		if (bucket != _VHashKeyMap::tag_empty && (bucket < 0 || size_t(bucket) >= fSlots.size()))
			return false;
	}
	for (const Slot& slot : fSlots)
	{
		const uint32 hash = StPackedDictionaryKey::GetHashCode(GetKeyBytes(slot), GetKeyLength(slot));
		if (fHashMap.GetHome(hash) == _VHashKeyMap::tag_empty)
			return false;
	}
	return true;
}

template <class Slot>
VError VPackedDictionary_base<Slot>::_WriteKeysToStream(VStream* ioStream, bool inWithIndex) const
{
	if (inWithIndex)
		BuildHashKeyMapIfNecessary();
	ioStream->Put(int32(fSlots.size()));
	ioStream->Put(int32(fKeys.size()));
	if (!fKeys.empty())
		ioStream->PutData(fKeys.data(), fKeys.size());
	if (inWithIndex && !fHashMap.IsEmpty())
	{
		ioStream->Put(uint8(1));
		fHashMap.WriteToStream(ioStream);
	}
	else
	{
		ioStream->Put(uint8(0));
	}
	return ioStream->GetLastError();
}

template <class Slot>
bool VPackedDictionary_base<Slot>::_KeysFitStreamForm() const
{
	return fKeys.size() <= VStream::kMaxFormLength && fSlots.size() <= VStream::kMaxFormLength;
}

template <class Slot>
VError VPackedDictionary_base<Slot>::_ReadKeysFromStream(VStream* ioStream)
{
	_ClearKeys();
	int32 count = 0;
	int32 size = 0;
	VError error = GetInt32(ioStream, count);
	if (error == VE_OK)
		error = GetInt32(ioStream, size);
	if (error != VE_OK)
		return error;
	// Every key takes at least its length byte.
	if (count < 0 || size < 0 || count > size)
		return DamagedStream();

	try
	{
		std::vector<uint8> keys;
		error = GetRawElements(ioStream, size_t(size), keys);
		if (error != VE_OK)
			return error;

		// The offsets follow from the length bytes, which must cover the key bytes exactly.
		SlotVector slots;
		slots.reserve(size_t(count));
		size_t offset = 0;
		for (int32 i = 0; i < count; ++i)
		{
			if (offset >= keys.size())
				return DamagedStream();
			Slot slot{};
			slot.fKeyOffset = offset;
			offset += 1 + size_t(keys[offset]);
			if (offset > keys.size())
				return DamagedStream();
			slots.push_back(slot);
		}
		if (offset != keys.size())
			return DamagedStream();

		uint8 indexFlag = 0;
		error = ioStream->GetData(&indexFlag, 1);
		if (error != VE_OK)
			return error;

		fKeys.swap(keys);
		fSlots.swap(slots);
		if (indexFlag == 1)
		{
			error = fHashMap.Rebuild(ioStream);
			if (error == VE_OK && !_IsHashKeyMapSound())
				error = DamagedStream();
			if (error != VE_OK)
			{
				_ClearKeys();
				return error;
			}
		}
		// No index in the stream, or an empty one: the usual rule decides.
		BuildHashKeyMapIfNecessary();
	}
	catch (const std::bad_alloc&)
	{
		_ClearKeys();
		_ThrowError(VE_MEMORY_FULL);
		return VE_MEMORY_FULL;
	}
	return ioStream->GetLastError();
}

template class VPackedDictionary_base<_VPackedDictionary_with_backstore_slot<VPackedValue_VValueSingle>>;
template class VPackedDictionary_base<_VPackedDictionary_slot<VPackedValue_VBagArray>>;

// ---------------------------------------------------------------------------------------------
// Value policy of the attribute store

namespace {

// Records are 16-bit aligned; the kind and the pointer forms are read and written bytewise.
inline ValueKind ReadRecordKind(const void* inRecord)
{
	ValueKind kind;
	std::memcpy(&kind, inRecord, sizeof(kind));
	return kind;
}

inline void WriteRecordKind(void* ioRecord, ValueKind inKind) { std::memcpy(ioRecord, &inKind, sizeof(inKind)); }

inline const void* RecordData(const void* inRecord) { return static_cast<const uint8*>(inRecord) + sizeof(ValueKind); }
inline void* RecordData(void* ioRecord) { return static_cast<uint8*>(ioRecord) + sizeof(ValueKind); }

inline uint64 PointerFormSize(const VValueSingle& inValue)
{
	unsigned long long reference = 0;
	return inValue.GetSpace(reference, 0);
}

inline ValueKind KindOf(const VValueSingle& inValue) { return inValue.GetValueInfo()->GetKey(); }

// (s + 3) / 2 units: the kind and s bytes of pointer form, padded to whole units.
inline size_t RecordUnitsForSpace(uint64 inSpace) { return size_t((inSpace + 3) / 2); }

// Whether a record can hold the value: only a blob can outgrow the signed 32-bit length of its
// pointer form.
bool HasRecordForm(const VValueSingle& inValue)
{
	if (KindOf(inValue) != ValueKind_Blob)
		return true;
	const VBlob* blob = dynamic_cast<const VBlob*>(&inValue);
	return blob == nullptr || blob->FitsForms();
}

// Refuses, with the error pushed, a value that no record can hold.
bool RefusesRecord(const VValueSingle& inValue)
{
	if (HasRecordForm(inValue))
		return false;
	_ThrowError(VE_INVALID_PARAMETER);
	return true;
}

inline void WriteRecord(const VValueSingle& inValue, uint16* ioRecord)
{
	WriteRecordKind(ioRecord, KindOf(inValue));
	inValue.WriteToPtr(RecordData(ioRecord), false, 0);
}

}  // namespace

void VPackedValue_VValueSingle::SetValue(const VValueSingle& inValue, VValueSingle*& ioCache)
{
	if (ioCache == &inValue)
		return;
	if (ioCache != nullptr && KindOf(*ioCache) == KindOf(inValue))
	{
		ioCache->FromValueSameKind(&inValue);
		return;
	}
	VValue* clone = inValue.Clone();
	VValueSingle* single = (clone != nullptr) ? clone->IsVValueSingle() : nullptr;
	if (single == nullptr)
	{
		delete clone;
		return;
	}
	delete ioCache;
	ioCache = single;
}

size_t VPackedValue_VValueSingle::GetValueAllocatedBytes(const void* inRecord)
{
	const ValueKind kind = ReadRecordKind(inRecord);
	switch (kind)
	{
		case ValueKind_Boolean:
		case ValueKind_Byte:
			return 3;
		case ValueKind_Word:
			return 4;
		case ValueKind_Long:
			return 6;
		case ValueKind_Long8:
		case ValueKind_Real:
		case ValueKind_Duration:
			return 10;
		default:
		{
			const VValueInfo* info = VValue::ValueInfoFromValueKind(kind);
			if (info == nullptr)
				return 2;
			return 2 + size_t(info->GetSizeOfValueDataPtr(RecordData(inRecord)));
		}
	}
}

bool VPackedValue_VValueSingle::SaveValueCheckSpace(const VValueSingle& inValue, void* ioRecord)
{
	if (PointerFormSize(inValue) + 2 != GetValueAllocatedBytes(ioRecord))
		return false;
	WriteRecord(inValue, static_cast<uint16*>(ioRecord));
	return true;
}

// ---------------------------------------------------------------------------------------------
// Attribute store

VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::~VPackedDictionary_with_backstore()
{
	_DeleteCachedValues();
}

void VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::_DeleteCachedValues()
{
	for (Slot& slot : fSlots)
	{
		delete slot.fValue;
		slot.fValue = nullptr;
	}
}

VPackedDictionary_with_backstore<VPackedValue_VValueSingle>&
VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::operator=(const VPackedDictionary_with_backstore& inOther)
{
	if (this == &inOther)
		return *this;
	if (inOther.fStale)
	{
		inOther._Pack();
		inOther.fStale = false;
	}
	// Copied aside first, so that running out of memory leaves this dictionary as it was.
	std::vector<uint8> keys(inOther.fKeys);
	SlotVector slots(inOther.fSlots);
	_VHashKeyMap hashMap(inOther.fHashMap);
	std::vector<uint16> backStore(inOther.fBackStore);
	// The copy makes its own value objects from the records when they are read.
	for (Slot& slot : slots)
		slot.fValue = nullptr;

	_DeleteCachedValues();
	fKeys.swap(keys);
	fSlots.swap(slots);
	fHashMap = std::move(hashMap);
	fBackStore.swap(backStore);
	fStale = false;
	return *this;
}

size_t VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::GetRecordUnits(const_iterator inSlot) const
{
	const const_iterator next = inSlot + 1;
	const size_t end = (next == fSlots.end()) ? fBackStore.size() : next->fValueOffset;
	return end - inSlot->fValueOffset;
}

size_t VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::_GetRecordBytes(const_iterator inSlot) const
{
	const size_t units = GetRecordUnits(inSlot);
	if (units == 0)
		return kUnreadableRecord;
	const uint16* record = fBackStore.data() + inSlot->fValueOffset;
	const ValueKind kind = ReadRecordKind(record);
	// Variable-size forms start with a length the size is read from: it must lie in the record.
	const bool fixedSize = kind <= ValueKind_Real || kind == ValueKind_Duration;
	if (!fixedSize && units < 3 && VValue::ValueInfoFromValueKind(kind) != nullptr)
		return kUnreadableRecord;
	const size_t bytes = VPackedValue_VValueSingle::GetValueAllocatedBytes(record);
	return (bytes > units * 2) ? kUnreadableRecord : bytes;
}

bool VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::_SaveValueCheckSpace(
	const_iterator inSlot, const VValueSingle& inValue) const
{
	const size_t bytes = _GetRecordBytes(inSlot);
	if (bytes == kUnreadableRecord || PointerFormSize(inValue) + 2 != bytes)
		return false;
	WriteRecord(inValue, fBackStore.data() + inSlot->fValueOffset);
	return true;
}

bool VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::SetExistingValue(const StPackedDictionaryKey& inKey,
																				   const VValueSingle& inValue)
{
	const iterator slot = _Find(inKey);
	if (slot == fSlots.end())
		return false;
	if (RefusesRecord(inValue))
		return true;

	if (slot->fValue == nullptr)
	{
		// Same record size: the new kind and pointer form are written over the record.
		if (_SaveValueCheckSpace(slot, inValue))
			return true;
	}

	// Otherwise the cache takes the value and the record waits for the next packing.
	VPackedValue_VValueSingle::SetValue(inValue, slot->fValue);
	fStale = true;
	return true;
}

void VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::SetValue(const StPackedDictionaryKey& inKey,
																		   const VValueSingle& inValue)
{
	if (RefusesRecord(inValue))
		return;
	if (!SetExistingValue(inKey, inValue))
		Append(inKey, inValue);
}

typename VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::iterator
VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::_Append(const StPackedDictionaryKey& inKey, size_t inBytes)
{
	const size_t formerUnits = fBackStore.size();
	try
	{
		// Room for the records of a few values at the first one (see _AppendKeyAndSlot).
		if (fBackStore.capacity() == 0)
			fBackStore.reserve(std::max<size_t>(kFirstBackStoreUnits, (inBytes + 1) / 2));
		fBackStore.resize(formerUnits + (inBytes + 1) / 2, 0);
	}
	catch (const std::bad_alloc&)
	{
		return fSlots.end();
	}
	const iterator slot = _AppendKeyAndSlot(inKey, Slot{fKeys.size(), formerUnits, nullptr});
	if (slot == fSlots.end())
		fBackStore.resize(formerUnits);
	return slot;
}

void VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::Append(const StPackedDictionaryKey& inKey,
																		 const VValueSingle& inValue)
{
	if (RefusesRecord(inValue))
		return;
	const uint64 space = PointerFormSize(inValue);
	const iterator slot = _Append(inKey, size_t(space) + 2);
	if (slot != fSlots.end())
		WriteRecord(inValue, fBackStore.data() + slot->fValueOffset);
}

const VValueInfo* VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::_GetReadableInfo(
	const_iterator inSlot) const
{
	if (_GetRecordBytes(inSlot) == kUnreadableRecord)
		return nullptr;
	return VValue::ValueInfoFromValueKind(ReadRecordKind(fBackStore.data() + inSlot->fValueOffset));
}

bool VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::GetValue(const StPackedDictionaryKey& inKey,
																		   VValueSingle& outValue) const
{
	const const_iterator slot = _Find(inKey);
	if (slot == fSlots.end())
		return false;

	if (slot->fValue != nullptr)
	{
		slot->fValue->GetValue(outValue);
		return true;
	}

	if (_GetRecordBytes(slot) == kUnreadableRecord)
		return true;
	const uint16* record = fBackStore.data() + slot->fValueOffset;
	if (outValue.GetValueInfo()->GetKey() == ReadRecordKind(record))
	{
		// Straight from the record: no value object is made (and the kind is registered, since
		// the caller's value is of it).
		outValue.LoadFromPtr(RecordData(record), false);
		return true;
	}
	// An unregistered kind gives no value: found, and the output stays as it was.
	VValueSingle* value = _GetValue(slot);
	if (value != nullptr)
		value->GetValue(outValue);
	return true;
}

VValueSingle* VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::_GetValue(const_iterator inSlot) const
{
	if (inSlot == fSlots.end())
		return nullptr;
	if (inSlot->fValue != nullptr)
		return inSlot->fValue;
	const VValueInfo* info = _GetReadableInfo(inSlot);
	if (info == nullptr)
		return nullptr;
	VValue* value = info->LoadFromPtr(RecordData(fBackStore.data() + inSlot->fValueOffset), false);
	VValueSingle* single = (value != nullptr) ? value->IsVValueSingle() : nullptr;
	if (single == nullptr)
	{
		delete value;
		return nullptr;
	}
	inSlot->fValue = single;
	return single;
}

void VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::Clear(const StPackedDictionaryKey& inKey)
{
	const iterator slot = _Find(inKey);
	if (slot == fSlots.end())
		return;
	delete slot->fValue;
	slot->fValue = nullptr;

	const size_t recordOffset = slot->fValueOffset;
	const size_t recordUnits = GetRecordUnits(slot);
	fBackStore.erase(fBackStore.begin() + recordOffset, fBackStore.begin() + recordOffset + recordUnits);
	for (iterator i = slot + 1; i != fSlots.end(); ++i)
		i->fValueOffset -= recordUnits;
	_Clear(slot);
}

void VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::Clear()
{
	_DeleteCachedValues();
	_ClearKeys();
	std::vector<uint16>().swap(fBackStore);
	fStale = false;
}

void VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::_Pack() const
{
	// A cached value that outgrew every record stays the truth: the store stays stale.
	for (const Slot& slot : fSlots)
	{
		if (slot.fValue != nullptr && !HasRecordForm(*slot.fValue))
			return;
	}
	bool allFit = true;
	for (const_iterator i = fSlots.begin(); i != fSlots.end(); ++i)
	{
		if (i->fValue != nullptr && !_SaveValueCheckSpace(i, *i->fValue))
		{
			allFit = false;
			break;
		}
	}
	if (allFit)
	{
		fStale = false;
		return;
	}

	// Rebuild the whole store in slot order; the offsets change only once the new store stands.
	std::vector<uint16> store;
	std::vector<size_t> offsets;
	try
	{
		store.reserve(fBackStore.size());
		offsets.reserve(fSlots.size());
		for (const_iterator i = fSlots.begin(); i != fSlots.end(); ++i)
		{
			const size_t offset = store.size();
			offsets.push_back(offset);
			if (i->fValue != nullptr)
			{
				store.resize(offset + RecordUnitsForSpace(PointerFormSize(*i->fValue)), 0);
				WriteRecord(*i->fValue, store.data() + offset);
			}
			else
			{
				// A damaged record is carried over as it lies; nothing past it is copied.
				const size_t bytes = _GetRecordBytes(i);
				const size_t units = (bytes == kUnreadableRecord) ? GetRecordUnits(i) : (bytes + 1) / 2;
				store.insert(store.end(), fBackStore.begin() + i->fValueOffset,
							 fBackStore.begin() + i->fValueOffset + units);
			}
		}
	}
	catch (const std::bad_alloc&)
	{
		// The records stay as they were; the cached values still hold the truth.
		return;
	}
	fBackStore.swap(store);
	for (size_t i = 0; i < fSlots.size(); ++i)
		fSlots[i].fValueOffset = offsets[i];
	fStale = false;
}

namespace {

int32 ReadInt32At(const uint8* inData, bool inForeign)
{
	int32 value;
	std::memcpy(&value, inData, sizeof(value));
	if (inForeign)
		VStream::SwapBytes(&value, sizeof(value));
	return value;
}

// The size in bytes (kind included) of a record taken from a stream, in the stream's order when
// inForeign, checked against the inAvailable bytes from its start. False when the record does
// not fit or its size cannot be told safely: the variable forms of the toolbox's single values
// (strings, blobs, decimals) are read by their documented length fields here, before any value
// class trusts them; other registered kinds must have a fixed size.
bool GetStreamRecordBytes(const uint8* inRecord, size_t inAvailable, bool inForeign, size_t& outBytes)
{
	if (inAvailable < sizeof(ValueKind))
		return false;
	ValueKind kind;
	std::memcpy(&kind, inRecord, sizeof(kind));
	if (inForeign)
		VStream::SwapBytes(&kind, sizeof(kind));
	const uint8* data = inRecord + sizeof(ValueKind);
	const size_t available = inAvailable - sizeof(ValueKind);

	uint64 size = 0;
	switch (kind)
	{
		case ValueKind_Boolean:
		case ValueKind_Byte:
			size = 1;
			break;
		case ValueKind_Word:
			size = 2;
			break;
		case ValueKind_Long:
			size = 4;
			break;
		case ValueKind_Long8:
		case ValueKind_Real:
		case ValueKind_Duration:
			size = 8;
			break;
		default:
		{
			const VValueInfo* info = VValue::ValueInfoFromValueKind(kind);
			if (info == nullptr)
				break;	// no value class: the record is its kind alone
			switch (kind)
			{
				case ValueKind_String:	// int32 n, then n units
				case ValueKind_Blob:	// int32 n, then n bytes
				{
					if (available < 4)
						return false;
					const int32 length = ReadInt32At(data, inForeign);
					if (length < 0)
						return false;
					size = 4 + uint64(length) * (kind == ValueKind_String ? 2 : 1);
					break;
				}
				case ValueKind_Float:  // int32 exponent, int8 sign, int32 n, then n bytes
				{
					if (available < 9)
						return false;
					const int32 digits = ReadInt32At(data + 5, inForeign);
					if (digits < 0)
						return false;
					size = 9 + uint64(digits);
					break;
				}
				case ValueKind_Empty:
				case ValueKind_Time:
				case ValueKind_UUID:
					size = info->GetSizeOfValueDataPtr(data);
					break;
				default:
					return false;
			}
		}
	}
	if (size > available)
		return false;
	outBytes = size_t(size) + sizeof(ValueKind);
	return true;
}

}  // namespace

VError VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::WriteToStream(VStream* ioStream,
																				  bool inWithIndex) const
{
	if (!_FitsStreamForm())
		return ioStream->RefuseValue(VE_INVALID_PARAMETER);
	if (fStale)
		_Pack();
	if (fStale)
	{
		// The records are out of date and could not be rebuilt: writing them would lose values.
		_ThrowError(VE_MEMORY_FULL);
		return VE_MEMORY_FULL;
	}
	_WriteKeysToStream(ioStream, inWithIndex);
	ioStream->Put(int32(fBackStore.size()));
	if (fBackStore.empty())
		return ioStream->GetLastError();
	if (!ioStream->NeedSwap())
	{
		ioStream->PutData(fBackStore.data(), fBackStore.size() * sizeof(uint16));
		return ioStream->GetLastError();
	}

	// The other byte order: each record is converted in a copy, so the store stays as it is.
	std::vector<uint16> store;
	try
	{
		store = fBackStore;
	}
	catch (const std::bad_alloc&)
	{
		_ThrowError(VE_MEMORY_FULL);
		return VE_MEMORY_FULL;
	}
	for (const Slot& slot : fSlots)
	{
		uint16* record = store.data() + slot.fValueOffset;
		const ValueKind kind = ReadRecordKind(record);
		if (const VValueInfo* info = VValue::ValueInfoFromValueKind(kind))
			info->ByteSwapPtr(RecordData(record), true);
		VStream::SwapBytes(record, sizeof(ValueKind));
	}
	ioStream->PutData(store.data(), store.size() * sizeof(uint16));
	return ioStream->GetLastError();
}

bool VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::_FitsStreamForm() const
{
	for (const Slot& slot : fSlots)
	{
		if (slot.fValue != nullptr && !HasRecordForm(*slot.fValue))
			return false;
	}
	if (fStale)
		_Pack();
	return _KeysFitStreamForm() && fBackStore.size() <= VStream::kMaxFormLength;
}

VError VPackedDictionary_with_backstore<VPackedValue_VValueSingle>::ReadFromStream(VStream* ioStream)
{
	Clear();
	if (ioStream->GetLastError() != VE_OK)
		return ioStream->GetLastError();

	VError error = _ReadKeysFromStream(ioStream);
	int32 units = 0;
	if (error == VE_OK)
		error = GetInt32(ioStream, units);
	if (error == VE_OK && units < 0)
		error = DamagedStream();
	try
	{
		if (error == VE_OK)
			error = GetRawElements(ioStream, size_t(units), fBackStore);
		// Each slot's record starts where the previous one ends; each must lie inside the store.
		const bool foreign = ioStream->NeedSwap();
		size_t offset = 0;
		for (Slot& slot : fSlots)
		{
			if (error != VE_OK)
				break;
			slot.fValueOffset = offset;
			slot.fValue = nullptr;
			uint8* record = reinterpret_cast<uint8*>(fBackStore.data() + offset);
			size_t bytes = 0;
			if (!GetStreamRecordBytes(record, (fBackStore.size() - offset) * sizeof(uint16), foreign, bytes))
			{
				error = DamagedStream();
				break;
			}
			if (foreign)
			{
				VStream::SwapBytes(record, sizeof(ValueKind));
				if (const VValueInfo* info = VValue::ValueInfoFromValueKind(ReadRecordKind(record)))
					info->ByteSwapPtr(RecordData(record), false);
			}
			offset += (bytes + 1) / 2;
		}
		// Units past the last record belong to no value; kept, they would sit between the last
		// record and the next one appended, and the store written then could not be read back.
		if (error == VE_OK && offset < fBackStore.size())
			fBackStore.resize(offset);
	}
	catch (const std::bad_alloc&)
	{
		_ThrowError(VE_MEMORY_FULL);
		error = VE_MEMORY_FULL;
	}
	if (error != VE_OK)
	{
		Clear();
		return error;
	}
	return ioStream->GetLastError();
}

// ---------------------------------------------------------------------------------------------
// Element store

VPackedDictionary<VPackedValue_VBagArray>::VPackedDictionary(const VPackedDictionary& inOther)
	: VPackedDictionary_base(inOther)
{
	// The index starts empty; every slot gets a deep copy of its array.
	fHashMap.Clear();
	for (Slot& slot : fSlots)
	{
		VBagArray* source = slot.fValue;
		slot.fValue = nullptr;
		if (source != nullptr)
		{
			try
			{
				slot.fValue = new VBagArray(*source);
			}
			catch (const std::bad_alloc&)
			{
				slot.fValue = new (std::nothrow) VBagArray();
			}
		}
	}
}

VPackedDictionary<VPackedValue_VBagArray>::~VPackedDictionary()
{
	for (Slot& slot : fSlots)
		ReleaseRefCountable(&slot.fValue);
}

void VPackedDictionary<VPackedValue_VBagArray>::SetValue(const StPackedDictionaryKey& inKey, VBagArray* inArray)
{
	iterator slot = _Find(inKey);
	if (slot == fSlots.end())
	{
		slot = _AppendKeyAndSlot(inKey, Slot{fKeys.size(), nullptr});
		if (slot == fSlots.end())
			return;
	}
	CopyRefCountable(&slot->fValue, inArray);
}

VBagArray* VPackedDictionary<VPackedValue_VBagArray>::GetValue(const StPackedDictionaryKey& inKey) const
{
	const const_iterator slot = _Find(inKey);
	return (slot == fSlots.end()) ? nullptr : slot->fValue;
}

void VPackedDictionary<VPackedValue_VBagArray>::Clear(const StPackedDictionaryKey& inKey)
{
	const iterator slot = _Find(inKey);
	if (slot == fSlots.end())
		return;
	ReleaseRefCountable(&slot->fValue);
	_Clear(slot);
}

void VPackedDictionary<VPackedValue_VBagArray>::Clear()
{
	for (Slot& slot : fSlots)
		ReleaseRefCountable(&slot.fValue);
	_ClearKeys();
}

VError VPackedDictionary<VPackedValue_VBagArray>::ReadFromStream(VStream* ioStream, int32 inDepth)
{
	Clear();
	if (ioStream->GetLastError() != VE_OK)
		return ioStream->GetLastError();
	VError error = _ReadKeysFromStream(ioStream);
	for (Slot& slot : fSlots)
	{
		if (error != VE_OK)
			break;
		slot.fValue = new (std::nothrow) VBagArray();
		if (slot.fValue == nullptr)
		{
			_ThrowError(VE_MEMORY_FULL);
			error = VE_MEMORY_FULL;
			break;
		}
		error = slot.fValue->ReadFromStreamMinimal(ioStream, inDepth);
	}
	if (error == VE_OK)
		error = ioStream->GetLastError();
	if (error != VE_OK)
		Clear();
	return error;
}

}  // namespace plim

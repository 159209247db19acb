#pragma once
// The compact name-to-value store under every value bag. Keys are UTF-8 byte strings of at most
// 255 bytes kept in one byte buffer in insertion order; each key object carries its hash. The
// attribute store packs its values into one 16-bit backing store and makes value objects only
// when they are read; the element store maps names to retained bag arrays. Dictionaries of more
// than five keys get a small open-addressing index over prime table sizes.

#include <cstring>
#include <type_traits>
#include <vector>

#include "VObject.h"

namespace plim {

// Stream data whose counts, lengths, offsets or index do not hold together, or whose records
// cannot be checked: refused like data with a wrong signature.
constexpr VError VE_BAG_STREAM_DAMAGED = MakeKernelError(207);

class VString;
class VStream;
class VValueSingle;
class VValueInfo;
class VBagArray;

// The name of a bag attribute or element list: UTF-8 bytes, their length and a hash computed
// once. A key built from a literal borrows its bytes; the other constructors own a copy. A name
// that cannot be held (too long, or text that does not convert) gives the empty key marked
// invalid, so that readers of outside names can refuse it instead of storing it under "".
class StPackedDictionaryKey
{
public:
	// The longest key, in bytes; anything longer is the empty key, and not valid.
	static constexpr size_t kMaxKeyLength = 255;

	// Borrows a zero-terminated literal that outlives the key (the static keys of the system).
	constexpr StPackedDictionaryKey(const char* inLiteral)
		: fKey(""), fKeyLength(0), fOwnedKey(nullptr), fHash(0), fValid(true)
	{
		if (inLiteral != nullptr)
		{
			// The bytes the hash reads are kept while the literal is measured, so that the hash
			// reads only these copies and never past the literal's end.
			char head[16] = {};
			char ring[8] = {};
			size_t length = 0;
			while (length <= kMaxKeyLength && inLiteral[length] != 0)
			{
				if (length < 16)
					head[length] = inLiteral[length];
				ring[length % 8] = inLiteral[length];
				++length;
			}
			if (length <= kMaxKeyLength)
			{
				fKey = inLiteral;
				fKeyLength = length;
				if (length <= 16)
					fHash = GetHashCode(head, length);
				else
				{
					char tail[8] = {};
					for (size_t i = 0; i < 8; ++i)
						tail[i] = ring[(length - 8 + i) % 8];
					fHash = _HashOfEnds(uint32(length), head, tail);
				}
			}
			else
				fValid = false;
		}
	}

	// Borrows inLength bytes (no terminator needed) that outlive the key; more than 255 bytes
	// give the empty key.
	static StPackedDictionaryKey Borrow(const char* inBytes, size_t inLength)
	{
		StPackedDictionaryKey key(static_cast<const char*>(nullptr));
		if (inBytes != nullptr && inLength <= kMaxKeyLength)
		{
			key.fKey = inBytes;
			key.fKeyLength = inLength;
			key.fHash = GetHashCode(inBytes, inLength);
		}
		else if (inBytes != nullptr)
			key.fValid = false;
		return key;
	}

	// Copies inLength bytes (at most 255; a longer source gives the empty key) and terminates
	// the copy; nothing past the source's inLength bytes is read.
	StPackedDictionaryKey(const char* inBytes, size_t inLength);

	// The UTF-8 form of the text, each lone surrogate half taken as U+FFFD (what its bytes
	// would read back as, so a name is stable once stored); a text that needs more than 255
	// bytes, or that does not convert, gives the empty key.
	explicit StPackedDictionaryKey(const VString& inName);
	explicit StPackedDictionaryKey(const wchar_t* inName);

	StPackedDictionaryKey(const StPackedDictionaryKey& inOther) : fOwnedKey(nullptr) { _CopyFrom(inOther); }
	StPackedDictionaryKey& operator=(const StPackedDictionaryKey& inOther);
	constexpr ~StPackedDictionaryKey()
	{
		if (fOwnedKey != nullptr)
			delete[] fOwnedKey;
	}

	// Keeps the hash; an owning key's bytes are copied into a new array of its own, a borrowing
	// key borrows the same bytes.
	void _CopyFrom(const StPackedDictionaryKey& inOther);

	const char* GetKey() const { return fKey; }
	size_t GetKeyLength() const { return fKeyLength; }
	uint32 GetHash() const { return fHash; }
	// False when the key was made from a name it could not hold; such a key is the empty key.
	bool IsValid() const { return fValid; }

	// Byte-by-byte equality of length and bytes; the hash is not compared.
	bool Equals(const char* inBytes, size_t inLength) const
	{
		return inLength == fKeyLength && SameBytes(inBytes, fKey, inLength);
	}
	// Whether inCount bytes are the same. Keys of up to 16 bytes (nearly every key) are compared
	// with two overlapping word loads that together cover every byte, with no call out; a lookup
	// compares several keys.
	static bool SameBytes(const char* inA, const char* inB, size_t inCount)
	{
		if (inCount >= 8 && inCount <= 16)
		{
			uint64 a0, b0, a1, b1;
			std::memcpy(&a0, inA, 8);
			std::memcpy(&b0, inB, 8);
			std::memcpy(&a1, inA + inCount - 8, 8);
			std::memcpy(&b1, inB + inCount - 8, 8);
			return ((a0 ^ b0) | (a1 ^ b1)) == 0;
		}
		if (inCount >= 4 && inCount < 8)
		{
			uint32 a0, b0, a1, b1;
			std::memcpy(&a0, inA, 4);
			std::memcpy(&b0, inB, 4);
			std::memcpy(&a1, inA + inCount - 4, 4);
			std::memcpy(&b1, inB + inCount - 4, 4);
			return ((a0 ^ b0) | (a1 ^ b1)) == 0;
		}
		if (inCount < 4)
		{
			for (size_t i = 0; i < inCount; ++i)
				if (inA[i] != inB[i])
					return false;
			return true;
		}
		return std::memcmp(inA, inB, inCount) == 0;
	}
	bool operator==(const StPackedDictionaryKey& inOther) const
	{
		return Equals(inOther.fKey, inOther.fKeyLength);
	}

	// Unsigned 32-bit wrapping arithmetic: h starts as the length, then h = h * 257 + byte over
	// all bytes of keys up to 16 bytes, else over the first 8 and the last 8. Empty keys hash to 0.
	static constexpr uint32 GetHashCode(const char* inBytes, size_t inLength)
	{
		if (inLength == 0)
			return 0;
		uint32 hash = uint32(inLength);
		if (inLength <= 16)
		{
			for (size_t i = 0; i < inLength; ++i)
				hash = hash * 257u + uint8(inBytes[i]);
		}
		else
			hash = _HashOfEnds(uint32(inLength), inBytes, inBytes + inLength - 8);
		return hash;
	}

private:
	// The hash of a key longer than 16 bytes from its first and last 8 bytes.
	static constexpr uint32 _HashOfEnds(uint32 inLength, const char* inFirst8, const char* inLast8)
	{
		uint32 hash = inLength;
		for (size_t i = 0; i < 8; ++i)
			hash = hash * 257u + uint8(inFirst8[i]);
		for (size_t i = 0; i < 8; ++i)
			hash = hash * 257u + uint8(inLast8[i]);
		return hash;
	}

	void _SetOwnedCopy(const char* inBytes, size_t inLength);

	const char* fKey;
	size_t fKeyLength;
	char* fOwnedKey;
	uint32 fHash;
	bool fValid;
};

// The index of a dictionary: buckets holding 0-based slot indices, or tag_empty. An empty
// bucket vector means the dictionary has no index.
class _VHashKeyMap
{
public:
	static constexpr int32 tag_empty = -1;

	// The table size for a number of keys; 0 beyond the supported range.
	static size_t _ComputeHashVectorSize(size_t inCount);

	// Replaces the table by empty buckets sized for inCount keys; false (and no index) when
	// the size is out of range or memory runs out.
	bool Rebuild(size_t inCount);

	// Linear probing from the home bucket; false when the table is full.
	bool Put(size_t inHash, size_t inSlotIndex);

	// The bucket for a hash; tag_empty when the map is empty.
	int32 GetHome(size_t inHash) const
	{
		if (fBuckets.empty())
			return tag_empty;
		// Key hashes and table sizes fit 32 bits: the 32-bit division is the cheaper one.
		const size_t size = fBuckets.size();
		const size_t home = (inHash | size) <= UINT32_MAX ? size_t(uint32(inHash) % uint32(size)) : inHash % size;
		return fBuckets[home];
	}

	// The stream form: int32 number of buckets, then the buckets. Reading replaces the table by
	// the one read (no index on failure); checking the buckets against the keys is the
	// dictionary's.
	VError WriteToStream(VStream* ioStream) const;
	// (A template, so that Rebuild(0) still means a count.)
	template <class Stream>
		requires std::is_base_of_v<VStream, Stream>
	VError Rebuild(Stream* ioStream)
	{
		return _RebuildFromStream(ioStream);
	}

	void Clear() { std::vector<int32>().swap(fBuckets); }
	bool IsEmpty() const { return fBuckets.empty(); }
	size_t GetSize() const { return fBuckets.size(); }
	const std::vector<int32>& GetBuckets() const { return fBuckets; }

private:
	VError _RebuildFromStream(VStream* ioStream);

	std::vector<int32> fBuckets;
};

// The value policies of the two dictionaries.
class VPackedValue_VValueSingle
{
public:
	// Makes the cache hold inValue: kept when it is the very object, filled in place when of the
	// same kind, otherwise replaced by a clone.
	static void SetValue(const VValueSingle& inValue, VValueSingle*& ioCache);

	// The size in bytes of a stored record, its 16-bit kind included.
	static size_t GetValueAllocatedBytes(const void* inRecord);

	// Writes kind and pointer form over the record when they need exactly its size.
	static bool SaveValueCheckSpace(const VValueSingle& inValue, void* ioRecord);
};

class VPackedValue_VBagArray
{
};

template <class Policy>
struct _VPackedDictionary_with_backstore_slot
{
	size_t fKeyOffset;
	// In 16-bit units from the start of the backing store; packing moves it.
	mutable size_t fValueOffset;
	// Owned by the dictionary; null until the value is made from its record.
	mutable VValueSingle* fValue;
};

template <class Policy>
struct _VPackedDictionary_slot
{
	size_t fKeyOffset;
	// One reference held by the dictionary.
	VBagArray* fValue;
};

// Keys and slots in insertion order, with the optional index.
template <class Slot>
class VPackedDictionary_base : public VObject
{
public:
	using SlotVector = std::vector<Slot>;
	using iterator = typename SlotVector::iterator;
	using const_iterator = typename SlotVector::const_iterator;

	// A dictionary of more than this many keys gets an index at its next lookup.
	static constexpr size_t kMaxKeysWithoutIndex = 5;

	VPackedDictionary_base() = default;
	VPackedDictionary_base(const VPackedDictionary_base&) = default;
	VPackedDictionary_base& operator=(const VPackedDictionary_base&) = default;
	~VPackedDictionary_base() override = default;

	size_t GetCount() const { return fSlots.size(); }
	bool IsEmpty() const { return fSlots.empty(); }

	iterator begin() { return fSlots.begin(); }
	iterator end() { return fSlots.end(); }
	const_iterator begin() const { return fSlots.begin(); }
	const_iterator end() const { return fSlots.end(); }

	// Lookup; builds the index first when the dictionary holds more than five keys.
	iterator _Find(const StPackedDictionaryKey& inKey);
	const_iterator _Find(const StPackedDictionaryKey& inKey) const;

	// The n-th slot (1-based, insertion order) and its name decoded from UTF-8; out of range
	// gives end() and an empty name.
	iterator _FindNth(int inIndex, VString* outName);
	const_iterator _FindNth(int inIndex, VString* outName) const;

	// Appends a key whose slot the caller filled (key offset = former size of the key bytes);
	// end() when memory ran out, with nothing appended.
	iterator _AppendKeyAndSlot(const StPackedDictionaryKey& inKey, const Slot& inSlot);

	// Removes the key entry and the slot, and empties the index.
	void _Clear(iterator inSlot);

	bool BuildHashKeyMapIfNecessary() const;
	void _FillHashKeyMap() const;
	const_iterator _FindWithMap(const StPackedDictionaryKey& inKey) const;

	// The key bytes of a slot (not terminated) and their length.
	const char* GetKeyBytes(const Slot& inSlot) const
	{
		return reinterpret_cast<const char*>(fKeys.data() + inSlot.fKeyOffset + 1);
	}
	size_t GetKeyLength(const Slot& inSlot) const { return fKeys[inSlot.fKeyOffset]; }
	StPackedDictionaryKey GetKey(const Slot& inSlot) const
	{
		return StPackedDictionaryKey(GetKeyBytes(inSlot), GetKeyLength(inSlot));
	}

	// The keys block of the stream forms: int32 count, int32 size, the key bytes, then a flag
	// byte and the index when it is asked for and exists. Reading checks every count, length and
	// bucket against the data before using it and leaves no key on failure.
	VError _WriteKeysToStream(VStream* ioStream, bool inWithIndex) const;
	VError _ReadKeysFromStream(VStream* ioStream);
	// Whether the int32 count and size of the keys block carry the keys.
	bool _KeysFitStreamForm() const;

	const std::vector<uint8>& GetKeyBytesBlock() const { return fKeys; }
	const _VHashKeyMap& GetHashKeyMap() const { return fHashMap; }

protected:
	size_t _IndexOf(const_iterator inSlot) const { return size_t(inSlot - fSlots.begin()); }
	void _ClearKeys();
	// A read index is used only when every bucket names a slot and every key's home bucket is
	// taken, so that lookups through it find every key.
	bool _IsHashKeyMapSound() const;

	std::vector<uint8> fKeys;
	SlotVector fSlots;
	mutable _VHashKeyMap fHashMap;
};

template <class Policy>
class VPackedDictionary_with_backstore;

// The attribute store of a bag.
template <>
class VPackedDictionary_with_backstore<VPackedValue_VValueSingle>
	: public VPackedDictionary_base<_VPackedDictionary_with_backstore_slot<VPackedValue_VValueSingle>>
{
public:
	using Slot = _VPackedDictionary_with_backstore_slot<VPackedValue_VValueSingle>;

	VPackedDictionary_with_backstore() = default;
	VPackedDictionary_with_backstore(const VPackedDictionary_with_backstore&) = delete;
	~VPackedDictionary_with_backstore() override;

	// Fills this dictionary from another: the other is packed first when stale; records are
	// copied, cached values are not.
	VPackedDictionary_with_backstore& operator=(const VPackedDictionary_with_backstore& inOther);

	// The setters refuse a value that no record can hold (a blob of 2^31 bytes or more, whose
	// pointer form has no length for it): VE_INVALID_PARAMETER is pushed and nothing changes.
	// Replaces the value of the key, or appends the key.
	void SetValue(const StPackedDictionaryKey& inKey, const VValueSingle& inValue);
	// Replaces the value of an existing key; false when absent (true for a refused value).
	bool SetExistingValue(const StPackedDictionaryKey& inKey, const VValueSingle& inValue);
	// Appends without looking for the key.
	void Append(const StPackedDictionaryKey& inKey, const VValueSingle& inValue);
	// Appends a key with room for a record of inBytes bytes that the caller writes.
	iterator _Append(const StPackedDictionaryKey& inKey, size_t inBytes);

	// Copies the value into outValue, converting to its kind; false when absent.
	bool GetValue(const StPackedDictionaryKey& inKey, VValueSingle& outValue) const;
	// The value object of a slot, made and cached on demand; null for end() or a record that
	// cannot be read.
	VValueSingle* _GetValue(const_iterator inSlot) const;

	// Removes one key with its value; nothing when absent.
	void Clear(const StPackedDictionaryKey& inKey);
	// Removes every key and value.
	void Clear();

	// Brings the backing store up to date with the cached values.
	void _Pack() const;

	// The stream form: the keys block, int32 number of units, the records in the stream's byte
	// order. Writing packs a stale store first (VE_MEMORY_FULL when it cannot) and leaves the
	// dictionary unchanged; a dictionary the form cannot carry is refused with
	// VE_INVALID_PARAMETER (stored in the stream) before anything is written. Reading empties
	// it first, checks every record against the data, drops units past the last record, and
	// leaves it empty on failure.
	VError WriteToStream(VStream* ioStream, bool inWithIndex) const;
	VError ReadFromStream(VStream* ioStream);
	// Whether the stream form carries the dictionary: every value has a record (a cached value
	// changed in place may have outgrown it) and the int32 fields hold the keys and the store.
	// Packs a stale store.
	bool _FitsStreamForm() const;

	bool IsStale() const { return fStale; }
	// For callers that changed a cached value in place: its record is out of date until the
	// next packing.
	void _SetStale() const { fStale = true; }
	const std::vector<uint16>& GetBackingStore() const { return fBackStore; }
	// The record of a slot and its extent in 16-bit units up to the next record.
	const uint16* GetRecord(const Slot& inSlot) const { return fBackStore.data() + inSlot.fValueOffset; }
	size_t GetRecordUnits(const_iterator inSlot) const;

private:
	void _DeleteCachedValues();
	// The size in bytes a slot's record claims, or kUnreadableRecord when that reaches past the
	// record's extent (a damaged store): such a record is neither read nor overwritten.
	static constexpr size_t kUnreadableRecord = size_t(-1);
	size_t _GetRecordBytes(const_iterator inSlot) const;
	bool _SaveValueCheckSpace(const_iterator inSlot, const VValueSingle& inValue) const;
	// The value info of a record whose size lies inside its extent, else null.
	const VValueInfo* _GetReadableInfo(const_iterator inSlot) const;

	mutable std::vector<uint16> fBackStore;
	mutable bool fStale = false;
};

template <class Policy>
class VPackedDictionary;

// The element store of a bag: names to retained bag arrays.
template <>
class VPackedDictionary<VPackedValue_VBagArray>
	: public VPackedDictionary_base<_VPackedDictionary_slot<VPackedValue_VBagArray>>
{
public:
	using Slot = _VPackedDictionary_slot<VPackedValue_VBagArray>;

	VPackedDictionary() = default;
	// Copies keys and slots and gives every slot a deep copy of its array.
	VPackedDictionary(const VPackedDictionary& inOther);
	VPackedDictionary& operator=(const VPackedDictionary&) = delete;
	~VPackedDictionary() override;

	// Finds or appends the key; the given array is retained and a different old one released.
	void SetValue(const StPackedDictionaryKey& inKey, VBagArray* inArray);

	// The array of a key, not retained; null when absent.
	VBagArray* GetValue(const StPackedDictionaryKey& inKey) const;

	// Releases the array of the key and removes the key; nothing when absent.
	void Clear(const StPackedDictionaryKey& inKey);
	// Releases every array and removes every key.
	void Clear();

	// Reads the keys block and one bag array per key (its bags at nesting level inDepth);
	// empty on failure. The keys block is written by the bag, between the lists.
	VError ReadFromStream(VStream* ioStream, int32 inDepth = 0);
};

using VPackedVValueSingleDictionary = VPackedDictionary_with_backstore<VPackedValue_VValueSingle>;
using VPackedVBagArrayDictionary = VPackedDictionary<VPackedValue_VBagArray>;

}  // namespace plim

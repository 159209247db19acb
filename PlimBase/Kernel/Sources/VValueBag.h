#pragma once
// `VValueBag` is the toolbox's general record: a reference-counted tree whose nodes carry named
// attributes (single values), an optional text (the attribute "<>") and named lists of child
// bags (`VBagArray`). Attributes live in a packed dictionary with a 16-bit backing store, element
// lists in a second dictionary of retained arrays; both keep insertion order. Most code reads
// and writes attributes through typed static keys (`StBagKeyNoDefault`, `StBagKeyWithDefault`).

#include <type_traits>
#include <vector>

#include "VLong.h"
#include "VPackedDictionary.h"
#include "VString.h"

namespace plim {

class VValueBag;
class VUUID;
class IBaggable;

// The children of one element name: retained bags, positions from 1.
class VBagArray : public VObject, public IRefCountable
{
public:
	VBagArray() = default;
	// A deep copy: one new bag per bag of the source. Running out of memory leaves the copy
	// with the bags copied so far.
	VBagArray(const VBagArray& inOther);
	VBagArray& operator=(const VBagArray&) = delete;
	~VBagArray() override;

	int32 GetCount() const { return int32(fArray.size()); }
	// The bag at a position, not retained; null out of range.
	VValueBag* GetNth(int32 inIndex) const
	{
		return (inIndex >= 1 && size_t(inIndex) <= fArray.size()) ? fArray[size_t(inIndex) - 1] : nullptr;
	}

	// Appends and retains; false for a null bag or when the array cannot grow.
	bool AddTail(VValueBag* inBag);
	// Inserts at a position clamped to 1..count + 1 and retains; false for a null bag or a failed
	// growth.
	bool AddNth(VValueBag* inBag, int32 inIndex);
	// Replaces the bag at a position (1..count), retaining the new one and releasing the old one.
	void SetNth(VValueBag* inBag, int32 inIndex);
	// Releases and removes the bag at a position; nothing out of range.
	void DeleteNth(int32 inIndex);
	// Removes the first position holding this very bag without releasing it: the array's
	// reference passes to the caller.
	void Delete(VValueBag* inBag);
	// Releases every bag.
	void Destroy();
	// The position of the first slot holding this very bag; 0 when absent.
	int32 Find(VValueBag* inBag) const;
	// The bag at a position, retained for the caller; out of range, a new empty bag (never null).
	VValueBag* RetainNth(int32 inIndex) const;

private:
	std::vector<VValueBag*> fArray;
};

class VValueBag : public VValue, public IRefCountable
{
public:
	using VAttributes = VPackedDictionary_with_backstore<VPackedValue_VValueSingle>;
	using VElements = VPackedDictionary<VPackedValue_VBagArray>;

	// An empty bag with one reference: dirty, not null.
	VValueBag();
	// Attributes copied from their records (the source is packed first); every child bag
	// copied. Running out of memory leaves the copy without some of the source's children.
	VValueBag(const VValueBag& inOther);
	VValueBag& operator=(const VValueBag&) = delete;

	// A deep copy with one reference, owned by the caller.
	VValueBag* Clone() const override;
	// Empties the bag: attributes, text and every element list.
	void Destroy();

	// Value operations.
	const VValueInfo* GetValueInfo() const override;
	// The attributes as "name = value" lines, then each element name with its children.
	CharSet DebugDump(char* outBuffer, int& ioSize) const override;

	// The JSON, XML and stream forms are written by the bag's form layers; until one is linked
	// in, these report VE_UNIMPLEMENTED (pushed) and leave the bag and the target unchanged.
	VError FromJSONString(const VString& inJSONString, uint32 inOptions = 0) override;
	VError GetJSONString(VString& outJSONString, uint32 inOptions = 0) const override;
	VError FromJSONValue(const VJSONValue& inJSONValue) override;
	VError GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions = 0) const override;
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;

	// Attributes: the operations of the attribute store, always with single values. Setting
	// stores a copy; reading converts into the caller's kind.
	VAttributes& GetAttributes() { return fAttributes; }
	const VAttributes& GetAttributes() const { return fAttributes; }

	void SetValue(const StPackedDictionaryKey& inKey, const VValueSingle& inValue)
	{
		fAttributes.SetValue(inKey, inValue);
	}
	bool SetExistingValue(const StPackedDictionaryKey& inKey, const VValueSingle& inValue)
	{
		return fAttributes.SetExistingValue(inKey, inValue);
	}
	void Append(const StPackedDictionaryKey& inKey, const VValueSingle& inValue) { fAttributes.Append(inKey, inValue); }
	bool GetValue(const StPackedDictionaryKey& inKey, VValueSingle& outValue) const
	{
		return fAttributes.GetValue(inKey, outValue);
	}
	// The attribute's value object (made on demand and kept by the bag), or null.
	const VValueSingle* GetAttribute(const StPackedDictionaryKey& inKey) const
	{
		return fAttributes._GetValue(fAttributes._Find(inKey));
	}
	bool AttributeExists(const StPackedDictionaryKey& inKey) const { return fAttributes._Find(inKey) != fAttributes.end(); }
	// Removes one attribute; the bag itself is emptied with Destroy.
	using VValue::Clear;
	void Clear(const StPackedDictionaryKey& inKey) { fAttributes.Clear(inKey); }

	int32 GetAttributesCount() const { return int32(fAttributes.GetCount()); }
	// The n-th attribute (1-based, insertion order) and its name; null and an empty name out of
	// range.
	const VValueSingle* GetNthAttribute(int32 inIndex, VString* outName) const
	{
		return fAttributes._GetValue(fAttributes._FindNth(inIndex, outName));
	}

	// Text content: the attribute "<>".
	static const StPackedDictionaryKey& CDataAttributeName();
	// Appends to the text, turning a stored value of another kind into its text first.
	void AppendToCData(const VString& inText);

	// Elements.
	// The list of a name, not retained; null when absent.
	VBagArray* GetElements(const StPackedDictionaryKey& inName) const;
	// Makes inArray (retained) the list of the name; a null array is refused.
	void SetElements(const StPackedDictionaryKey& inName, VBagArray* inArray);
	int32 GetElementNamesCount() const;
	// The list of the n-th element name (1-based, insertion order) and the name; out of range,
	// null and an empty name.
	VBagArray* GetNthElementName(int32 inIndex, VString* outName) const;
	// Appends a child (retained) to the list of the name, creating the list; a null bag is ignored.
	void AddElement(const StPackedDictionaryKey& inName, VValueBag* inBag);
	// Adds an object that saves itself into a bag. Until the bag loader is linked in this
	// reports VE_UNIMPLEMENTED (pushed) and adds nothing.
	VError AddElement(const IBaggable* inObject);
	// Releases the list of the name and removes the name; nothing when absent.
	void RemoveElements(const StPackedDictionaryKey& inName);
	// Makes inBag the only child of the name, or removes the name for a null bag. False when
	// nothing was added (null bag, or the bag was already the only child).
	bool ReplaceElement(const StPackedDictionaryKey& inName, VValueBag* inBag);

	// No attribute and no element name.
	bool IsEmpty() const;

	static const VValueInfo_default<VValueBag, ValueKind_Bag> sInfo;

protected:
	// Bags are destroyed through Release only.
	~VValueBag() override;

private:
	void _BuildDebugText(VString& outText) const;
	VElements* _GetOrCreateElements();

	VAttributes fAttributes;
	VElements* fElements = nullptr;
};

// How a typed key moves a T into and out of its value class V.
template <class T, class V>
struct _BagKeyValue
{
	static void Store(VValueBag* ioBag, const StPackedDictionaryKey& inKey, const T& inValue)
	{
		if constexpr (std::is_same_v<V, const char*>)
		{
			ioBag->SetValue(inKey, VString(inValue));
		}
		else if constexpr (std::is_same_v<T, V>)
		{
			ioBag->SetValue(inKey, inValue);
		}
		else if constexpr (std::is_same_v<V, VBoolean>)
		{
			VBoolean value;
			value.FromBoolean(uint8(inValue ? 1 : 0));
			ioBag->SetValue(inKey, value);
		}
		else if constexpr (std::is_same_v<V, VLong8>)
		{
			VLong8 value;
			value.FromLong8(int64(inValue));
			ioBag->SetValue(inKey, value);
		}
		else
		{
			static_assert(std::is_same_v<V, VLong>, "no conversion for this typed key");
			VLong value;
			value.FromLong(int32(inValue));
			ioBag->SetValue(inKey, value);
		}
	}

	static bool Load(const VValueBag* inBag, const StPackedDictionaryKey& inKey, T& outValue)
	{
		static_assert(!std::is_same_v<V, const char*>, "a C string key can only be written");
		if constexpr (std::is_same_v<T, V>)
		{
			return inBag->GetValue(inKey, outValue);
		}
		else
		{
			V value;
			if (!inBag->GetValue(inKey, value))
				return false;
			if constexpr (std::is_same_v<V, VBoolean>)
				outValue = T(value.GetBoolean() != 0);
			else if constexpr (std::is_same_v<V, VLong8>)
				outValue = T(value.GetLong8());
			else
				outValue = T(value.GetLong());
			return true;
		}
	}
};

// A typed static key: the name of an attribute whose value is passed as a T and stored as a V.
template <class T, class V>
class StBagKeyNoDefault : public StPackedDictionaryKey
{
public:
	constexpr StBagKeyNoDefault(const char* inName) : StPackedDictionaryKey(inName) {}

	// Stores V(value) under the key; nothing for a null bag.
	void Set(VValueBag* ioBag, const T& inValue) const
	{
		if (ioBag != nullptr)
			_BagKeyValue<T, V>::Store(ioBag, *this, inValue);
	}
	// Reads the attribute through a V; false when absent (or for a null bag).
	bool Get(const VValueBag* inBag, T& outValue) const
	{
		return inBag != nullptr && _BagKeyValue<T, V>::Load(inBag, *this, outValue);
	}
};

// The same with a default: setting the default removes the attribute, and reading an absent
// attribute gives the default, so a bag never holds an attribute equal to its key's default.
template <class T, class V>
class StBagKeyWithDefault : public StPackedDictionaryKey
{
public:
	constexpr StBagKeyWithDefault(const char* inName, const T& inDefault)
		: StPackedDictionaryKey(inName), fDefault(inDefault)
	{
	}

	void Set(VValueBag* ioBag, const T& inValue) const
	{
		if (ioBag == nullptr)
			return;
		if (inValue == fDefault)
			ioBag->Clear(*this);
		else
			_BagKeyValue<T, V>::Store(ioBag, *this, inValue);
	}

	T Get(const VValueBag* inBag) const
	{
		T value = fDefault;
		if (inBag == nullptr || !_BagKeyValue<T, V>::Load(inBag, *this, value))
			return fDefault;
		return value;
	}

	const T& GetDefault() const { return fDefault; }

private:
	T fDefault;
};

}  // namespace plim

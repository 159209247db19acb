#pragma once
// `VValueBag` is the toolbox's general record: a reference-counted tree whose nodes carry named
// attributes (single values), an optional text (the attribute "<>") and named lists of child
// bags (`VBagArray`). Attributes live in a packed dictionary with a 16-bit backing store, element
// lists in a second dictionary of retained arrays; both keep insertion order. Most code reads
// and writes attributes through typed static keys (`StBagKeyNoDefault`, `StBagKeyWithDefault`).
// A bag is written as XML (`DumpXML`), as JSON (`GetJSONString`) and to byte streams in its
// 'VBAG' form (`WriteToStream`/`ReadFromStream`); paths of element names reach into the tree,
// and bags merge (`UnionClone`, `Override`) and reorder their element names (`SortElements`).

#include <type_traits>
#include <utility>
#include <vector>

#include "VLong.h"
#include "VPackedDictionary.h"
#include "VString.h"

namespace plim {

class VValueBag;
class VUUID;
class VBagLoader;
class VJSONObject;

// The bag's own JSON writer option: a list of exactly one bag is written as that bag's object.
constexpr uint32 kJSONStringifyUniqueElementAsObject = 0x020;

// A bag stream whose version is not the one this toolbox writes.
constexpr VError VE_BAG_STREAM_BAD_VERSION = MakeKernelError(212);

// An object that saves itself into a bag (under an element name of its choice) and loads back
// from one. `VValueBag::AddElement(const IBaggable*)` adds such an object as a child.
class IBaggable
{
public:
	virtual ~IBaggable() = default;
	// The default calls LoadFromBag; implementations that resolve references use the loader.
	virtual VError LoadFromBagWithLoader(const VValueBag& inBag, VBagLoader* inLoader, void* inContext = nullptr);
	// The default does nothing and returns 0.
	virtual VError LoadFromBag(const VValueBag& inBag);
	// Fills the bag and names the element under which it is to be stored.
	virtual VError SaveToBag(VValueBag& ioBag, VString& outKind) const = 0;
};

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

	// Appends and retains; false for a null bag or when the array cannot grow (it holds at most
	// INT32_MAX bags).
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

	// The minimal stream form: int32 number of bags, then each bag's minimal form (with its
	// indexes). Reading appends the bags read; inDepth is the nesting level of those bags,
	// bounded by VValueBag::kMaxStreamNesting. Writing refuses, as the bag's does, a list the
	// form cannot carry.
	VError WriteToStreamMinimal(VStream* ioStream) const;
	VError ReadFromStreamMinimal(VStream* ioStream, int32 inDepth = 0);
	// The writing without the check, for the bag's writer, which checks the whole tree first.
	VError _WriteToStreamMinimal(VStream* ioStream) const;
	// Whether the stream form carries the list and its bags at nesting level inDepth.
	bool _FitsStreamForm(int32 inDepth) const;

	// The JSON array of the list's bags.
	void _GetJSONString(VString& ioJSONString, int& ioLevel, bool inPretty, uint32 inOptions) const;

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

	// JSON form. The writer (options: kJSONStringifyPretty, kJSONStringifyUniqueElementAsObject)
	// always succeeds; a blob attribute is written as its bytes in Base64 in a string.
	// FromJSONString reads one object of the text into the bag, adding to what it holds (option
	// 0x1000: only "!!"-framed dates are dates). FromBinaryJSONValue reports VE_UNIMPLEMENTED
	// (pushed) and leaves the bag as it is. The JSON value forms go through the JSON value's
	// parser and writer.
	VError FromJSONString(const VString& inJSONString, uint32 inOptions = 0) override;
	VError GetJSONString(VString& outJSONString, uint32 inOptions = 0) const override;
	VError FromJSONValue(const VJSONValue& inJSONValue) override;
	VError GetJSONValue(VJSONValue& outJSONValue, uint32 inOptions = 0) const override;
	VError FromBinaryJSONValue(const VJSONValue& inJSONValue);
	// Appends the bag's object at a nesting level.
	void _GetJSONString(VString& ioJSONString, int& ioLevel, bool inPretty, uint32 inOptions) const;
	// The JSON text parsed back into an object the caller releases; null (and the error) when
	// it cannot be parsed or is not an object.
	VJSONObject* BuildJSONObject(VError& outError) const;

	// Stream forms. The 'VBAG' form: signature, version 1, a reserved int16, then the minimal
	// form with indexes. Reading empties the bag first; a wrong signature gives
	// VE_STREAM_BAD_SIGNATURE, a wrong version VE_BAG_STREAM_BAD_VERSION (neither pushed), data
	// that does not hold together VE_BAG_STREAM_DAMAGED. Writing refuses with
	// VE_INVALID_PARAMETER (stored in the stream), before anything is written, a tree the
	// reader would not give back: a count or size past the int32 fields, a blob its length field
	// cannot carry, or bags nested deeper than kMaxStreamNesting.
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;
	// The minimal form: a flags byte (1 attributes, 2 elements), the attribute store, then the
	// element names and one bag list per name. inWithIndex asks for this bag's own indexes;
	// children always carry theirs.
	VError WriteToStreamMinimal(VStream* ioStream, bool inWithIndex) const;
	VError ReadFromStreamMinimal(VStream* ioStream);
	// The earlier form without header: attribute names, values with their kinds, element
	// names and bag lists.
	VError _ReadFromStream_v1(VStream* ioStream);

	// Bags nested deeper than this in a stream are refused.
	static constexpr int32 kMaxStreamNesting = 128;

	// XML form: the bag as one element named inName, attributes as XML attributes, the text
	// as character data (plain or CDATA) after the child elements; with inIndent, TABs by depth.
	void DumpXML(VString& ioXML, const VString& inName, bool inIndent) const;
	// The writer (it walks the tree without recursion); a level of -1 indents nothing at any depth.
	void _DumpXML(VString& ioXML, const VString& inName, int inLevel) const;
	// min(level, 100) TABs; nothing below 1.
	static void DumpXMLIndentation(VString& ioXML, int inLevel);
	// The opening tag; inCDataAttributeIndex is the 1-based position of the text attribute (0
	// without one).
	void DumpXMLAttributes(VString& ioXML, const VString& inName, int inCDataAttributeIndex, int inLevel) const;
	// The text of the attribute at that position; true when written plain, false as CDATA.
	bool DumpXMLCData(VString& ioXML, int inCDataAttributeIndex) const;
	// True when the text holds a unit of [inSetBegin, inSetEnd), or TAB, LF or CR together with
	// a character that is none of space, TAB, LF, CR.
	static bool NeedsEscapeSequence(const VString& inText, const UniChar* inSetBegin, const UniChar* inSetEnd);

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
	// The attributes by which the JSON forms mark an element that stays an object, and the
	// placeholder element that an array of plain values is read into.
	static const StPackedDictionaryKey sObjectUnicKey;
	static const StPackedDictionaryKey sFakeArrayElementKey;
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
	// Adds an object that saves itself into a bag, under the name it gives; its SaveToBag
	// error is returned and then nothing is added. A null object gives 0.
	VError AddElement(const IBaggable* inObject);
	// Releases the list of the name and removes the name; nothing when absent.
	void RemoveElements(const StPackedDictionaryKey& inName);
	// Makes inBag the only child of the name, or removes the name for a null bag. False when
	// nothing was added (null bag, or the bag was already the only child).
	bool ReplaceElement(const StPackedDictionaryKey& inName, VValueBag* inBag);

	// No attribute and no element name.
	bool IsEmpty() const;

	// Paths: element names separated by "/"; each step goes to the first child of the name.
	// Both splitters return false, appending nothing, for a name longer than a key can hold
	// (255 UTF-8 bytes). The UTF-8 form borrows the path's bytes.
	static bool GetKeysFromPath(const VString& inPath, std::vector<StPackedDictionaryKey>& outKeys);
	static bool GetKeysFromUTF8PathNoCopy(const char* inPath, std::vector<StPackedDictionaryKey>& outKeys);
	// The bag at the end of the path, not retained (this bag for an empty path); null when a
	// step is missing.
	VValueBag* GetUniqueElementByPath(const std::vector<StPackedDictionaryKey>& inKeys) const;
	VValueBag* GetUniqueElementByPath(const VString& inPath) const;
	// The same, creating the missing bags as only children; not retained.
	VValueBag* GetElementByPathAndCreateIfDontExists(const std::vector<StPackedDictionaryKey>& inKeys);
	// ReplaceElement of the last name in the bag the other names reach (created for a bag; for
	// a null bag, the name is removed where it exists and the result is true).
	bool ReplaceElementByPath(const std::vector<StPackedDictionaryKey>& inKeys, VValueBag* inBag);
	// The one child of the element name whose attribute equals the value, retained; null for
	// none or several. A child without the attribute compares as the value's cleared state.
	VValueBag* RetainUniqueElementWithAttribute(const StPackedDictionaryKey& inElementName,
											   const StPackedDictionaryKey& inAttributeName,
											   const VValueSingle& inValue) const;
	// The only child of the only element name, not retained, with that name; else null and
	// an empty name.
	VValueBag* GetUniqueElementAnyKind(VString& outName) const;

	// Merging. UnionClone sets the other bag's attributes here and appends clones of its
	// children; Override does the same but merges, recursively, a child that is the only one
	// of its name on both sides. False when a clone fails (the merge stops there).
	bool UnionClone(const VValueBag* inOther);
	bool Override(const VValueBag* inOther);

	// Element ordering. A row names an element, then up to ten child element names in the wanted
	// order (ending at the first null); a table ends with a row whose first pointer is null.
	struct StBagElementsOrdering
	{
		const StPackedDictionaryKey* fNames[11];
	};
	// Reorders the element names of the tree after the table, starting with the row of inName:
	// names the row does not list first, then the listed ones in row order.
	void SortElements(const StPackedDictionaryKey& inName, const StBagElementsOrdering* inTable);
	void _SortElements(const StBagElementsOrdering* inRow, const StBagElementsOrdering* inTable);
	static bool PositionComparatorStrict(const std::pair<int, int>& inA, const std::pair<int, int>& inB)
	{
		return inA.second < inB.second;
	}

	static const VValueInfo_default<VValueBag, ValueKind_Bag> sInfo;

protected:
	// Bags are destroyed through Release only.
	~VValueBag() override;

private:
	// The arrays read their bags' minimal forms at their nesting level.
	friend class VBagArray;

	void _BuildDebugText(VString& outText) const;
	VElements* _GetOrCreateElements();
	VError _ReadFromStreamMinimal(VStream* ioStream, int32 inDepth);
	// The minimal form without the check of the tree.
	VError _WriteToStreamMinimal(VStream* ioStream, bool inWithIndex) const;
	// Whether the stream form carries the bag and its children, the bag at nesting level inDepth.
	bool _FitsStreamForm(int32 inDepth) const;
	// Sets each attribute of the other bag here (the first step of both merges).
	void _MergeAttributes(const VValueBag& inOther);
	// Appends clones of the first inCount children of the list under the name.
	bool _AddClones(const StPackedDictionaryKey& inName, const VBagArray& inArray, int32 inCount);
	// The walk of both merges: the other bag's attributes, then inMerge(name, list) for each of its
	// element names with a list, until one returns false (the result).
	template <class Merge>
	bool _MergeFrom(const VValueBag* inOther, Merge inMerge);

	VAttributes fAttributes;
	VElements* fElements = nullptr;
};

// Guesses a typed value from the text of an XML attribute: a number (VLong, VLong8 or VReal),
// INF, -INF and NaN, true and false, a UUID, or else a copy of the text. Owned by the caller.
VValueSingle* ParseXMLValue(const VString& inText);

// Pieces of the bag's JSON text; the level counts TABs, used only when inPretty.
void AppendJSONNewline(VString& ioJSONString, bool inPretty);
void AjustJSONTab(VString& ioJSONString, int inLevel, bool inPretty);
void AppendBeginJSONObject(VString& ioJSONString, int& ioLevel, bool inPretty);
void AppendEndJSONObject(VString& ioJSONString, int& ioLevel, bool inPretty);
void AppendBeginJSONArray(VString& ioJSONString, int& ioLevel, bool inPretty);
void AppendEndJSONArray(VString& ioJSONString, int& ioLevel, bool inPretty);
void AppendJSONPropertyName(VString& ioJSONString, int inLevel, const VString& inName, bool inPretty);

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
	// The same into the toolbox's own int64 or uint64 for a key of the long long kind.
	template <OtherSpellingOf<T> U>
	bool Get(const VValueBag* inBag, U& outValue) const
	{
		T value{};
		if (!Get(inBag, value))
			return false;
		outValue = U(value);
		return true;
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

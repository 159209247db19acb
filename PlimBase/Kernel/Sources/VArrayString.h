#pragma once
// The arrays of owned values: `VArrayString` (the toolbox's list of strings), `VArrayFloat`
// (decimals), `VArrayBlob` and `VArrayImage` (pictures). Each element is a separately allocated
// value that the array owns; a slot may be empty, which is what every new slot is. Copies clone
// every element, so two arrays never share one; setting an element changes it in place or puts
// a clone of the given value in an empty slot.

#include <vector>

#include "VArrayValue.h"

namespace plim {

class VBlobWithPtr;
class VFloat;
class VString;

// What the arrays of owned values share: a slot of the block holds a pointer to an element of
// class E that the array owns (null for an empty slot). Deleting, swapping and copying work on
// the pointers; a copy clones every element.
template <class E>
class VArrayOwned : public VArrayValue
{
public:
	~VArrayOwned() override;

	bool Copy(const VArrayValue& inOther) override;
	void DeleteElements(int inFirst, int inNumber) override;

protected:
	explicit VArrayOwned(int inCount);
	// The copy starts empty: the concrete copy constructor calls Copy, which asks the class.
	VArrayOwned(const VArrayOwned& inOther) : VArrayValue(inOther) {}

	E* _GetElement(int inPos) const;
	void _SetElement(int inPos, E* inElement);
	// The body of SwapElements, which each class declares itself so that it keeps its place
	// after the class's own typed members.
	static void _SwapElements(uint8* ioData, int inA, int inB);
};

extern template class VArrayOwned<VString>;
extern template class VArrayOwned<VFloat>;
extern template class VArrayOwned<VValueSingle>;

// Strings, compared through the current task's collator: searches ignore case and diacritics,
// the sort counts them. An empty slot sorts before every string.
class VArrayString : public VArrayOwned<VString>
{
public:
	using InfoType = VValueInfo_array<VArrayString, ValueKind_ArrayString, char>;

	explicit VArrayString(int inCount = 0);
	VArrayString(const VArrayString& inOther);

	const VValueInfo* GetValueInfo() const override;
	VValue* Clone() const override { return new VArrayString(*this); }
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;

	void FromString(const VString& inValue, int inIndex) override;
	// Out of range: -1. An empty slot compares as an empty string.
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const override;

	ValueKind GetElemValueKind() const override { return ValueKind_String; }
	int Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const override;
	void FromValue(const VValueSingle& inValue, int inIndex) override;
	void GetValue(VValueSingle& outValue, int inIndex) const override;
	VValueSingle* CloneValue(int inIndex) const override;

	// Empty slots never match.
	virtual int Find(const VString& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const;
	// Out of range or an empty slot: the string is cleared.
	virtual void GetString(VString& outValue, int inIndex) const;
	void SwapElements(uint8* inData, int inA, int inB) override;
	int CompareElements(uint8* inData, int inA, int inB) override;

	// Binary search in an array sorted ascending; an empty slot compares as an empty string.
	int QuickFind(const VString& inValue) const;

	static const InfoType sInfo;
};

// Decimals. An empty slot compares as a default decimal.
class VArrayFloat : public VArrayOwned<VFloat>
{
public:
	using InfoType = VValueInfo_array<VArrayFloat, ValueKind_ArrayFloat, char>;

	explicit VArrayFloat(int inCount = 0);
	VArrayFloat(const VArrayFloat& inOther);

	const VValueInfo* GetValueInfo() const override;
	VValue* Clone() const override { return new VArrayFloat(*this); }
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;

	void FromFloat(const VFloat& inValue, int inIndex) override;
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const override;

	ValueKind GetElemValueKind() const override { return ValueKind_Float; }
	int Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const override;
	void FromValue(const VValueSingle& inValue, int inIndex) override;
	void GetValue(VValueSingle& outValue, int inIndex) const override;
	VValueSingle* CloneValue(int inIndex) const override;

	// Empty slots never match.
	virtual int Find(const VFloat& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const;
	// Out of range or an empty slot: the decimal is cleared.
	virtual void GetFloat(VFloat& outValue, int inIndex) const;
	void SwapElements(uint8* inData, int inA, int inB) override;
	int CompareElements(uint8* inData, int inA, int inB) override;

	int QuickFind(const VFloat& inValue) const;

	static const InfoType sInfo;
};

// Blobs. It has no typed getter or setter; elements are set from blob values only (copied into
// blobs of its own), any other value leaves the slot as it is.
class VArrayBlob : public VArrayOwned<VValueSingle>
{
public:
	using InfoType = VValueInfo_array<VArrayBlob, ValueKind_ArrayBlob, char>;

	explicit VArrayBlob(int inCount = 0);
	VArrayBlob(const VArrayBlob& inOther);

	const VValueInfo* GetValueInfo() const override;
	VValue* Clone() const override { return new VArrayBlob(*this); }
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	// An empty slot is written as an empty blob, which the reader accepts. An element of 2^31
	// bytes or more refuses the array (VE_INVALID_PARAMETER, stored in the stream) before
	// anything is written.
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;

	// Out of range: -1. An empty slot compares as an empty blob.
	CompareResult CompareTo(const VValueSingle& inValue, uint8 inDiacritical, int inIndex) const override;

	ValueKind GetElemValueKind() const override { return ValueKind_Blob; }
	// Matches by the elements' comparison with a blob copied from the value.
	int Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const override;
	void FromValue(const VValueSingle& inValue, int inIndex) override;
	void GetValue(VValueSingle& outValue, int inIndex) const override;
	VValueSingle* CloneValue(int inIndex) const override;

	void SwapElements(uint8* inData, int inA, int inB) override;
	int CompareElements(uint8* inData, int inA, int inB) override;

	static const InfoType sInfo;
};

// Pictures: values of kind 12, kept in a vector of their own (the base block is never used).
// No picture class is registered in this system, so elements only come from FromValue, and a
// stream read creates none.
class VArrayImage : public VArrayValue
{
public:
	using InfoType = VValueInfo_array<VArrayImage, ValueKind_ArrayImage, char>;

	explicit VArrayImage(int inCount = 0);
	~VArrayImage() override;

	VArrayImage(const VArrayImage&) = delete;
	VArrayImage& operator=(const VArrayImage&) = delete;

	const VValueInfo* GetValueInfo() const override;
	// No copy: Clone is null, as for any multiple value, and the array cannot be evaluated.
	VValue* Clone() const override { return nullptr; }
	bool CanBeEvaluated() const override { return false; }
	// No 'VVAL' prefix whatever the parameter.
	VError ReadFromStream(VStream* ioStream, int32 inParam = 0) override;
	VError WriteToStream(VStream* ioStream, int32 inParam = 0) const override;

	ValueKind GetElemValueKind() const override { return ValueKind_Image; }
	bool SetCount(int inCount) override;
	// Always 0.
	int Find(const VValueSingle& inValue, int inStart, uint8 inForward, CompareMethod inMethod) const override;
	void FromValue(const VValueSingle& inValue, int inIndex) override;
	// Copies only the element's null and dirty flags: there is no picture content to hand over.
	void GetValue(VValueSingle& outValue, int inIndex) const override;
	VValueSingle* CloneValue(int inIndex) const override;
	// Clones every element of another picture array.
	bool Copy(const VArrayValue& inOther) override;
	// inFirst counts from 1.
	void DeleteElements(int inFirst, int inNumber) override;

	// Pictures do not compare: both do nothing, so Sort leaves the array unchanged.
	void SwapElements(uint8* inData, int inA, int inB) override;
	int CompareElements(uint8* inData, int inA, int inB) override;

	void DeleteAllElements();

	static const InfoType sInfo;

private:
	std::vector<VValueSingle*> fElements;
};

}  // namespace plim

#pragma once
// `VArrayOf<T>` is the small growable array of plain values (numbers, pointers, function
// pointers), indexed from 1, that can refuse duplicates and has a hook to destroy the elements
// it removes; `VArrayRetainedPtrOf<T>` holds reference-counted pointers and releases the ones it
// removes or still holds when it goes away. `VArrayIteratorOf<T>` walks an array both ways.
// The block comes from the toolbox memory manager and grows by a step of elements.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "PlimTypes.h"
#include "VError.h"
#include "VMemory.h"
#include "VObject.h"

namespace plim {

// What a removal does with the removed elements.
enum ListDestroy : int32
{
	DESTROY = 0,			  // destroy them
	NO_DESTROY = 1,			  // keep them
	DESTROY_IF_FLAGGED = 2	  // destroy them when the array's destroy flag is set
};

template <class T>
class VArrayOf : public VObject
{
	static_assert(std::is_trivially_copyable_v<T>, "VArrayOf holds plain values that move as bytes");

public:
	// The largest count: counts and capacities are signed 32-bit numbers.
	static constexpr int32 kMaxCount = INT32_MAX;

	VArrayOf() = default;
	VArrayOf(const VArrayOf&) = delete;
	VArrayOf& operator=(const VArrayOf&) = delete;
	~VArrayOf() override { Destroy(DESTROY_IF_FLAGGED); }

	int32 GetCount() const { return fCount; }
	int32 GetCapacity() const { return fCapacity; }
	bool IsEmpty() const { return fCount == 0; }

	void SetUnique(bool inUnique) { fUnique = inUnique; }
	bool IsUnique() const { return fUnique; }
	void SetDestroyElements(bool inDestroy) { fDestroyElements = inDestroy; }
	bool GetDestroyElements() const { return fDestroyElements; }
	void SetGrowthStep(int32 inStep) { fGrowthStep = inStep > 0 ? inStep : 1; }

	// The element at a 1-based position; positions outside 1..count give a default value.
	T GetNth(int32 inPosition) const { return (inPosition >= 1 && inPosition <= fCount) ? fData[inPosition - 1] : T(); }
	T operator[](int32 inPosition) const { return GetNth(inPosition); }
	T* First() const { return fData; }

	// Inserts so that the value's position becomes the given one, clamped to 1..count + 1.
	// False when the array is unique and holds the value, or when no block can be had
	// (VE_MEMORY_FULL pushed, also for an array that holds kMaxCount elements).
	bool AddNth(const T& inValue, int32 inPosition)
	{
		if (fUnique && FindPos(inValue) > 0)
			return false;
		if (fCount >= fCapacity)
		{
			// The growth step is clamped to the largest count, and sizes are computed in 64
			// bits, so no step overflows the count.
			const int32 grown = int32(std::min<int64>(int64(fCount) + fGrowthStep, kMaxCount));
			if (fCount >= kMaxCount ||
				(!_AllocateAndCopy(grown, fCount) && !_AllocateAndCopy(fCount + 1, fCount)))
			{
				_ThrowError(VE_MEMORY_FULL);
				return false;
			}
		}
		const int32 index = inPosition < 1 ? 0 : (int64(inPosition) > int64(fCount) + 1 ? fCount : inPosition - 1);
		std::memmove(static_cast<void*>(fData + index + 1), fData + index, sizeof(T) * size_t(fCount - index));
		fData[index] = inValue;
		++fCount;
		return true;
	}
	// (Past the end: the position is clamped to count + 1.)
	bool AddTail(const T& inValue) { return AddNth(inValue, kMaxCount); }

	// The position of the first equal element, or -1.
	int32 FindPos(const T& inValue) const
	{
		if (fCount == 0)
			return -1;
		const T* found = DoFindData(fData, fData + fCount, inValue);
		return found == fData + fCount ? -1 : int32(found - fData) + 1;
	}

	// Removes n elements from the position on; a range outside 1..count changes nothing. The
	// block never shrinks.
	void DeleteRange(int32 inPosition, int32 inCount, ListDestroy inMode)
	{
		if (inCount <= 0 || fCount == 0 || inPosition < 1 || inPosition > fCount || inCount > fCount - inPosition + 1)
			return;
		T* first = fData + inPosition - 1;
		if (_ShouldDestroy(inMode))
			DoDeleteDataRange(first, first + inCount);
		std::memmove(static_cast<void*>(first), first + inCount, sizeof(T) * size_t(fCount - (inPosition - 1) - inCount));
		fCount -= inCount;
	}
	void DeleteNth(int32 inPosition, ListDestroy inMode) { DeleteRange(inPosition, 1, inMode); }

	// Removes the first element equal to the value.
	void Delete(const T& inValue, ListDestroy inMode)
	{
		int32 position = FindPos(inValue);
		if (position > 0)
			DeleteRange(position, 1, inMode);
	}

	// Empties the array and gives its block back.
	void Destroy(ListDestroy inMode)
	{
		if (fCount > 0 && _ShouldDestroy(inMode))
			DoDeleteDataRange(fData, fData + fCount);
		if (!fBorrowedBlock)
			VMemory::DisposePtr(fData);
		fData = nullptr;
		fCount = 0;
		fCapacity = 0;
		fBorrowedBlock = false;
	}

protected:
	// The first element of [first, last) equal to the value, or last.
	virtual const T* DoFindData(const T* inFirst, const T* inLast, const T& inValue) const
	{
		for (const T* element = inFirst; element != inLast; ++element)
		{
			if (*element == inValue)
				return element;
		}
		return inLast;
	}
	// Destroys the elements of [first, last); plain values need nothing.
	virtual void DoDeleteDataRange(T*, T*) {}

	bool _ShouldDestroy(ListDestroy inMode) const
	{
		return inMode == DESTROY || (inMode == DESTROY_IF_FLAGGED && fDestroyElements);
	}

private:
	// A new owned block of the capacity holding the first keep elements; false, changing
	// nothing, when no block can be had.
	bool _AllocateAndCopy(int32 inCapacity, int32 inKeep)
	{
		if (inCapacity <= 0)
			return false;
		T* block = static_cast<T*>(VMemory::NewPtr(sizeof(T) * size_t(inCapacity), int(FourCC("arr "))));
		if (block == nullptr)
			return false;
		if (inKeep > 0 && fData != nullptr)
			std::memcpy(static_cast<void*>(block), fData, sizeof(T) * size_t(inKeep));
		if (!fBorrowedBlock)
			VMemory::DisposePtr(fData);
		fData = block;
		fBorrowedBlock = false;
		fCapacity = inCapacity;
		fCount = inKeep;
		return true;
	}

	T* fData = nullptr;
	int32 fCount = 0;
	int32 fCapacity = 0;
	int32 fGrowthStep = 10;
	bool fUnique = false;
	bool fDestroyElements = false;
	bool fBorrowedBlock = false;
};

// Holds reference-counted pointers: the array owns the reference handed over with each element
// and releases it when the element is destroyed by a removal, and for every element it still
// holds when it is destroyed.
template <class T>
class VArrayRetainedPtrOf : public VArrayOf<T>
{
	static_assert(std::is_pointer_v<T>, "VArrayRetainedPtrOf holds pointers");

public:
	VArrayRetainedPtrOf() = default;
	// The base destructor can only reach the base hook, so the elements are released here,
	// whatever the destroy flag says.
	~VArrayRetainedPtrOf() override { this->Destroy(DESTROY); }

protected:
	void DoDeleteDataRange(T* inFirst, T* inLast) override
	{
		for (T* element = inFirst; element != inLast; ++element)
		{
			if (*element != nullptr)
				static_cast<const IRefCountable*>(*element)->Release();
		}
	}
};

// The walking interface.
template <class T>
class VIteratorOf : public VObject
{
public:
	virtual T Next() = 0;
	virtual T Previous() = 0;
	virtual T Current() const = 0;
	virtual T First() = 0;
	virtual T Last() = 0;
	virtual int32 SetPos(int32 inPosition) = 0;
	virtual int32 GetPos() const = 0;
};

// Walks an array (not owned). Position -1: the walk has not started; 0: it ran off an end;
// 1..count: on an element. Without an element the answer is a null (default) value.
template <class T>
class VArrayIteratorOf : public VIteratorOf<T>
{
public:
	explicit VArrayIteratorOf(const VArrayOf<T>* inArray = nullptr) : fArray(inArray), fPosition(-1) {}
	explicit VArrayIteratorOf(const VArrayOf<T>& inArray) : fArray(&inArray), fPosition(-1) {}

	T First() override
	{
		if (fArray == nullptr)
			return T();
		fPosition = 1;
		return fArray->GetNth(1);
	}
	T Last() override
	{
		if (fArray == nullptr)
			return T();
		fPosition = fArray->GetCount();
		return fArray->GetNth(fPosition);
	}
	T Next() override
	{
		if (fArray == nullptr)
			return T();
		if (fPosition == -1)
			return First();
		if (fPosition < fArray->GetCount())
			return fArray->GetNth(++fPosition);
		fPosition = 0;
		return T();
	}
	T Previous() override
	{
		if (fArray == nullptr)
			return T();
		if (fPosition == -1)
			return Last();
		if (fPosition < 2)
		{
			fPosition = 0;
			return T();
		}
		return fArray->GetNth(--fPosition);
	}
	T Current() const override
	{
		if (fArray == nullptr)
			return T();
		if (fPosition == -1)
			return fArray->GetNth(1);
		return (fPosition >= 1 && fPosition <= fArray->GetCount()) ? fArray->GetNth(fPosition) : T();
	}
	int32 SetPos(int32 inPosition) override
	{
		if (inPosition == -1)
			fPosition = -1;
		else if (fArray == nullptr || inPosition < 0 || inPosition > fArray->GetCount())
			fPosition = 0;
		else
			fPosition = inPosition;
		return fPosition;
	}
	int32 GetPos() const override { return fPosition; }

private:
	const VArrayOf<T>* fArray;
	int32 fPosition;
};

}  // namespace plim

#pragma once
// `VJSONSlots` holds the members of a JSON container: a contiguous sequence with the part of the
// std::vector interface the containers use. It may start on room that its owner gives it (the
// reader makes each container in one block with room for the members it read), and moves to a
// heap block of its own only when it outgrows that room; the room itself is never freed here.

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace plim {

template <class T>
class VJSONSlots
{
public:
	VJSONSlots() = default;
	VJSONSlots(const VJSONSlots&) = delete;
	VJSONSlots& operator=(const VJSONSlots&) = delete;
	~VJSONSlots()
	{
		clear();
		_FreeHeap();
	}

	// Starts an empty sequence on inCapacity slots that the owner keeps alive.
	void UseRoom(T* inRoom, size_t inCapacity)
	{
		clear();
		_FreeHeap();
		fData = inRoom;
		fCapacity = inCapacity;
		fOwned = false;
	}

	size_t size() const { return fSize; }
	size_t capacity() const { return fCapacity; }
	bool empty() const { return fSize == 0; }
	T* data() { return fData; }
	const T* data() const { return fData; }
	T* begin() { return fData; }
	T* end() { return fData + fSize; }
	const T* begin() const { return fData; }
	const T* end() const { return fData + fSize; }
	T& operator[](size_t inIndex) { return fData[inIndex]; }
	const T& operator[](size_t inIndex) const { return fData[inIndex]; }
	T& back() { return fData[fSize - 1]; }
	const T& back() const { return fData[fSize - 1]; }

	void reserve(size_t inCapacity)
	{
		if (inCapacity > fCapacity)
			_Grow(inCapacity);
	}
	template <class... Args>
	T& emplace_back(Args&&... ioArgs)
	{
		if (fSize == fCapacity)
			_Grow(std::max<size_t>(4, 2 * fCapacity));
		T* slot = new (fData + fSize) T(std::forward<Args>(ioArgs)...);
		++fSize;
		return *slot;
	}
	void push_back(const T& inValue)
	{
		if (fSize == fCapacity)
		{
			// The value may live in this sequence: copied before the slots move.
			T copy(inValue);
			emplace_back(std::move(copy));
		}
		else
		{
			emplace_back(inValue);
		}
	}
	void push_back(T&& ioValue) { emplace_back(std::move(ioValue)); }
	void pop_back() { fData[--fSize].~T(); }
	void clear()
	{
		// Last to first, as the elements of a vector are destroyed.
		while (fSize > 0)
			fData[--fSize].~T();
	}
	// Removes [inFirst, inLast); the elements after the range move down.
	T* erase(T* inFirst, T* inLast)
	{
		T* end = std::move(inLast, fData + fSize, inFirst);
		while (fData + fSize > end)
			fData[--fSize].~T();
		return inFirst;
	}
	T* erase(T* inPosition) { return erase(inPosition, inPosition + 1); }
	void resize(size_t inCount)
	{
		while (fSize > inCount)
			pop_back();
		reserve(inCount);
		while (fSize < inCount)
			emplace_back();
	}
	void resize(size_t inCount, const T& inFill)
	{
		while (fSize > inCount)
			pop_back();
		if (fSize < inCount)
		{
			const T fill(inFill);
			reserve(inCount);
			while (fSize < inCount)
				emplace_back(fill);
		}
	}

	// Exchanges the contents with a vector (the elements move; the room stays this sequence's).
	void swap(std::vector<T>& ioOther)
	{
		std::vector<T> mine;
		mine.reserve(fSize);
		for (T& element : *this)
			mine.push_back(std::move(element));
		clear();
		reserve(ioOther.size());
		for (T& element : ioOther)
			emplace_back(std::move(element));
		ioOther.swap(mine);
	}
	std::vector<T> ToVector() const { return std::vector<T>(begin(), end()); }

private:
	void _Grow(size_t inCapacity)
	{
		T* grown = static_cast<T*>(::operator new(inCapacity * sizeof(T)));
		for (size_t i = 0; i < fSize; ++i)
		{
			new (grown + i) T(std::move(fData[i]));
			fData[i].~T();
		}
		_FreeHeap();
		fData = grown;
		fCapacity = inCapacity;
		fOwned = true;
	}
	void _FreeHeap()
	{
		if (fOwned)
			::operator delete(fData);
		fData = nullptr;
		fCapacity = 0;
		fOwned = false;
	}

	T* fData = nullptr;
	size_t fSize = 0;
	size_t fCapacity = 0;
	// Whether fData is a heap block of this sequence (not the owner's room).
	bool fOwned = false;
};

}  // namespace plim

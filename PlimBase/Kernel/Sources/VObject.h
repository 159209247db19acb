#pragma once
// The roots every toolbox class stands on: `VObject` (virtual destructor and a debug dump),
// intrusive reference counting through `IRefCountable` and its holder `VRefPtr`, and
// `VInterlocked`, the full-barrier atomic operations used by counts, locks, queues and tasks.

#include <atomic>
#include <utility>

#include "PlimTypes.h"

namespace plim {

class VString;
class VCppMemMgr;

// The byte encodings; the full list lives with the text converters.
enum CharSet : int32;

class VObject
{
public:
	VObject() = default;
	VObject(const VObject&) = default;
	VObject& operator=(const VObject&) = default;
	virtual ~VObject() = default;

	// On entry ioSize is the buffer's capacity in bytes; on return, the bytes written. Returns
	// the encoding of those bytes. The base writes nothing (UTF-8, size 0).
	virtual CharSet DebugDump(char* outBuffer, int& ioSize) const;

	// The virtual form on a 1024-byte buffer, decoded into a string.
	void DebugDump(VString& outText) const;

	// The class name is not available: always the empty string.
	void DebugGetClassName(VString& outName) const;

	// The process-wide memory manager, set by the entry point before anything else.
	static VCppMemMgr* sCppMemMgr;
};

// Static atomic operations; every one is a full memory barrier and lock-free.
class VInterlocked
{
public:
	static int32 Increment(int32* ioValue);
	static int32 Decrement(int32* ioValue);
	static int64 Increment(int64* ioValue);
	static int64 Decrement(int64* ioValue);

	// These return the value before the addition.
	static int32 AtomicAdd(int32* ioValue, int32 inAdd);
	static int64 AtomicAdd64(int64* ioValue, int64 inAdd);

	// Return the value found: the expected one on success.
	static int32 CompareExchange(int32* ioValue, int32 inExpected, int32 inDesired);
	static void* CompareExchangePtr(void** ioValue, void* inExpected, void* inDesired);

	// Return the previous value.
	static int32 Exchange(int32* ioValue, int32 inNew);
	static int64 Exchange(int64* ioValue, int64 inNew);
	static void* ExchangeVoidPtr(void** ioValue, void* inNew);

	// Bit 0 is the least significant bit. Return true when the bit was set before.
	static bool TestAndSet(int32* ioValue, int inBit);
	static bool TestAndClear(int32* ioValue, int inBit);
};

// Intrusive reference counting: the creator holds the first reference; the object deletes
// itself (through DoOnRefCountZero) when the last reference is released.
class IRefCountable
{
public:
	IRefCountable() : fRefCount(1) {}
	IRefCountable(const IRefCountable&) : fRefCount(1) {}
	IRefCountable& operator=(const IRefCountable&) { return *this; }
	virtual ~IRefCountable() = default;

	// The debug information is accepted and ignored. Both return the new count.
	virtual int32 Retain(const char* inDebugInfo = nullptr) const;
	virtual int32 Release(const char* inDebugInfo = nullptr) const;

	// Drops the references an object holds in cycles; nothing in the base.
	virtual void ReleaseDependencies() {}

	// Subtracts one without any action at zero, for classes that decide themselves.
	int32 DecrementRefCount() const { return VInterlocked::Decrement(&fRefCount); }

	// Read atomically: other tasks retain and release at any time.
	int32 GetRefCount() const { return std::atomic_ref<int32>(fRefCount).load(std::memory_order_relaxed); }

protected:
	// Deletes the object; overridden by classes that defer or redirect the deletion.
	virtual void DoOnRefCountZero();

private:
	mutable int32 fRefCount;
};

// Reference counting without a virtual table: at zero the memory is freed without running a
// destructor.
class INonVirtualRefCountable
{
public:
	INonVirtualRefCountable() : fRefCount(1) {}
	~INonVirtualRefCountable() {}

	int32 Retain() const;
	int32 Release() const;

private:
	mutable int32 fRefCount;
};

// Holds exactly one reference to a reference-counted object (or none).
template <class T>
class VRefPtr
{
public:
	VRefPtr() noexcept : fObject(nullptr) {}
	VRefPtr(std::nullptr_t) noexcept : fObject(nullptr) {}
	// Retains the object: the caller keeps its own reference.
	explicit VRefPtr(T* inObject) : fObject(inObject) { _Retain(); }
	// Takes over the caller's reference without retaining (for Retain... and new results).
	VRefPtr(T* inObject, bool inAdopt) : fObject(inObject)
	{
		if (!inAdopt)
			_Retain();
	}
	VRefPtr(const VRefPtr& inOther) : fObject(inOther.fObject) { _Retain(); }
	VRefPtr(VRefPtr&& inOther) noexcept : fObject(inOther.fObject) { inOther.fObject = nullptr; }
	template <class U>
	VRefPtr(const VRefPtr<U>& inOther) : fObject(inOther.Get())
	{
		_Retain();
	}
	~VRefPtr() { _Release(); }

	VRefPtr& operator=(const VRefPtr& inOther)
	{
		if (fObject != inOther.fObject)
		{
			T* previous = fObject;
			fObject = inOther.fObject;
			_Retain();
			if (previous != nullptr)
				static_cast<const IRefCountable*>(previous)->Release();
		}
		return *this;
	}
	VRefPtr& operator=(VRefPtr&& inOther) noexcept
	{
		if (this != &inOther)
		{
			_Release();
			fObject = inOther.fObject;
			inOther.fObject = nullptr;
		}
		return *this;
	}
	VRefPtr& operator=(T* inObject)
	{
		if (fObject != inObject)
		{
			T* previous = fObject;
			fObject = inObject;
			_Retain();
			if (previous != nullptr)
				static_cast<const IRefCountable*>(previous)->Release();
		}
		return *this;
	}

	// Takes over the caller's reference.
	void Adopt(T* inObject)
	{
		_Release();
		fObject = inObject;
	}
	// Gives the held reference to the caller.
	T* Forget()
	{
		T* object = fObject;
		fObject = nullptr;
		return object;
	}

	T* Get() const { return fObject; }
	T* operator->() const { return fObject; }
	T& operator*() const { return *fObject; }
	explicit operator bool() const { return fObject != nullptr; }
	bool operator==(const VRefPtr& inOther) const { return fObject == inOther.fObject; }
	bool operator==(const T* inOther) const { return fObject == inOther; }

private:
	void _Retain() const
	{
		if (fObject != nullptr)
			static_cast<const IRefCountable*>(fObject)->Retain();
	}
	void _Release()
	{
		if (fObject != nullptr)
		{
			T* object = fObject;
			fObject = nullptr;
			static_cast<const IRefCountable*>(object)->Release();
		}
	}

	T* fObject;
};

// Retains or releases a possibly null object; the null-safe helpers used everywhere.
template <class T>
inline T* RetainRefCountable(T* inObject)
{
	if (inObject != nullptr)
		static_cast<const IRefCountable*>(inObject)->Retain();
	return inObject;
}

template <class T>
inline void ReleaseRefCountable(T** ioObject)
{
	if (*ioObject != nullptr)
	{
		static_cast<const IRefCountable*>(*ioObject)->Release();
		*ioObject = nullptr;
	}
}

template <class T>
inline void CopyRefCountable(T** ioTarget, T* inSource)
{
	if (*ioTarget != inSource)
	{
		RetainRefCountable(inSource);
		ReleaseRefCountable(ioTarget);
		*ioTarget = inSource;
	}
}

}  // namespace plim

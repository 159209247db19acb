#pragma once
// `VStream` is the abstract byte stream: opened for reading or for writing, it keeps a position,
// reads and writes raw bytes and typed binary data in a chosen byte order, and remembers its
// first failure (the sticky error) so that a long run of reads or writes is judged once, at the
// close. Concrete streams supply only the `Do...` primitives; the base does all bookkeeping.

#include <cstdarg>
#include <cstring>
#include <type_traits>

#include "PlimTypes.h"
#include "VObject.h"

namespace plim {

class VValue;
class VString;
class VArrayString;
class VProgressIndicator;
class VToUnicodeConverter;
class VFromUnicodeConverter;

// Error numbers of streams (component 'plim').
constexpr VError VE_STREAM_BEFORE_START = MakeKernelError(3);
constexpr VError VE_STREAM_NO_MEMORY = MakeKernelError(100);
constexpr VError VE_STREAM_END_OF_DATA = MakeKernelError(200);
constexpr VError VE_STREAM_NOT_OPENED = MakeKernelError(201);
constexpr VError VE_STREAM_ALREADY_OPENED = MakeKernelError(202);
constexpr VError VE_STREAM_NOT_READING = MakeKernelError(203);
constexpr VError VE_STREAM_NOT_WRITING = MakeKernelError(204);
constexpr VError VE_STREAM_NO_FILE = MakeKernelError(205);
constexpr VError VE_STREAM_USER_ABORT = MakeKernelError(206);
constexpr VError VE_STREAM_BAD_SIGNATURE = MakeKernelError(207);
constexpr VError VE_STREAM_NO_TEXT_CONVERTER = MakeKernelError(208);
constexpr VError VE_STREAM_TEXT_CONVERSION_FAILURE = MakeKernelError(210);
constexpr VError VE_STREAM_CANNOT_UNGET = MakeKernelError(211);

class VStream : public VObject
{
public:
	VStream();
	~VStream() override;

	VStream(const VStream&) = delete;
	VStream& operator=(const VStream&) = delete;

	// Opening and closing. A stream is idle, reading or writing, never both; opening starts
	// at position 0. Closing returns the sticky error and keeps it.
	VError OpenReading();
	// Opens for reading and checks the first four bytes against a signature; the signature in
	// the other byte order is accepted and turns byte swapping on.
	VError OpenReading(uint32 inSignature);
	VError OpenWriting();
	VError CloseReading();
	VError CloseWriting(bool inSetSize = true);

	// A read-only stream refuses to open for writing, a write-only one for reading.
	VError SetReadOnly(bool inReadOnly);
	VError SetWriteOnly(bool inWriteOnly);

	// Positions and size.
	int64 GetSize();
	VError SetSize(int64 inSize);
	VError SetPos(int64 inPos);
	VError SetPosByOffset(int64 inOffset);
	VError Flush();
	// The bytes between the position and the end (0 when the position is at or past it): the
	// bound for any length a reader takes from the stream before allocating for it.
	int64 GetRemainingSize();

	// Raw bytes. Every data operation returns the sticky error after the call and does nothing
	// when an error is already stored.
	VError GetData(void* outData, size_t inCount, size_t* outCount = nullptr);
	VError PutData(const void* inData, size_t inCount);
	VError UngetData(const void* inData, size_t inCount);

	// One value of a fixed-size type, its bytes reversed in a copy when the stream swaps.
	template <class T>
	VError Put(const T& inValue)
	{
		static_assert(std::is_trivially_copyable_v<T>, "Put writes the bytes of plain values");
		if (fError != VE_OK)
			return fError;
		if (!fSwap || sizeof(T) == 1)
			return PutData(&inValue, sizeof(T));
		uint8 copy[sizeof(T)];
		std::memcpy(copy, &inValue, sizeof(T));
		SwapBytes(copy, sizeof(T));
		return PutData(copy, sizeof(T));
	}

	// Typed arrays. The readers take an in-out count of elements (whole elements read on
	// return) and swap what they read when the stream swaps; the writers never touch the
	// caller's array.
	VError GetWords(int16* outData, int32* ioCount);
	VError GetLongs(int32* outData, int32* ioCount);
	VError GetLong8s(int64* outData, int32* ioCount);
	VError GetReals(double* outData, int32* ioCount);
	VError PutWords(const int16* inData, int32 inCount);
	VError PutLongs(const int32* inData, int32 inCount);
	VError PutLong8s(const int64* inData, int32 inCount);
	VError PutReals(const double* inData, int32 inCount);

	// Each byte as two upper-case hexadecimal digits, high half first.
	VError PutHexBytes(const char* inData, size_t inCount);

	// The longest length or count that the stream forms carry in their signed 32-bit fields.
	static constexpr uint64 kMaxFormLength = 0x7FFFFFFF;
	// For a writer that finds, before writing any of it, a value that its form cannot carry:
	// pushes the error and stores it as the sticky error (unless one is stored), so that a
	// stream that misses the value never closes with success. Returns the sticky error.
	VError RefuseValue(VError inError);

	// A value as its kind (16 bits, when asked) followed by its own stream form.
	VError PutValue(const VValue& inValue, bool inWithKind);
	// A new value owned by the caller, or null when the kind is unknown or an error is stored.
	VValue* GetValue();

	// Copies this whole stream into a destination already open for writing.
	VError PutContentInto(VStream* inDestination);

	// State.
	int64 GetPos() const { return fPosition; }
	bool IsReading() const { return fIsReading; }
	bool IsWriting() const { return fIsWriting; }
	bool IsReadOnly() const { return fIsReadOnly; }
	bool IsWriteOnly() const { return fIsWriteOnly; }
	VError GetLastError() const { return fError; }
	// Drops the sticky error; the next data operation runs again.
	void ResetLastError() { fError = VE_OK; }

	// Byte order: the host is little-endian, so big-endian data swap.
	void SetBigEndian() { fSwap = true; }
	void SetLittleEndian() { fSwap = false; }
	void SetNeedSwap(bool inSwap) { fSwap = inSwap; }
	bool NeedSwap() const { return fSwap; }

	// Text settings, used by the text operations. Changing the character set drops both
	// converters and takes the new set's converter for the open direction (208 when it has
	// none); with an error stored nothing changes.
	VError SetCharSet(CharSet inCharSet);
	CharSet GetCharSet() const { return fCharSet; }
	int32 GetCarriageReturnMode() const { return fCarriageReturnMode; }
	void SetCarriageReturnMode(int32 inMode) { fCarriageReturnMode = inMode; }

	// Text. The stream's bytes encode text in its character set; lines end with CR, LF or CR LF.
	// Writes the byte-order mark of the character set (nothing for sets without one).
	VError WriteBOM();
	// Guesses the character set from a byte-order mark or the first four bytes (and, when asked,
	// from whether the next 2048 bytes are valid UTF-8) and sets it; only a mark is consumed.
	VError GuessCharSetFromLeadingBytes(CharSet inDefault, bool inCheckUTF8, bool* outFoundBOM = nullptr);
	// Appends all the remaining text.
	VError GetText(VString& ioText);
	// Appends at most inMaxChars UTF-16 units (a little more when allowed, to end a character).
	VError GetText(VString& ioText, int32 inMaxChars, bool inAllowMore);
	// Replaces the string with the next line; with inKeepLineEnd the end is kept as one CR (or the
	// delimiter). The last line without an end comes back with 0; after it, 200.
	VError GetTextLine(VString& outLine, bool inKeepLineEnd = false, UniChar* inDelimiter = nullptr);
	// The next line split at tab characters.
	VError GetTTRLine(VArrayString& outFields);
	// Writes the text in the stream's character set with its line endings rewritten to the mode.
	VError PutText(const VString& inText);
	VError PutVPrintf(const char* inFormat, va_list inArgs);
	VError PutPrintf(const char* inFormat, ...);

	VProgressIndicator* GetProgressIndicator() const { return fProgress; }

	// Reverses the bytes of one element in place.
	static void SwapBytes(void* ioData, size_t inSize);

protected:
	// The primitives of concrete streams. DoGetData and DoPutData work at GetPos(); the base
	// moves the position afterwards. DoGetData stores the count read and returns end of data
	// when fewer bytes were there.
	virtual VError DoOpenReading();
	virtual VError DoOpenWriting();
	virtual VError DoCloseReading();
	virtual VError DoCloseWriting(bool inSetSize);
	virtual VError DoPutData(const void* inData, size_t inCount) = 0;
	virtual VError DoGetData(void* outData, size_t* ioCount) = 0;
	virtual VError DoUngetData(const void* inData, size_t inCount);
	virtual int64 DoGetSize() = 0;
	virtual VError DoSetSize(int64 inSize) = 0;
	virtual VError DoSetPos(int64 inPos);
	virtual VError DoFlush();

	// Releases the converters and the progress indicator; subclasses' destructors call it
	// after closing what they hold.
	void ReleaseResources();

private:
	// A misuse found by the base during a data operation: pushed and stored.
	VError _StoreThrown(VError inError);
	// Reads through DoGetData with the position and progress bookkeeping of GetData.
	VError _GetRaw(void* outData, size_t* ioCount);
	// Writes through DoPutData with the bookkeeping of PutData.
	VError _PutRaw(const void* inData, size_t inCount);
	VError _GetElements(void* outData, int32* ioCount, size_t inElementSize);
	VError _PutElements(const void* inData, int32 inCount, size_t inElementSize);

	// Progress reporting; without an indicator every step goes on.
	void _BeginProgress(const char* inTitle, int64 inMaximum);
	bool _Progress(int64 inCount);
	void _EndProgress();

	VProgressIndicator* fProgress;
	int64 fPosition;
	bool fIsReading;
	bool fIsWriting;
	bool fIsReadOnly;
	bool fIsWriteOnly;
	bool fSwap;
	VError fError;
	CharSet fCharSet;
	int32 fCarriageReturnMode;
	VToUnicodeConverter* fToUnicode;
	VFromUnicodeConverter* fFromUnicode;
};

// True when the bytes are well-formed UTF-8 (true for no bytes).
bool DetectUTF8(const uint8* inBytes, int32 inCount);

}  // namespace plim

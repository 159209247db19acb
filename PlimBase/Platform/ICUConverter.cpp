#include "ICUConverter.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace plim
{

namespace
{

// One ICU call never sees more than this many bytes or units: ICU counts with 32-bit ints.
constexpr uint64_t kMaxSlice = uint64_t(1) << 26;

inline UConverter* AsICU(void* inConverter) { return static_cast<UConverter*>(inConverter); }

inline bool IsHighSurrogate(char16_t inUnit) { return inUnit >= 0xD800 && inUnit <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t inUnit) { return inUnit >= 0xDC00 && inUnit <= 0xDFFF; }

// Undecodable bytes become U+FFFD whatever the set's own substitution character.
void ToUnicodeReplacement(const void*, UConverterToUnicodeArgs* ioArgs, const char*, int32_t,
                          UConverterCallbackReason inReason, UErrorCode* ioStatus)
{
	if (inReason > UCNV_IRREGULAR) // reset, close, clone: nothing to write
		return;
	static const UChar kReplacement = 0xFFFD;
	*ioStatus = U_ZERO_ERROR;
	ucnv_cbToUWriteUChars(ioArgs, &kReplacement, 1, 0, ioStatus);
}

bool IsStatefulType(UConverterType inType)
{
	switch (inType)
	{
	case UCNV_SBCS:
	case UCNV_DBCS:
	case UCNV_MBCS:
	case UCNV_LATIN_1:
	case UCNV_UTF8:
	case UCNV_UTF16_BigEndian:
	case UCNV_UTF16_LittleEndian:
	case UCNV_UTF32_BigEndian:
	case UCNV_UTF32_LittleEndian:
	case UCNV_US_ASCII:
	case UCNV_CESU8:
		return false;
	default:
		return true;
	}
}

// What a byte prefix makes from a stateful converter's snapshot: its units, the converter
// standing after it, and the bytes ICU still holds of an unfinished character.
struct Replay
{
	std::unique_ptr<UConverter, void (*)(UConverter*)> fAfter{nullptr, ucnv_close};
	std::vector<UChar> fUnits;
	uint64_t fPending = 0;
};

bool ReplayPrefix(UConverter* inSnapshot, const char* inSource, uint64_t inBytes, Replay& outReplay)
{
	UErrorCode status = U_ZERO_ERROR;
	outReplay.fAfter.reset(ucnv_clone(inSnapshot, &status));
	outReplay.fUnits.clear();
	outReplay.fPending = 0;
	if (U_FAILURE(status) || outReplay.fAfter == nullptr)
		return false;
	outReplay.fUnits.resize(size_t(2 * inBytes + 16));
	UChar* target = outReplay.fUnits.data();
	const char* source = inSource;
	ucnv_toUnicode(outReplay.fAfter.get(), &target, target + outReplay.fUnits.size(), &source, inSource + inBytes,
	               nullptr, false, &status);
	if (U_FAILURE(status))
		return false;
	outReplay.fUnits.resize(size_t(target - outReplay.fUnits.data()));
	UErrorCode pendingStatus = U_ZERO_ERROR;
	outReplay.fPending = uint64_t(std::max<int32_t>(0, ucnv_toUCountPending(outReplay.fAfter.get(), &pendingStatus)));
	return true;
}

// The longest prefix of at most inBytes bytes that makes no more than inMaxUnits units (the
// count grows with the prefix), replayed into outReplay.
bool LongestPrefixWithin(UConverter* inSnapshot, const char* inSource, uint64_t inBytes, size_t inMaxUnits,
                         Replay& outReplay, uint64_t& outLength)
{
	if (!ReplayPrefix(inSnapshot, inSource, inBytes, outReplay))
		return false;
	outLength = inBytes;
	if (outReplay.fUnits.size() <= inMaxUnits)
		return true;
	uint64_t low = 0;	  // makes few enough
	uint64_t high = inBytes; // makes too many
	while (high - low > 1)
	{
		const uint64_t middle = low + (high - low) / 2;
		if (!ReplayPrefix(inSnapshot, inSource, middle, outReplay))
			return false;
		if (outReplay.fUnits.size() <= inMaxUnits)
			low = middle;
		else
			high = middle;
	}
	outLength = low;
	return ReplayPrefix(inSnapshot, inSource, low, outReplay);
}

} // namespace

ICUConverter::ICUConverter(const char* inName)
{
	UErrorCode status = U_ZERO_ERROR;
	UConverter* converter = ucnv_open(inName, &status);
	if (U_FAILURE(status) || converter == nullptr)
		return;
	ucnv_setFallback(converter, true);
	static const UChar kQuestionMark[] = {u'?'};
	ucnv_setSubstString(converter, kQuestionMark, 1, &status);
	ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
	ucnv_setToUCallBack(converter, ToUnicodeReplacement, nullptr, nullptr, nullptr, &status);
	if (U_FAILURE(status))
	{
		ucnv_close(converter);
		return;
	}
	fConverter = converter;
	fStateful = IsStatefulType(ucnv_getType(converter));
	fMaxCharSize = std::max<int32_t>(1, ucnv_getMaxCharSize(converter));
}

ICUConverter::~ICUConverter()
{
	if (fConverter != nullptr)
		ucnv_close(AsICU(fConverter));
}

const char* ICUConverter::GetStatusName(int32_t inStatus) { return u_errorName(UErrorCode(inStatus)); }

bool ICUConverter::ToUnicode(const uint8_t* inSource, uint64_t inSourceBytes, uint64_t& outBytesConsumed,
                             char16_t* outDest, int32_t inDestUnits, int32_t& outProducedUnits, int32_t& outStatus)
{
	outBytesConsumed = 0;
	outProducedUnits = 0;
	outStatus = U_ZERO_ERROR;
	if (fConverter == nullptr)
		return false;
	if (inSourceBytes == 0 || inDestUnits <= 0 || inSource == nullptr || outDest == nullptr)
		return true;

	std::lock_guard<std::mutex> lock(fMutex);
	uint64_t consumed = 0;
	int32_t produced = 0;
	uint64_t sliceLimit = kMaxSlice;
	std::vector<UChar> scratch;
	std::vector<int32_t> offsets;
	while (consumed < inSourceBytes && produced < inDestUnits)
	{
		UConverter* converter = AsICU(fConverter);
		const int32_t room = inDestUnits - produced;
		// A byte gives at most two units, so this much input can fill the room.
		const uint64_t slice = std::min({inSourceBytes - consumed, uint64_t(room) * 4 + 16, sliceLimit});
		// With room for a unit per byte, ICU writes straight into the destination (a slice that
		// overflows it is retried smaller); otherwise into a scratch buffer with room for the worst
		// case, from which whole characters are taken while they fit.
		const uint64_t worst = 2 * slice + 16;
		const bool direct = uint64_t(room) >= slice;
		UChar* target = outDest + produced;
		if (!direct)
		{
			scratch.resize(size_t(worst));
			offsets.resize(size_t(worst));
			target = scratch.data();
		}
		const UChar* targetLimit = target + (direct ? room : int32_t(worst));

		// A stateful set restarts from this copy when the slice is taken only in part.
		UConverter* snapshot = nullptr;
		if (fStateful)
		{
			UErrorCode cloneStatus = U_ZERO_ERROR;
			snapshot = ucnv_clone(converter, &cloneStatus);
			if (U_FAILURE(cloneStatus))
				snapshot = nullptr;
		}

		const char* sourceStart = reinterpret_cast<const char*>(inSource + consumed);
		const char* source = sourceStart;
		UChar* written = target;
		UErrorCode status = U_ZERO_ERROR;
		ucnv_toUnicode(converter, &written, targetLimit, &source, sourceStart + slice,
		               direct ? nullptr : offsets.data(), false, &status);
		if (status == U_BUFFER_OVERFLOW_ERROR)
		{
			// More output than room: forget the attempt and retry the slice smaller.
			if (snapshot != nullptr)
			{
				ucnv_close(converter);
				fConverter = snapshot;
			}
			else
				ucnv_resetToUnicode(converter);
			if (slice <= 1)
				break;
			sliceLimit = slice / 2;
			continue;
		}
		if (U_FAILURE(status))
		{
			if (snapshot != nullptr)
				ucnv_close(snapshot);
			ucnv_resetToUnicode(converter);
			outStatus = status;
			return false;
		}
		const uint64_t read = uint64_t(source - sourceStart);
		const int32_t units = int32_t(written - target);
		UErrorCode pendingStatus = U_ZERO_ERROR;
		const uint64_t pending = uint64_t(std::max<int32_t>(0, ucnv_toUCountPending(converter, &pendingStatus)));
		if (snapshot != nullptr && (pending > 0 || units > room))
		{
			// A stateful set (UTF-7, ISO-2022) makes a character with the byte that completes
			// it, which need not be the byte its offset names, and can make characters from
			// bytes ICU still counts as pending. So what a partial call reports is found by
			// replaying byte prefixes from the snapshot: exactly the characters of the bytes
			// consumed, and the converter standing right after them.
			std::unique_ptr<UConverter, void (*)(UConverter*)> held(snapshot, ucnv_close);
			snapshot = nullptr;
			Replay replay;
			uint64_t length = 0;
			bool ok = LongestPrefixWithin(held.get(), sourceStart, read, size_t(room), replay, length);
			// A surrogate pair cut by the room is left whole for the next call.
			if (ok && length < read && !replay.fUnits.empty() && IsHighSurrogate(replay.fUnits.back()))
				ok = LongestPrefixWithin(held.get(), sourceStart, length, replay.fUnits.size() - 1, replay, length);
			// Bytes of an unfinished character stay with the caller, unless they already made
			// characters: then the rest of them is shift state, as the next bytes expect.
			if (ok && replay.fPending > 0)
			{
				Replay before;
				const uint64_t shorter = length - std::min(length, replay.fPending);
				ok = ReplayPrefix(held.get(), sourceStart, shorter, before);
				if (ok && before.fUnits.size() == replay.fUnits.size())
				{
					length = shorter;
					replay = std::move(before);
				}
			}
			if (!ok)
			{
				// ICU could not copy its state: report nothing of this call and start over.
				ucnv_resetToUnicode(converter);
				break;
			}
			ucnv_close(converter);
			fConverter = replay.fAfter.release();
			const int32_t kept = int32_t(replay.fUnits.size());
			if (kept > 0)
				std::memcpy(outDest + produced, replay.fUnits.data(), size_t(kept) * sizeof(char16_t));
			consumed += length;
			produced += kept;
			if (kept < units || length == 0 || (length < read && consumed + (read - length) >= inSourceBytes))
				break; // the destination is full, or an unfinished character ends the input
			continue;
		}
		uint64_t cut = read > pending ? read - pending : 0;
		int32_t kept = units;
		if (!direct)
		{
			// Whole characters only: the units of one character share their source offset.
			kept = 0;
			while (kept < units)
			{
				int32_t end = kept + 1;
				while (end < units && offsets[size_t(end)] == offsets[size_t(kept)])
					++end;
				if (end > room)
					break;
				kept = end;
			}
			if (kept < units)
			{
				const int32_t offset = offsets[size_t(kept)];
				cut = (offset >= 0 && uint64_t(offset) <= cut) ? uint64_t(offset) : 0;
				if (cut == 0)
					kept = 0;
			}
			if (kept > 0)
				std::memcpy(outDest + produced, scratch.data(), size_t(kept) * sizeof(char16_t));
		}

		if (cut != read)
		{
			// The converter must stand exactly after the bytes reported as consumed.
			if (snapshot != nullptr)
			{
				ucnv_close(converter);
				converter = snapshot;
				snapshot = nullptr;
				fConverter = converter;
				if (cut > 0)
				{
					std::vector<UChar> discard(size_t(2 * cut + 16));
					UChar* discardTarget = discard.data();
					const char* replay = sourceStart;
					UErrorCode replayStatus = U_ZERO_ERROR;
					ucnv_toUnicode(converter, &discardTarget, discard.data() + discard.size(), &replay,
					               sourceStart + cut, nullptr, false, &replayStatus);
				}
			}
			else
				ucnv_resetToUnicode(converter);
		}
		if (snapshot != nullptr)
			ucnv_close(snapshot);

		consumed += cut;
		produced += kept;
		if (kept < units || (cut == 0 && kept == 0))
			break; // the destination is full, or nothing more can be taken
		if (cut < read && consumed + (read - cut) >= inSourceBytes)
			break; // an incomplete character ends the input
	}
	outBytesConsumed = consumed;
	outProducedUnits = produced;
	return true;
}

bool ICUConverter::_FromUnicodeRun(const char16_t* inSource, int32_t inUnits, uint8_t* outDest, uint64_t inDestBytes,
                                   bool inFlush, uint64_t& outBytes, bool& outFits, int32_t& outStatus)
{
	UConverter* converter = AsICU(fConverter);
	char* target = reinterpret_cast<char*>(outDest);
	const UChar* source = inSource;
	UErrorCode status = U_ZERO_ERROR;
	ucnv_fromUnicode(converter, &target, reinterpret_cast<char*>(outDest) + inDestBytes, &source,
	                 inSource + inUnits, nullptr, inFlush, &status);
	outBytes = uint64_t(target - reinterpret_cast<char*>(outDest));
	outFits = status != U_BUFFER_OVERFLOW_ERROR;
	if (outFits && U_FAILURE(status))
	{
		outStatus = status;
		return false;
	}
	return true;
}

bool ICUConverter::_RestoreFromUnicode(void* inSnapshot)
{
	if (inSnapshot == nullptr)
	{
		ucnv_resetFromUnicode(AsICU(fConverter));
		return true;
	}
	UErrorCode status = U_ZERO_ERROR;
	UConverter* copy = ucnv_clone(AsICU(inSnapshot), &status);
	if (U_FAILURE(status) || copy == nullptr)
		return false;
	ucnv_close(AsICU(fConverter));
	fConverter = copy;
	return true;
}

bool ICUConverter::FromUnicode(const char16_t* inSource, int32_t inUnits, int32_t& outUnitsConsumed,
                               uint8_t* outDest, uint64_t inDestBytes, uint64_t& outBytesProduced, int32_t& outStatus)
{
	outUnitsConsumed = 0;
	outBytesProduced = 0;
	outStatus = U_ZERO_ERROR;
	if (fConverter == nullptr)
		return false;
	if (inDestBytes == 0 || inUnits <= 0 || inSource == nullptr || outDest == nullptr)
		return true;
	int32_t units = int32_t(std::min<uint64_t>(uint64_t(inUnits), kMaxSlice));
	// A high surrogate at the end waits for its low half.
	if (IsHighSurrogate(inSource[units - 1]))
		--units;
	if (units == 0)
		return true;

	std::lock_guard<std::mutex> lock(fMutex);
	// A stateful set starts every attempt from the shift state the previous call left.
	UConverter* snapshot = nullptr;
	if (fStateful)
	{
		UErrorCode status = U_ZERO_ERROR;
		snapshot = ucnv_clone(AsICU(fConverter), &status);
		if (U_FAILURE(status))
		{
			outStatus = status;
			return false;
		}
	}
	struct Closer
	{
		UConverter* fSnapshot;
		~Closer()
		{
			if (fSnapshot != nullptr)
				ucnv_close(fSnapshot);
		}
	} closer{snapshot};

	// The whole input, ending in the initial shift state: most texts fit at once.
	bool fits = false;
	uint64_t bytes = 0;
	bool ok = _FromUnicodeRun(inSource, units, outDest, inDestBytes, true, bytes, fits, outStatus);
	ok = _RestoreFromUnicode(fits ? nullptr : snapshot) && ok;
	if (!ok)
		return false;
	if (fits)
	{
		outUnitsConsumed = units;
		outBytesProduced = bytes;
		return true;
	}

	// Otherwise the longest shorter prefix whose output fits, never splitting a surrogate pair;
	// a stateful set keeps its shift state for the next call. Every unit but a high surrogate
	// gives at least one byte, which bounds the search.
	auto whole = [&](int32_t inCount)
	{
		if (inCount > 0 && inCount < units && IsHighSurrogate(inSource[inCount - 1]) &&
		    IsLowSurrogate(inSource[inCount]))
			--inCount;
		return inCount;
	};
	int32_t fitting = 0;
	int32_t tooLong = units;
	const int32_t bound = int32_t(std::min<uint64_t>(uint64_t(units), 2 * inDestBytes + 2));
	const uint64_t scratchSize = (uint64_t(bound) + 10) * uint64_t(fMaxCharSize);
	std::vector<uint8_t> scratch(static_cast<size_t>(scratchSize));
	if (bound < units)
	{
		const int32_t first = whole(bound);
		ok = _FromUnicodeRun(inSource, first, scratch.data(), scratchSize, false, bytes, fits, outStatus);
		ok = _RestoreFromUnicode(snapshot) && ok;
		if (!ok)
			return false;
		if (fits && bytes <= inDestBytes)
			fitting = first;
		else
			tooLong = first;
	}
	while (tooLong - fitting > 1)
	{
		int32_t middle = whole(fitting + (tooLong - fitting) / 2);
		if (middle <= fitting)
			middle = fitting + 2;
		if (middle >= tooLong)
			break;
		ok = _FromUnicodeRun(inSource, middle, scratch.data(), scratchSize, false, bytes, fits, outStatus);
		ok = _RestoreFromUnicode(snapshot) && ok;
		if (!ok)
			return false;
		if (fits && bytes <= inDestBytes)
			fitting = middle;
		else
			tooLong = middle;
	}
	if (fitting > 0)
	{
		ok = _FromUnicodeRun(inSource, fitting, scratch.data(), scratchSize, false, bytes, fits, outStatus);
		if (!ok || !fits || bytes > inDestBytes)
		{
			_RestoreFromUnicode(snapshot);
			return ok;
		}
		if (!fStateful)
			ucnv_resetFromUnicode(AsICU(fConverter));
		std::memcpy(outDest, scratch.data(), size_t(bytes));
		outUnitsConsumed = fitting;
		outBytesProduced = bytes;
	}
	return true;
}

} // namespace plim
